/*
 * Formats tagged log lines for the host and puts them on stderr, and wraps an HTTP transport so
 * that its traffic is logged the same way. Both paths end in log_line, whose function-local mutex
 * orders the writes of all threads. log_line does not filter by level; a caller that wants to skip
 * work asks host_keeps_debug first. The level is read from the environment on every call, so
 * nothing is cached here.
 */
#include "framework/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/text.h"
#include "http/redact.h"

namespace vantora::framework {

namespace {

using http::request_wire;
using http::response_wire;

class LoggingTransport final : public http::Transport {
 public:
  LoggingTransport(std::string label, std::shared_ptr<http::Transport> inner)
      : label_(std::move(label)), inner_(std::move(inner)) {}

  Result<http::Response> round_trip(const Context& ctx, const http::Request& req) override {
    log_debug(label_ +
              " API Request Details:\n---[ REQUEST ]---------------------------------------\n" +
              request_wire(req) + "\n-----------------------------------------------------");
    Result<http::Response> resp = inner_->round_trip(ctx, req);
    // A failed call leaves only its request in the log, since there is no response to render; the
    // error goes back untouched.
    if (!resp) return resp;
    log_debug(label_ +
              " API Response Details:\n---[ RESPONSE ]--------------------------------------\n" +
              response_wire(*resp) + "\n-----------------------------------------------------");
    return resp;
  }

 private:
  std::string label_;
  std::shared_ptr<http::Transport> inner_;
};

}  // namespace

void log_line(std::string_view level, std::string_view text) {
  std::string line;
  // The 4 covers '[', "] " and the newline: "INFO" and "ready" make 4 + 5 + 4 = 13 bytes.
  line.reserve(level.size() + text.size() + 4);
  line += '[';
  line += level;
  line += "] ";
  // Only one trailing newline goes, so "a\n" does not leave a blank line; newlines inside the text
  // stay.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  line += text;
  line += '\n';
  // One write per line; the mutex keeps lines of this process whole even when the pipe would
  // split a long write.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      // A signal before any byte was written is no failure, so the same bytes are tried again. Any
      // other error drops the rest of the line, as there is nowhere to report it.
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string host_log_level() {
  const char* v = std::getenv("TF_LOG_PROVIDER");
  // A variable set to an empty string counts as unset.
  if (!v || !*v) v = std::getenv("TF_LOG");
  if (!v || !*v) return "";
  std::string level = upper(v);
  if (level == "JSON") return "TRACE";
  return level;
}

bool host_keeps_debug() {
  const std::string level = host_log_level();
  return !(level.empty() || level == "INFO" || level == "WARN" || level == "ERROR" ||
           level == "OFF");
}

std::shared_ptr<http::Transport> logging_transport(std::string label,
                                                   std::shared_ptr<http::Transport> inner) {
  return std::make_shared<LoggingTransport>(std::move(label), std::move(inner));
}

}  // namespace vantora::framework
