// The look-up data sources against the in-process local cloud: what each finds under the spellings
// users write, and what it says when its filters select nothing or several objects.
#include "provider/datasources.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/affinity.h"
#include "client/dns.h"
#include "client/security_group.h"
#include "client/sshkey.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"
#include "unit/provider/local_cloud.h"

namespace vantora::provider {
namespace {

using framework::ResourceData;
using framework::Value;

// Drives look-up data sources through their own definitions, against objects that `SetUp` creates
// in the local cloud. `kSources` maps a short key to the function that builds a definition; `read`
// builds it, wraps the given attributes in a full configuration, calls the definition's read
// callback and leaves the result in `d_`. One table-driven test expects a match and compares
// attributes, the other expects an error and compares the start of its message. Ids saved during
// `SetUp` are put into the cases at run time, since they are known only once the objects exist.
const std::map<std::string, std::function<framework::Resource()>> kSources = {
    {"zone", datasourceZone},
    {"size", datasourceComputeSize},
    {"keypair", datasourceSSHKeypair},
    {"affinity", datasourceAffinity},
    {"secgroup", datasourceSecurityGroup},
    {"network", datasourceNetwork},
    {"ipaddress", datasourceIPAddress},
    {"compute", datasourceCompute},
    {"domain", datasourceDomain},
    {"record", datasourceDomainRecord},
};

// Holds the seeded objects and the handle of the latest read. Several seeds nearly collide on
// purpose: "Backend" and "Backend-2", two instances named "twin", two "www" records, and MX
// records at the domain and at "lists" below it.
class DataSourcesTest : public LocalCloudTest {
 protected:
  void SetUp() override {
    // Comes first, as the code below uses the base fixture's `client_`, `cloud_` and helpers.
    LocalCloudTest::SetUp();
    client::CreateSSHKeyPair kp;
    kp.Name = "Team-Key";
    // A fatal assertion that fails in `SetUp` keeps gtest from running the test body, so the
    // look-ups don't start without this seed.
    ASSERT_TRUE(client_->Request(kp).ok());
    client::CreateAffinityGroup ag;
    ag.Name = "Web";
    ag.Description = "front ends";
    ag.Type = "host anti-affinity";
    auto group = client_->Request(ag);
    ASSERT_TRUE(group.ok()) << group.error().message();
    groupID_ = group->ID->String();
    client::CreateSecurityGroup sg;
    sg.Name = "Web-Front";
    sg.Description = "http";
    auto created = client_->Request(sg);
    ASSERT_TRUE(created.ok()) << created.error().message();
    securityGroupID_ = created->ID->String();
    // The cloud's name filter is a keyword: "Backend" is also a part of the other one's name.
    network("Backend", "10.1.0.10", "10.1.0.50", "255.255.255.0");
    network("Backend-2");
    auto ip = elasticIP();
    address_ = ip.IPAddress.String();
    addressID_ = ip.ID->String();
    // The failure table looks up "web", which is a part of this name but not equal to it, and
    // expects no match.
    instanceID_ = deploy("web-1").ID->String();
    // Instance names are not unique.
    deploy("twin");
    deploy("twin");
    // Two A records of one name, and MX records at the domain itself and below it.
    auto dns = client::NewClient(cloud_.dns_endpoint(), cloud_.key(), cloud_.secret());
    const auto ctx = Context::background();
    // The records below are created inside this domain, so it has to exist before them.
    ASSERT_TRUE(client::CreateDomain(*dns, ctx, "example.org").ok());
    // Returns the new record's id, or 0 after a failed request. The check inside is `EXPECT_TRUE`
    // because gtest's fatal assertions need a function that returns void.
    auto record = [&](const std::string& name, const std::string& type, const std::string& content,
                      int64_t prio = 0) {
      client::DNSRecord r;
      r.Name = name;
      r.RecordType = type;
      r.Content = content;
      r.TTL = 300;
      r.Prio = prio;
      auto made = client::CreateRecord(*dns, ctx, "example.org", r);
      EXPECT_TRUE(made.ok()) << made.error().message();
      return made.ok() ? made->ID : 0;
    };
    record("www", "A", "192.0.2.1");
    record("www", "A", "192.0.2.2");
    // Kept as decimal text because `read` takes string attributes. "api" has a single record, so
    // its id and its name with type "A" lead to the same object.
    apiRecordID_ = std::to_string(record("api", "A", "192.0.2.5"));
    record("", "MX", "mail.example.org", 10);
    record("lists", "MX", "mx.lists.example.org", 20);
  }

