// The status-page client against an in-process fake status-page API.
#include "client/lumeto.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "fake_server.h"

namespace vantora::client {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::FakeServer;
using testing::RecordedRequest;

// The signing test depends on these two literals: the Authorization header it expects shows key in
// clear and is computed with secret. NewClient's result is dereferenced and returned by value, so
// a test can set a logger or tracing on its own client.
Client lumetoClient(const std::string& endpoint) {
  return *NewClient(endpoint, "key", "secret");
}

Context ctx() {
  return Context::background();
}

// The arguments are the secret, the URL, the date and the body, in that order. With an empty body
// the signed message ends right after the date, with no separator or placeholder for the missing
// part.
TEST(LumetoSignature, GetHasEmptyBodyPart) {
  // Expected values computed with
  //   printf '%s' '<url><date><body>' | openssl dgst -sha256 -hmac key
  EXPECT_EQ(lumetoSignature("key", "https://status.example.com/api/pages/1",
                            "2019-06-01T14:30:00+0200", ""),
            "599829fc10dcc227e64c1c5a9b2b45b91dfa6aed2c77b97a243eef134c129bbd");
  // The body enters the digest byte for byte, so key order and spacing count. The same object
  // written with a space after a colon would give another digest.
  EXPECT_EQ(lumetoSignature("key", "https://status.example.com/api/pages",
                            "2019-06-01T14:30:00+0200", R"({"name":"n","subdomain":"s"})"),
            "feb4a4223bd4866734a6dffbb97ed505a78213c72c0083ed773e9fa8be3e85dd");
  // Keyed contexts are kept per secret: another secret, an empty one, then the first again.
  const char* url = "https://status.example.com/api/pages/1";
  EXPECT_EQ(lumetoSignature("other", url, "2019-06-01T14:30:00+0200", ""),
            "5c0556a77f14637b959d81ab5d7b59908427ec4968ebfc9629913b642db4dd47");
  EXPECT_EQ(lumetoSignature("", url, "2019-06-01T14:30:00+0200", ""),
            "545d543cf1a7e094cc57ef42986c3ecdbf4788c96a4ef14c1d21d722d16e53b5");
  // The inputs are those of the first call, so the digest must be the same. A kept context that
  // still held an earlier message, or was looked up under the wrong secret, would give another
  // value here.
  EXPECT_EQ(lumetoSignature("key", url, "2019-06-01T14:30:00+0200", ""),
            "599829fc10dcc227e64c1c5a9b2b45b91dfa6aed2c77b97a243eef134c129bbd");
}

TEST(LumetoRequest, SignsURLDateAndBody) {
  FakeServer server([](const RecordedRequest&) {
    return FakeServer::json(200, R"({"id":1,"name":"n","subdomain":"s"})");
  });
  Client c = lumetoClient(server.base_url());
  // Both rounds go through one client: first an empty body with GET, then a JSON body with POST.
  // The second round therefore also shows that nothing of the first signature lingers.
  for (std::string body : {std::string(), std::string(R"({"name":"n","subdomain":"s"})")}) {
    auto r = lumetoRequest(c, ctx(), server.base_url() + "/pages?x=1", body,
                           body.empty() ? "GET" : "POST");
    ASSERT_TRUE(r) << r.error().message();
    auto seen = server.last();
    // The client chooses the date when it sends, so the test cannot know it beforehand. It reads
    // the date back from the recorded request and recomputes the signature from it.
    std::string date = seen.header("Vantora-Date");
    // A date such as 2019-06-01T14:30:00+0200 has 10 characters for the day, 1 for the T, 8 for
    // the time and 5 for the offset, 24 in all. An offset written with a colon would make it 25.
    ASSERT_EQ(date.size(), 24u) << date;
    // The signed URL is the full one, with scheme, host and query string. Signing only the path,
    // or dropping ?x=1, would give another digest.
    EXPECT_EQ(seen.header("Authorization"),
              "Vantora-HMAC-SHA256 key:" +
                  lumetoSignature("secret", server.base_url() + "/pages?x=1", date, body));
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("User-Agent"), UserAgent());
    // Content-Type goes out only with a body: the GET round must lack the header and the POST
    // round must have it.
    EXPECT_EQ(seen.has_header("Content-Type"), !body.empty());
    EXPECT_EQ(seen.body, body);
  }
}

