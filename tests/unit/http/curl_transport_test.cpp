/*
 * Sends requests through the libcurl transport to servers started inside the test process and
 * compares both ends: the response or error that round_trip returns, and the method, target,
 * headers and body that the server recorded. A handler decides what a fake server answers, often
 * echoing the request so that one comparison covers both directions. round_trip blocks until the
 * exchange is over, so a server's record can be read as soon as it returns. Some tests take
 * default_transport, while curl_transport gives a test one of its own, with options such as a CA
 * file or an idle limit.
 */
#include "http/curl_transport.h"
#include "core/unfinished.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../client/fake_server.h"
#include "http/http.h"

namespace vantora::http {
namespace {

using vantora::testing::FakeAnswer;
using vantora::testing::FakeServer;
using vantora::testing::RecordedRequest;

TEST(CurlTransport, GetAndPostWithHeaders) {
  FakeServer srv;
  // The answer repeats the method and body, so "POST:hello" coming back shows that both reached
  // the server intact. The 201 for POST keeps the second response from being mistaken for the
  // first.
  srv.set_handler([](const RecordedRequest& r) {
    return FakeAnswer{r.method == "POST" ? 201 : 200, r.method + ":" + r.body, "text/plain"};
  });
  auto t = default_transport();
  Request get{.method = "GET", .url = srv.url("/x?a=1"), .headers = {{"X-Thing", "v"}}};
  auto r = t->round_trip(Context::background(), get);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->status_text, "200 OK");
  EXPECT_EQ(r->body, "GET:");
  EXPECT_EQ(r->header("content-type"), "text/plain");
  Request post{.method = "POST",
               .url = srv.url("/x"),
               .headers = {{"Content-Type", "text/plain"}},
               .body = "hello"};
  r = t->round_trip(Context::background(), post);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "POST:hello");
  // Requests are recorded in order of arrival, so index 0 is the GET, the one that carried X-Thing
  // and the query a=1.
  auto reqs = srv.requests();
  EXPECT_EQ(reqs[0].header("X-Thing"), "v");
  EXPECT_EQ(reqs[0].param("a"), "1");
}

// libcurl adds a form Content-Type of its own to a POST unless it is told not to. A request
// without a body must therefore reach the server with no such header, unless the caller gave one.
TEST(CurlTransport, ContentTypeOnlyWithABody) {
  FakeServer srv;
  auto t = default_transport();
  struct Case {
    std::string method, body, given, want;
  } cases[] = {
      {"DELETE", "", "", ""},
      {"POST", "", "", ""},
      {"PUT", "", "", ""},
      {"PATCH", "", "", ""},
      {"DELETE", "", "application/json", "application/json"},  // what the caller asks for stays
      {"PUT", "{}", "application/json", "application/json"},
  };
  for (const auto& c : cases) {
    Request req{.method = c.method, .url = srv.url("/x")};
    // An empty `given` means the header is left out altogether, not sent with an empty value.
    if (!c.given.empty()) req.headers.emplace_back("Content-Type", c.given);
    req.body = c.body;
    auto r = t->round_trip(Context::background(), req);
    ASSERT_TRUE(r) << r.error().message();
    auto seen = srv.last();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body);
    // Presence is checked apart from the value, because header() gives an empty string for an
    // absent header too and could not tell it from an empty one.
    EXPECT_EQ(seen.has_header("Content-Type"), !c.want.empty()) << c.method << " " << c.body;
    EXPECT_EQ(seen.header("Content-Type"), c.want) << c.method;
  }
}

// One handle serves one exchange after another: nothing of an exchange's method or body is
// carried into the next one.
TEST(CurlTransport, AReusedHandleKeepsNothingOfTheLastExchange) {
  FakeServer srv;
  srv.set_handler([](const RecordedRequest& r) {
    return FakeAnswer{200, r.method + ":" + r.body, "text/plain"};
  });
  // With at most one idle handle kept, these sequential requests have a single handle to pass
  // through, so any option left set by one exchange would show in the next.
  auto t = curl_transport({.max_idle = 1});
  // The order matters: methods without a body follow ones that had a body, and a GET follows each
  // of the first two HEADs. A "no body" setting left over from HEAD would turn "GET:" into an
  // empty answer, and a leftover POST body would show up after the colon.
  struct Case {
    std::string method, body, want_body;
  } cases[] = {
      {"POST", "a=1", "POST:a=1"}, {"GET", "", "GET:"},       {"HEAD", "", ""},
      {"GET", "", "GET:"},         {"PUT", "{}", "PUT:{}"},   {"HEAD", "", ""},
      {"POST", "b=2", "POST:b=2"}, {"DELETE", "", "DELETE:"}, {"GET", "", "GET:"},
  };
  for (const auto& c : cases) {
    Request req{.method = c.method, .url = srv.url("/x"), .body = c.body};
    auto r = t->round_trip(Context::background(), req);
    ASSERT_TRUE(r) << c.method << ": " << r.error().message();
    EXPECT_EQ(r->body, c.want_body) << c.method;
    auto seen = srv.last();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body) << c.method;
  }
}

