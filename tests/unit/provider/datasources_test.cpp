// The look-up data sources (zone, size, key pair, affinity group) against the in-process local
// cloud: what each finds under the spellings users write, and what it says when its filters
// select nothing or several objects.
#include "provider/datasources.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/affinity.h"
#include "client/security_group.h"
#include "client/sshkey.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"
#include "unit/provider/local_cloud.h"

namespace vantora::provider {
namespace {

using framework::ResourceData;
using framework::Value;

// Calls the read callbacks of look-up data sources directly, each next to the definition that
// describes its attributes. A `DataSource` pairs the two: `read` takes the attribute types and the
// handle from the definition, then runs the paired callback instead of going through the
// definition. `SetUp` seeds named objects and saves the ids the cloud gives them. One test looks
// the objects up in changed letter case, the other adds twins and checks the error texts; both
// inspect the handle that the latest `read` left in `d_`.
struct DataSource {
  std::function<framework::Resource()> def;
  framework::CrudFunc read;
};

// A row must pair a definition with its own callback, since the callback gets a handle typed by
// that definition.
const std::map<std::string, DataSource> kSources = {
    {"zone", {datasourceZone, datasourceZoneRead}},
    {"size", {datasourceComputeSize, datasourceComputeSizeRead}},
    {"keypair", {datasourceSSHKeypair, datasourceSSHKeypairRead}},
    {"affinity", {datasourceAffinity, datasourceAffinityRead}},
    {"secgroup", {datasourceSecurityGroup, datasourceSecurityGroupRead}},
    {"network", {datasourceNetwork, datasourceNetworkRead}},
    {"ipaddress", {datasourceIPAddress, datasourceIPAddressRead}},
};

// The seeds have mixed-case names such as "Team-Key" and "Web-Front", so a look-up in other
// letters differs from the stored text and shows which of the two comes back.
class DataSourcesTest : public LocalCloudTest {
 protected:
  void SetUp() override {
    // Has to run before the requests below, which go through the base fixture's `client_`.
    LocalCloudTest::SetUp();
    client::CreateSSHKeyPair kp;
    kp.Name = "Team-Key";
    ASSERT_TRUE(client_->Request(kp).ok());
    client::CreateAffinityGroup ag;
    ag.Name = "Web";
    ag.Description = "front ends";
    ag.Type = "host anti-affinity";
    auto group = client_->Request(ag);
    ASSERT_TRUE(group.ok()) << group.error().message();
    // The cloud assigns this id, so it is saved here for the look-ups by id.
    groupID_ = group->ID->String();
    client::CreateSecurityGroup sg;
    sg.Name = "Web-Front";
    sg.Description = "http";
    auto created = client_->Request(sg);
    ASSERT_TRUE(created.ok()) << created.error().message();
    securityGroupID_ = created->ID->String();
    // The cloud's name filter is a keyword: "Backend" is also a part of the other one's name.
    network("Backend", "10.1.0.10", "10.1.0.50", "255.255.255.0");
    // Gives the keyword search for "Backend" a second candidate, so the data source has to pick
    // the one with the exact name.
    network("Backend-2");
    auto ip = elasticIP();
    address_ = ip.IPAddress.String();
    addressID_ = ip.ID->String();
  }

  // Reads data source `source` configured with `attrs`.
  Error read(const std::string& source, const std::map<std::string, std::string>& attrs) {
    const DataSource& s = kSources.at(source);
    auto def = std::make_shared<const framework::Resource>(s.def());
    auto type = framework::resource_type(*def);
    Value::Map all;
    // Starts from typed nulls so that the object has a value for each attribute of the type; an
    // empty `attrs` then means that nothing is configured, which the "must be specified" cases
    // rely on.
    for (const auto& [name, t] : type.attributes()) all[name] = Value::null(t);
    for (const auto& [k, v] : attrs) all[k] = Value::of_string(v);
    // Replaces the handle of the previous read; the null prior state makes each look-up start
    // without old attributes.
    d_ = framework::detail::make_handle(def, type, Value::null(type), Value::object(type, all),
                                        true, Context::background());
    return s.read(*d_, meta_);
  }