TEST(LumetoRequest, TracingMasksTheAuthorization) {
  FakeServer server([](const RecordedRequest&) { return FakeServer::json(200, "{}"); });
  Client c = lumetoClient(server.base_url());
  std::string log;
  c.Logger = [&](const std::string& line) { log += line + "\n"; };
  c.TraceOn();
  ASSERT_TRUE(lumetoRequest(c, ctx(), server.base_url() + "/pages", "", "GET"));
  auto auth = server.last().header("Authorization");
  // With an empty header, find would return npos, npos + 1 wraps to 0 and the search text below
  // would be empty, which is found in any log. Stopping here keeps the failure readable.
  ASSERT_FALSE(auth.empty());
  // The header name has to be in the log, or the next check would pass simply because the header
  // was not traced at all.
  EXPECT_NE(log.find("Authorization"), std::string::npos) << log;
  // The header reads Vantora-HMAC-SHA256 key:digest, and its first colon is the one before the
  // digest. The text after it is the signature, which must not show up anywhere in the trace.
  EXPECT_EQ(log.find(auth.substr(auth.find(':') + 1)), std::string::npos) << log;
}

TEST(LumetoRequest, RefusesRelativeURLsBeforeSending) {
  // No handler is set, because the server is here only to prove that no request arrives.
  FakeServer server;
  Client c = lumetoClient(server.base_url());
  auto r = lumetoRequest(c, ctx(), "status.example.com/pages", "", "GET");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            R"(only absolute URI are considered valid, got "status.example.com/pages")");
  // The delete helper is given a URL with a path but no scheme or host. It ends in the same
  // refusal as the direct call, so the record's URL is passed on as it stands and not joined to
  // the endpoint.
  Error err = DeleteLumetoMaintenance(c, ctx(), LumetoMaintenance{.URL = "/maintenances/3"});
  EXPECT_EQ(err.message(), R"(only absolute URI are considered valid, got "/maintenances/3")");
  EXPECT_TRUE(server.requests().empty());
}

// The rows fix the order of the checks. A 204 is accepted for DELETE alone, and a wrong content
// type is reported before the status is looked at: the 500 row expects the content-type message
// and not one built from its body.
TEST(LumetoRequest, StatusAndContentType) {
  struct Case {
    std::string method;
    int status;
    std::string ctype, body;
    std::string want_error;  // empty: success
  } cases[] = {
      {"DELETE", 204, "", "", ""},
      {"POST", 204, "", "", R"(only DELETE is expected to produce 204, was "POST")"},
      {"GET", 204, "", "", R"(only DELETE is expected to produce 204, was "GET")"},
      {"GET", 200, "text/html", "<html/>",
       R"(response 200 content-type expected to be "application/json", got "text/html")"},
      {"DELETE", 500, "text/plain", "oops",
       R"(response 500 content-type expected to be "application/json", got "text/plain")"},
      {"GET", 200, "application/json", "{}", ""},
  };
  for (const auto& c : cases) {
    // The handler holds a reference to the current row. That is fine because the server is created
    // and destroyed within one turn of the loop, so it does not outlive the row.
    FakeServer server([&](const RecordedRequest&) {
      // A row without a content type also sends no body, as suits a 204 answer.
      return FakeAnswer{c.status, c.ctype.empty() ? "" : c.body, c.ctype};
    });
    auto r = lumetoRequest(lumetoClient(server.base_url()), ctx(), server.base_url() + "/x", "",
                           c.method);
    if (c.want_error.empty()) {
      EXPECT_TRUE(r) << c.method << " " << c.status << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.method << " " << c.status;
      EXPECT_EQ(r.error().message(), c.want_error);
    }
  }
}

