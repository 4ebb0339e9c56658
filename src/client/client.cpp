/*
 * Signs compute API commands, sends them over HTTP and sorts failures into classes that retry
 * loops can act on. A command's parameters go through exchange_values: Payload adds the fixed
 * ones, Sign works over the result, and send passes the request to HTTPClient; request_values then
 * checks and parses the answer. The outcomeOf functions turn a failed exchange into a Failure,
 * from which finalError words the error; the DNS code uses both. The user agent is shared
 * process-wide behind a mutex, while tracing wraps one client's transport.
 */
#include "client/client.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "client/dns.h"
#include "client/hmac.h"
#include "core/text.h"
#include "core/unfinished.h"
#include "http/redact.h"

namespace vantora::client {

namespace {

std::string runtime_version() {
#if defined(__clang__)
  return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("gcc ") + __VERSION__;
#else
  return "c++";
#endif
}

const char* build_os() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "unknown";
#endif
}

const char* build_arch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::mutex& ua_mutex() {
  // Hold this lock around each use of ua_value(), which hands out a bare reference to the shared
  // string.
  static std::mutex mu;
  return mu;
}
std::string& ua_value() {
  static std::string ua =
      strprintf("corvane/%s (%s; %s/%s)", "0.18.1", runtime_version(), build_os(), build_arch());
  return ua;
}

// "2019-06-01T14:30:00+0200" in the local time zone.
std::string expires_text(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  return buf;
}

}  // namespace

std::string UserAgent() {
  std::lock_guard<std::mutex> l(ua_mutex());
  return ua_value();
}

void SetUserAgent(std::string ua) {
  std::lock_guard<std::mutex> l(ua_mutex());
  ua_value() = std::move(ua);
}

RetryStrategyFunc MonotonicRetryStrategyFunc(int seconds) {
  return [seconds](int64_t) { return std::chrono::milliseconds(int64_t{seconds} * 1000); };
}

RetryStrategyFunc GrowingRetryStrategyFunc(std::chrono::milliseconds first,
                                           std::chrono::milliseconds cap) {
  return [first, cap](int64_t i) {
    auto wait = first;
    // Doubling stops once the cap is reached, so a large i neither overflows nor loops on. With
    // 300 ms and a cap of 2 s, i = 3 runs through 300, 600, 1200 and 2400, and the min below trims
    // that to 2000.
    for (int64_t n = 0; n < i && wait < cap; ++n) wait *= 2;
    return std::min(wait, cap);
  };
}

Failure outcomeOfTransport(const Error& err, const Context& ctx) {
  Failure f;
  if (const auto* ns = err.as<NotSent>()) {
    f.outcome = Outcome::NotSent;
    f.transient = !ns->lasting && !ctx.done();
    return f;
  }
  f.outcome = Outcome::Unknown;
  // An answer over the size limit would be too large again, and an ended context leaves no room
  // for another try.
  f.transient = !err.as<AnswerTooLarge>() && !ctx.done();
  return f;
}

Failure outcomeOfAnswer(const http::Response& resp, const Error& err, const Context& ctx) {
  Failure f;
  const int st = resp.status;
  if (const auto* er = errors::as<ErrorResponse>(err)) {
    f.outcome = Outcome::Answered;
    // The error code decides here, not the status: a 429 with another code is transient without
    // counting as refused.
    f.refused = er->ErrorCode == ErrorCode::APILimitExceeded;
    f.transient = f.refused || st == 429 || st >= 500;
  } else if (const auto* dns = errors::as<DNSErrorResponse>(err)) {
    f.outcome = Outcome::Answered;
    f.refused = dns->StatusCode == 429;
    f.transient = f.refused || dns->StatusCode >= 500;
  } else {
    // Not readable: a refusal when its status says so, else the cloud may have acted.
    f.outcome = st >= 400 && st < 500 ? Outcome::Answered : Outcome::Unknown;
    // An HTML page with status 502 or 200 is Unknown and transient; with 404 it is Answered and
    // final; with 429 it is Answered and transient, yet refused stays false.
    f.transient = st == 429 || f.outcome == Outcome::Unknown;
  }
  if (ctx.done()) f.transient = false;
  return f;
}

