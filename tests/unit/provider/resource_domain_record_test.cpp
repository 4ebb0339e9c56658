// The domain and record callbacks called directly, against the in-process local cloud.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "client/dns.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/resource_domain.h"
#include "provider/resource_domain_record.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;
using framework::ResourceData;
using nlohmann::json;

class DNSResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cloud_.start());
    meta_ = provider::localCloudConfig(cloud_);
  }

  ResourceData domain(const std::string& name) {
    auto d = framework::new_data_handle(provider::resourceDomain());
    EXPECT_FALSE(d.set("name", name));
    Error err = provider::resourceDomainCreate(d, meta_);
    EXPECT_FALSE(err) << err.message();
    return d;
  }

  ResourceData record(const std::string& domain, const std::string& type, const std::string& name,
                      const std::string& content, int64_t prio = 0) {
    auto r = framework::new_data_handle(provider::resourceDomainRecord());
    EXPECT_FALSE(r.set("domain", domain));
    EXPECT_FALSE(r.set("record_type", type));
    EXPECT_FALSE(r.set("name", name));
    EXPECT_FALSE(r.set("content", content));
    if (prio) {
      EXPECT_FALSE(r.set("prio", prio));
    }
    Error err = provider::resourceDomainRecordCreate(r, meta_);
    EXPECT_FALSE(err) << err.message();
    return r;
  }

  json dns() { return cloud_.snapshot()["dns"]; }

  sim::Cloud cloud_;
  std::any meta_;
};

TEST_F(DNSResourcesTest, DomainCreateReadDelete) {
  auto d = domain("example.com");
  EXPECT_EQ(d.id(), "example.com");
  EXPECT_EQ(d.get("name").as_string(), "example.com");
  EXPECT_EQ(d.get("state").as_string(), "hosted");
  EXPECT_FALSE(d.get("token").as_string().empty());
  EXPECT_TRUE(provider::resourceDomain().schema.at("token").sensitive) << "a credential";
  EXPECT_FALSE(d.get("auto_renew").as_bool());
  EXPECT_EQ(d.get("expires_on").as_string(), "");
  ASSERT_EQ(cloud_.requests_for("createDomain").size(), 1u);
  // The look-up before the create (a domain of that name existed?), and the read it ends with.
  EXPECT_EQ(cloud_.requests_for("getDomain").size(), 2u);

  EXPECT_FALSE(provider::resourceDomainRead(d, meta_));
  EXPECT_FALSE(provider::resourceDomainDelete(d, meta_));
  EXPECT_TRUE(dns()["domains"].empty());
  EXPECT_TRUE(dns()["records"].empty());
}

TEST_F(DNSResourcesTest, DomainNameWithCapitalsOrAFinalDotStaysAsWritten) {
  // The cloud keeps "example.org", which the callbacks write; the framework keeps the configured
  // spelling in state (the name's equality), or every plan would replace the domain. An import
  // has no spelling of its own and takes the cloud's.
  auto d = domain("Example.ORG.");
  EXPECT_EQ(d.id(), "example.org");
  EXPECT_EQ(d.get("name").as_string(), "example.org");
  EXPECT_FALSE(provider::resourceDomainRead(d, meta_));
  const auto def = provider::resourceDomain();
  const auto& name = def.schema.at("name");
  ASSERT_TRUE(name.equal);
  EXPECT_TRUE(name.equal("Example.ORG.", "example.org"));
  EXPECT_FALSE(name.equal("example.org.uk", "example.org"));

  auto imported = framework::new_data_handle(provider::resourceDomain());
  imported.set_id("example.org");
  auto all = provider::resourceDomainImport(imported, meta_);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->front().get("name").as_string(), "example.org");
}

TEST_F(DNSResourcesTest, RecordCreateSendsWhatIsSetAndComputesTheHostname) {
  domain("example.com");
  auto mx = record("example.com", "MX", "", "mail.example.com", 10);
  auto a = record("example.com", "a", "www", "192.0.2.10");

  auto creates = cloud_.requests_for("createRecord");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(json::parse(creates[0].body),
            json::parse(R"({"record":{"name":"","content":"mail.example.com",
                                      "record_type":"MX","prio":10}})"));
  EXPECT_EQ(json::parse(creates[1].body),
            json::parse(R"({"record":{"name":"www","content":"192.0.2.10","record_type":"a"}})"))
      << "no prio and no ttl when they are not set";

  EXPECT_EQ(mx.get("hostname").as_string(), "example.com");
  EXPECT_EQ(mx.get("prio").as_int(), 10);
  EXPECT_EQ(a.get("hostname").as_string(), "www.example.com");
  EXPECT_EQ(a.get("record_type").as_string(), "A") << "the cloud's spelling (the framework keeps "
                                                      "the configured one, the type's equality)";
  EXPECT_EQ(a.get("ttl").as_int(), 3600) << "the cloud's default";
  EXPECT_EQ(a.id(), std::to_string(dns()["records"].back()["id"].get<int64_t>()));
  // A record of a domain written with capitals and a final dot is made in that domain.
  auto caps = record("Example.COM.", "A", "api", "192.0.2.11");
  EXPECT_EQ(caps.get("hostname").as_string(), "api.example.com");
}