TEST(LumetoRequest, ErrorAnswers) {
  // In these rows an object with detail gives the detail error, while the other objects, even an
  // empty one, give the validation error. Its message joins a field's texts with a comma and skips
  // fields with an empty list: name with two texts and title with none yields only name: too long,
  // bad. An array fits neither type and surfaces as a JSON decoding error.
  struct Case {
    std::string body, want;
    int kind;  // 1 validation, 2 detail, 0 neither
  } cases[] = {
      {R"({"subdomain":["This field is required."]})",
       "Lumeto error: subdomain: This field is required.", 1},
      {R"({"name":["too long","bad"],"title":[]})", "Lumeto error: name: too long, bad", 1},
      {R"({"detail":"Not found."})", "Lumeto error: Not found.", 2},
      {"{}", "Lumeto error", 1},
      {"[1]", "json: cannot unmarshal array into value of type client.LumetoErrorResponse", 0},
  };
  for (const auto& c : cases) {
    FakeServer server([&](const RecordedRequest&) { return FakeServer::json(400, c.body); });
    auto r =
        lumetoRequest(lumetoClient(server.base_url()), ctx(), server.base_url() + "/x", "", "GET");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
    // Both casts are checked for each row, so a detail error that could also be taken for a
    // validation error would fail, and so would the reverse.
    EXPECT_EQ(errors::as<LumetoValidationErrorResponse>(r.error()) != nullptr, c.kind == 1);
    EXPECT_EQ(errors::as<LumetoErrorResponse>(r.error()) != nullptr, c.kind == 2);
  }
}

// FakeID takes the last path segment of the URL as the numeric id, with or without a trailing
// slash, so /maintenances/42/ gives 42. An id that is already set wins: the row with ID 5 keeps 5
// although its URL ends in 42. On failure the id stays 0.
TEST(LumetoRecords, FakeID) {
  struct Case {
    LumetoMaintenance m;
    int64_t want_id;
    std::string want_error;
  } cases[] = {
      {{.URL = "https://status.example.com/maintenances/42"}, 42, ""},
      {{.URL = "https://status.example.com/maintenances/42/"}, 42, ""},
      {{.ID = 5, .URL = "https://status.example.com/maintenances/42"}, 5, ""},
      {{.URL = "https://status.example.com/maintenances/x"},
       0,
       R"(strconv.ParseInt: parsing "x": invalid syntax)"},
      {{.Title = "t"}, 0, "empty URL for "},
  };
  // The rows are taken by non-const reference because FakeID writes the id into the record itself
  // and returns only an error.
  for (auto& c : cases) {
    Error err = c.m.FakeID();
    EXPECT_EQ(c.m.ID, c.want_id);
    // Only the start of the message is compared, because the empty URL error goes on with a dump
    // of the whole record.
    if (c.want_error.empty())
      EXPECT_FALSE(err) << err.message();
    else
      EXPECT_EQ(err.message().substr(0, c.want_error.size()), c.want_error);
  }
  LumetoService s{.URL = "https://status.example.com/services/7"};
  EXPECT_FALSE(s.FakeID());
  EXPECT_EQ(s.ID, 7);
  // The whole message is compared here, which pins the dump format: type name, fields in
  // declaration order, and strings in quotes even when they are empty.
  LumetoService empty{.Name = "web"};
  EXPECT_EQ(
      empty.FakeID().message(),
      R"(empty URL for &client.LumetoService{ID:0, Name:"web", PageURL:"", State:"", URL:""})");
}

TEST(LumetoRecords, Match) {
  EXPECT_TRUE((LumetoPage{.ID = 1, .Subdomain = "s"}).Match(LumetoPage{.Subdomain = "s"}));
  // The id alone is enough: the template has no subdomain, and that gap does not count against the
  // match.
  EXPECT_TRUE((LumetoPage{.ID = 1, .Subdomain = "s"}).Match(LumetoPage{.ID = 1}));
  EXPECT_FALSE(
      (LumetoPage{.Subdomain = ""}).Match(LumetoPage{}));  // empty template matches nothing
  EXPECT_TRUE((LumetoService{.Name = "web"}).Match(LumetoService{.Name = "web"}));
  // An id of 0 means not set. Two records that both have 0 do not match on it, or a blank template
  // would pick the first record without an id.
  EXPECT_FALSE((LumetoService{.ID = 0, .Name = "web"}).Match(LumetoService{.ID = 0}));
  // Equal ids decide the match even though the titles differ.
  EXPECT_TRUE((LumetoIncident{.ID = 3, .Title = "a"}).Match(LumetoIncident{.ID = 3, .Title = "b"}));
  EXPECT_FALSE((LumetoMaintenance{.ID = 3, .Title = "a"}).Match(LumetoMaintenance{.Title = "b"}));
}

