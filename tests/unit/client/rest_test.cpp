// JSON text in declared key order, times and URL handling shared by the DNS and status-page
// clients.
#include "client/rest.h"

#include <gtest/gtest.h>

#include "client/dns.h"
#include "client/lumeto.h"

namespace vantora::client {
namespace {

TEST(RestJSON, WritesKeysInDeclaredOrderAndOmitsEmpty) {
  LumetoIncident inc;
  inc.Title = "db down";
  inc.ID = 7;
  // Declared order, not alphabetical; omitempty keys absent; empty lists written as [].
  EXPECT_EQ(rest::writeJSON(inc),
            R"({"id":7,"services":[],"state":"","status":"","status_text":"","title":"db down"})");

  LumetoMaintenance m;  // start and end dates are written as null when absent
  EXPECT_EQ(rest::writeJSON(m),
            R"({"end_date":null,"services":[],"start_date":null,"status":"","title":""})");

  LumetoPage p;
  EXPECT_EQ(rest::writeJSON(p), R"({"name":"","subdomain":""})");
}

TEST(RestJSON, ReadsValuesAndRefusesWrongKinds) {
  auto inc = rest::readJSON<LumetoIncident>(
      R"({"id":5,"title":"t","start_date":"2019-06-01T14:30:00.120+02:00","end_date":null,
          "services":["web","db"],"events":[{"status":"investigating","text":"looking"}],
          "unknown":{"x":1}})");
  ASSERT_TRUE(inc) << inc.error().message();
  EXPECT_EQ(inc->ID, 5);
  EXPECT_EQ(inc->Services, (std::vector<std::string>{"web", "db"}));
  ASSERT_EQ(inc->Events.size(), 1u);
  EXPECT_EQ(inc->Events[0].Text, "looking");
  ASSERT_TRUE(inc->StartDate);
  EXPECT_EQ(inc->StartDate->format(), "2019-06-01T14:30:00.12+02:00");
  EXPECT_EQ(inc->StartDate->unix_seconds, 1559392200);
  EXPECT_FALSE(inc->EndDate);

  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"record":{"id":"7"}})",
       "json: cannot unmarshal string into struct field DNSRecord.id of type int64"},
      {R"({"record":{"ttl":1.5}})",
       "json: cannot unmarshal number 1.5 into struct field DNSRecord.ttl of type int64"},
      {R"([])", "json: cannot unmarshal array into value of type client.DNSRecordResponse"},
  };
  for (const auto& c : cases) {
    auto r = rest::readJSON<DNSRecordResponse>(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message(), c.error) << c.body;
  }
  EXPECT_FALSE(rest::readJSON<DNSRecordResponse>(""));
  EXPECT_FALSE(rest::readJSON<LumetoEvent>(R"({"created":"yesterday"})"));
}

TEST(RestTime, ParsesAndFormatsRFC3339) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {"2019-06-01T14:30:00+02:00", "2019-06-01T14:30:00+02:00"},
      {"2020-02-29T23:59:59.000000001-05:30", "2020-02-29T23:59:59.000000001-05:30"},
      {"1969-12-31T23:59:59z", "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    auto t = rest::Time::parse(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->format(), c.out);
  }
  EXPECT_EQ(rest::Time::parse("1969-12-31T23:59:59Z")->unix_seconds, -1);
  for (const char* bad :
       {"2019-06-01", "2019-02-30T00:00:00Z", "2019-06-01T14:30:00", "2019-06-01 14:30:00Z",
        "2019-06-01T14:30:00+0200", "2019-06-01T14:30:00.Z"})
    EXPECT_FALSE(rest::Time::parse(bad)) << bad;
}

TEST(RestTime, LocalTimestampForm) {
  std::string s = rest::local_timestamp();
  ASSERT_EQ(s.size(), 24u) << s;  // 2019-06-01T14:30:00+0200
  EXPECT_EQ(s[10], 'T');
  EXPECT_TRUE(s[19] == '+' || s[19] == '-') << s;
}

TEST(RestURL, ParsesAndRendersAsSent) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* out;
  } cases[] = {
      {"https://api.example.com/v1/domains", "https", "https://api.example.com/v1/domains"},
      {"HTTP://h:8080/a b?x=1#frag", "http", "http://h:8080/a%20b?x=1"},
      {"http://[::1]:80/%41", "http", "http://[::1]:80/%41"},
      {"status.example.com/pages", "", "status.example.com/pages"},
      {"/relative/42", "", "/relative/42"},
  };
  for (const auto& c : cases) {
    auto u = rest::Url::parse(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->to_string(), c.out) << c.in;
  }
  struct Bad {
    const char* in;
    const char* error;
  } bad[] = {
      {":x", R"(parse ":x": missing protocol scheme)"},
      {"http://h:x/", R"(parse "http://h:x/": invalid port ":x" after host)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/\n", R"(parse "http://h/\n": invalid control character in URL)"},
      {"1a:b/c", R"(parse "1a:b/c": first path segment in URL cannot contain colon)"},
  };
  for (const auto& c : bad) {
    auto u = rest::Url::parse(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().message(), c.error);
  }
}

TEST(RestURL, QueryParsingAndEncoding) {
  auto u = rest::Url::parse("http://h/?b=2&a=x+y&a=%2F&bad=%zz&&c");
  ASSERT_TRUE(u);
  Values q = u->query();
  EXPECT_EQ(q, (Values{{"a", {"x y", "/"}}, {"b", {"2"}}, {"c", {""}}}));
  EXPECT_EQ(EncodeForm(q), "a=x+y&a=%2F&b=2&c=");
  EXPECT_EQ(rest::path_escape("a b/c?d#é"), "a%20b%2Fc%3Fd%23%C3%A9");
  EXPECT_EQ(rest::path_base("/a/b/42/"), "42");
  EXPECT_EQ(rest::path_base("/a/b/42"), "42");
}

TEST(RestJSON, ListsAndMaps) {
  auto list = rest::readJSON<std::vector<DNSDomainResponse>>(
      R"([{"domain":{"name":"b.com"}},{"domain":{"name":"a.com","record_count":2}}])");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Domain->RecordCount, 2);
  EXPECT_FALSE(rest::readJSON<std::vector<DNSDomainResponse>>(R"({"domain":{}})"));

  using FieldTexts = std::map<std::string, std::vector<std::string>>;
  auto m = rest::readJSON<FieldTexts>(R"({"name":["a","b"],"ttl":[]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (FieldTexts{{"name", {"a", "b"}}, {"ttl", {}}}));
  EXPECT_FALSE(rest::readJSON<FieldTexts>(R"({"detail":"Not found."})"));
  EXPECT_EQ(rest::writeJSON(DNSErrorResponse{"m", {{"b", {"x"}}, {"a", {}}}}),
            R"({"message":"m","errors":{"a":[],"b":["x"]}})");
}

}  // namespace
}  // namespace vantora::client
