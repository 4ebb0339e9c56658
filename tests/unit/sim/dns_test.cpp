// The DNS REST API: token check, domains, records and error bodies.
#include <string>
#include <utility>
#include <vector>

#include "sim_test_util.h"

namespace {

using simtest::json;
using simtest::Sim;

// Uses only EXPECT checks, so a wrong answer is reported and the calling test runs on. The type is
// searched for rather than compared whole, which lets a suffix such as a charset pass. A discarded
// value is what nlohmann's parser yields for bad input when it doesn't throw.
void expect_json(const simtest::Answer& a) {
  EXPECT_NE(a.content_type.find("application/json"), std::string::npos) << a.content_type;
  EXPECT_FALSE(a.body.is_discarded()) << a.raw;
}

// Members of an answer with the values they must have.
void expect_members(const json& answer, const std::vector<std::pair<const char*, json>>& want) {
  // Values are compared as json, so numbers match by value: an expected 3600 equals an answer
  // stored as an unsigned integer.
  for (const auto& [member, value] : want) EXPECT_EQ(answer[member], value) << member;
}

TEST(SimDns, TokenIsRequired) {
  Sim sim;
  // The four tokens are empty, right key with wrong secret, key without a secret, and wrong key
  // with right secret. The braces are deduced as an initializer_list, so every entry must be a
  // std::string; a bare "" would not compile.
  for (const std::string& token :
       {std::string(""), sim.cloud.key() + ":wrong", sim.cloud.key(), "x:" + sim.cloud.secret()}) {
    auto a = sim.dns("GET", "/v1/domains", "", token);
    EXPECT_EQ(a.status, 401) << token;
    expect_json(a);
    EXPECT_TRUE(a.body["message"].is_string());
  }
  // Leaving the token out makes the helper send one that is accepted. With no domains yet, the
  // list is a bare empty array, not an object around one.
  auto ok = sim.dns("GET", "/v1/domains");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, json::array());
}

TEST(SimDns, DomainsAndRecords) {
  Sim sim;
  // Members the server decides are sent as zero or empty values. They must not win: the answer
  // below carries a non-empty token, and the name comes back in lower case.
  json create = {{"domain",
                  {{"id", 0},
                   {"name", "Example.com"},
                   {"unicode_name", ""},
                   {"token", ""},
                   {"state", ""},
                   {"lockable", false},
                   {"auto_renew", false},
                   {"whois_protected", false},
                   {"record_count", 0},
                   {"service_count", 0},
                   {"created_at", ""},
                   {"updated_at", ""}}}};
  auto a = sim.dns("POST", "/v1/domains", create.dump());
  // Stops the test here, because the reads below need a domain object in the answer.
  ASSERT_EQ(a.status, 201) << a.raw;
  expect_json(a);
  json d = a.body["domain"];
  EXPECT_EQ(d["name"], "example.com");
  EXPECT_FALSE(d["token"].get<std::string>().empty());
  int64_t did = d["id"];
  // The same path segment takes either the name or the numeric id, and both must lead to the same
  // domain.
  EXPECT_EQ(sim.dns("GET", "/v1/domains/example.com").body["domain"]["id"], did);
  EXPECT_EQ(sim.dns("GET", "/v1/domains/" + std::to_string(did)).body["domain"]["name"],
            "example.com");
  EXPECT_EQ(sim.dns("GET", "/v1/domains").body.size(), 1u);
  // Field errors are grouped by member name, each with a list of messages, hence the index 0.
  auto dup = sim.dns("POST", "/v1/domains", create.dump());
  EXPECT_EQ(dup.status, 400);
  EXPECT_EQ(dup.body["errors"]["name"][0], "has already been taken");

  json initial = sim.dns("GET", "/v1/domains/example.com/records").body;
  // A multiset ignores the order of the records but still counts the two NS entries separately.
  std::multiset<std::string> types;
  for (auto& r : initial) types.insert(r["record"]["record_type"].get<std::string>());
  EXPECT_EQ(types, (std::multiset<std::string>{"NS", "NS", "SOA"}));

  // The type is sent as "a" and no ttl is given, so the checks cover both the upper-casing and the
  // default of 3600.
  auto www = sim.dns("POST", "/v1/domains/example.com/records",
                     R"({"record":{"name":"www","content":"192.0.2.1","record_type":"a"}})");
  ASSERT_EQ(www.status, 201) << www.raw;
  json rec = www.body["record"];
  expect_members(rec, {{"record_type", "A"}, {"ttl", 3600}, {"domain_id", did}});
  std::string rid = std::to_string(rec["id"].get<int64_t>());
  auto mx = sim.dns(
      "POST", "/v1/domains/example.com/records",
      R"({"record":{"name":"","content":"mail.example.com","record_type":"MX","prio":10,"ttl":300}})");
  ASSERT_EQ(mx.status, 201) << mx.raw;
  EXPECT_EQ(mx.body["record"]["prio"], 10);

  EXPECT_EQ(sim.dns("GET", "/v1/domains/example.com/records/" + rid).body["record"]["content"],
            "192.0.2.1");
  // The domain holds five records at this point, so a single result shows that the filter was
  // applied.
  auto filtered = sim.dns("GET", "/v1/domains/example.com/records?record_type=MX").body;
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0]["record"]["content"], "mail.example.com");
  EXPECT_EQ(sim.dns("GET", "/v1/domains/example.com/records?name=www&record_type=A").body.size(),
            1u);
  // Three records came with the domain, then www and the MX were added: 3 + 1 + 1 = 5.
  EXPECT_EQ(sim.dns("GET", "/v1/domains/example.com").body["domain"]["record_count"], 5);

  // The raw string is split to splice the id in as a number. The name is left out of the body and
  // must still be "www" afterwards, so an update changes just the members it is sent.
  auto upd = sim.dns("PUT", "/v1/domains/example.com/records/" + rid,
                     R"({"record":{"id":)" + rid + R"(,"content":"192.0.2.2","ttl":60}})");
  ASSERT_EQ(upd.status, 200) << upd.raw;
  expect_members(upd.body["record"], {{"name", "www"}, {"content", "192.0.2.2"}, {"ttl", 60}});

  auto del = sim.dns("DELETE", "/v1/domains/example.com/records/" + rid);
  EXPECT_EQ(del.status, 200);
  expect_json(del);
  auto gone = sim.dns("GET", "/v1/domains/example.com/records/" + rid);
  EXPECT_EQ(gone.status, 404);
  expect_json(gone);
  EXPECT_TRUE(gone.body["message"].is_string());

  // The MX and the initial records are still there; a domain need not be emptied before it is
  // deleted.
  auto deld = sim.dns("DELETE", "/v1/domains/example.com");
  EXPECT_EQ(deld.status, 200);
  expect_json(deld);
  EXPECT_EQ(sim.dns("GET", "/v1/domains/example.com").status, 404);
}