TEST_F(DNSResourcesTest, RecordUpdateSendsOnlyWhatIsSetAndAppliesTheAnswer) {
  domain("example.com");
  auto r = record("example.com", "TXT", "txt", "v=one");
  const std::string id = r.id();
  cloud_.clear_requests();

  ASSERT_FALSE(r.set("content", "v=two"));
  ASSERT_FALSE(r.set("ttl", 0));
  ASSERT_FALSE(r.set("name", "note"));
  ASSERT_FALSE(provider::resourceDomainRecordUpdate(r, meta_));
  auto updates = cloud_.requests_for("updateRecord");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].path, "/dns/v1/domains/example.com/records/" + id);
  EXPECT_EQ(json::parse(updates[0].body),
            json::parse(R"({"record":{"id":)" + id + R"(,"name":"note","content":"v=two"}})"))
      << "neither a zero ttl nor the record type is sent";
  EXPECT_TRUE(cloud_.requests_for("getRecord").empty()) << "update applies the answer";
  EXPECT_EQ(r.get("ttl").as_int(), 3600);
  EXPECT_EQ(r.get("hostname").as_string(), "note.example.com");
  EXPECT_EQ(r.id(), id);

  // Another type than the handle names: the cloud's wins.
  ASSERT_FALSE(r.set("record_type", "SPF"));
  client::DNSRecord answer{.ID = 9, .Name = "note", .Content = "v=two", .RecordType = "TXT"};
  ASSERT_FALSE(provider::resourceDomainRecordApply(r, answer));
  EXPECT_EQ(r.get("record_type").as_string(), "TXT");
}

// The exists rule of both resources: a 404 from the DNS API means gone (false, no error); any
// other failure is returned and the resource stays in state.
TEST_F(DNSResourcesTest, ExistsDropsOnlyWhatTheCloudSaysIsGone) {
  struct Case {
    const char* what;
    bool onRecord;
    std::function<void(sim::Cloud&, int64_t recordID)> arrange;
    bool wantOK, wantExists;
    std::string wantError;
  } cases[] = {
      {"domain there", false, [](sim::Cloud&, int64_t) {}, true, true, ""},
      {"domain deleted outside", false,
       [](sim::Cloud& c, int64_t) { ASSERT_TRUE(c.remove_domain("example.com")); }, true, false,
       ""},
      {"domain: wrong token", false,
       [](sim::Cloud& c, int64_t) { c.fail_next("getDomain", 1, 401, 0, "Authentication failed"); },
       false, false, "dns error: Authentication failed"},
      {"domain: outage", false,
       [](sim::Cloud& c, int64_t) { c.html_next("getDomain", client::kRequestAttempts, 503); },
       false, false, "response content-type expected to be"},
      {"record there", true, [](sim::Cloud&, int64_t) {}, true, true, ""},
      {"record deleted outside", true,
       [](sim::Cloud& c, int64_t id) { ASSERT_TRUE(c.remove_dns_record(id)); }, true, false, ""},
      {"record's domain deleted outside", true,
       [](sim::Cloud& c, int64_t) { ASSERT_TRUE(c.remove_domain("example.com")); }, true, false,
       ""},
      {"record: wrong token", true,
       [](sim::Cloud& c, int64_t) { c.fail_next("getRecord", 1, 401, 0, "Authentication failed"); },
       false, false, "dns error: Authentication failed"},
      {"record: server error", true,
       [](sim::Cloud& c, int64_t) {
         c.fail_next("getRecord", client::kRequestAttempts, 500, 0, "database is down");
       },
       false, false, "dns error: database is down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.clear_faults();
    cloud_.with_model([](sim::Model& m) {
      m.data["dns"]["domains"] = json::array();
      m.data["dns"]["records"] = json::array();
    });
    auto d = domain("example.com");
    auto r = record("example.com", "A", "www", "192.0.2.1");
    const std::string id = c.onRecord ? r.id() : d.id();
    c.arrange(cloud_, provider::domainRecordID(r.id()));
    auto got = c.onRecord ? provider::resourceDomainRecordExists(r, meta_)
                          : provider::resourceDomainExists(d, meta_);
    ASSERT_EQ(got.ok(), c.wantOK) << (got.ok() ? "" : got.error().message());
    if (got.ok()) {
      EXPECT_EQ(*got, c.wantExists);
    } else {
      EXPECT_EQ(got.error().message().substr(0, c.wantError.size()), c.wantError);
      EXPECT_EQ((c.onRecord ? r : d).id(), id) << "the resource stays";
    }
  }
}

TEST_F(DNSResourcesTest, RecordImportedByIDAloneIsFoundInItsDomain) {
  domain("example.com");
  domain("example.net");
  auto other = record("example.net", "A", "api", "192.0.2.20");

  auto r = framework::new_data_handle(provider::resourceDomainRecord());
  r.set_id(other.id());
  auto there = provider::resourceDomainRecordExists(r, meta_);
  ASSERT_TRUE(there.ok()) << there.error().message();
  EXPECT_TRUE(*there);
  ASSERT_FALSE(provider::resourceDomainRecordRead(r, meta_));
  EXPECT_EQ(r.get("domain").as_string(), "example.net") << "example.com said 404: not there";
  EXPECT_EQ(r.get("hostname").as_string(), "api.example.net");
  EXPECT_EQ(r.get("content").as_string(), "192.0.2.20");

  // Any other failure of a lookup ends the search, without asking the remaining domains.
  auto again = framework::new_data_handle(provider::resourceDomainRecord());
  again.set_id(other.id());
  cloud_.clear_requests();
  cloud_.fail_next("getRecord", client::kRequestAttempts, 500, 0, "database is down");
  Error err = provider::resourceDomainRecordRead(again, meta_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "dns error: database is down");
  EXPECT_EQ(cloud_.requests_for("getRecord").size(), size_t{client::kRequestAttempts})
      << "one domain, asked again after each 500";
  EXPECT_EQ(again.get("domain").as_string(), "");

  // No domain holds it: read fails with the id, exists says gone.
  ASSERT_TRUE(cloud_.remove_dns_record(provider::domainRecordID(other.id())));
  auto gone = framework::new_data_handle(provider::resourceDomainRecord());
  gone.set_id(other.id());
  err = provider::resourceDomainRecordRead(gone, meta_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "domain record " + other.id() + " not found");
  auto exists = provider::resourceDomainRecordExists(gone, meta_);
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);
}

