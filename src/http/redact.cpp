/*
 * Turns HTTP requests and responses into log text with secret values replaced, tells whether a
 * request holds such values, and reduces a URL to its origin for comparison. Two name tests drive
 * the masking: secret_header for headers, secret_name for query, form and JSON member names.
 * request_wire and response_wire assemble the text; mask_body chooses between masking name=value
 * pairs and walking parsed JSON. The functions share no state and write to copies, so the exchange
 * itself is never altered.
 */
#include "http/redact.h"

#include <cctype>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace vantora::http {

namespace {

// Edits the parsed tree in place. A string or number under a secret name is replaced whole;
// anything else is descended into, so {"a":{"token":"x"}} is reached through "a". Recursion ends
// at scalars, and true, false and null stay as they are even under a secret name.
void mask_json(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (secret_name(it.key()) && (it.value().is_string() || it.value().is_number()))
        it.value() = kMasked;
      else
        mask_json(it.value());
    }
  } else if (j.is_array()) {
    for (auto& e : j) mask_json(e);
  }
}

void write_headers(std::string& out, const Headers& headers) {
  for (const auto& [k, v] : headers) {
    out += k;
    out += ": ";
    out += secret_header(k) ? kMasked : v;
    out += "\r\n";
  }
}

// Host and target ("/path?query", masked) of a URL, without user info.
void split_url(std::string_view url, std::string& host, std::string& target) {
  size_t scheme = url.find("://");
  size_t p = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t slash = url.find_first_of("/?", p);
  host = std::string(
      url.substr(p, slash == std::string_view::npos ? std::string_view::npos : slash - p));
  // The last '@' ends the user info, so an '@' inside a password does not leave part of it in the
  // host.
  if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (!target.empty() && target[0] == '?') target = "/" + target;
  if (size_t q = target.find('?'); q != std::string::npos)
    target = target.substr(0, q + 1) + mask_query(std::string_view(target).substr(q + 1));
}

}  // namespace

// Whole names are matched first, then fragments anywhere in the lower-cased name: X-DNS-TOKEN
// matches through "token".
bool secret_header(std::string_view name) {
  const std::string n = lower(name);
  static const char* const exact[] = {"authorization", "proxy-authorization", "cookie",
                                      "set-cookie"};
  for (const char* e : exact)
    if (n == e) return true;
  return n.find("token") != std::string::npos || n.find("secret") != std::string::npos ||
         n.find("password") != std::string::npos || n.find("api-key") != std::string::npos;
}

// Case, '_' and '-' are dropped before comparing, so private_key, Private-Key and privateKey are
// one name. "token" has to end the name and "signature" has to be all of it: sessionToken matches,
// tokenCount and signatureVersion do not.
bool secret_name(std::string_view name) {
  std::string n;
  for (char c : lower(name))
    if (c != '_' && c != '-') n += c;
  return n.find("secret") != std::string::npos || n.find("password") != std::string::npos ||
         n.find("passwd") != std::string::npos || n.find("privatekey") != std::string::npos ||
         n == "signature" || (n.size() >= 5 && n.compare(n.size() - 5, 5, "token") == 0);
}

