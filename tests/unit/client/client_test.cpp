/*
 * Exercises the API client from construction and signing to sending, redirects, error answers,
 * tracing and the bound on answer size. Most tests send the command from sample_tags through
 * ClientInternals::request to a local FakeServer, then compare the recorded request or the
 * returned error text. Tests that need repeatable signatures or lengths set a negative Expiration,
 * because an expiry time would change them on each run. The user agent and the trace variable
 * belong to the whole process, so tests that change them put them back.
 */
#include "client/client.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "client/dns.h"
#include "client/lumeto.h"
#include "client/tags.h"
#include "client/zones.h"
#include "core/unfinished.h"
#include "fake_server.h"
#include "http/curl_transport.h"

namespace vantora::client {
namespace {

using testing::FakeServer;

// Serves as resource id in requests and as job id in answers. Its text is also spelled out in the
// expected query, so the two must change together.
const UUID kID = MustParseUUID("3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f");

TEST(NewClient, Defaults) {
  // A trace variable left in the environment would wrap the transport and break the comparison
  // with the default one below.
  unsetenv("VANTORA_TRACE");
  auto c = NewClient("https://api.example/v1", "key", "secret");
  EXPECT_EQ(c->Endpoint, "https://api.example/v1");
  EXPECT_EQ(c->APIKey, "key");
  EXPECT_EQ(c->APISecret(), "secret");
  EXPECT_EQ(c->PageSize, 50);
  EXPECT_EQ(c->Timeout, std::chrono::seconds(60));
  EXPECT_EQ(c->Expiration, std::chrono::seconds(600));
  EXPECT_EQ(c->RetryStrategy(0), std::chrono::seconds(2));
  // The same wait for attempt 0 and attempt 7: the default strategy does not grow with the number
  // of attempts.
  EXPECT_EQ(c->RetryStrategy(7), std::chrono::seconds(2));
  EXPECT_EQ(c->HTTPClient.transport, http::default_transport());
  // Zero here, although the client's own Timeout is 60 seconds: the two limits are separate
  // settings.
  EXPECT_EQ(c->HTTPClient.timeout.count(), 0);
  // regex_match must cover the whole string, so the product version and the platform are fixed
  // while the compiler's version is left open.
  EXPECT_TRUE(std::regex_match(
      UserAgent(), std::regex(R"(corvane/0\.18\.1 \((gcc|clang) [^;]+; linux/amd64\))")))
      << UserAgent();
}

TEST(NewClient, TraceVariableEvenEmptyTurnsTracingOn) {
  setenv("VANTORA_TRACE", "", 1);
  auto c = NewClient("http://x", "k", "s");
  // Removed as soon as the client exists, so that clients made by later tests do not trace. The
  // checks below still hold because the choice was made at construction.
  unsetenv("VANTORA_TRACE");
  EXPECT_TRUE(std::dynamic_pointer_cast<TraceTransport>(c->HTTPClient.transport));
  c->TraceOn();  // already tracing: no second wrapper
  auto t = std::dynamic_pointer_cast<TraceTransport>(c->HTTPClient.transport);
  // Looks one level inside: the wrapped transport must not be a trace wrapper itself.
  EXPECT_FALSE(std::dynamic_pointer_cast<TraceTransport>(t->transport));
  c->TraceOff();
  // Turning tracing off must give back the very transport that was wrapped, not a new one.
  EXPECT_EQ(c->HTTPClient.transport, http::default_transport());
}

TEST(Sign, CanonicalTextLowerCasedHmacSha1) {
  Client c("http://x", "k", "secret");
  // Vectors computed with: printf '%s' '<lower-cased text>' | openssl dgst -sha1 -hmac <secret>
  // -binary | base64
  EXPECT_EQ(*c.Sign(Values{{"A", {"B C"}}}), "B97/tklujTNPrNr9VrMKZLnu1Vn=");
  // The keyed context is shared by copies and outlives the original; repeated use gives the
  // same signature.
  Client copy = c;
  {
    Client gone("http://x", "k", "other");
    // `copy` takes over the context keyed with "other", and `gone` is destroyed at the closing
    // brace. The signature checked next shows that the context is still alive.
    copy = gone;
  }
  EXPECT_EQ(*copy.Sign(Values{{"A", {"B C"}}}), "F9aJxbk+uoWhLtx4ZihbDaoNiy0=");
  // Assigning to the copy must leave the original with its own secret.
  EXPECT_EQ(*c.Sign(Values{{"A", {"B C"}}}), "B97/tklujTNPrNr9VrMKZLnu1Vn=");
  EXPECT_EQ(*Client(c).Sign(Values{{"A", {"B C"}}}), "B97/tklujTNPrNr9VrMKZLnu1Vn=");
  // An empty secret is an empty HMAC key.
  EXPECT_EQ(*Client("http://x", "k", "").Sign(Values{{"A", {"B C"}}}),
            "EbWiQQADPoEn0vLlSAA01EfNip1=");
}

// Clients of one secret share its keyed context: clients made on many threads at once, for more
// secrets than are kept keyed, each sign with their own secret.
TEST(Sign, ClientsOfManySecretsOnManyThreads) {
  struct Case {
    const char* secret;
    const char* want;
  } cases[] = {
      {"one", "Us/uKw9uJ6mfxBNVhTznyK77SOc="},    {"two", "kQHCWoizWvy7UkyPmS9VAP1nhIw="},
      {"three", "JAXij75fNKw/aUlcGam2GP5fJCQ="},  {"four", "WEnGi3bfSiTV4sEYq32jQDn7u00="},
      {"five", "HxvlLX7fMo5NAGAYM3nIw/3bZus="},   {"six", "LFDdumXJKLUWIM29SJMvmGEiKJw="},
      {"secret", "B97/tklujTNPrNr9VrMKZLnu1Vn="}, {"", "EbWiQQADPoEn0vLlSAA01EfNip1="},
  };
  constexpr size_t kCases = sizeof cases / sizeof cases[0];
  // One slot per signature: 8 threads × 3 rounds × 8 secrets = 192. Each thread writes to its own
  // range of slots, so no lock is needed.
  std::vector<std::string> got(8 * 3 * kCases);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < 3; ++round)
        for (size_t i = 0; i < kCases; ++i) {
          // Shifts the starting point by the thread number, so that the threads ask for different
          // secrets at the same moment.
          const Case& c = cases[(i + t) % kCases];
          auto sig = Client("http://x", "k", c.secret).Sign(Values{{"A", {"B C"}}});
          // For t = 1, round = 2, i = 3 the slot is (1 * 3 + 2) * 8 + 3 = 43. An error's text is
          // stored in place of a signature, so it shows up in the comparison.
          got[(t * 3 + round) * kCases + i] = sig ? *sig : sig.error().message();
        }
    });
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < 8; ++t)
    for (size_t round = 0; round < 3; ++round)
      for (size_t i = 0; i < kCases; ++i) {
        // Must use the same shift as the threads did: slot 43 above belongs to case (3 + 1) % 8 =
        // 4, the secret "five".
        const Case& c = cases[(i + t) % kCases];
        EXPECT_EQ(got[(t * 3 + round) * kCases + i], c.want) << "secret " << c.secret;
      }
}

