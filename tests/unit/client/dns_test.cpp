// The DNS API client against an in-process fake DNS API.
#include "client/dns.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "core/unfinished.h"
#include "fake_server.h"
#include "http/curl_transport.h"

namespace vantora::client {
namespace {

using testing::FakeAnswer;
using testing::FakeServer;
using testing::RecordedRequest;

// The fixed key and secret matter to the tests below: they expect them in the token header joined
// by a colon, "VTOkey:s3cret", and search the trace for the secret alone. The result of NewClient
// is dereferenced without a check, so the endpoint must be one that it takes.
Client dnsClient(const std::string& endpoint) {
  return *NewClient(endpoint, "VTOkey", "s3cret");
}

Context ctx() {
  return Context::background();
}

// The cases fix the separators: a comma between the messages of one field, a semicolon between
// fields. The parentheses go when there are no field errors, and a field with an empty message
// list is skipped whole, so {name: [], ttl: [...]} starts straight at ttl.
TEST(DNSErrorResponse, Text) {
  struct Case {
    DNSErrorResponse e;
    std::string want;
  } cases[] = {
      {{"not found", {}}, "dns error: not found"},
      {{"invalid", {{"name", {"is taken", "is too short"}}}},
       "dns error: invalid (name: is taken, is too short)"},
      {{"invalid", {{"name", {"is taken"}}, {"ttl", {"must be positive"}}}},
       "dns error: invalid (name: is taken; ttl: must be positive)"},
      {{"invalid", {{"name", {}}, {"ttl", {"must be positive"}}}},
       "dns error: invalid (ttl: must be positive)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.text(), c.want);
}

// One handler answers both calls with the same domain, so the GET and the POST differ only in what
// the client sends. The body decides about Content-Type: the GET has none and must not announce
// one, the POST must.
TEST(DNSRequest, SendsTokenAndJSONHeaders) {
  FakeServer server([](const RecordedRequest&) {
    return FakeServer::json(200, R"({"domain":{"id":1,"name":"example.com"}})");
  });
  Client c = dnsClient(server.base_url());
  ASSERT_TRUE(GetDomain(c, ctx(), "example.com"));
  // Taken before CreateDomain runs, because from then on last() is the POST.
  auto get = server.last();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/v1/domains/example.com");
  EXPECT_EQ(get.header("X-DNS-TOKEN"), "VTOkey:s3cret");
  EXPECT_EQ(get.header("Accept"), "application/json");
  EXPECT_EQ(get.header("User-Agent"), UserAgent());
  EXPECT_FALSE(get.has_header("Content-Type"));

  ASSERT_TRUE(CreateDomain(c, ctx(), "example.com"));
  EXPECT_EQ(server.last().header("Content-Type"), "application/json");
}

TEST(DNSRequest, TracingMasksTheToken) {
  FakeServer server([](const RecordedRequest&) {
    return FakeServer::json(200, R"({"domain":{"name":"example.com"}})");
  });
  Client c = dnsClient(server.base_url());
  std::string log;
  c.Logger = [&](const std::string& line) { log += line + "\n"; };
  c.TraceOn();
  ASSERT_TRUE(GetDomain(c, ctx(), "example.com"));
  // The path and the header name must be in the log before the missing secret proves something: an
  // empty trace would pass the last check too.
  EXPECT_NE(log.find("/v1/domains/example.com"), std::string::npos) << log;
  EXPECT_NE(log.find("X-DNS-TOKEN"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST(DNSRequest, QueryParameters) {
  FakeServer server([](const RecordedRequest&) { return FakeServer::json(200, "[]"); });
  struct Case {
    // An empty name or type leaves its parameter out, so two empty ones give an empty query.
    // Values are form-encoded, which turns "www mail" into www+mail.
    std::string endpoint_query, name, type, want;
  } cases[] = {
      {"", "", "MX", "record_type=MX"},
      {"", "", "", ""},
      {"", "www mail", "A", "name=www+mail&record_type=A"},
      // The endpoint's own parameters are kept, merged with the request's, names sorted.
      {"?zone=lumen-1&a=1", "", "MX", "a=1&record_type=MX&zone=lumen-1"},
      {"?name=first", "second", "", "name=first&name=second"},
  };
  for (const auto& c : cases) {
    // The case's query sits at the end of the endpoint, before the client adds its path. With
    // "?zone=lumen-1&a=1" the path must still come out as /v1/domains/example.com/records, with
    // zone and a moved behind it. For a name given on both sides both values stay, the endpoint's
    // first.
    Client cl = dnsClient(server.base_url() + c.endpoint_query);
    auto r = GetRecordsWithFilters(cl, ctx(), "example.com", c.name, c.type);
    ASSERT_TRUE(r) << r.error().message();
    auto seen = server.last();
    EXPECT_EQ(seen.path, "/v1/domains/example.com/records") << c.want;
    EXPECT_EQ(seen.raw_query, c.want);
  }
}

TEST(DNSRequest, EmptySuccessesAndTheContentTypeRule) {
  // A success without a body is a success whatever its content type; anything else must be
  // JSON, and that is checked before the status.
  struct Case {
    int status;
    std::string ctype, body;
    bool ok;
  } cases[] = {
      {200, "", "", true},           {204, "", "", true},
      {204, "text/plain", "", true}, {200, "text/plain", "{}", false},
      {404, "", "", false},          {502, "text/html", "<html>bad gateway</html>", false},
  };
  for (const auto& c : cases) {
    FakeServer server([&](const RecordedRequest&) {
      // FakeAnswer takes the body before the content type, the reverse of their order in Case.
      return FakeAnswer{c.status, c.body, c.ctype};
    });
    // A returned Error is true on failure, the opposite of the results of the Get and Create
    // calls, which are true on success.
    Error err = DeleteRecord(dnsClient(server.base_url()), ctx(), "example.com", 12);
    EXPECT_EQ(server.last().method, "DELETE");
    EXPECT_EQ(server.last().target, "/v1/domains/example.com/records/12");
    if (c.ok) {
      EXPECT_FALSE(err) << c.status << " " << err.message();
      continue;
    }
    ASSERT_TRUE(err) << c.status << " " << c.body;
    const std::string text =
        "response content-type expected to be \"application/json\", got \"" + c.ctype + "\"";
    // Only the start of the message is compared, so more text may follow the content type. The
    // case of 200 with text/plain fails here although its body "{}" is valid JSON.
    EXPECT_EQ(err.message().substr(0, text.size()), text);
    // The content type is checked first, so even the 404 does not become an API error when its
    // answer is not JSON.
    EXPECT_EQ(errors::as<DNSErrorResponse>(err), nullptr);
    // A 2xx or 5xx answer that cannot be read: the delete may have happened.
    EXPECT_EQ(err.as<UnfinishedCommand>() != nullptr, c.status != 404) << c.status;
  }
}

TEST(DNSRequest, DeletesCarryNoContentType) {
  FakeServer server([](const RecordedRequest&) { return FakeAnswer{204, "", ""}; });
  Client c = dnsClient(server.base_url());
  EXPECT_FALSE(DeleteDomain(c, ctx(), "example.com"));
  EXPECT_FALSE(DeleteRecord(c, ctx(), "example.com", 3));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(r.has_header("Content-Type")) << r.target << ": " << r.header("Content-Type");
  }
  // Without this count the loop above would pass on an empty list of requests.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(DNSRequest, ErrorAnswers) {
  struct Case {
    int status;
    std::string body, want;
    // Whether the failure must come out as a DNSErrorResponse. It is false for the 500 whose
    // message is an array: that body is JSON but does not fit the struct, and the decoding error
    // is returned in its place.
    bool api_error;
  } cases[] = {
      {404, R"({"message":"Domain not found"})", "dns error: Domain not found", true},
      {422, R"({"message":"Validation failed","errors":{"name":["is taken","is too short"]}})",
       "dns error: Validation failed (name: is taken, is too short)", true},
      {422,
       R"({"message":"Validation failed","errors":{"content":["is empty"],"ttl":["is negative"]}})",
       "dns error: Validation failed (content: is empty; ttl: is negative)", true},
      {400, R"({"message":"bad","errors":{}})", "dns error: bad", true},
      {500, R"({"message":["not","a","text"]})",
       "json: cannot unmarshal array into struct field DNSErrorResponse.message of type string",
       false},
  };
  for (const auto& c : cases) {
    FakeServer server([&](const RecordedRequest&) { return FakeServer::json(c.status, c.body); });
    auto r = GetDomain(dnsClient(server.base_url()), ctx(), "example.com");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
    auto* api = errors::as<DNSErrorResponse>(r.error());
    ASSERT_EQ(api != nullptr, c.api_error) << c.body;
    // The status travels with the error value: only a 404 says the domain is not there.
    if (api) {
      EXPECT_EQ(api->StatusCode, c.status);
    }
    // True for the first case alone: the 422, 400 and 500 answers are failures too, but they do
    // not say that the domain is missing.
    EXPECT_EQ(IsDNSNotFound(r.error()), c.status == 404 && c.api_error);
  }
}

// Checks both directions of one call: the fields decoded from the 201 answer, and the request
// body, where a new domain's unset fields still go out with their zero values.
TEST(DNSDomains, CreateSendsEveryNonOmittedKey) {
  FakeServer server([](const RecordedRequest&) {
    return FakeServer::json(
        201,
        R"({"domain":{"id":42,"name":"example.com","token":"t0k","state":"hosted",
                             "auto_renew":true,"expires_on":"2030-01-01","record_count":3}})");
  });
  auto d = CreateDomain(dnsClient(server.base_url()), ctx(), "example.com");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->ID, 42);
  EXPECT_EQ(d->Token, "t0k");
  EXPECT_TRUE(d->AutoRenew);
  EXPECT_EQ(d->ExpiresOn, "2030-01-01");

  auto seen = server.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/domains");
  // The parsed copy shows which keys were sent but not their order, since nlohmann::json keeps
  // object keys sorted. The order check at the end therefore searches the raw body, where "id"
  // must directly follow an opening brace.
  auto body = nlohmann::json::parse(seen.body);
  ASSERT_TRUE(body.contains("domain"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : body["domain"].items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  // expires_on is not among the keys although the answer above sets it: left empty in the request,
  // it is omitted, while the empty token and the zero id are sent.
  EXPECT_EQ(keys, (std::vector<std::string>{"auto_renew", "created_at", "id", "lockable", "name",
                                            "record_count", "service_count", "state", "token",
                                            "unicode_name", "updated_at", "whois_protected"}));
  EXPECT_EQ(body["domain"]["name"], "example.com");
  EXPECT_EQ(body["domain"]["id"], 0);
  EXPECT_EQ(body["domain"]["lockable"], false);
  EXPECT_EQ(body["domain"]["token"], "");
  // Keys go out in the declared order.
  EXPECT_EQ(seen.body.find("\"id\""), seen.body.find("{\"id\"") + 1);
}

TEST(DNSDomains, ListAndDelete) {
  FakeServer server([](const RecordedRequest& req) {
    if (req.method == "DELETE") return FakeServer::json(200, "{}");
    // Each list element wraps its domain in an object of its own, which the client has to unwrap.
    // The names are out of alphabetical order to show that the answer's order is kept.
    return FakeServer::json(200, R"([{"domain":{"name":"b.com"}},{"domain":{"name":"a.com"}}])");
  });
  Client c = dnsClient(server.base_url());
  auto list = GetDomains(c, ctx());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "b.com");
  EXPECT_EQ((*list)[1].Name, "a.com");
  EXPECT_EQ(server.last().target, "/v1/domains");

  EXPECT_FALSE(DeleteDomain(c, ctx(), "example.com"));
  EXPECT_EQ(server.last().method, "DELETE");
  EXPECT_EQ(server.last().target, "/v1/domains/example.com");
}

// A 200 with well-formed JSON is not enough: a null domain must give an error, or the caller would
// take an empty domain for a real one.
TEST(DNSDomains, AnswerWithoutDomainIsAnError) {
  FakeServer server(
      [](const RecordedRequest&) { return FakeServer::json(200, R"({"domain":null})"); });
  auto d = GetDomain(dnsClient(server.base_url()), ctx(), "example.com");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "DNS API answer holds no domain");
}

TEST(DNSDomains, NameStaysOneSegment) {
  FakeServer server(
      [](const RecordedRequest&) { return FakeServer::json(200, R"({"domain":{"name":"x"}})"); });
  Client c = dnsClient(server.base_url());
  // Unescaped, the slash would begin another path segment and the question mark a query, and the
  // request would address something other than the named domain.
  ASSERT_TRUE(GetDomain(c, ctx(), "a/b?c"));
  EXPECT_EQ(server.last().target, "/v1/domains/a%2Fb%3Fc");
  // Percent-encoding leaves dots as they are, and URL handling may resolve "." and ".." as path
  // steps, so these names are refused instead of escaped.
  for (const char* name : {"..", "."}) {
    auto r = GetDomain(c, ctx(), name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid domain name \"" + std::string(name) + "\"");
  }
  // Still the one request for "a/b?c": the two dot names were refused before anything was sent.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DNSRecords, CreateGetUpdate) {
  FakeServer server([](const RecordedRequest& req) {
    // The method has to be tested as well as the path, because creating a record posts to the same
    // /records path. The POST, the GET of record 7 and the PUT all fall through to the single
    // record below.
    if (req.method == "GET" && req.path.ends_with("/records"))
      return FakeServer::json(200,
                              R"([{"record":{"id":1,"name":"","content":"ns1","record_type":"NS"}},
                        {"record":{"id":2,"name":"www","content":"1.2.3.4","record_type":"A"}}])");
    return FakeServer::json(200,
                            R"({"record":{"id":7,"domain_id":3,"name":"mail","ttl":3600,
                             "content":"mx.example.net","record_type":"MX","prio":10}})");
  });
  Client c = dnsClient(server.base_url());