// Read-only commands keep their error as it is, since a lost answer changed nothing. An error that
// already is an UnfinishedCommand, as Client::send makes for a held request, is not wrapped a
// second time.
Error finalError(const Error& err, const Failure& failure, bool changes, const std::string& what) {
  if (!changes) return err;
  if (failure.outcome == Outcome::NotSent)
    return err.reworded(err.message() + " (the request was not sent: nothing changed)");
  if (failure.outcome == Outcome::Unknown && !err.as<UnfinishedCommand>())
    return UnfinishedCommand{.command = what}.wrap(err);
  return err;
}

std::chrono::milliseconds attemptBackoff(int attempt) {
  // Attempts 1, 2, 3 and 4 give 250, 500, 1000 and 2000 ms; later ones stay at 2000.
  auto wait = std::chrono::milliseconds(250);
  for (int n = 1; n < attempt && wait < std::chrono::seconds(2); ++n) wait *= 2;
  return std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(2));
}

Error checkJSONAnswer(const http::Response& resp) {
  std::string ct = resp.header("content-type");
  if (ct.find("application/json") == std::string::npos)
    return Error(strprintf("body content-type response expected \"application/json\", got %q", ct));
  return Error();
}

// keyedMac reads the member apiSecret, as the parameter has been moved from by then. This relies
// on apiSecret being declared before keyedMac in the class.
Client::Client(std::string endpoint, std::string apiKey, std::string secret)
    : Endpoint(std::move(endpoint)),
      APIKey(std::move(apiKey)),
      apiSecret(std::move(secret)),
      keyedMac(detail::keyed_hmac("SHA1", apiSecret)) {
  HTTPClient.transport = http::default_transport();
  RetryStrategy = GrowingRetryStrategyFunc(std::chrono::milliseconds(250), std::chrono::seconds(2));
}

std::shared_ptr<Client> NewClient(std::string endpoint, std::string apiKey, std::string apiSecret) {
  auto c = std::make_shared<Client>(std::move(endpoint), std::move(apiKey), std::move(apiSecret));
  if (const char* prefix = std::getenv("VANTORA_TRACE")) {
    std::string p = prefix;
    c->Logger = [p](const std::string& line) {
      std::time_t tt = std::time(nullptr);
      std::tm tm{};
      localtime_r(&tt, &tm);
      char date[32];
      std::strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S ", &tm);
      std::string out = p + date + line;
      if (out.empty() || out.back() != '\n') out += '\n';
      std::fwrite(out.data(), 1, out.size(), stderr);
    };
    // Comes after Logger is set: TraceOn hands the transport a copy of the logger, so one assigned
    // later would not be used.
    c->TraceOn();
  }
  return c;
}

Context Client::timeout_context() const {
  return Context::background().with_timeout(Timeout);
}

Result<Values> Client::Payload(Values params, std::string_view apiName) const {
  params.Set("apikey", APIKey);
  params.Set("command", std::string(apiName));
  params.Set("response", "json");
  // An "expires" supplied by the caller is kept, and signatureversion is then left to the caller
  // too.
  if (params.Get("expires").empty() && Expiration.count() >= 0) {
    params.Set("signatureversion", "3");
    params.Set("expires", expires_text(std::chrono::system_clock::now() + Expiration));
  }
  return params;
}

Result<std::string> Client::Sign(const Values& params) const {
  std::string text = lower(encodeValues(params));
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t len = detail::mac_of(keyedMac, text, digest, sizeof digest);
  if (len == 0) return Error("hmac: cannot compute the signature");
  return base64_encode(digest, len);
}

bool changesState(std::string_view apiName) {
  auto starts = [&](std::string_view p) {
    if (apiName.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(apiName[i])) != p[i]) return false;
    return true;
  };
  // Unknown verbs count as changes, the cautious side for retries: "listZones" and
  // "queryAsyncJobResult" give false, "deployVirtualMachine" gives true.
  return !(starts("list") || starts("get") || starts("query"));
}