// The upper-case letters, the spaces and the plus sign are there on purpose: they are where the
// signed text and the sent text differ.
CreateTags sample_tags() {
  return CreateTags{.ResourceIDs = {kID},
                    .ResourceType = "User VM+",
                    .Tags = {{.Key = "Env", .Value = "Prod X"}}};
}

TEST(Request, SignedTextAndSentTextDiffer) {
  FakeServer srv;
  // The payload sits under the command's own member; request hands back the inner object, which is
  // why `jobid` is read at the top level below.
  srv.answer(R"({"createtagsresponse":{"jobid":"3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f"}})");
  Client c(srv.url(), "KEY-abc", "S3cr3t/Key");
  // A negative expiration leaves out `expires` and `signatureversion`, so the signature can be a
  // fixed value.
  c.Expiration = std::chrono::seconds(-1);
  auto r = detail::ClientInternals::request(c, Context::background(), sample_tags());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json::parse(*r)["jobid"], kID.String());
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_EQ(q.method, "GET");
  EXPECT_EQ(q.path, "/compute");
  // printf '%s'
  // 'apikey=key-abc&command=createtags&resourceids=3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f&
  // resourcetype=user%20vm%2b&response=json&tags[0].key=env&tags[0].value=prod%20x' |
  //   openssl dgst -sha1 -hmac 'S3cr3t/Key' -binary | base64
  EXPECT_EQ(q.param("signature"), "ftydqoqZ0BVQagJ9jSvqL09/vTE=");
  // Parameters go out sorted by name, with the signature in its sorted place. Here a space is "+"
  // and the case is kept, whereas the signed text has "%20" and is lower-cased; "/" and "=" in the
  // signature become %2F and %3D.
  EXPECT_EQ(q.raw_query,
            "apikey=KEY-abc&command=createTags&resourceids=3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f&"
            "resourcetype=User+VM%2B&response=json&signature=ftydqoqZ0BVQagJ9jSvqL09%2FvTE%3D&"
            "tags%5B0%5D.key=Env&tags%5B0%5D.value=Prod+X");
  EXPECT_FALSE(q.has_param("expires"));
  EXPECT_FALSE(q.has_param("signatureversion"));
  EXPECT_EQ(q.header("User-Agent"), UserAgent());
}

