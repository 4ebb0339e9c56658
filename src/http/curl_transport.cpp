#include "http/curl_transport.h"

#include "http/curl_api.h"

#include "core/strprintf.h"
#include "core/text.h"
#include "core/unfinished.h"
#include "http/redact.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vantora::http {

namespace {

struct Exchange {
  Response* resp = nullptr;
  size_t limit = 0;
  bool too_large = false;
};

// One reusable exchange slot: an easy handle driven by its own multi handle. The multi handle
// keeps the slot's connection cache alive between requests, so connections are reused; the
// multi loop lets a transfer end promptly when its context is cancelled. The options every
// exchange shares are set once, when the slot is made; each exchange sets only its own.
struct Slot {
  const curl::Api* api = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Exchange ex;
  char errbuf[CURL_ERROR_SIZE] = {0};
  ~Slot() {
    if (easy) api->easy_cleanup(easy);
    if (multi) api->multi_cleanup(multi);
  }
};

// The length an answer announces for its body as it will be handed over: its Content-Length,
// unless a Content-Encoding makes that the length of the compressed form; 0 when unknown.
size_t announced_length(const Response& resp) {
  size_t length = 0;
  for (const auto& [name, value] : resp.headers) {
    if (equal_fold(name, "Content-Encoding") && !equal_fold(value, "identity")) return 0;
    if (equal_fold(name, "Content-Length")) {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec != std::errc() || end != value.data() + value.size()) return 0;
    }
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string& body = ex->resp->body;
  if (ex->limit && body.size() + size * n > ex->limit) {
    ex->too_large = true;
    return 0;  // ends the transfer
  }
  // A body grown by doubling holds up to three times its size while it moves: take the room the
  // answer announces at once (within the bound).
  if (body.empty()) {
    size_t announced = announced_length(*ex->resp);
    if (ex->limit) announced = std::min(announced, ex->limit);
    if (announced > body.capacity()) body.reserve(announced);
  }
  body.append(data, size * n);
  return size * n;
}

// Whether libcurl may send through a proxy: it takes one from the environment per transfer.
bool proxy_in_environment() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// The request target ("/path?query") of `url` when libcurl would send exactly that text: no
// proxy (a proxy is sent the whole URL), a path, plain characters only, no fragment and no dot
// segments (libcurl removes those). Empty otherwise, and libcurl builds the target itself.
std::string request_target(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const auto path = url.find_first_of("/?#", scheme + 3);
  if (path == std::string::npos || url[path] != '/') return {};
  const std::string_view target = std::string_view(url).substr(path);
  for (char c : target) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~/?=&%+:@!$'()*,;").find(c) != std::string_view::npos;
    if (!plain) return {};
  }
  if (target.substr(0, target.find('?')).find("/.") != std::string_view::npos) return {};
  if (proxy_in_environment()) return {};
  return std::string(target);
}