Result<http::Response> Client::send(const Context& ctx, http::Request req) const {
  const bool changes = req.method != "GET" && req.method != "HEAD" && !req.method.empty();
  std::string what;
  if (changes) {
    auto scheme = req.url.find("://");
    // Skips the "://" so that its slashes are not taken for the start of the path. The name built
    // below stops before the "?", which keeps query parameters out of error texts.
    auto path = req.url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    what = req.method + " " +
           (path == std::string::npos ? "/" : req.url.substr(path, req.url.find('?', path) - path));
  }
  return send(ctx, std::move(req), changes, what);
}

Result<http::Response> Client::send(const Context& ctx, http::Request req, bool changes,
                                    const std::string& what) const {
  if (req.max_response_bytes == 0) req.max_response_bytes = MaxAnswerBytes;
  // Once the command is on its way, a graceful stop lets it finish; before, it is not sent
  // (an ended context: HTTPClient refuses it with the context's error).
  const bool held = changes && ctx.hold_through_stop();
  bool has_ua = false;
  for (auto& [k, v] : req.headers)
    if (lower(k) == "user-agent") {
      v = UserAgent();
      has_ua = true;
    }
  if (!has_ua) req.headers.emplace_back("User-Agent", UserAgent());
  auto resp = HTTPClient.send(ctx, req);
  if (!resp && held && !resp.error().as<NotSent>())
    return UnfinishedCommand{.command = what}.wrap(resp.error());
  return resp;
}

Result<std::string> Client::request_values(const Context& ctx, Values params,
                                           std::string_view apiName) const {
  auto resp = exchange_values(ctx, std::move(params), apiName);
  if (!resp) return resp.error();
  if (auto err = checkJSONAnswer(*resp)) return err;
  return parseResponse(*resp, apiName);
}

Result<http::Response> Client::exchange_values(const Context& ctx, Values params,
                                               std::string_view apiName) const {
  auto full = Payload(std::move(params), apiName);
  if (!full) return full.error();
  // The signature covers all parameters but itself, so nothing except "signature" may be added or
  // changed between Sign and sending.
  auto sig = Sign(*full);
  if (!sig) return sig.error();
  full->Set("signature", *sig);

  std::string query = EncodeForm(*full);
  http::Request req;
  std::string url = Endpoint + "?" + query;
  // The limit counts endpoint, "?" and query together: 2048 characters still go as GET, 2049 as
  // POST with the same string as the body. The signature is the same either way, since Sign sees
  // only the parameters.
  if (url.size() > 2048) {
    req.method = "POST";
    req.url = Endpoint;
    req.body = std::move(query);
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.headers.emplace_back("Content-Length", std::to_string(req.body.size()));
  } else {
    req.method = "GET";
    req.url = std::move(url);
  }
  // The command name, not the HTTP method, tells whether something changes: a long list goes out
  // as POST and a short delete as GET.
  return send(ctx, std::move(req), changesState(apiName), std::string(apiName));
}

void Client::TraceOn() {
  // A second wrapper would log each exchange twice, and TraceOff removes only one layer.
  if (std::dynamic_pointer_cast<TraceTransport>(HTTPClient.transport)) return;
  HTTPClient.transport = std::make_shared<TraceTransport>(HTTPClient.transport, Logger);
}

void Client::TraceOff() {
  if (auto t = std::dynamic_pointer_cast<TraceTransport>(HTTPClient.transport))
    HTTPClient.transport = t->transport;
}

bool is_credential_header(std::string_view name) {
  return http::secret_header(name);
}

std::string dump_request(const http::Request& req) {
  return http::request_wire(req);
}

std::string dump_response(const http::Response& resp) {
  return http::response_wire(resp);
}

Result<http::Response> TraceTransport::round_trip(const Context& ctx, const http::Request& req) {
  // Logged before sending, so a request whose exchange fails still shows in the trace; the failure
  // itself is not logged.
  if (logger) logger(dump_request(req));
  auto resp = transport->round_trip(ctx, req);
  if (!resp) return resp;
  if (logger) logger(dump_response(*resp));
  return resp;
}

}  // namespace vantora::client