// A small status-page API: one page with embedded objects and paged collections.
class LumetoAPI : public ::testing::Test {
 protected:
  // The links in the answers are built from base, so it is read from the running server before the
  // handler that uses it is installed.
  void SetUp() override {
    base = server.base_url();
    server.set_handler([this](const RecordedRequest& req) { return handle(req); });
  }

  // Embedded services and maintenances carry a url but no id, so a client can get their ids only
  // from the URL. Two entries are there for error paths: the maintenance whose URL ends in none
  // has no number to parse, and page 2 has an empty incidents_url.
  json page(int id) const {
    std::string u = base + "/pages/" + std::to_string(id);
    return {{"id", id},
            {"name", "Page " + std::to_string(id)},
            {"subdomain", "sub" + std::to_string(id)},
            {"url", u},
            {"services_url", u + "/services"},
            {"maintenances_url", u + "/maintenances"},
            {"incidents_url", id == 1 ? u + "/incidents" : ""},
            {"services",
             {{{"name", "web"}, {"url", base + "/services/11/"}, {"page_url", u}},
              {{"name", "db"}, {"url", base + "/services/12/"}, {"page_url", u}}}},
            {"maintenances",
             {{{"title", "upgrade"}, {"url", base + "/maintenances/42"}, {"page_url", u}},
              {{"title", "broken"}, {"url", base + "/maintenances/none"}, {"page_url", u}}}},
            {"incidents", {{{"id", 5}, {"title", "outage"}, {"url", base + "/incidents/5"}}}}};
  }

  // The branches are tried in order, and DELETE comes first, so a delete of any path gets 204,
  // known or not. Paths are compared exactly: /services/11/ matches only with its trailing slash.
  // What matches no branch falls to the 404 at the end.
  FakeAnswer handle(const RecordedRequest& req) {
    const std::string& p = req.path;
    // The first request for a collection has no page parameter, so a missing one counts as page 1.
    auto page_no = req.has_param("page") ? req.param("page") : "1";
    auto ok = [&](const json& j, int status = 200) { return FakeServer::json(status, j.dump()); };
    if (req.method == "DELETE") {
      return FakeAnswer{204, "", ""};
    } else if (p == "/pages" && req.method == "GET") {
      // An empty next link marks the end of a collection. Page 1 lives on the first collection
      // page and page 2 on the second, which lets the tests tell a client that follows links from
      // one that does not.
      return ok({{"next", page_no == "1" ? base + "/pages?page=2" : ""},
                 {"previous", ""},
                 {"results", json::array({page(page_no == "1" ? 1 : 2)})}});
    } else if (p == "/pages" && req.method == "POST") {
      // The POST branches echo the request body and add what a server would assign. A test can
      // then check both what was sent and what was taken from the answer.
      json j = json::parse(req.body);
      j["id"] = 9;
      return ok(j, 201);
    } else if (p == "/pages/1" || p == "/pages/2") {
      return ok(page(p == "/pages/1" ? 1 : 2));
    } else if (p == "/pages/1/services" && req.method == "GET") {
      if (page_no == "1")
        return ok({{"next", base + "/pages/1/services?page=2"},
                   {"results",
                    {{{"name", "web"}, {"url", base + "/services/11/"}},
                     {{"name", "db"}, {"url", base + "/services/12/"}}}}});
      else
        return ok(
            {{"next", ""}, {"results", {{{"name", "cdn"}, {"url", base + "/services/13/"}}}}});
    } else if (p == "/pages/1/services" && req.method == "POST") {
      json j = json::parse(req.body);
      // Only a url is added and no id, so the creating test can see whether the client derives the
      // id from the URL.
      j["url"] = base + "/services/14/";
      return ok(j, 201);
    } else if (p == "/pages/1/maintenances" && req.method == "POST") {
      json j = json::parse(req.body);
      j["url"] = base + "/maintenances/43";
      return ok(j, 201);
    } else if (p == "/pages/1/maintenances" && req.method == "GET") {
      return ok(
          {{"next", ""}, {"results", {{{"title", "m"}, {"url", base + "/maintenances/44"}}}}});
    } else if (p == "/pages/1/incidents" && req.method == "GET") {
      return ok({{"next", ""},
                 {"results", {{{"id", 5}, {"title", "outage"}}, {{"id", 6}, {"title", "x"}}}}});
    } else if (p == "/pages/1/incidents" && req.method == "POST") {
      json j = json::parse(req.body);
      j["id"] = 8;
      return ok(j, 201);
    } else if (p == "/services/11/") {
      return ok({{"name", "web"}, {"url", base + "/services/11/"}});
    } else if (p == "/maintenances/42") {
      return ok({{"title", "upgrade"}, {"url", base + "/maintenances/42"}});
    } else if (p == "/incidents/5/events") {
      return ok(json::object(), 201);
    } else {
      // The answer is JSON with a detail field, so the client reports it as Lumeto error: Not
      // found. rather than as a content-type mismatch.
      return FakeServer::json(404, R"({"detail":"Not found."})");
    }
  }

