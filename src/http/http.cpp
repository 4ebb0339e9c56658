#include "http/http.h"

#include <cctype>

#include "core/strprintf.h"
#include "core/text.h"
#include "core/unfinished.h"
#include "http/redact.h"

namespace vantora::http {

namespace {

std::string first_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (equal_fold(k, name)) return v;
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

bool is_credential(std::string_view header_name) {
  return secret_header(header_name);
}

std::string too_large_text(size_t limit) {
  return strprintf("answer larger than %d bytes refused", limit);
}

std::string Request::header(std::string_view name) const {
  return first_header(headers, name);
}
std::string Response::header(std::string_view name) const {
  return first_header(headers, name);
}

Result<Response> HttpClient::send(const Context& ctx, const Request& req) const {
  // Errors read like Go's url.Error: `Get "<url>": <cause>`, with the URL's secrets (the
  // signature of a signed request) masked. A failure before anything was sent says so.
  auto text = [&](const std::string& cause) {
    return method_word(req.method) + " " + go_quote(mask_url(req.url)) + ": " + cause;
  };
  auto wrap = [&](const std::string& cause, bool sent = true) {
    return sent ? Error(text(cause)) : Error::with(text(cause), NotSent{});
  };
  // The transport's payload (NotSent, AnswerTooLarge) stays with the error.
  auto wrap_error = [&](const Error& err) { return err.reworded(text(err.message())); };
  if (!transport) return wrap("no transport", false);
  if (auto err = ctx.err()) return wrap(err.message(), false);
  if (timeout.count() <= 0) {
    auto r = transport->round_trip(ctx, req);
    if (!r) return wrap_error(r.error());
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
    if (ours)
      return r.error().reworded(
          text(std::string(kContextDeadlineExceeded) + " (Client.Timeout exceeded)"));
    return wrap_error(r.error());
  }
  return r;
}

}  // namespace vantora::http
