// What may be written about an exchange: credentials masked in header values, query and form
// parameters, JSON members and URLs. Every log or trace of requests and answers, and every
// error text that carries a URL, goes through here, so all of them mask the same fields.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"

namespace vantora::http {

inline constexpr const char* kMasked = "[MASKED]";

// Header names whose values carry credentials (Authorization, Cookie, X-DNS-TOKEN, ...).
bool secret_header(std::string_view name);
// Parameter and member names whose values are secrets: secrets, passwords, private keys,
// tokens and request signatures (the API key itself is not a secret).
bool secret_name(std::string_view name);

// "a=1&signature=x" with the secret values replaced by [MASKED].
std::string mask_query(std::string_view query);
// A URL with the secret values of its query masked and any user info removed.
std::string mask_url(std::string_view url);
// A body as a log may show it: form bodies and JSON masked by name, other bodies unchanged.
std::string mask_body(const std::string& body, const std::string& content_type);

// Whether the request's URL (user info, query) or body holds anything masked above; its
// headers are not looked at.
bool carries_secrets(const Request& req);

// HTTP wire forms with everything above masked.
std::string request_wire(const Request& req);
std::string response_wire(const Response& resp);

// "scheme://host:port" of an absolute URL, lower-cased, with the default port made explicit;
// empty when the URL has no scheme or host.
std::string origin_of(std::string_view url);

}  // namespace vantora::http
