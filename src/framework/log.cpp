#include "framework/log.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

namespace vantora::framework {

namespace {

constexpr const char* kMask = "[MASKED]";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Header names whose values carry credentials.
bool secret_header(std::string_view name) {
  const std::string n = lower(name);
  static const char* const exact[] = {"authorization", "proxy-authorization", "cookie",
                                      "set-cookie"};
  for (const char* e : exact)
    if (n == e) return true;
  return n.find("token") != std::string::npos || n.find("secret") != std::string::npos ||
         n.find("password") != std::string::npos || n.find("api-key") != std::string::npos;
}

// Names (query parameters, form fields, JSON members) whose values are secrets. The API key
// and the request signature are not secrets.
bool secret_name(std::string_view name) {
  std::string n;
  for (char c : lower(name))
    if (c != '_' && c != '-') n += c;
  return n.find("secret") != std::string::npos || n.find("password") != std::string::npos ||
         n.find("passwd") != std::string::npos || n.find("privatekey") != std::string::npos ||
         (n.size() >= 5 && n.compare(n.size() - 5, 5, "token") == 0);
}

// Masks the secret values of an "a=1&b=2" text.
std::string mask_form(std::string_view q) {
  std::string out;
  size_t start = 0;
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    std::string_view pair =
        q.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && secret_name(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out += kMask;
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

void mask_json(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (secret_name(it.key()) && (it.value().is_string() || it.value().is_number()))
        it.value() = kMask;
      else
        mask_json(it.value());
    }
  } else if (j.is_array()) {
    for (auto& e : j) mask_json(e);
  }
}

std::string mask_body(const std::string& body, const std::string& content_type) {
  if (body.empty()) return body;
  const std::string ct = lower(content_type);
  if (ct.find("x-www-form-urlencoded") != std::string::npos) return mask_form(body);
  if (ct.find("json") != std::string::npos || body.front() == '{' || body.front() == '[') {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_discarded()) {
      mask_json(j);
      return j.dump();
    }
  }
  return body;
}

void write_headers(std::string& out, const http::Headers& headers) {
  for (const auto& [k, v] : headers) {
    out += k;
    out += ": ";
    out += secret_header(k) ? kMask : v;
    out += "\r\n";
  }
}

std::string request_wire(const http::Request& req) {
  std::string url = req.url;
  std::string host, target = "/";
  size_t scheme = url.find("://");
  size_t p = scheme == std::string::npos ? 0 : scheme + 3;
  size_t slash = url.find_first_of("/?", p);
  host = url.substr(p, slash == std::string::npos ? std::string::npos : slash - p);
  if (size_t at = host.rfind('@'); at != std::string::npos)
    host = host.substr(at + 1);  // no user info
  if (slash != std::string::npos) target = url.substr(slash);
  if (!target.empty() && target[0] == '?') target = "/" + target;
  if (size_t q = target.find('?'); q != std::string::npos)
    target = target.substr(0, q + 1) + mask_form(std::string_view(target).substr(q + 1));
  std::string out = req.method + " " + target + " HTTP/1.1\r\n";
  out += "Host: " + host + "\r\n";
  write_headers(out, req.headers);
  out += "\r\n";
  out += mask_body(req.body, req.header("Content-Type"));
  return out;
}

std::string response_wire(const http::Response& resp) {
  std::string out = "HTTP/1.1 ";
  out += resp.status_text.empty() ? std::to_string(resp.status) : resp.status_text;
  out += "\r\n";
  write_headers(out, resp.headers);
  out += "\r\n";
  out += mask_body(resp.body, resp.header("Content-Type"));
  return out;
}

class LoggingTransport final : public http::Transport {
 public:
  LoggingTransport(std::string label, std::shared_ptr<http::Transport> inner)
      : label_(std::move(label)), inner_(std::move(inner)) {}

  Result<http::Response> round_trip(const Context& ctx, const http::Request& req) override {
    log_debug(label_ +
              " API Request Details:\n---[ REQUEST ]---------------------------------------\n" +
              request_wire(req) + "\n-----------------------------------------------------");
    Result<http::Response> resp = inner_->round_trip(ctx, req);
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
  line.reserve(level.size() + text.size() + 4);
  line += '[';
  line += level;
  line += "] ";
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
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string host_log_level() {
  const char* v = std::getenv("TF_LOG_PROVIDER");
  if (!v || !*v) v = std::getenv("TF_LOG");
  if (!v || !*v) return "";
  std::string level = upper(v);
  if (level == "JSON") return "TRACE";
  return level;
}

std::shared_ptr<http::Transport> logging_transport(std::string label,
                                                   std::shared_ptr<http::Transport> inner) {
  return std::make_shared<LoggingTransport>(std::move(label), std::move(inner));
}

}  // namespace vantora::framework