  // Reads data source `source` configured with `attrs`.
  Error read(const std::string& source, const std::map<std::string, std::string>& attrs) {
    // `at` throws for a key that is not in the table, so a mistyped source name fails the test.
    auto def = std::make_shared<const framework::Resource>(kSources.at(source)());
    auto type = framework::resource_type(*def);
    Value::Map all;
    // Attributes absent from `attrs` stay null, which is not the same as empty: a record look-up
    // with the name "" selects the domain itself, while one with neither name nor id is refused.
    for (const auto& [name, t] : type.attributes()) all[name] = Value::null(t);
    for (const auto& [k, v] : attrs) all[k] = Value::of_string(v);
    // The prior state is null and the configuration is built anew, so no attribute of an earlier
    // read carries over into this handle.
    d_ = framework::detail::make_handle(def, type, Value::null(type), Value::object(type, all),
                                        true, Context::background());
    return def->read(*d_, meta_);
  }

  // A second group of `coll` with `id` named `name`, put into the cloud directly (the API
  // refuses one).
  void duplicate(const char* coll, const std::string& id, const std::string& name) {
    cloud_.with_model([&](sim::Model& m) {
      for (const auto& g : m.coll(coll)) {
        if (g["name"] != name) continue;
        // Copies the whole entry, so the twin differs from the original in its id alone.
        auto copy = g;
        copy["id"] = id;
        m.coll(coll).push_back(copy);
        // Leaving at once matters: `push_back` can invalidate the iterators of this loop.
        return;
      }
      // Reached only when no entry has exactly that name; the test is marked as failed but goes
      // on.
      ADD_FAILURE() << "no " << coll << " named " << name;
    });
  }

