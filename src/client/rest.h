// Shared pieces of the JSON-over-HTTP clients (DNS API, status pages): record field tables that
// drive JSON writing, JSON reading and the source-like rendering used in messages; points in time;
// URL parsing and query handling.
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

#include "core/error.h"
#include "core/gofmt.h"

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

  friend bool operator==(const Time&, const Time&) = default;
};

// The current local time as 2019-06-01T14:30:00+0200.
std::string local_timestamp();

// ---------------------------------------------------------------------------------------------
// Field tables. A record declares
//
//   static constexpr std::string_view rest_name = "DNSDomain";
//   static constexpr auto rest_fields = std::tuple{
//       rest::field("ID", "id", &DNSDomain::ID),
//       rest::field("Language", "language,omitempty", &DNSDomain::Language), ...};
//
// and the templates below write it as JSON (keys in declared order, "omitempty" keys left out
// when zero or empty), read it from JSON (absent keys and null keep the zero value, unknown keys
// are ignored, a value of the wrong kind is an error) and render it in source-like form.

template <class R, class T>
struct Field {
  std::string_view name;  // field name, used in source-like form and messages
  std::string_view key;   // JSON key
  bool omitempty;
  T R::*member;
};

constexpr std::string_view tag_key(std::string_view tag) {
  return tag.substr(0, tag.find(','));
}
constexpr bool tag_omitempty(std::string_view tag) {
  return tag.find(",omitempty") != std::string_view::npos;
}

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, std::string_view tag, T R::*member) {
  return Field<R, T>{name, tag_key(tag), tag_omitempty(tag), member};
}

template <class R>
concept Record = requires {
  R::rest_name;
  R::rest_fields;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V>
struct is_map<std::map<K, V>> : std::true_type {};

using Json = nlohmann::ordered_json;

// Thrown inside the decoder only; turned into an Error at its boundary.
struct DecodeFailure {
  std::string message;
};

std::string json_kind(const nlohmann::json& j);

template <class T>
std::string type_name() {
  if constexpr (std::is_same_v<T, int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, Time>)
    return "time.Time";
  else if constexpr (is_optional<T>::value)
    return "*" + type_name<typename T::value_type>();
  else if constexpr (is_vector<T>::value)
    return "[]" + type_name<typename T::value_type>();
  else if constexpr (is_map<T>::value)
    return "map[string]" + type_name<typename T::mapped_type>();
  else if constexpr (Record<T>)
    return std::string(T::rest_name);
  else
    static_assert(sizeof(T) == 0, "unsupported field type");
}

template <class T>
bool is_empty(const T& v) {
  if constexpr (std::is_same_v<T, int64_t>)
    return v == 0;
  else if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else if constexpr (is_optional<T>::value)
    return !v.has_value();
  else if constexpr (is_vector<T>::value || is_map<T>::value)
    return v.empty();
  else
    return false;  // records and times by value are never empty
}

template <class T>
Json encode(const T& v);

template <Record R>
Json encode_record(const R& r) {
  Json out = Json::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& v = r.*(f.member);
              if (f.omitempty && is_empty(v)) return;
              out[std::string(f.key)] = encode(v);
            }(),
            ...);
      },
      R::rest_fields);
  return out;
}

template <class T>
Json encode(const T& v) {
  if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, bool> ||
                std::is_same_v<T, std::string>) {
    return Json(v);
  } else if constexpr (std::is_same_v<T, Time>) {
    return Json(v.format());
  } else if constexpr (is_optional<T>::value) {
    return v ? encode(*v) : Json(nullptr);
  } else if constexpr (is_vector<T>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(encode(e));
    return a;
  } else if constexpr (is_map<T>::value) {
    Json o = Json::object();
    for (const auto& [k, e] : v) o[k] = encode(e);
    return o;
  } else {
    return encode_record(v);
  }
}

template <class T>
void decode(const nlohmann::json& j, T& out, const std::string& where);

[[noreturn]] void decode_mismatch(const nlohmann::json& j, const std::string& where,
                                  const std::string& type);

template <Record R>
void decode_record(const nlohmann::json& j, R& out, const std::string& where) {
  if (j.is_null()) return;
  if (!j.is_object()) decode_mismatch(j, where, type_name<R>());
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              auto it = j.find(std::string(f.key));
              if (it == j.end()) return;
              decode(*it, out.*(f.member), std::string(R::rest_name) + "." + std::string(f.key));
            }(),
            ...);
      },
      R::rest_fields);
}