  auto created = CreateRecord(
      c, ctx(), "example.com",
      DNSRecord{.Name = "mail", .Content = "mx.example.net", .RecordType = "MX", .Prio = 10});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, 7);
  EXPECT_EQ(server.last().target, "/v1/domains/example.com/records");
  // Comparing the exact text fixes both the key order and what is left out: the unset id and ttl
  // are absent here, whereas creating a domain sends its id as 0.
  EXPECT_EQ(
      server.last().body,
      R"({"record":{"name":"mail","content":"mx.example.net","record_type":"MX","prio":10}})");

  auto got = GetRecord(c, ctx(), "example.com", 7);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->TTL, 3600);
  EXPECT_EQ(server.last().target, "/v1/domains/example.com/records/7");

  auto list = GetRecords(c, ctx(), "example.com");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Name, "www");

  // An update without a name sends no name key; only the set fields go out.
  auto updated =
      UpdateRecord(c, ctx(), "example.com", UpdateDNSRecord{.ID = 7, .TTL = 300, .Content = "mx2"});
  ASSERT_TRUE(updated) << updated.error().message();
  // The update sent no record type, so MX can only come from the server's answer.
  EXPECT_EQ(updated->RecordType, "MX");
  auto seen = server.last();
  EXPECT_EQ(seen.method, "PUT");
  // The ID of the update is used twice, in the path and again in the body.
  EXPECT_EQ(seen.target, "/v1/domains/example.com/records/7");
  EXPECT_EQ(seen.body, R"({"record":{"id":7,"ttl":300,"content":"mx2"}})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
}