  FakeServer server;
  std::string base;
};

TEST_F(LumetoAPI, Pages) {
  Client c = lumetoClient(base);
  std::vector<std::string> logged;
  c.Logger = [&](const std::string& line) { logged.push_back(line); };
  auto created = CreateLumetoPage(c, ctx(), LumetoPage{.Name = "n", .Subdomain = "s"});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, 9);
  // Only the two fields that were set are sent. An id of 0 or an empty URL in the body would break
  // this exact comparison.
  EXPECT_EQ(server.last().body, R"({"name":"n","subdomain":"s"})");

  auto first = ListLumetoPages(c, ctx());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);  // the first collection page only
  EXPECT_EQ((*first)[0].ID, 1);

  // The lookup takes two steps: it finds the subdomain in the collection, then fetches that page
  // by its own URL. The last target recorded is therefore /pages/1 and not /pages.
  auto found = GetLumetoPage(c, ctx(), LumetoPage{.Subdomain = "sub1"});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(server.last().target, "/pages/1");
  // Services and maintenances embedded in a page fetched by URL get their ids.
  ASSERT_EQ(found->Services.size(), 2u);
  EXPECT_EQ(found->Services[0].ID, 11);
  EXPECT_EQ(found->Maintenances[0].ID, 42);
  EXPECT_EQ(found->Maintenances[1].ID, 0);  // a bad fake id is only logged
  // The broken maintenance is also embedded in the collection answers read by the list call and by
  // the search, yet it is logged once. Ids are thus filled in only for the page fetched by its
  // URL.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("bad fake ID for &client.LumetoMaintenance{")) << logged[0];
  EXPECT_TRUE(logged[0].ends_with(R"(, strconv.ParseInt: parsing "none": invalid syntax)"))
      << logged[0];

  auto missing = GetLumetoPage(c, ctx(), LumetoPage{.Subdomain = "sub2"});
  ASSERT_FALSE(missing);  // only the first collection page is searched
  // Only the first 19 characters, the length of the type prefix, and the ending are compared,
  // since the dump of the record lies between them.
  EXPECT_EQ(missing.error().message().substr(0, 19), "&client.LumetoPage{");
  EXPECT_TRUE(missing.error().message().ends_with(" not found"));

  std::vector<int64_t> seen;
  // For this paginator true means stop and false means go on, the reverse of the service paginator
  // further down. Swapping the two would end the walk after the first collection page.
  PaginateLumetoPages(c, ctx(), [&](const std::vector<LumetoPage>& pages, const Error& err) {
    EXPECT_FALSE(err);
    for (const auto& p : pages) seen.push_back(p.ID);
    return false;  // keep going
  });
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
  seen.clear();
  PaginateLumetoPages(c, ctx(), [&](const std::vector<LumetoPage>& pages, const Error&) {
    for (const auto& p : pages) seen.push_back(p.ID);
    return true;  // stop
  });
  EXPECT_EQ(seen, (std::vector<int64_t>{1}));

  EXPECT_FALSE(DeleteLumetoPage(c, ctx(), *found));
  EXPECT_EQ(server.last().method, "DELETE");
}

