// The domain callbacks called directly, against the in-process local cloud.
#include <gtest/gtest.h>

#include "unit/provider/dns_fixture.h"

namespace {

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