  std::string groupID_;
  std::string securityGroupID_;
  std::string address_, addressID_;
  std::string instanceID_, apiRecordID_;
  // Empty until the first `read`; a further one replaces it, so results have to be checked before
  // reading again.
  std::optional<ResourceData> d_;
};

TEST_F(DataSourcesTest, FindsUnderOtherSpellings) {
  // `attrs` is what the user writes and `want` what the cloud's object says, so "LUMEN-2" has to
  // come back as "lumen-2". Numbers are written as text in `want`.
  struct Case {
    std::string source;
    std::map<std::string, std::string> attrs;
    std::map<std::string, std::string> want;  // attributes after the read
  } cases[] = {
      {"zone", {{"name", "LUMEN-2"}}, {{"name", "lumen-2"}}},
      {"size",
       {{"name", "broad-PLUS"}},
       {{"name", "Broad-plus"}, {"processors", "4"}, {"speed", "2198"}, {"memory", "16384"}}},
      {"keypair", {{"name", "team-key"}}, {{"name", "Team-Key"}}},
      {"affinity",
       {{"name", "web"}},
       {{"name", "Web"}, {"description", "front ends"}, {"type", "host anti-affinity"}}},
      {"affinity", {{"id", ""}}, {{"name", "Web"}}},  // id filled in below
      {"secgroup", {{"name", "WEB-front"}}, {{"name", "Web-Front"}, {"description", "http"}}},
      {"secgroup", {{"id", ""}}, {{"name", "Web-Front"}}},
      {"network",
       {{"name", "BACKEND"}, {"zone", "Lumen-1"}},
       {{"name", "Backend"},
        {"network_offering", "PrivNet"},
        {"start_ip", "10.1.0.10"},
        {"end_ip", "10.1.0.50"},
        {"netmask", "255.255.255.0"},
        {"zone", "lumen-1"}}},
      {"compute",
       {{"name", "WEB-1"}},
       {{"name", "web-1"},
        {"zone", "lumen-1"},
        {"template", "Vantora Debian 11"},
        {"size", "Mini"},
        {"state", "Running"}}},
      {"compute", {{"id", ""}}, {{"name", "web-1"}}},
      {"domain", {{"name", "Example.ORG."}}, {{"id", "example.org"}, {"name", "example.org"}}},
      {"record",
       {{"domain", "EXAMPLE.org"}, {"name", "API"}, {"record_type", "a"}},
       {{"content", "192.0.2.5"}, {"ttl", "300"}, {"hostname", "api.example.org"}}},
      // An empty name is the domain itself; the MX record below it is not selected.
      {"record",
       {{"domain", "example.org"}, {"name", ""}, {"record_type", "MX"}},
       {{"content", "mail.example.org"}, {"prio", "10"}, {"hostname", "example.org"}}},
      {"record", {{"domain", "example.org"}, {"id", ""}}, {{"name", "api"}, {"record_type", "A"}}},
  };
  // The indices count rows from 0: 4 is the affinity group by id, 6 the security group, 9 the
  // instance and 13 the record. A row inserted or removed before them shifts the numbers, and an
  // id would land in the wrong case.
  cases[4].attrs["id"] = groupID_;
  cases[6].attrs["id"] = securityGroupID_;
  cases[9].attrs["id"] = instanceID_;
  cases[13].attrs["id"] = apiRecordID_;
  // Address and id are both known only at run time, so each look-up is checked against the other's
  // value outside the table.
  ASSERT_FALSE(read("ipaddress", {{"ip_address", address_}}));
  EXPECT_EQ(d_->id(), addressID_);
  EXPECT_EQ(d_->get("zone").as_string(), "lumen-1");
  ASSERT_FALSE(read("ipaddress", {{"id", addressID_}}));
  EXPECT_EQ(d_->get("ip_address").as_string(), address_);
  for (const auto& c : cases) {
    // `attrs` is a sorted map, so the label shows the value of its alphabetically first key: for
    // record rows that is the domain, as in "record EXAMPLE.org". A row therefore needs at least
    // one attribute.
    SCOPED_TRACE(c.source + " " + c.attrs.begin()->second);
    Error err = read(c.source, c.attrs);
    ASSERT_FALSE(err) << err.message();
    EXPECT_FALSE(d_->id().empty());
    for (const auto& [k, v] : c.want) {
      auto got = d_->get(k);
      // Integers are turned into text to compare with `want`, so an integer 300 matches "300";
      // other values are read as strings.
      EXPECT_EQ(got.is_int() ? std::to_string(got.as_int()) : got.as_string(), v) << k;
    }
  }
  ASSERT_FALSE(read("zone", {{"name", "lumen-1"}}));
  EXPECT_EQ(d_->id(), catalogueID("zones", "lumen-1"));
  EXPECT_EQ(d_->get("id").as_string(), d_->id());
  ASSERT_FALSE(read("keypair", {{"name", "team-key"}}));
  // A key pair's id is its name, in the cloud's spelling and not in the one asked for.
  EXPECT_EQ(d_->id(), "Team-Key");
  EXPECT_EQ(d_->get("fingerprint").as_string().size(), 47u);
  ASSERT_FALSE(read("affinity", {{"name", "WEB"}}));
  EXPECT_EQ(d_->get("id").as_string(), groupID_);
  ASSERT_FALSE(read("compute", {{"name", "web-1"}}));
  EXPECT_EQ(d_->id(), instanceID_);
  EXPECT_FALSE(d_->get("ip_address").as_string().empty());
  EXPECT_TRUE(d_->get("ip4").as_bool());
  auto groups = d_->get("security_groups");
  // Stops here unless there is a set to look into; the next lines dereference it and take its
  // first element.
  ASSERT_TRUE(groups.is_set() && groups.set());
  ASSERT_EQ(groups.set()->list().size(), 1u);
  EXPECT_EQ(groups.set()->list().front().as_string(), "default");
  ASSERT_FALSE(read("domain", {{"name", "example.org"}}));
  // The test has no value to compare the token with, so it checks only that there is one.
  EXPECT_FALSE(d_->get("token").as_string().empty());
  ASSERT_FALSE(read("record", {{"domain", "example.org"}, {"id", apiRecordID_}}));
  EXPECT_EQ(d_->id(), apiRecordID_);
}

TEST_F(DataSourcesTest, NothingOrSeveralMatch) {
  // The twins go in before the look-ups: with them "Web" has 2 matches, while the seeds alone give
  // 1 and the name would be found.
  duplicate("affinitygroups", "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5", "Web");
  duplicate("securitygroups", "1d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6", "Web-Front");
  // Messages quote the name as configured: "TWIN" is reported with the 2 instances called "twin".
  // "Back" is a part of two network names yet matches neither, as a network has to have the whole
  // name.
  struct Case {
    std::string source;
    std::map<std::string, std::string> attrs;
    std::string message;
  } cases[] = {
      {"zone", {{"name", "atlantis-1"}}, "Zone not found atlantis-1"},
      {"size", {{"name", "Huge"}}, "Unable to find the size: \"Huge\""},
      {"keypair", {{"name", "nobody"}}, "no SSH key pair matches name = \"nobody\""},
      {"affinity", {{"name", "db"}}, "no affinity group matches name = \"db\""},
      {"affinity",
       {{"id", "5b6c7d8e-9f01-4a2b-8c3d-4e5f60718293"}},
       "no affinity group matches id = \"5b6c7d8e-9f01-4a2b-8c3d-4e5f60718293\""},
      {"affinity",
       {{"name", "Web"}},
       "2 affinity groups match name = \"Web\"; add `id` to choose one"},
      {"affinity", {{"id", "not-a-uuid"}}, "invalid value for id: "},
      {"affinity", {}, "either name or id must be specified"},
      {"secgroup", {{"name", "db"}}, "no security group matches name = \"db\""},
      {"network",
       {{"name", "Back"}, {"zone", "lumen-1"}},
       "no network matches name = \"Back\" in zone lumen-1"},
      {"network",
       {{"name", "Backend"}, {"zone", "lumen-2"}},
       "no network matches name = \"Backend\" in zone lumen-2"},
      {"network", {{"name", "Backend"}, {"zone", "atlantis-1"}}, "Zone not found atlantis-1"},
      {"ipaddress",
       {{"ip_address", "192.0.2.77"}},
       "no address matches ip_address = \"192.0.2.77\""},
      {"ipaddress", {}, "either ip_address or id must be specified"},
      {"secgroup",
       {{"name", "web-front"}},
       "2 security groups match name = \"web-front\"; add `id` to choose one"},
      {"compute", {{"name", "TWIN"}}, "2 compute instances match name = \"TWIN\"; add `id`"},
      {"compute", {{"name", "web"}}, "no compute instance matches name = \"web\""},
      {"compute",
       {{"id", "5b6c7d8e-9f01-4a2b-8c3d-4e5f60718293"}},
       "no compute instance matches id = \"5b6c7d8e-9f01-4a2b-8c3d-4e5f60718293\""},
      {"compute", {}, "either name or id must be specified"},
      {"domain", {{"name", "example.net"}}, "no domain matches name = \"example.net\""},
      {"record",
       {{"domain", "example.org"}, {"name", "WWW"}, {"record_type", "A"}},
       "2 DNS records match name = \"WWW\", record_type = \"A\" in domain example.org; add "
       "`id` to choose one"},
      {"record",
       {{"domain", "example.org"}, {"name", "api"}, {"record_type", "AAAA"}},
       "no DNS record matches name = \"api\", record_type = \"AAAA\" in domain example.org"},
      {"record",
       {{"domain", "example.net"}, {"name", "api"}, {"record_type", "A"}},
       "no DNS record matches name = \"api\", record_type = \"A\" in domain example.net"},
      {"record",
       {{"domain", "example.org"}, {"id", "999999"}},
       "no DNS record matches id = \"999999\" in domain example.org"},
      {"record",
       {{"domain", "example.org"}, {"id", "api"}},
       "invalid value for id: \"api\" is not a record number"},
      {"record",
       {{"domain", "example.org"}, {"record_type", "A"}},
       "either id, or name and record_type must be specified"},
  };
  for (const auto& c : cases) {
    Error err = read(c.source, c.attrs);
    ASSERT_TRUE(err) << c.message;
    // Cutting the error to the length of `c.message` makes this a prefix check, so a row may leave
    // the tail open, as "invalid value for id: " does. An error shorter than the row compares
    // unequal.
    EXPECT_EQ(err.message().substr(0, c.message.size()), c.message) << err.message();
  }
  // Once the id is given, the twin names no longer matter.
  ASSERT_FALSE(read("affinity", {{"id", groupID_}}));
  EXPECT_EQ(d_->get("description").as_string(), "front ends");
  ASSERT_FALSE(read("secgroup", {{"id", securityGroupID_}}));
  // The copy carries another id, so this shows that the original was picked.
  EXPECT_EQ(d_->id(), securityGroupID_);
}

}  // namespace
}  // namespace vantora::provider