TEST_F(LumetoAPI, Services) {
  Client c = lumetoClient(base);
  std::string page_url = base + "/pages/1";

  auto byURL = GetLumetoService(c, ctx(), LumetoService{.URL = base + "/services/11/"});
  ASSERT_TRUE(byURL) << byURL.error().message();
  EXPECT_EQ(byURL->ID, 11);  // fetched by its own URL: fake id applied

  auto bySearch = GetLumetoService(c, ctx(), LumetoService{.Name = "db", .PageURL = page_url});
  ASSERT_TRUE(bySearch) << bySearch.error().message();
  EXPECT_EQ(bySearch->ID, 12);
  // The embedded and listed services come without an id, so a search by ID 11 can succeed only if
  // ids are derived from the URLs before matching.
  auto byID = GetLumetoService(c, ctx(), LumetoService{.ID = 11, .PageURL = page_url});
  ASSERT_TRUE(byID);
  EXPECT_EQ(byID->Name, "web");

  auto none = GetLumetoService(c, ctx(), LumetoService{.Name = "nope", .PageURL = page_url});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "&client.LumetoService{ID:0, Name:\"nope\", PageURL:\"" +
                                        page_url + "\", State:\"\", URL:\"\"} not found");
  // With neither a URL of its own nor a page URL there is nowhere to look, and the error shows the
  // template that was given.
  EXPECT_EQ(
      GetLumetoService(c, ctx(), LumetoService{.Name = "x"}).error().message(),
      R"(empty Page URL in &client.LumetoService{ID:0, Name:"x", PageURL:"", State:"", URL:""})");

  auto created = CreateLumetoService(c, ctx(), LumetoService{.Name = "api", .PageURL = page_url});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, 0);  // a created service keeps the answer as it is
  EXPECT_EQ(server.last().target, "/pages/1/services");
  // Creating takes two requests: the page is fetched first to learn its services URL, and the
  // service is then posted there. Hence the second to last target is the page.
  EXPECT_EQ(server.requests()[server.requests().size() - 2].target, "/pages/1");

  // Unlike the page list, the service list follows next links: 11 and 12 come from the first
  // collection page and 13 from the second.
  auto all = ListLumetoServices(c, ctx(), LumetoPage{.ServicesURL = page_url + "/services"});
  ASSERT_TRUE(all) << all.error().message();
  std::vector<int64_t> ids;
  for (const auto& s : *all) ids.push_back(s.ID);
  EXPECT_EQ(ids, (std::vector<int64_t>{11, 12, 13}));

  // The service paginator ends as soon as the callback says false.
  int calls = 0;
  PaginateLumetoServices(c, ctx(), LumetoPage{.ServicesURL = page_url + "/services"},
                         [&](const LumetoService* s, const Error& err) {
                           EXPECT_NE(s, nullptr);
                           EXPECT_FALSE(err);
                           // The count is 1 after the first item, which is below 2 and goes on,
                           // and 2 after the second, which stops before cdn is reached.
                           return ++calls < 2;
                         });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(server.last().target, "/pages/1/services");  // no second collection page

  auto empty = ListLumetoServices(c, ctx(), LumetoPage{.Name = "p"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message().substr(0, 42), "empty Services URL for &client.LumetoPage{");

  EXPECT_FALSE(DeleteLumetoService(c, ctx(), *byURL));
  EXPECT_EQ(DeleteLumetoService(c, ctx(), LumetoService{}).message().substr(0, 14),
            "empty URL for ");
}