template <class T>
void decode(const nlohmann::json& j, T& out, const std::string& where) {
  if constexpr (std::is_same_v<T, int64_t>) {
    if (j.is_null()) return;
    if (!j.is_number_integer()) decode_mismatch(j, where, type_name<T>());
    if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(INT64_MAX))
      decode_mismatch(j, where, type_name<T>());
    out = j.get<int64_t>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (j.is_null()) return;
    if (!j.is_boolean()) decode_mismatch(j, where, type_name<T>());
    out = j.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (j.is_null()) return;
    if (!j.is_string()) decode_mismatch(j, where, type_name<T>());
    out = j.get<std::string>();
  } else if constexpr (std::is_same_v<T, Time>) {
    if (j.is_null()) return;
    if (!j.is_string()) decode_mismatch(j, where, type_name<T>());
    auto t = Time::parse(j.get_ref<const std::string&>());
    if (!t) throw DecodeFailure{t.error().message()};
    out = *t;
  } else if constexpr (is_optional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return;
    }
    typename T::value_type v{};
    if (out) v = *out;
    decode(j, v, where);
    out = std::move(v);
  } else if constexpr (is_vector<T>::value) {
    if (j.is_null()) {
      out.clear();
      return;
    }
    if (!j.is_array()) decode_mismatch(j, where, type_name<T>());
    out.clear();
    out.reserve(j.size());
    for (const auto& e : j) {
      typename T::value_type v{};
      decode(e, v, where);
      out.push_back(std::move(v));
    }
  } else if constexpr (is_map<T>::value) {
    if (j.is_null()) {
      out.clear();
      return;
    }
    if (!j.is_object()) decode_mismatch(j, where, type_name<T>());
    for (const auto& [k, e] : j.items()) {
      typename T::mapped_type v{};
      decode(e, v, where);
      out[k] = std::move(v);
    }
  } else {
    decode_record(j, out, where);
  }
}

// Parses JSON text; an empty or malformed text is an error.
Result<nlohmann::json> parse_json(std::string_view text);

// JSON text of a value (a record, a list of records, ...), keys in declared order.
template <class T>
std::string to_json(const T& v) {
  return encode(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads a value from JSON text.
template <class T>
Result<T> from_json(std::string_view text) {
  auto j = parse_json(text);
  if (!j) return j.error();
  T out{};
  try {
    decode(*j, out, "");
  } catch (const DecodeFailure& f) {
    return Error(f.message);
  }
  return out;
}

// Source-like rendering of a value, as used in messages:
//   LumetoService{ID:0, Name:"web", PageURL:"", State:"", URL:""}
template <class T>
std::string repr(const T& v) {
  if constexpr (std::is_same_v<T, int64_t>) {
    return std::to_string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return go_quote(v);
  } else if constexpr (std::is_same_v<T, Time>) {
    return "time.Time(" + go_quote(v.format()) + ")";
  } else if constexpr (is_optional<T>::value) {
    return v ? "&" + repr(*v) : "(" + type_name<T>() + ")(nil)";
  } else if constexpr (is_vector<T>::value) {
    if (v.empty()) return type_name<T>() + "(nil)";
    std::string out = type_name<T>() + "{";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + repr(v[i]);
    return out + "}";
  } else if constexpr (is_map<T>::value) {
    if (v.empty()) return type_name<T>() + "(nil)";
    std::string out = type_name<T>() + "{";
    bool first = true;
    for (const auto& [k, e] : v) {
      out += (first ? "" : ", ") + go_quote(k) + ":" + repr(e);
      first = false;
    }
    return out + "}";
  } else {
    std::string out = std::string(T::rest_name) + "{";
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          ((out += (first ? "" : ", ") + std::string(f.name) + ":" + repr(v.*(f.member)),
            first = false),
           ...);
        },
        T::rest_fields);
    return out + "}";
  }
}

// ---------------------------------------------------------------------------------------------
// URLs.

// Parameters by name, several values per name (query strings).
using Values = std::map<std::string, std::vector<std::string>>;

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

// Form-encodes parameters: names sorted, names and values escaped as query components with a
// space as "+", pairs joined by "&".
std::string encode_values(const Values& v);

// Escapes a text as one path segment ("/" and "?" included).
std::string path_escape(std::string_view s);
std::string query_escape(std::string_view s);

// The last element of a URL path, as a path's base name: trailing slashes are ignored.
std::string path_base(std::string_view path);

}  // namespace vantora::client::rest