TEST(DNSRequest, TransportAndURLFailures) {
  // Nothing listens on the port of a stopped server.
  std::string url;
  {
    // The server lives only to the end of this block; its URL is copied out and so outlasts it.
    FakeServer gone;
    url = gone.base_url();
  }
  auto r = GetDomains(dnsClient(url), ctx());
  ASSERT_FALSE(r);
  // No answer arrived, so the failure must not look like one reported by the API.
  EXPECT_EQ(errors::as<DNSErrorResponse>(r.error()), nullptr);

  // The bad port is reported by the call: the URL in the expected message already has /v1/domains
  // appended.
  auto bad = GetDomains(dnsClient("http://h:port"), ctx());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            R"(parse "http://h:port/v1/domains": invalid port ":port" after host)");
}

}  // namespace
}  // namespace vantora::client

namespace vantora::client {
namespace {

// Credentials stay with their origin: a redirect elsewhere is followed without the DNS token
// (nor any other credential header); one on the same origin keeps it.
TEST(DNSRequest, RedirectsToAnotherOriginLoseTheToken) {
  // Declared before origin, whose handler refers to it, so that it is destroyed after origin. Two
  // servers running at once serve as the two origins.
  FakeServer elsewhere;
  elsewhere.set_handler([](const RecordedRequest&) { return FakeServer::json(200, "[]"); });
  FakeServer origin;
  origin.set_handler([&](const RecordedRequest& r) {
    if (r.path == "/dns/v1/domains")
      return FakeAnswer{302, "", "", {{"Location", elsewhere.url("/moved/v1/domains")}}};
    return FakeServer::json(200, "[]");
  });
  Client c = dnsClient(origin.url("/dns"));
  ASSERT_TRUE(GetDomains(c, ctx()));
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.last().path, "/moved/v1/domains");
  EXPECT_FALSE(elsewhere.last().has_header("X-DNS-TOKEN"));
  EXPECT_EQ(elsewhere.last().header("Accept"), "application/json") << "other headers stay";

