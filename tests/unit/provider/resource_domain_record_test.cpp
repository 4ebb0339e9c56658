// The record callbacks called directly, against the in-process local cloud.
#include <gtest/gtest.h>

#include "unit/provider/dns_fixture.h"

namespace {

// One record has a priority and an empty name, the other has neither a priority nor a ttl.
// Together their bodies show that an unset prio or ttl is left out, while an empty name is still
// sent as "".
TEST_F(DNSResourcesTest, RecordCreateSendsWhatIsSetAndComputesTheHostname) {
  domain("example.com");
  auto mx = record("example.com", "MX", "", "mail.example.com", 10);
  auto a = record("example.com", "a", "www", "192.0.2.10");

  // The log is read in the order of the calls, so entry 0 is the MX record and entry 1 the A
  // record. The size check stops the test before a missing entry could be indexed.
  auto creates = cloud_.requests_for("createRecord");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(json::parse(creates[0].body),
            json::parse(R"({"record":{"name":"","content":"mail.example.com",
                                      "record_type":"MX","prio":10}})"));
  EXPECT_EQ(json::parse(creates[1].body),
            json::parse(R"({"record":{"name":"www","content":"192.0.2.10","record_type":"a"}})"))
      << "no prio and no ttl when they are not set";

  // An empty name yields the domain itself as hostname, with no leading dot; "www" is put in front
  // of it with a dot.
  EXPECT_EQ(mx.get("hostname").as_string(), "example.com");
  EXPECT_EQ(mx.get("prio").as_int(), 10);
  EXPECT_EQ(a.get("hostname").as_string(), "www.example.com");
  EXPECT_EQ(a.get("record_type").as_string(), "A") << "the cloud's spelling (the framework keeps "
                                                      "the configured one, the type's equality)";
  EXPECT_EQ(a.get("ttl").as_int(), 3600) << "the cloud's default";
  // The newest record is the last in the model's array, so this check has to come before the next
  // record is created.
  EXPECT_EQ(a.id(), std::to_string(dns()["records"].back()["id"].get<int64_t>()));
  // A record of a domain written with capitals and a final dot is made in that domain.
  auto caps = record("Example.COM.", "A", "api", "192.0.2.11");
  EXPECT_EQ(caps.get("hostname").as_string(), "api.example.com");
}

TEST_F(DNSResourcesTest, RecordUpdateSendsOnlyWhatIsSetAndAppliesTheAnswer) {
  domain("example.com");
  auto r = record("example.com", "TXT", "txt", "v=one");
  const std::string id = r.id();
  // Drops the createRecord traffic from the log, so that the checks below see the requests of the
  // update alone.
  cloud_.clear_requests();

  ASSERT_FALSE(r.set("content", "v=two"));
  // A zero ttl counts as not set. It is left out of the body, and the 3600 in the cloud's answer
  // then replaces the zero in the handle.
  ASSERT_FALSE(r.set("ttl", 0));
  ASSERT_FALSE(r.set("name", "note"));
  ASSERT_FALSE(provider::resourceDomainRecordUpdate(r, meta_));
  auto updates = cloud_.requests_for("updateRecord");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].path, "/dns/v1/domains/example.com/records/" + id);
  // The handle keeps the id as text, but the body carries it as a JSON number, so it is spliced in
  // without quotes.
  EXPECT_EQ(json::parse(updates[0].body),
            json::parse(R"({"record":{"id":)" + id + R"(,"name":"note","content":"v=two"}})"))
      << "neither a zero ttl nor the record type is sent";
  EXPECT_TRUE(cloud_.requests_for("getRecord").empty()) << "update applies the answer";
  EXPECT_EQ(r.get("ttl").as_int(), 3600);
  EXPECT_EQ(r.get("hostname").as_string(), "note.example.com");
  EXPECT_EQ(r.id(), id);

  // Another type than the handle names: the cloud's wins.
  ASSERT_FALSE(r.set("record_type", "SPF"));
  // The answer is built by hand and applied directly, so no request takes part; the handle holds
  // "SPF" at this point and must end with "TXT".
  client::DNSRecord answer{.ID = 9, .Name = "note", .Content = "v=two", .RecordType = "TXT"};
  ASSERT_FALSE(provider::resourceDomainRecordApply(r, answer));
  EXPECT_EQ(r.get("record_type").as_string(), "TXT");
}

