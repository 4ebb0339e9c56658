// Shared pieces of the JSON-over-HTTP clients (DNS API, status pages): JSON text of records
// declared with `field(...)` (encoding.h) with keys in declared order, points in time, and URL
// parsing and query handling.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/encoding.h"
#include "core/error.h"
#include "core/strprintf.h"

namespace vantora::client::rest {

// ---------------------------------------------------------------------------------------------
// Points in time (RFC 3339 texts on the wire).

struct Time {
  int64_t unix_seconds = 0;    // seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;           // 0..999999999
  int32_t offset_seconds = 0;  // zone offset the text was written with (east positive)

  // Parses an RFC 3339 text such as 2019-06-01T14:30:00Z or 2019-06-01T14:30:00.5+02:00.
  static Result<Time> parse(std::string_view text);
  // The RFC 3339 text with the fractional seconds trimmed of trailing zeros.
  std::string format() const;

  // A text value for the record field tables.
  static constexpr std::string_view type_name = "Time";
  std::string String() const { return format(); }
  static Result<Time> parse_text(std::string_view text) { return parse(text); }

  friend bool operator==(const Time&, const Time&) = default;
};

// The current local time as 2019-06-01T14:30:00+0200.
std::string local_timestamp();

// ---------------------------------------------------------------------------------------------
// JSON of records declared with `field(...)` (encoding.h).

// Writes a record (or a list of records) as JSON text with the keys in declared order; fields
// declared "omitempty" are left out when zero or empty.
template <class T>
std::string writeJSON(const T& v) {
  return detail::write_value<nlohmann::ordered_json>(v).dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads JSON text into a record, a list of records or a map of field names to texts. An answer
// of the API `api` is bounded in what it decodes into (detail::answer_records_limit).
template <class T>
Result<T> readJSON(std::string_view text, std::string_view api = {}) {
  T out{};
  Error err =
      api.empty() ? decodeJSON(text, out) : detail::decode_answer_text(text, out, api, text.size());
  if (err) return err;
  return out;
}

// ---------------------------------------------------------------------------------------------
// URLs.

struct Url {
  std::string scheme;  // lower case; empty for a relative reference
  bool has_authority = false;
  std::string authority;  // userinfo@host:port, as written
  std::string path;       // as written (escapes kept)
  std::string raw_query;  // without "?"
  std::string fragment;   // without "#"

  // Parses an absolute URL or a relative reference. Refuses control characters, malformed
  // escapes in the path, a malformed port and a first path segment with a colon.
  static Result<Url> parse(std::string_view text);

  // The URL as sent: scheme, authority, path (characters outside the path alphabet escaped),
  // "?" and the query when there is one. The fragment is never sent.
  std::string to_string() const;

  // Parameters of the query; malformed pairs are skipped.
  Values query() const;
};

// Escapes a text as one path segment ("/" and "?" included).
std::string path_escape(std::string_view s);

// The last element of a URL path, as a path's base name: trailing slashes are ignored.
std::string path_base(std::string_view path);

}  // namespace vantora::client::rest