TEST_F(DNSResourcesTest, RecordIDs) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {{"42", 42}, {"+7", 7},    {"-3", -3}, {"", 0},
               {"abc", 0}, {"12abc", 0}, {" 12", 0}, {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(provider::domainRecordID(c.text), c.want) << c.text;
}

TEST_F(DNSResourcesTest, RecordTypeIsCheckedWithoutRegardToCase) {
  auto schema = provider::resourceDomainRecord().schema;
  const auto& validate = schema.at("record_type").validator;
  ASSERT_TRUE(validate);
  for (const char* ok : {"A", "mx", "Txt", "SSHFP"})
    EXPECT_TRUE(validate(framework::Data(ok), "record_type").second.empty()) << ok;
  auto bad = validate(framework::Data("MXX"), "record_type").second;
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].message(),
            "expected record_type to be one of [A AAAA ALIAS CAA CNAME HINFO MX NAPTR NS POOL SPF "
            "SRV SSHFP TXT URL], got MXX");
}

TEST_F(DNSResourcesTest, ImportBringsTheRecordsButNSAndSOA) {
  domain("example.com");
  record("example.com", "A", "www", "192.0.2.1");
  record("example.com", "MX", "", "mail.example.com", 10);
  // A type given in lower case is not the name servers' type: the comparison is exact.
  auto odd = record("example.com", "TXT", "odd", "x");
  cloud_.with_model([&](sim::Model& m) {
    for (json& r : m.data["dns"]["records"])
      if (std::to_string(r["id"].get<int64_t>()) == odd.id()) r["record_type"] = "ns";
  });

  auto d = framework::new_data_handle(provider::resourceDomain());
  d.set_id("example.com");
  auto imported = provider::resourceDomainImport(d, meta_);
  ASSERT_TRUE(imported.ok()) << imported.error().message();
  ASSERT_EQ(imported->size(), 4u);
  EXPECT_EQ((*imported)[0].id(), "example.com");
  EXPECT_EQ((*imported)[0].get("state").as_string(), "hosted");
  struct Want {
    std::string type, hostname;
  } want[] = {{"A", "www.example.com"}, {"MX", "example.com"}, {"ns", "odd.example.com"}};
  for (size_t i = 0; i < 3; ++i) {
    auto& r = (*imported)[i + 1];
    EXPECT_EQ(r.resource_type(), "vantora_domain_record");
    EXPECT_EQ(r.get("domain").as_string(), "example.com");
    EXPECT_EQ(r.get("record_type").as_string(), want[i].type);
    EXPECT_EQ(r.get("hostname").as_string(), want[i].hostname);
    EXPECT_NE(provider::domainRecordID(r.id()), 0);
  }

  auto missing = framework::new_data_handle(provider::resourceDomain());
  missing.set_id("example.org");
  auto none = provider::resourceDomainImport(missing, meta_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "dns error: Domain `example.org` not found");
}

TEST_F(DNSResourcesTest, DeletesAnsweredWithNoContentSucceed) {
  auto d = domain("example.com");
  auto r = record("example.com", "A", "www", "192.0.2.1");
  cloud_.set_dns_empty_deletes(true);
  cloud_.clear_requests();
  Error err = provider::resourceDomainRecordDelete(r, meta_);
  EXPECT_FALSE(err) << err.message();
  err = provider::resourceDomainDelete(d, meta_);
  EXPECT_FALSE(err) << err.message();
  auto log = cloud_.requests();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& req : log) EXPECT_EQ(req.status, 204) << req.command;
  EXPECT_TRUE(dns()["domains"].empty());
  EXPECT_TRUE(dns()["records"].empty());
}

}  // namespace