std::string mask_query(std::string_view q) {
  std::string out;
  out.reserve(q.size());
  size_t start = 0;
  // The bound includes q.size() so that a trailing '&' leads to one last empty pair: "a=1&" comes
  // out unchanged.
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    std::string_view pair =
        q.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = pair.find('=');
    // A pair without '=' has no value to hide and is copied as it stands.
    if (eq != std::string_view::npos && secret_name(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out += kMasked;
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

std::string mask_url(std::string_view url) {
  size_t scheme = url.find("://");
  std::string out;
  size_t p = 0;
  if (scheme != std::string_view::npos) {
    p = scheme + 3;
    // The authority is cut off before '@' is looked for; otherwise an '@' in the path or query
    // would be taken for the end of user info.
    size_t end = url.find_first_of("/?#", p);
    std::string_view authority =
        url.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
    out.append(url.substr(0, p));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    out.append(authority);
    p = end == std::string_view::npos ? url.size() : end;
  }
  size_t q = url.find('?', p);
  if (q == std::string_view::npos) {
    out.append(url.substr(p));
    return out;
  }
  size_t hash = url.find('#', q);
  out.append(url.substr(p, q + 1 - p));
  out += mask_query(
      url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1));
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

// The result is for display, not for sending: masked JSON is written out anew and can differ from
// the input in spacing and member order.
std::string mask_body(const std::string& body, const std::string& content_type) {
  if (body.empty()) return body;
  const std::string ct = lower(content_type);
  if (ct.find("x-www-form-urlencoded") != std::string::npos) return mask_query(body);
  // A body that begins like an object or array is tried as JSON whatever its content type says.
  if (ct.find("json") != std::string::npos || body.front() == '{' || body.front() == '[') {
    // With exceptions off, a parse failure yields a discarded value instead of a throw.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_discarded()) {
      mask_json(j);
      // The replace handler substitutes invalid UTF-8 inside strings; the default handler would
      // throw from here.
      return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // Not JSON after all (or cut short): show nothing of it that could be a secret.
    for (const char* word : {"private", "secret", "password", "token", "signature"})
      if (lower(body).find(word) != std::string::npos)
        return "[body of " + std::to_string(body.size()) + " bytes not shown]";
  }
  return body;
}

// Looks at user info, then the query, then the body, and stops at the first hit. It applies the
// same name tests as the masking but does not compare masked text with the original for JSON,
// since rewriting {"a": 1} as {"a":1} would count as a difference.
bool carries_secrets(const Request& req) {
  auto secret_pair = [](std::string_view query) {
    for (size_t start = 0; start <= query.size();) {
      size_t amp = query.find('&', start);
      std::string_view pair =
          query.substr(start, amp == std::string_view::npos ? amp : amp - start);
      size_t eq = pair.find('=');
      // An empty value does not count here: "signature=" gives false, although mask_query would
      // still write the mask after it.
      if (eq != std::string_view::npos && eq + 1 < pair.size() && secret_name(pair.substr(0, eq)))
        return true;
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
    return false;
  };
  // Held in a std::function because the lambda calls itself by name.
  std::function<bool(const nlohmann::json&)> secret_member = [&](const nlohmann::json& j) {
    if (j.is_object()) {
      for (auto it = j.begin(); it != j.end(); ++it) {
        const auto& v = it.value();
        if (secret_name(it.key()) &&
            ((v.is_string() && !v.get_ref<const std::string&>().empty()) || v.is_number()))
          return true;
        if (secret_member(v)) return true;
      }
    } else if (j.is_array()) {
      for (const auto& e : j)
        if (secret_member(e)) return true;
    }
    return false;
  };

  const std::string_view url = req.url;
  size_t scheme = url.find("://");
  size_t end = url.find_first_of("/?#", scheme == std::string_view::npos ? 0 : scheme + 3);
  if (url.substr(0, end).find('@') != std::string_view::npos) return true;  // user info
  if (size_t q = url.find('?'); q != std::string_view::npos) {
    std::string_view query = url.substr(q + 1);
    if (secret_pair(query.substr(0, query.find('#')))) return true;
  }
  if (req.body.empty()) return false;
  const std::string ct = lower(req.header("Content-Type"));
  if (ct.find("x-www-form-urlencoded") != std::string::npos) return secret_pair(req.body);
  nlohmann::json j = nlohmann::json::parse(req.body, nullptr, false);
  if (!j.is_discarded()) return secret_member(j);
  // The body did not parse, so mask_body returns it either untouched or replaced by its "not
  // shown" notice; a difference means that one of the telling words was found.
  return mask_body(req.body, ct) != req.body;
}

// Only the path and query go on the request line; the host moves to its own header line, as on the
// wire. Masking may change the body's length, so a Content-Length among the headers need not match
// the text.
std::string request_wire(const Request& req) {
  std::string host, target;
  split_url(req.url, host, target);
  std::string out = (req.method.empty() ? "GET" : req.method) + " " + target + " HTTP/1.1\r\n";
  out += "Host: " + host + "\r\n";
  write_headers(out, req.headers);
  out += "\r\n";
  out += mask_body(req.body, req.header("Content-Type"));
  return out;
}

// status_text already includes the code ("200 OK"); the bare number stands in when it is empty.
std::string response_wire(const Response& resp) {
  std::string out = "HTTP/1.1 ";
  out += resp.status_text.empty() ? std::to_string(resp.status) : resp.status_text;
  out += "\r\n";
  write_headers(out, resp.headers);
  out += "\r\n";
  out += mask_body(resp.body, resp.header("Content-Type"));
  return out;
}

std::string origin_of(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "";
  std::string s = lower(url.substr(0, scheme));
  size_t p = scheme + 3;
  size_t end = url.find_first_of("/?#", p);
  std::string authority =
      lower(url.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return "";
  // An IPv6 host has colons of its own, so only a colon after the closing bracket starts a port:
  // "[::1]" has none, "[::1]:8443" has one.
  size_t close = authority.rfind(']');
  size_t colon = authority.rfind(':');
  bool has_port = colon != std::string::npos && (close == std::string::npos || colon > close);
  // Schemes other than http and https have no default here and stay without a port.
  if (!has_port) authority += s == "https" ? ":443" : s == "http" ? ":80" : "";
  return s + "://" + authority;
}

}  // namespace vantora::http