// Failures that mean nothing reached the server.
bool before_sending(CURLcode rc) {
  return rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
         rc == CURLE_COULDNT_CONNECT || rc == CURLE_UNSUPPORTED_PROTOCOL ||
         rc == CURLE_URL_MALFORMAT || rc == CURLE_SSL_CONNECT_ERROR ||
         rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE;
}
// Of those, the ones that trying again does not mend.
bool lasting_failure(CURLcode rc) {
  return rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
         rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT ||
         rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after a redirect or an interim answer): start over.
    ex->resp->headers.clear();
    auto sp = line.find(' ');
    ex->resp->status_text = sp == std::string_view::npos ? "" : trim(line.substr(sp + 1));
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    ex->resp->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return size * n;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(CurlOptions opts) : opts_(std::move(opts)) {
    auto api = curl::api();
    if (!api) {
      load_error_ = api.error();
      return;
    }
    c_ = *api;
    share_ = c_->share_init();
    c_->share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlTransport::lock);
    c_->share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlTransport::unlock);
    c_->share_setopt(share_, CURLSHOPT_USERDATA, this);
    c_->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    c_->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~CurlTransport() override {
    idle_.clear();
    if (share_) c_->share_cleanup(share_);
  }

  // Follows redirects itself (at most 10), so that credentials stay with their origin: a
  // redirect to another scheme, host or port, or from https to plain http, goes on without the
  // credential headers. One from https to plain http that would still carry secrets (a signed
  // query in its target, or a signed form body that a 307 or 308 sends again) is not followed.
  // 301, 302 and 303 answers to anything but GET or HEAD continue as GET without a body; 307
  // and 308 repeat the request as it was.
  Result<Response> round_trip(const Context& ctx, const Request& original) override {
    Request req = original;
    for (int hop = 0;; ++hop) {
      std::string location;
      auto resp = once(ctx, req, &location);
      if (!resp || location.empty() || hop == 10) return resp;
      const std::string from = origin_of(req.url), to = origin_of(location);
      const bool downgrade = from.rfind("https:", 0) == 0 && to.rfind("https:", 0) != 0;
      if (from != to || downgrade) {
        Headers kept;
        for (auto& h : req.headers)
          if (!is_credential(h.first)) kept.push_back(std::move(h));
        req.headers = std::move(kept);
      }
      const int st = resp->status;
      if (st == 303 || ((st == 301 || st == 302) && req.method != "GET" && req.method != "HEAD")) {
        if (req.method != "HEAD") req.method = "GET";
        req.body.clear();
        Headers kept;
        for (auto& h : req.headers)
          if (!equal_fold(h.first, "Content-Type") && !equal_fold(h.first, "Content-Length"))
            kept.push_back(std::move(h));
        req.headers = std::move(kept);
      }
      req.url = location;
      if (downgrade && carries_secrets(req))
        return Error(
            strprintf("redirect to %q refused: it would send the request's secrets "
                      "over plain http",
                      mask_url(location)));
    }
  }

 private:
  // One exchange without following redirects; `location` receives the target of a redirect.
  Result<Response> once(const Context& ctx, const Request& req, std::string* location) {
    if (auto err = ctx.err()) return Error::with(err.message(), NotSent{});
    if (!c_) return Error::with(load_error_.message(), NotSent{});
    std::unique_ptr<Slot> slot = take();
    if (!slot) return Error("cannot create a transfer handle");
    CURL* h = slot->easy;

    Response resp;
    slot->ex = Exchange{&resp, req.max_response_bytes};
    Exchange& ex = slot->ex;
    char* errbuf = slot->errbuf;
    errbuf[0] = 0;
    // libcurl writes the path and query into the request line a character at a time, and it
    // parses and reassembles the URL it is given several times per exchange with its own printf
    // (a character at a time too); a signed query is most of a request. Where libcurl would send
    // the URL's own text, the request line gets it whole, and libcurl the URL without its query.
    const std::string target = request_target(req.url);
    const std::string without_query =
        target.empty() ? std::string() : req.url.substr(0, req.url.find('?'));
    c_->easy_setopt(h, CURLOPT_URL, target.empty() ? req.url.c_str() : without_query.c_str());
    c_->easy_setopt(h, CURLOPT_REQUEST_TARGET, target.empty() ? nullptr : target.c_str());
    long timeout_ms = 0;
    if (auto dl = ctx.deadline()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now());
      // A backstop only: the transfer loop ends the exchange at the deadline itself, so that the
      // context's error is the one reported.
      timeout_ms = static_cast<long>(std::max<int64_t>(1, left.count()) + 250);
    }
    c_->easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);

    // What an earlier exchange of this handle set for its method is undone first.
    std::string method = req.method.empty() ? "GET" : req.method;
    c_->easy_setopt(h, CURLOPT_NOBODY, 0L);
    c_->easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    c_->easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    c_->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    c_->easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (method == "GET") {
    } else if (method == "HEAD") {
      c_->easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST") {
        c_->easy_setopt(h, CURLOPT_POST, 1L);
      } else {
        c_->easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
      c_->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      c_->easy_setopt(h, CURLOPT_POSTFIELDS, req.body.c_str());
    }

    curl_slist* hdrs = nullptr;
    bool has_expect = false;
    bool has_content_type = false;
    for (const auto& [k, v] : req.headers) {
      if (k.empty() || k.find_first_of(":\r\n") != std::string::npos ||
          v.find_first_of("\r\n") != std::string::npos) {
        if (hdrs) c_->slist_free_all(hdrs);
        give(std::move(slot));
        // Refused here: nothing was sent.
        return Error::with("invalid header field " + k + " (its value holds a line break)",
                           NotSent{.lasting = true});
      }
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      if (equal_fold(k, "Expect")) has_expect = true;
      if (equal_fold(k, "Content-Type")) has_content_type = true;
      hdrs = c_->slist_append(hdrs, line.c_str());
    }
    if (!has_expect) hdrs = c_->slist_append(hdrs, "Expect:");  // no 100-continue round
    // libcurl labels every request with fields as a form; a request without a body has no
    // content type unless its caller gives one.
    if (!has_content_type && req.body.empty()) hdrs = c_->slist_append(hdrs, "Content-Type:");
    c_->easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);

    CURLcode rc = perform(*slot, ctx);
    long status = 0;
    c_->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    c_->easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    c_->slist_free_all(hdrs);
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(c_->easy_strerror(rc));

    if (rc != CURLE_OK) {
      // A broken handle is not reused.
      bool ctx_err = ctx.done();
      if (!ctx_err) give(std::move(slot));
      if (ex.too_large) return Error::with(too_large_text(ex.limit), AnswerTooLarge{});
      if (ctx_err) return ctx.err();
      if (rc == CURLE_OPERATION_TIMEDOUT) return Error(kContextDeadlineExceeded);
      if (before_sending(rc)) return Error::with(detail, NotSent{.lasting = lasting_failure(rc)});
      return Error(detail);
    }
    if (status >= 300 && status < 400) {
      char* target = nullptr;
      if (c_->easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
        *location = target;
      // A reference to a fragment of the same document keeps the query, which libcurl did not
      // see: the request's own URL is the target then.
      const std::string raw = resp.header("Location");
      if (!without_query.empty() && !location->empty() && !raw.empty() && raw[0] == '#')
        *location = req.url;
    }
    give(std::move(slot));
    resp.status = static_cast<int>(status);
    if (resp.status_text.empty()) resp.status_text = std::to_string(status);
    return resp;
  }

  CURLcode perform(Slot& slot, const Context& ctx) {
    c_->multi_add_handle(slot.multi, slot.easy);
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
      int running = 0;
      CURLMcode mc = c_->multi_perform(slot.multi, &running);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* msg = c_->multi_info_read(slot.multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot.easy) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      if (ctx.done()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // Wake at least every 20 ms (and at the deadline) to notice a cancelled or expired context.
      int wait_ms = 20;
      if (auto dl = ctx.deadline()) {
        auto until =
            std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now());
        wait_ms = static_cast<int>(std::clamp<int64_t>(until.count() + 1, 1, 20));
      }
      c_->multi_poll(slot.multi, nullptr, 0, wait_ms, nullptr);
    }
    c_->multi_remove_handle(slot.multi, slot.easy);
    return result;
  }

  std::unique_ptr<Slot> take() {
    {
      std::lock_guard<std::mutex> l(pool_mu_);
      if (!idle_.empty()) {
        auto s = std::move(idle_.back());
        idle_.pop_back();
        return s;
      }
    }
    auto s = std::make_unique<Slot>();
    s->api = c_;
    s->easy = c_->easy_init();
    s->multi = c_->multi_init();
    if (!s->easy || !s->multi) return nullptr;
    CURL* h = s->easy;
    c_->easy_setopt(h, CURLOPT_ERRORBUFFER, s->errbuf);
    c_->easy_setopt(h, CURLOPT_SHARE, share_);
    c_->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    c_->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    c_->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    c_->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Certificate and host verification are never turned off.
    c_->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    c_->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!opts_.ca_file.empty()) c_->easy_setopt(h, CURLOPT_CAINFO, opts_.ca_file.c_str());
    // Proxies: libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself.
    c_->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    c_->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    c_->easy_setopt(h, CURLOPT_WRITEDATA, &s->ex);
    c_->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    c_->easy_setopt(h, CURLOPT_HEADERDATA, &s->ex);
    // No progress callback: the transfer loop (perform) notices an ended context itself, and
    // the callback cost a call and a clock reading at every turn of libcurl's loop.
    c_->easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    return s;
  }

  void give(std::unique_ptr<Slot> s) {
    std::lock_guard<std::mutex> l(pool_mu_);
    if (idle_.size() < opts_.max_idle) idle_.push_back(std::move(s));
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<CurlTransport*>(user);
    self->share_mu_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<CurlTransport*>(user);
    self->share_mu_[static_cast<size_t>(data) % kLocks].unlock();
  }

  static constexpr size_t kLocks = 8;
  CurlOptions opts_;
  const curl::Api* c_ = nullptr;  // null if libcurl could not be loaded
  Error load_error_;
  CURLSH* share_ = nullptr;
  std::mutex share_mu_[kLocks];
  std::mutex pool_mu_;
  std::vector<std::unique_ptr<Slot>> idle_;
};

}  // namespace

std::shared_ptr<Transport> curl_transport(CurlOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

std::shared_ptr<Transport> default_transport() {
  static std::shared_ptr<Transport> shared = curl_transport();
  return shared;
}

}  // namespace vantora::http