  // Drops the request of the first half, so that the count of two below covers just the redirected
  // request and the one that follows it.
  origin.clear();
  // The Location is now a bare path, resolved against the same server. Only the v1 path redirects;
  // if every path did, the followed request would be redirected again without end.
  origin.set_handler([&](const RecordedRequest& r) {
    if (r.path == "/dns/v1/domains")
      return FakeAnswer{307, "", "", {{"Location", "/dns/v2/domains"}}};
    return FakeServer::json(200, "[]");
  });
  ASSERT_TRUE(GetDomains(c, ctx()));
  ASSERT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(origin.last().path, "/dns/v2/domains");
  EXPECT_EQ(origin.last().header("X-DNS-TOKEN"), "VTOkey:s3cret");
}

// From https to plain http the token stays behind as well; the DNS API's requests carry no
// other secret, so the redirect is still followed (a 307 sends the body again).
TEST(DNSRequest, RedirectsFromHttpsToHttpLoseTheToken) {
  testing::TestCertificate cert;
  // Checked first because both the https server and the client's transport below depend on the
  // certificate.
  ASSERT_TRUE(cert.made());
  FakeServer plain([](const RecordedRequest& r) {
    if (r.method == "POST")
      return FakeServer::json(201, R"({"domain":{"id":7,"name":"example.com"}})");
    return FakeServer::json(200, "[]");
  });
  FakeServer origin(cert);
  origin.set_handler([&](const RecordedRequest& r) {
    // A client may turn a POST into a GET after a 302, whereas a 307 keeps method and body. The
    // redirect keeps the path too, so /dns/v1/domains is asked for again on the plain server.
    return FakeAnswer{r.method == "POST" ? 307 : 302, "", "", {{"Location", plain.url(r.path)}}};
  });
  Client c = dnsClient(origin.url("/dns"));
  // Gives the transport the test certificate as its CA file, so that it accepts the https server;
  // this has to be in place before the first call.
  c.HTTPClient.transport = http::curl_transport({.ca_file = cert.cert()});

  ASSERT_TRUE(GetDomains(c, ctx()));
  auto created = CreateDomain(c, ctx(), "example.com");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, 7);
  ASSERT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(origin.last().header("X-DNS-TOKEN"), "VTOkey:s3cret") << "sent over https";
  auto moved = plain.requests();
  // One request for each call, in the order made: the GET of the list, then the POST, which is why
  // moved[1] below is the one with a body.
  ASSERT_EQ(moved.size(), 2u);
  for (const auto& r : moved) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(r.path, "/dns/v1/domains");
    EXPECT_FALSE(r.has_header("X-DNS-TOKEN"));
  }
  EXPECT_EQ(nlohmann::json::parse(moved[1].body)["domain"]["name"], "example.com");
}

}  // namespace
}  // namespace vantora::client