  // A second group of `coll` with `id` named `name`, put into the cloud directly (the API
  // refuses one).
  void duplicate(const char* coll, const std::string& id, const std::string& name) {
    cloud_.with_model([&](sim::Model& m) {
      for (const auto& g : m.coll(coll)) {
        if (g["name"] != name) continue;
        // Taken by value, so giving the copy a new id leaves the original as it was.
        auto copy = g;
        copy["id"] = id;
        m.coll(coll).push_back(copy);
        // The loop must not go on after `push_back`, which can invalidate its iterators.
        return;
      }
      // A missing original is reported here, as the cases that expect 2 matches could not hold
      // without the copy.
      ADD_FAILURE() << "no " << coll << " named " << name;
    });
  }

  std::string groupID_;
  std::string securityGroupID_;
  std::string address_, addressID_;
  std::optional<ResourceData> d_;
};

TEST_F(DataSourcesTest, FindsUnderOtherSpellings) {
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
  };
  // Rows are addressed by position, counted from 0: 4 is the second affinity row and 6 the second
  // security group row, both with an empty id until now. Adding a row before them means changing
  // these numbers.
  cases[4].attrs["id"] = groupID_;
  cases[6].attrs["id"] = securityGroupID_;
  // The address is handed out at run time, so these two look-ups check address and id against each
  // other outside the table.
  ASSERT_FALSE(read("ipaddress", {{"ip_address", address_}}));
  EXPECT_EQ(d_->id(), addressID_);
  EXPECT_EQ(d_->get("zone").as_string(), "lumen-1");
  ASSERT_FALSE(read("ipaddress", {{"id", addressID_}}));
  EXPECT_EQ(d_->get("ip_address").as_string(), address_);
  for (const auto& c : cases) {
    // The label takes the value of the first key in sorted order, as in "network BACKEND", where
    // "name" sorts before "zone"; `attrs` must not be empty.
    SCOPED_TRACE(c.source + " " + c.attrs.begin()->second);
    Error err = read(c.source, c.attrs);
    ASSERT_FALSE(err) << err.message();
    EXPECT_FALSE(d_->id().empty());
    for (const auto& [k, v] : c.want) {
      auto got = d_->get(k);
      // `want` holds text, so an integer such as 4 is converted to "4" before it is compared.
      EXPECT_EQ(got.is_int() ? std::to_string(got.as_int()) : got.as_string(), v) << k;
    }
  }
  ASSERT_FALSE(read("zone", {{"name", "lumen-1"}}));
  // The expected id comes from the cloud's own catalogue, and the `id` attribute has to agree with
  // the handle's id.
  EXPECT_EQ(d_->id(), catalogueID("zones", "lumen-1"));
  EXPECT_EQ(d_->get("id").as_string(), d_->id());
  ASSERT_FALSE(read("keypair", {{"name", "team-key"}}));
  EXPECT_EQ(d_->id(), "Team-Key");
  EXPECT_EQ(d_->get("fingerprint").as_string().size(), 47u);
  ASSERT_FALSE(read("affinity", {{"name", "WEB"}}));
  EXPECT_EQ(d_->get("id").as_string(), groupID_);
}

TEST_F(DataSourcesTest, NothingOrSeveralMatch) {
  // Both names must exist twice before the cases run, since those that ask to "add `id`" count the
  // original and the copy: 1 + 1 = 2.
  duplicate("affinitygroups", "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5", "Web");
  duplicate("securitygroups", "1d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6", "Web-Front");
  // `message` need only be the start of the error. It repeats the name as configured, so
  // "web-front" stays in lower case although the groups are called "Web-Front".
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
  };
  for (const auto& c : cases) {
    Error err = read(c.source, c.attrs);
    ASSERT_TRUE(err) << c.message;
    // Compares only as many characters as the row gives; on a mismatch the whole error is printed.
    EXPECT_EQ(err.message().substr(0, c.message.size()), c.message) << err.message();
  }
  // Once the id is given, the twin names no longer matter.
  ASSERT_FALSE(read("affinity", {{"id", groupID_}}));
  EXPECT_EQ(d_->get("description").as_string(), "front ends");
  ASSERT_FALSE(read("secgroup", {{"id", securityGroupID_}}));
  // Original and copy share name and description, so the id is what tells them apart.
  EXPECT_EQ(d_->id(), securityGroupID_);
}

}  // namespace
}  // namespace vantora::provider