TEST(SimDns, EmptyDeletesWhenToldSo) {
  Sim sim;
  ASSERT_EQ(sim.dns("POST", "/v1/domains", R"({"domain":{"name":"example.net"}})").status, 201);
  auto rec = sim.dns("POST", "/v1/domains/example.net/records",
                     R"({"record":{"name":"a","content":"192.0.2.7","record_type":"A"}})");
  ASSERT_EQ(rec.status, 201) << rec.raw;
  std::string rid = std::to_string(rec.body["record"]["id"].get<int64_t>());

  // Switches successful deletes from 200 with a JSON body to 204 with neither body nor content
  // type.
  sim.cloud.set_dns_empty_deletes(true);
  // The record goes first: once its domain is deleted, the record's path could no longer answer
  // 204.
  for (const std::string& path :
       {"/v1/domains/example.net/records/" + rid, std::string("/v1/domains/example.net")}) {
    auto del = sim.dns("DELETE", path);
    EXPECT_EQ(del.status, 204) << path;
    EXPECT_EQ(del.raw, "") << path;
    EXPECT_EQ(del.content_type, "") << path;
  }
  EXPECT_EQ(sim.dns("GET", "/v1/domains/example.net").status, 404);
  // Refusals keep their JSON body.
  auto missing = sim.dns("DELETE", "/v1/domains/example.net");
  EXPECT_EQ(missing.status, 404);
  expect_json(missing);
}

TEST(SimDns, RefusesMalformedInput) {
  Sim sim;
  // Creation order matters: example.org comes first, so record 1 belongs to it, and other.org
  // exists to ask for that record through the wrong domain.
  sim.dns("POST", "/v1/domains", R"({"domain":{"name":"example.org"}})");
  sim.dns("POST", "/v1/domains", R"({"domain":{"name":"other.org"}})");
  struct Case {
    const char* method;
    std::string path, body;
    int status;
    const char* field;  // expected member of "errors", or ""
  } cases[] = {
      {"POST", "/v1/domains", "{not json", 400, ""},
      {"POST", "/v1/domains", R"({"domain":{"name":"no_dots"}})", 400, "name"},
      {"POST", "/v1/domains", R"({"domain":{"name":5}})", 400, "name"},
      {"POST", "/v1/domains", R"([1,2])", 400, "domain"},
      {"POST", "/v1/domains/example.org/records", R"({"record":{"record_type":"A","content":"x"}})",
       400, "content"},
      {"POST", "/v1/domains/example.org/records",
       R"({"record":{"record_type":"BOGUS","content":"x"}})", 400, "record_type"},
      {"POST", "/v1/domains/example.org/records",
       R"({"record":{"record_type":"TXT","content":"x","ttl":"1"}})", 400, "ttl"},
      {"POST", "/v1/domains/nowhere.org/records",
       R"({"record":{"record_type":"TXT","content":"x"}})", 404, ""},
      {"GET", "/v1/domains/other.org/records/1", "", 404, ""},  // record 1 is example.org's SOA
      {"GET", "/v1/domains/example.org/records/abc", "", 404, ""},
      {"GET", "/v1/nothing", "", 404, ""},
      {"PATCH", "/v1/domains", "{}", 405, ""},
  };
  // The answer has to be JSON in each case, including unknown paths and methods, so a client can
  // always parse the refusal.
  for (const auto& c : cases) {
    auto a = sim.dns(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << a.raw;
    expect_json(a);
    // An empty field name marks cases without a per-member error. For the rest only the presence
    // of the member is checked, not its message.
    if (*c.field) {
      EXPECT_TRUE(a.body["errors"].contains(c.field)) << a.raw;
    }
  }
}

}  // namespace