// The request line carries the path and query as libcurl would build them: dot segments
// removed, a root path added, and the whole URL when a proxy is in the environment.
TEST(CurlTransport, RequestTargetAsLibcurlBuildsIt) {
  FakeServer srv;
  srv.answer("ok", 200, "text/plain");
  auto t = curl_transport();
  // The base has no trailing slash, so base + "?x=1" puts the query right after the port, and the
  // root path has to be supplied to give "/?x=1".
  const std::string base = srv.url("");
  // In the last row the host name cannot resolve, as .invalid is reserved, so an answer can only
  // come through the proxy, which is the fake server itself. Escapes such as %2B must arrive as
  // written, since decoding or encoding them again would change a signed query.
  struct Case {
    std::string url, proxy, want;
  } cases[] = {
      {base + "/compute?command=listZones&apikey=K%20Y&signature=a%2Bb%3D", "",
       "/compute?command=listZones&apikey=K%20Y&signature=a%2Bb%3D"},
      {base + "/p%C3%A9/x-y_z~?a=(1)&b=*,;:@!$'", "", "/p%C3%A9/x-y_z~?a=(1)&b=*,;:@!$'"},
      {base + "/a/./b/../c?x=1", "", "/a/c?x=1"},
      {base + "/a/.hidden/x", "", "/a/.hidden/x"},
      {base + "?x=1", "", "/?x=1"},
      {base + "/f#fragment", "", "/f"},
      {"http://vantora.invalid/compute?x=1", base, "http://vantora.invalid/compute?x=1"},
  };
  // The values are copied before the variables are cleared, because the pointers from getenv may
  // not outlive a change to the environment. The null checks at the end keep a variable that was
  // unset from coming back as an empty one.
  const char* no_proxy = std::getenv("no_proxy");
  const char* no_proxy_upper = std::getenv("NO_PROXY");
  const std::string saved[] = {no_proxy ? no_proxy : "", no_proxy_upper ? no_proxy_upper : ""};
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  for (const auto& c : cases) {
    // The transport already exists at this point, so the proxy has to be picked up from the
    // environment per request. It is cleared again right after the call to keep the next row
    // direct.
    if (!c.proxy.empty()) ::setenv("http_proxy", c.proxy.c_str(), 1);
    auto r = t->round_trip(Context::background(), Request{.url = c.url});
    ::unsetenv("http_proxy");
    ASSERT_TRUE(r) << c.url << ": " << r.error().message();
    auto reqs = srv.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().target, c.want) << c.url;
  }
  if (no_proxy) ::setenv("no_proxy", saved[0].c_str(), 1);
  if (no_proxy_upper) ::setenv("NO_PROXY", saved[1].c_str(), 1);
}

// libcurl is handed the URL without its query: a relative redirect still resolves against the
// whole URL the request was sent to.
TEST(CurlTransport, RelativeRedirectsResolveAgainstTheWholeURL) {
  // A location of "?x=2" keeps the path and replaces the query, "other?x=2" replaces the last path
  // segment, and "../up" climbs from /dir/ to the root. Resolving "#part" keeps the original
  // query, and the fragment itself is not sent.
  struct Case {
    std::string location, want;
  } const cases[] = {
      {"other?x=2", "/dir/other?x=2"},
      {"?x=2", "/dir/page?x=2"},
      {"#part", "/dir/page?q=1&s=a%2Bb"},
      {"/top", "/top"},
      {"../up", "/up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    FakeServer srv([&](const RecordedRequest& r) {
      // Only the exact original target is redirected. A followed request that lost its query would
      // get the 200 instead, which the "#part" row would notice.
      if (r.path == "/dir/page" && r.target == "/dir/page?q=1&s=a%2Bb")
        return FakeAnswer{302, "", "", {{"Location", c.location}}};
      return FakeAnswer{200, "ok", "text/plain"};
    });
    auto r = curl_transport()->round_trip(Context::background(),
                                          Request{.url = srv.url("/dir/page?q=1&s=a%2Bb")});
    ASSERT_TRUE(r) << r.error().message();
    auto reqs = srv.requests();
    if (c.location[0] == '#') {
      // The same document again: followed until the redirect bound, always with its query.
      EXPECT_EQ(r->status, 302);
      for (const auto& q : reqs) EXPECT_EQ(q.target, c.want);
      continue;
    }
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].target, c.want);
    EXPECT_EQ(r->status, 200);
  }
}