// The exists rule of both resources: a 404 from the DNS API means gone (false, no error); any
// other failure is returned and the resource stays in state.
TEST_F(DNSResourcesTest, ExistsDropsOnlyWhatTheCloudSaysIsGone) {
  // onRecord picks which of the two exists callbacks runs, and arrange changes the cloud after the
  // domain and record have been made. wantExists is only read when wantOK is true, and wantError
  // is the start of the message, not all of it.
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
         // A 500 is asked again, so the fault must cover every attempt or a later one would
         // succeed. The 401 cases arm a single failure, which is enough because that answer is not
         // retried.
         c.fail_next("getRecord", client::kRequestAttempts, 500, 0, "database is down");
       },
       false, false, "dns error: database is down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one cloud. Unused faults would hit the next case, and a leftover example.com
    // would be in the way when the domain is created again.
    cloud_.clear_faults();
    cloud_.with_model([](sim::Model& m) {
      m.data["dns"]["domains"] = json::array();
      m.data["dns"]["records"] = json::array();
    });
    auto d = domain("example.com");
    auto r = record("example.com", "A", "www", "192.0.2.1");
    // Taken before arrange and the callback run, so the last check compares against the id the
    // resource had at the start.
    const std::string id = c.onRecord ? r.id() : d.id();
    c.arrange(cloud_, provider::domainRecordID(r.id()));
    auto got = c.onRecord ? provider::resourceDomainRecordExists(r, meta_)
                          : provider::resourceDomainExists(d, meta_);
    ASSERT_EQ(got.ok(), c.wantOK) << (got.ok() ? "" : got.error().message());
    if (got.ok()) {
      EXPECT_EQ(*got, c.wantExists);
    } else {
      // Only as many characters as wantError has are compared, because the content-type message
      // goes on after the expected part.
      EXPECT_EQ(got.error().message().substr(0, c.wantError.size()), c.wantError);
      EXPECT_EQ((c.onRecord ? r : d).id(), id) << "the resource stays";
    }
  }
}

// The handles here carry an id and no domain, so the callbacks have to try the account's domains.
// With two of them, example.com answers 404 first and the search must go on to example.net.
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
  // The fault lasts for the attempts on one domain only. Had the search moved on, the next
  // getRecord would have been answered normally, and the request count below would be higher than
  // kRequestAttempts.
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
  // The same failed search that makes read return an error is a plain false here, since each
  // domain answered that it does not hold the record.
  auto exists = provider::resourceDomainRecordExists(gone, meta_);
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);
}

// The whole text must be a decimal number that fits in 64 bits, with an optional sign; otherwise
// the result is 0. So "12abc" gives 0 and not 12, a leading space is refused, and the twenty-digit
// value gives 0 because it is out of range.
TEST_F(DNSResourcesTest, RecordIDs) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {{"42", 42}, {"+7", 7},    {"-3", -3}, {"", 0},
               {"abc", 0}, {"12abc", 0}, {" 12", 0}, {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(provider::domainRecordID(c.text), c.want) << c.text;
}

TEST_F(DNSResourcesTest, RecordTypeIsCheckedWithoutRegardToCase) {
  // The schema is kept in a local variable because validate below refers into it; taken from the
  // temporary resource, the reference would dangle.
  auto schema = provider::resourceDomainRecord().schema;
  const auto& validate = schema.at("record_type").validator;
  ASSERT_TRUE(validate);
  for (const char* ok : {"A", "mx", "Txt", "SSHFP"})
    EXPECT_TRUE(validate(framework::Data(ok), "record_type").second.empty()) << ok;
  // The message lists the accepted types in upper case and repeats the refused value as it was
  // given.
  auto bad = validate(framework::Data("MXX"), "record_type").second;
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].message(),
            "expected record_type to be one of [A AAAA ALIAS CAA CNAME HINFO MX NAPTR NS POOL SPF "
            "SRV SSHFP TXT URL], got MXX");
}

}  // namespace
