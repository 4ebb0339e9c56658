#include "http/http.h"

#include <cctype>

#include "core/strprintf.h"

namespace vantora::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string first_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

// "GET" -> "Get", as the error texts of the exchange name the method.
std::string method_word(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(method[i]);
    out += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

}  // namespace

std::string Request::header(std::string_view name) const {
  return first_header(headers, name);
}
std::string Response::header(std::string_view name) const {
  return first_header(headers, name);
}

Result<Response> HttpClient::send(const Context& ctx, const Request& req) const {
  // Errors read like Go's url.Error: `Get "<url>": <cause>`.
  auto wrap = [&](const std::string& cause) {
    return Error(method_word(req.method) + " " + go_quote(req.url) + ": " + cause);
  };
  if (!transport) return wrap("no transport");
  if (auto err = ctx.err()) return wrap(err.message());
  if (timeout.count() <= 0) {
    auto r = transport->round_trip(ctx, req);
    if (!r) return wrap(r.error().message());
    return r;
  }
  // The overall bound of the whole exchange is a child of the caller's context, so that the
  // caller's deadline or cancellation still ends the exchange first when it comes earlier.
  Context bounded = ctx.with_timeout(timeout);
  auto r = transport->round_trip(bounded, req);
  if (!r) {
    // The overall bound ended it when its deadline came first (not the caller's own).
    auto own = ctx.deadline();
    auto bound = bounded.deadline();
    bool ours = r.error().message() == kContextDeadlineExceeded && !ctx.cancelled() && bound &&
                (!own || *own > *bound);
    if (ours) return wrap(std::string(kContextDeadlineExceeded) + " (Client.Timeout exceeded)");
    return wrap(r.error().message());
  }
  return r;
}

}  // namespace vantora::http