// The client's port identifies its TCP connection: a new connection would normally come from
// another port, so three equal ports mean one connection served all three requests.
TEST(CurlTransport, ConnectionsAreReused) {
  FakeServer srv(5);
  auto t = curl_transport();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(t->round_trip(Context::background(), Request{.url = srv.url("/")}));
  auto reqs = srv.requests();
  EXPECT_EQ(reqs[0].remote_port, reqs[1].remote_port);
  EXPECT_EQ(reqs[1].remote_port, reqs[2].remote_port);
}

TEST(CurlTransport, ConcurrentRequests) {
  FakeServer srv;
  srv.answer("ok", 200, "text/plain");
  auto t = curl_transport();
  std::vector<std::thread> ts;
  // The threads only count successes, and the total is read after the joins: 8 threads with 5
  // requests each give 40.
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      for (int j = 0; j < 5; ++j)
        if (t->round_trip(Context::background(), Request{.url = srv.url("/")})) ++ok;
    });
  for (auto& th : ts) th.join();
  EXPECT_EQ(ok.load(), 40);
}

// Answers after 1500 ms, well beyond the 100 and 150 ms limits of its tests, so a transfer that
// ignored its limit would succeed with "late" and fail the assertion.
struct SlowServer : ::testing::Test {
  FakeServer srv;
  void SetUp() override {
    srv.set_handler([](const RecordedRequest&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return FakeAnswer{200, "late", "text/plain"};
    });
  }
};

TEST_F(SlowServer, CancellationAbortsTheTransfer) {
  auto ctx = Context::background().with_cancel();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.cancel();
  });
  auto r = default_transport()->round_trip(ctx, Request{.url = srv.url("/")});
  // Joined before the assertions, because a failing ASSERT returns from the test and destroying a
  // joinable thread ends the process.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
}

TEST_F(SlowServer, DeadlineAndOverallTimeout) {
  // With a client timeout of zero, the context's 150 ms is the limit that fires, so the message
  // lacks the Client.Timeout suffix. The second half swaps the two limits and expects the suffix.
  HttpClient c{default_transport(), std::chrono::milliseconds(0)};
  auto ctx = Context::background().with_timeout(std::chrono::milliseconds(150));
  auto r = c.send(ctx, Request{.url = srv.url("/d")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Get \"" + srv.url("/d") + "\": context deadline exceeded");

  c.timeout = std::chrono::milliseconds(150);
  r = c.send(Context::background(), Request{.method = "POST", .url = srv.url("/t")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Post \"" + srv.url("/t") + "\": context deadline exceeded (Client.Timeout exceeded)");
}

TEST(CurlTransport, RefusesBadURLsAndHeaders) {
  auto t = default_transport();
  EXPECT_FALSE(t->round_trip(Context::background(), Request{.url = "ftp://127.0.0.1/"}));
  EXPECT_FALSE(t->round_trip(Context::background(), Request{.url = "not a url"}));
  // A line break in a value would let it start a header of its own. The NotSent type in the error
  // tells a caller that the request never left, which a plain message could not.
  auto r = t->round_trip(Context::background(),
                         Request{.url = "http://127.0.0.1:1/", .headers = {{"X", "a\r\nY: b"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid header field X (its value holds a line break)");
  EXPECT_NE(r.error().as<NotSent>(), nullptr) << "refused here: nothing was sent";
}

// A self-signed certificate for 127.0.0.1.
struct TLS : ::testing::Test {
  // Declared before the two strings, which are initialised from it; members are built in
  // declaration order.
  vantora::testing::TestCertificate certificate;
  std::string cert = certificate.cert(), key = certificate.key();
  void SetUp() override { ASSERT_TRUE(certificate.made()); }
};

TEST_F(TLS, SelfSignedServerIsRefusedUnlessTrusted) {
  httplib::SSLServer server(cert.c_str(), key.c_str());
  server.set_keep_alive_timeout(0);
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  // Binding first makes the port known before the accept loop starts on its own thread. The wait
  // that follows keeps the first request from arriving before the server runs.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread th([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

  auto r = default_transport()->round_trip(Context::background(), Request{.url = url});
  EXPECT_FALSE(r);
  if (!r) {
    EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
  }

  // The server's own certificate serves as the CA file, which is enough for a self-signed one.
  auto trusting = curl_transport(CurlOptions{.ca_file = cert});
  r = trusting->round_trip(Context::background(), Request{.url = url});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "secret");

  // Trusted issuer, wrong name: host verification still refuses.
  r = trusting->round_trip(Context::background(),
                           Request{.url = "https://localhost:" + std::to_string(port) + "/"});
  EXPECT_FALSE(r);
  // Stopping the server ends the accept loop, without which the join would never return.
  server.stop();
  th.join();
}

}  // namespace
}  // namespace vantora::http