TEST_F(LumetoAPI, Maintenances) {
  Client c = lumetoClient(base);
  std::string page_url = base + "/pages/1";

  auto byURL = GetLumetoMaintenance(c, ctx(), LumetoMaintenance{.URL = base + "/maintenances/42"});
  ASSERT_TRUE(byURL);
  EXPECT_EQ(byURL->ID, 0);  // fetched by its own URL: no fake id

  auto bySearch =
      GetLumetoMaintenance(c, ctx(), LumetoMaintenance{.PageURL = page_url, .Title = "upgrade"});
  ASSERT_TRUE(bySearch);
  EXPECT_EQ(bySearch->ID, 42);

  auto created =
      CreateLumetoMaintenance(c, ctx(), LumetoMaintenance{.PageURL = page_url, .Title = "new"});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, 43);
  // No end date was set, so the request must not carry a date value in its place.
  EXPECT_EQ(json::parse(server.last().body)["end_date"], nullptr);

  auto listed =
      ListLumetoMaintenances(c, ctx(), LumetoPage{.MaintenancesURL = page_url + "/maintenances"});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].ID, 44);

  EXPECT_EQ(CreateLumetoMaintenance(c, ctx(), LumetoMaintenance{.Title = "x"})
                .error()
                .message()
                .substr(0, 45),
            "empty Page URL for &client.LumetoMaintenance{");
  // An update goes to the events URL. Without one the call fails with an error that names the
  // missing URL, even though the title is set.
  Error ev = UpdateLumetoMaintenance(c, ctx(), LumetoMaintenance{.Title = "x"}, LumetoEvent{});
  EXPECT_EQ(ev.message().substr(0, 47), "empty Events URL for &client.LumetoMaintenance{");
}