// A command that has an `expires` parameter of its own, to see which value wins over the client's.
struct WithExpires {
  std::string Expires;
  static constexpr CommandInfo meta{"listZones", "Lists zones"};
  static constexpr auto fields =
      std::tuple{field("Expires", "expires,omitempty", &WithExpires::Expires)};
  using Response = BooleanResponse;
};

TEST(Payload, FixedParametersAndExpiry) {
  Client c("http://x", "key", "s");
  auto p = c.Payload(sample_tags());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Get("apikey"), "key");
  EXPECT_EQ(p->Get("command"), "createTags");
  EXPECT_EQ(p->Get("response"), "json");
  // Comes along with the expiry; the request with a negative Expiration above has neither.
  EXPECT_EQ(p->Get("signatureversion"), "3");
  EXPECT_TRUE(
      std::regex_match(p->Get("expires"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")))
      << p->Get("expires");

  // The command's value is kept as it is, and the client then adds no signature version either.
  auto own = c.Payload(WithExpires{.Expires = "2030-01-01T00:00:00+0000"});
  EXPECT_EQ(own->Get("expires"), "2030-01-01T00:00:00+0000");
  EXPECT_FALSE(own->Has("signatureversion"));

  CreateTags bad = sample_tags();
  // An empty required field must be caught while the payload is built, before anything is signed
  // or sent.
  bad.ResourceType.clear();
  EXPECT_EQ(c.Payload(bad).error().message(),
            "CreateTags.ResourceType (string) field is required, got \"\"");
}

// A command whose hook adds an empty parameter and may fail.
struct Hooked {
  std::string Name;
  // Not listed in `fields`, so it steers the hook without becoming a parameter.
  bool Fail = false;
  static constexpr CommandInfo meta{"createNetwork", "Creates a network"};
  static constexpr auto fields = std::tuple{field("Name", "name,omitempty", &Hooked::Name)};
  using Response = BooleanResponse;
  Error onBeforeSend(Values& v) const {
    if (Fail) return Error("hook refused");
    // `omitempty` drops an empty name; the hook puts it back as an empty parameter, which shows
    // that it runs after the fields were collected.
    if (Name.empty()) v.Set("name", "");
    return {};
  }
};

TEST(Payload, OnBeforeSendHook) {
  Client c("http://x", "key", "s");
  auto p = c.Payload(Hooked{});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Has("name"));
  EXPECT_EQ(c.Payload(Hooked{.Fail = true}).error().message(), "hook refused");
}

TEST(Request, LongQueriesArePostedAsAForm) {
  FakeServer srv;
  srv.answer(R"({"createtagsresponse":{"success":true}})");
  Client c(srv.url(), "k", "s");
  // Without this, payloads would carry an expiry time, and signatures and lengths would change
  // between two calls.
  c.Expiration = std::chrono::seconds(-1);
  // Find tag values whose URL is exactly 2048 and 2049 bytes long.
  auto url_length = [&](size_t n) {
    CreateTags t = sample_tags();
    t.Tags[0].Value = std::string(n, 'v');
    auto p = c.Payload(t);
    // The signature is part of the URL and its length varies once escaped: each "+", "/" or "="
    // takes three bytes instead of one. That is why the lengths are searched for and not
    // calculated.
    p->Set("signature", *c.Sign(*p));
    return (srv.url() + "?" + EncodeForm(*p)).size();
  };
  size_t base = url_length(0);
  std::optional<size_t> exact, over;
  // Each "v" adds one byte, so the wanted lengths lie near 2048 - base; 64 on either side leaves
  // room for the varying signature. With a base of 300 the search runs from 1684 up to 1811.
  for (size_t n = 2048 - base - 64; n < 2048 - base + 64; ++n) {
    if (!exact && url_length(n) == 2048) exact = n;
    if (!over && url_length(n) == 2049) over = n;
  }
  ASSERT_TRUE(exact && over);
  // The limit is inclusive: a URL of 2048 bytes is still a GET, one byte more makes it a POST.
  for (auto [n, method] : {std::pair{*exact, "GET"}, std::pair{*over, "POST"}}) {
    // Drops the previous round's request, so that at(0) below is the one sent in this round.
    srv.clear();
    CreateTags t = sample_tags();
    t.Tags[0].Value = std::string(n, 'v');
    auto resp = detail::ClientInternals::request(c, Context::background(), t);
    // The error text names the URL, which is about 2 KB long here, so only its start is printed.
    ASSERT_TRUE(resp) << resp.error().message().substr(0, 300);
    auto q = srv.requests().at(0);
    EXPECT_EQ(q.method, method);
    EXPECT_EQ(q.param("tags[0].value"), std::string(n, 'v'));
    // `method` is a C string; wrapping it compares the text and not the pointers.
    if (std::string(method) == "POST") {
      EXPECT_EQ(q.path, "/compute");
      // With a POST the parameters move to the body as a whole, leaving nothing in the URL.
      EXPECT_EQ(q.raw_query, "");
      EXPECT_EQ(q.header("Content-Type"), "application/x-www-form-urlencoded");
      EXPECT_EQ(q.header("Content-Length"), std::to_string(q.body.size()));
      EXPECT_GT(q.body.size(), 2000u);
    }
  }
}

// A redirect from https to plain http never carries the signed parameters: one that would send
// them again (a target that repeats the signed query, a 307 of a signed form) is refused, one
// that leaves them behind (a 303 of a form, a bare target) is followed.
TEST(Request, RedirectsFromHttpsToHttpNeverResendTheSignature) {
  testing::TestCertificate cert;
  ASSERT_TRUE(cert.made());
  FakeServer plain;
  plain.answer(R"({"createtagsresponse":{"success":true}})");
  struct Case {
    const char* name;
    bool form;  // a query too long for a URL goes as a form body
    int status;
    bool repeat_query;
    bool followed;
  } cases[] = {
      {"GET, the target repeats the query", false, 302, true, false},
      {"GET, a bare target", false, 302, false, true},
      {"form, 307 sends the body again", true, 307, false, false},
      {"form, 303 continues as GET without it", true, 303, false, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    plain.clear();
    // A new TLS server for each case, so its request count starts at zero; the plain one is shared
    // and cleared instead.
    FakeServer origin(cert);
    origin.set_handler([&](const testing::RecordedRequest& r) {
      std::string to = plain.url(r.path);
      // The query seen by the origin includes the signature, so following this target would send
      // it again in the clear.
      if (tc.repeat_query) to += "?" + r.raw_query;
      return testing::FakeAnswer{tc.status, "", "", {{"Location", to}}};
    });
    Client c(origin.url(), "KEY-abc", "S3cr3t/Key");
    // Makes the client accept the test server's certificate, so that the redirect and not the TLS
    // handshake decides the result.
    c.HTTPClient.transport = http::curl_transport({.ca_file = cert.cert()});
    CreateTags t = sample_tags();
    // 3000 characters are well past the 2048-byte limit, which turns the request into a form.
    if (tc.form) t.Tags[0].Value = std::string(3000, 'v');

    auto r = detail::ClientInternals::request(c, Context::background(), t);
    ASSERT_EQ(origin.requests().size(), 1u);
    // Expiry is on in this test, so the signature differs on each run and is taken from the
    // recorded request.
    const std::string signature = origin.last().param("signature");
    ASSERT_FALSE(signature.empty());
    EXPECT_EQ(origin.last().method, tc.form ? "POST" : "GET");
    if (tc.followed) {
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_EQ(plain.requests().size(), 1u);
      // A 303 turns the POST into a GET without a body, so the parameters stay behind.
      EXPECT_EQ(plain.last().method, "GET");
      EXPECT_FALSE(plain.last().has_param("signature"));
      EXPECT_EQ(plain.last().body, "");
    } else {
      ASSERT_FALSE(r);
      // The refusal must come before contact: the plain server sees no request at all.
      EXPECT_TRUE(plain.requests().empty());
      EXPECT_NE(r.error().message().find("refused: it would send the request's secrets over plain"),
                std::string::npos)
          << r.error().message();
      // The refused URL may be described, but the error must not reveal the signature itself.
      EXPECT_EQ(r.error().message().find(signature), std::string::npos) << r.error().message();
    }
  }
}

TEST(Request, AnswersThatAreNotJSONAreRefused) {
  FakeServer srv;
  srv.answer("<html><body>502 Bad Gateway</body></html>", 502, "text/html");
  Client c(srv.url(), "k", "s");
  auto r = detail::ClientInternals::request(c, Context::background(), sample_tags());
  ASSERT_FALSE(r);
  // The content type is checked ahead of the status: the text speaks of the type and not of the
  // 502.
  EXPECT_EQ(r.error().message(),
            "body content-type response expected \"application/json\", got \"text/html\"");
}

// Servers of this API family answer an error about a known command under the command's own
// member and a request they cannot tie to a command under "errorresponse"; the HTTP status is the
// error code. Both reach the caller with their code and text.
TEST(Request, ErrorAnswersOfBothFormsReachTheCaller) {
  // The two rows also cover how codes print: 431 has a name, while 432 has none and appears as
  // ErrorCode(432).
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* want;
  } cases[] = {
      {"command member", 431,
       R"({"createtagsresponse":{"uuidList":[],"errorcode":431,"cserrorcode":4350,)"
       R"("errortext":"Unable to find resource by id"}})",
       "API error ParamError 431 (InvalidParameterValueException 4350): Unable to find resource by "
       "id"},
      {"generic member", 432,
       R"({"errorresponse":{"uuidList":[],"errorcode":432,"cserrorcode":9999,)"
       R"("errortext":"The given command does not exist or it is not available for user"}})",
       "API error ErrorCode(432) 432 (ServerAPIException 9999): The given command does not exist "
       "or it is not available for user"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    // The charset after the media type must not make the answer count as something other than
    // JSON.
    srv.answer(c.body, c.status, "application/json; charset=utf-8");
    Client client(srv.url(), "k", "s");
    auto r = client.RequestWithContext(Context::background(), sample_tags());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
    // Beyond the text, callers must be able to get the typed error back and branch on its code.
    const auto* er = errors::as<ErrorResponse>(r.error());
    ASSERT_NE(er, nullptr) << c.name;
    EXPECT_EQ(static_cast<int>(er->ErrorCode), c.status) << c.name;
  }
}

TEST(Request, TransportErrorsNameTheMethodAndURL) {
  // Nothing is expected to listen on port 1, so the connection fails at once; the five-second
  // limit is only a backstop.
  Client c("http://127.0.0.1:1/compute", "k", "s");
  auto ctx = Context::background().with_timeout(std::chrono::seconds(5));
  auto r = detail::ClientInternals::request(c, ctx, sample_tags());
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix. The API key comes first because the parameters are
  // sorted.
  EXPECT_EQ(r.error().message().rfind("Get \"http://127.0.0.1:1/compute?apikey=k&", 0), 0u)
      << r.error().message();
  // The signature, valid for minutes, is masked; the rest of the URL stays readable.
  EXPECT_NE(r.error().message().find("&signature=[MASKED]&"), std::string::npos)
      << r.error().message();
  EXPECT_NE(r.error().message().find("&command=createTags&"), std::string::npos);
  EXPECT_EQ(r.error().as<UnfinishedCommand>(), nullptr) << "nothing was sent: nothing pending";
  Context done = Context::background().with_cancel();
  // Cancelled before the call, so the error must come from the context and not from the
  // unreachable port.
  done.cancel();
  r = detail::ClientInternals::request(c, done, sample_tags());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("\": context canceled"), std::string::npos);
}

TEST(UserAgent, ReplaceableAndReadAtSendTime) {
  FakeServer srv;
  srv.answer(R"({"createtagsresponse":{"success":true}})");
  Client c(srv.url(), "k", "s");
  std::string before = UserAgent();
  // Changed after the client was made, so the header checked below can only come from a lookup at
  // send time.
  SetUserAgent("Vantora-Dravimor-Provider/0 " + before);
  ASSERT_TRUE(detail::ClientInternals::request(c, Context::background(), sample_tags()));
  // Restores the process-wide value for the tests that follow.
  SetUserAgent(before);
  EXPECT_EQ(srv.requests().at(0).header("User-Agent"), "Vantora-Dravimor-Provider/0 " + before);
}

TEST(Trace, WritesWireFormsAndMasksCredentials) {
  FakeServer srv;
  srv.answer(R"({"ok":true})");
  Client c(srv.url(), "k", "the-secret");
  std::vector<std::string> lines;
  c.Logger = [&](const std::string& l) { lines.push_back(l); };
  c.TraceOn();
  http::Request req;
  req.url = srv.url("/dns/v1/domains");
  // The token header contains the secret in plain form, so it tests masking in a header, where no
  // signature is involved.
  req.headers = {{"X-DNS-TOKEN", "k:the-secret"}, {"Accept", "application/json"}};
  auto r = detail::ClientInternals::send(c, Context::background(), req);
  ASSERT_TRUE(r) << r.error().message();
  // Logging the answer must not use up or alter the body that the caller gets.
  EXPECT_EQ(r->body, R"({"ok":true})");
  // One entry for the request and one for the answer, each checked by how it starts.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("GET /dns/v1/domains HTTP/1.1\r\n", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("X-DNS-TOKEN: [MASKED]\r\n"), std::string::npos);
  EXPECT_EQ(lines[0].find("the-secret"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(R"({"ok":true})"), std::string::npos);
  c.TraceOff();
  ASSERT_TRUE(detail::ClientInternals::send(c, Context::background(), req));
  // The second send went out with tracing off, so the count stays at two.
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace vantora::client

namespace vantora::client {
namespace {

// An answer larger than the bound ends the exchange with a clear error, whichever API it is
// (the transport stops reading it, so memory stays bounded too).
TEST(Request, AnswersOfEveryAPIAreBounded) {
  FakeServer srv;
  // A well-formed answer of more than 5000 bytes: only its size can be the reason for a refusal.
  std::string big =
      R"({"listzonesresponse":{"count":1,"zone":[{"name":")" + std::string(5000, 'z') + R"("}]}})";
  srv.answer(big);
  Client c(srv.url(), "k", "s");
  c.MaxAnswerBytes = 1000;
  auto compute = detail::ClientInternals::request(c, Context::background(), sample_tags());
  ASSERT_FALSE(compute);
  EXPECT_NE(compute.error().message().find(": answer larger than 1000 bytes refused"),
            std::string::npos)
      << compute.error().message();
  // The DNS and Lumeto calls add their own paths to the endpoint, so they start from the server's
  // base URL; the fake server gives the same large answer there.
  c.Endpoint = srv.base_url();
  auto dns = GetDomains(c, Context::background());
  ASSERT_FALSE(dns);
  EXPECT_NE(dns.error().message().find("answer larger than 1000 bytes refused"), std::string::npos);
  auto pages = ListLumetoPages(c, Context::background());
  ASSERT_FALSE(pages);
  EXPECT_NE(pages.error().message().find("answer larger than 1000 bytes refused"),
            std::string::npos);
  // With a higher bound the same answer is accepted, which shows that the bound alone caused the
  // errors above.
  c.MaxAnswerBytes = 100000;
  c.Endpoint = srv.url();
  auto read = c.RequestWithContext(Context::background(), ListZones{});
  EXPECT_TRUE(read) << read.error().message();
}

}  // namespace
}  // namespace vantora::client