TEST_F(LumetoAPI, Incidents) {
  Client c = lumetoClient(base);
  auto created = CreateLumetoIncident(
      c, ctx(),
      LumetoIncident{.PageURL = base + "/pages/1", .Status = "investigating", .Title = "db"});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, 8);

  // The fake gives page 2 an empty incidents URL. The failure is reported against the fetched
  // page, not against the incident that was passed in.
  auto noURL = CreateLumetoIncident(c, ctx(), LumetoIncident{.PageURL = base + "/pages/2"});
  ASSERT_FALSE(noURL);
  EXPECT_EQ(noURL.error().message().substr(0, 43), "empty Incidents URL for &client.LumetoPage{");

  auto found = GetLumetoIncident(c, ctx(), LumetoIncident{.ID = 5, .PageURL = base + "/pages/1"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Title, "outage");

  auto listed =
      ListLumetoIncidents(c, ctx(), LumetoPage{.IncidentsURL = base + "/pages/1/incidents"});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);

  // The update is posted as an event to EventsURL, so neither an id nor a URL of the incident is
  // needed.
  EXPECT_FALSE(UpdateLumetoIncident(c, ctx(),
                                    LumetoIncident{.EventsURL = base + "/incidents/5/events"},
                                    LumetoEvent{.Status = "resolved", .Text = "fixed"}));
  EXPECT_EQ(server.last().body, R"({"status":"resolved","text":"fixed"})");

  // A paging failure reaches the list form's caller.
  auto broken = ListLumetoIncidents(c, ctx(), LumetoPage{.IncidentsURL = base + "/nowhere"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Lumeto error: Not found.");
}

// Collections that break off or go round: an incident list whose second page fails, a service
// list whose second page links back to the first, a maintenance list and a page collection that
// link to themselves.
class LumetoBrokenCollections : public ::testing::Test {
 protected:
  void SetUp() override {
    base = server.base_url();
    server.set_handler([this](const RecordedRequest& req) {
      auto page_no = req.has_param("page") ? req.param("page") : "1";
      auto ok = [](const json& j) { return FakeServer::json(200, j.dump()); };
      const std::string& p = req.path;
      // The first page is handled before the plain path test below, so that line sees only later
      // pages and answers them with the failure.
      if (p == "/incidents" && page_no == "1")
        return ok({{"next", base + "/incidents?page=2"},
                   {"results", {{{"id", 5}, {"title", "a"}}, {{"id", 6}, {"title", "b"}}}}});
      if (p == "/incidents") return FakeServer::json(500, R"({"detail":"page 2 is down"})");
      // Page 1 links to ?page=2 and page 2 links back to the plain URL. The loop therefore closes
      // after two different URLs, unlike the self-links below.
      if (p == "/services")
        return ok({{"next", base + (page_no == "1" ? "/services?page=2" : "/services")},
                   {"results", {{{"id", page_no == "1" ? 1 : 2}, {"name", "s" + page_no}}}}});
      if (p == "/maintenances")
        return ok({{"next", base + "/maintenances"},
                   {"results", {{{"title", "m"}, {"url", base + "/maintenances/7"}}}}});
      if (p == "/pages")
        return ok({{"next", base + "/pages"}, {"results", {{{"id", 1}, {"subdomain", "s"}}}}});
      return FakeServer::json(404, R"({"detail":"Not found."})");
    });
  }
  FakeServer server;
  std::string base;
};

TEST_F(LumetoBrokenCollections, ListsKeepTheItemsReadWithTheFirstError) {
  Client c = lumetoClient(base);
  auto incidents = ListLumetoIncidents(c, ctx(), LumetoPage{.IncidentsURL = base + "/incidents"});
  ASSERT_FALSE(incidents);
  EXPECT_EQ(incidents.error().message(), "Lumeto error: page 2 is down");
  // The failed result still holds a value: the items read before the error can be reached through
  // the same object.
  ASSERT_EQ(incidents->size(), 2u);
  EXPECT_EQ((*incidents)[0].ID, 5);
  EXPECT_EQ((*incidents)[1].Title, "b");
}

TEST_F(LumetoBrokenCollections, NextLinksBackEndWithAnError) {
  Client c = lumetoClient(base);
  // The client reads /services, then /services?page=2, and then finds /services as the next link.
  // It recognises that URL as already read and stops without a third request, which the request
  // count below confirms.
  auto services = ListLumetoServices(c, ctx(), LumetoPage{.ServicesURL = base + "/services"});
  ASSERT_FALSE(services);
  EXPECT_EQ(services.error().message(),
            "next link \"" + base + "/services\" leads back to a collection page already read");
  ASSERT_EQ(services->size(), 2u);  // both collection pages were read once
  EXPECT_EQ((*services)[1].Name, "s2");
  EXPECT_EQ(server.requests().size(), 2u);

  // Clearing resets the recorded requests, so the count below starts at 0. The handler stays in
  // place, as the next list is still answered.
  server.clear();
  auto maintenances =
      ListLumetoMaintenances(c, ctx(), LumetoPage{.MaintenancesURL = base + "/maintenances"});
  ASSERT_FALSE(maintenances);
  EXPECT_EQ(maintenances.error().message(),
            "next link \"" + base + "/maintenances\" leads back to a collection page already read");
  ASSERT_EQ(maintenances->size(), 1u);
  EXPECT_EQ((*maintenances)[0].ID, 7);  // still given its id from the URL
  EXPECT_EQ(server.requests().size(), 1u);

  // The page paginator hands the loop to its callback as an error, after the pages read.
  server.clear();
  std::vector<int64_t> seen;
  std::vector<std::string> errs;
  // The callback returns false throughout, so it never asks to stop, and the walk ends because of
  // the error alone. Items are collected on the error call too, so the single id in seen shows
  // that this call does not deliver the page again.
  PaginateLumetoPages(c, ctx(), [&](const std::vector<LumetoPage>& pages, const Error& err) {
    if (err) errs.push_back(err.message());
    for (const auto& p : pages) seen.push_back(p.ID);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<int64_t>{1}));
  EXPECT_EQ(errs,
            (std::vector<std::string>{"next link \"" + base +
                                      "/pages\" leads back to a collection page already read"}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LumetoBrokenCollections, DeletesCarryNoContentType) {
  // This replaces the fixture's handler, since the deletes need a plain 204 and none of the broken
  // collections.
  server.set_handler([](const RecordedRequest&) { return FakeAnswer{204, "", ""}; });
  Client c = lumetoClient(base);
  EXPECT_FALSE(DeleteLumetoIncident(c, ctx(), LumetoIncident{.URL = base + "/incidents/5"}));
  EXPECT_FALSE(DeleteLumetoPage(c, ctx(), LumetoPage{.URL = base + "/pages/1"}));
  ASSERT_EQ(server.requests().size(), 2u);
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_FALSE(r.has_header("Content-Type")) << r.header("Content-Type");
  }
}

}  // namespace
}  // namespace vantora::client
