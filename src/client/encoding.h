// Records and commands declare their fields once; that table drives request encoding
// (prepareValues), JSON decoding of answers and JSON writing.
//
//   struct CreateTags {
//     std::vector<UUID> ResourceIDs;
//     std::string Customer;
//     static constexpr CommandInfo meta{"createTags", "Creates resource tag(s)"};
//     static constexpr auto fields = std::tuple{
//         field("ResourceIDs", "resourceids", &CreateTags::ResourceIDs),
//         field("Customer", "customer,omitempty", &CreateTags::Customer),
//     };
//   };
//
// The C++ type of a member decides its kind: bool, integers, floats, std::string, enums (as
// their integer), std::optional<T> (a reference that may be null), std::vector<T> (a list),
// std::map<std::string, std::string> (a text map), net::IP, MACAddress, text values with
// `parse_text` and `String` (UUID, CIDR), nlohmann::json (raw JSON), and nested records (types
// with `fields`). A record may define `Error onBeforeSend(Values&) const`, called by Payload.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/cidr.h"
#include "client/ip.h"
#include "client/json_reader.h"
#include "client/mac.h"
#include "client/uuid.h"
#include "core/error.h"
#include "core/strprintf.h"
#include "core/text.h"

namespace vantora::client {

using json = nlohmann::json;

// The meta data of a command: API name and help text.
struct CommandInfo {
  std::string_view Name;
  std::string_view Description;
  bool RootOnly = false;
};

// A request's parameter map: wire name to an ordered list of texts, names sorted.
class Values : public std::map<std::string, std::vector<std::string>, std::less<>> {
 public:
  using map::map;
  void Set(std::string name, std::string value) {
    auto& values = (*this)[std::move(name)];
    values.clear();
    values.push_back(std::move(value));
  }
  void Add(std::string name, std::string value) {
    (*this)[std::move(name)].push_back(std::move(value));
  }
  // The first value of `name`, or the empty text.
  std::string Get(std::string_view name) const {
    auto it = find(name);
    return it == end() || it->second.empty() ? std::string() : it->second.front();
  }
  bool Has(std::string_view name) const { return find(name) != end(); }
  void Del(std::string_view name) {
    auto it = find(name);
    if (it != end()) erase(it);
  }
};

// One field declaration: the field's own name, its wire declaration ("name[,omitempty]"), the
// member, and a help text. `untagged` declares a field without wire declaration: a nested record
// whose fields are encoded (and written/read in JSON) as if they were the outer record's own.
template <class C, class M>
struct FieldDecl {
  using Owner = C;
  using Member = M;
  std::string_view name;
  std::string_view tag;
  M C::*ptr;
  std::string_view doc;
  bool tagged;
};

template <class C, class M>
constexpr FieldDecl<C, M> field(std::string_view name, std::string_view tag, M C::*ptr,
                                std::string_view doc = {}) {
  return {name, tag, ptr, doc, true};
}
template <class C, class M>
constexpr FieldDecl<C, M> untagged(std::string_view name, M C::*ptr) {
  return {name, {}, ptr, {}, false};
}

// ---- kinds ------------------------------------------------------------------------------------

template <class T>
concept Record = requires {
  T::fields;
};
template <class T>
concept Stringer = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};
// A value travelling as one text (UUID, CIDR, net::IP, MACAddress).
template <class T>
concept TextValue = Stringer<T> && requires(std::string_view s) {
  { T::parse_text(s) } -> std::same_as<Result<T>>;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};

std::string type_name_from_signature(std::string_view pretty);

template <class T>
std::string_view raw_signature() {
  return __PRETTY_FUNCTION__;
}
}  // namespace detail

// The unqualified name of a record type ("CreateTags"); a record may set its own with
// `static constexpr std::string_view type_name`.
template <class T>
const std::string& type_name() {
  static const std::string name = [] {
    if constexpr (requires { T::type_name; })
      return std::string(T::type_name);
    else
      return detail::type_name_from_signature(detail::raw_signature<T>());
  }();
  return name;
}

// The kind word of a member type: bool, int, int8..int64, uint, uint8..uint64, float32, float64,
// map, ptr, slice, string, struct.
template <class T>
constexpr std::string_view kind_word() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_enum_v<T>)
    return kind_word<std::underlying_type_t<T>>();
  else if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, char>)
    return "int8";
  else if constexpr (std::is_same_v<T, short>)
    return "int16";
  else if constexpr (std::is_same_v<T, int>)
    return "int";
  else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>)
    return "int64";
  else if constexpr (std::is_same_v<T, unsigned char>)
    return "uint8";
  else if constexpr (std::is_same_v<T, unsigned short>)
    return "uint16";
  else if constexpr (std::is_same_v<T, unsigned>)
    return "uint";
  else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>)
    return "uint64";
  else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else if constexpr (std::is_same_v<T, double>)
    return "float64";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (detail::is_optional<T>::value)
    return "ptr";
  else if constexpr (detail::is_vector<T>::value || std::is_same_v<T, net::IP> ||
                     std::is_same_v<T, MACAddress> || std::is_same_v<T, json>)
    return "slice";
  else if constexpr (detail::is_map<T>::value)
    return "map";
  else
    return "struct";
}

// A Go-like type name for messages: "string", "int64", "[]client.ResourceTag", "*client.UUID",
// "map[string]string", "client.Zone".
template <class T>
std::string go_type_name() {
  if constexpr (std::is_same_v<T, net::IP>)
    return "net.IP";
  else if constexpr (std::is_same_v<T, json>)
    return "json.RawMessage";
  else if constexpr (detail::is_optional<T>::value)
    return "*" + go_type_name<typename T::value_type>();
  else if constexpr (detail::is_vector<T>::value)
    return "[]" + go_type_name<typename T::value_type>();
  else if constexpr (detail::is_map<T>::value)
    return "map[" + go_type_name<typename T::key_type>() + "]" +
           go_type_name<typename T::mapped_type>();
  else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>)
    return std::string(kind_word<T>());
  else
    return "client." + type_name<T>();
}

// %T of a record handed around by reference, as messages print it: "*client.ListZonesResponse".
template <class T>
std::string type_of() {
  return "*" + go_type_name<T>();
}

// ---- the wire declaration ---------------------------------------------------------------------

// The wire name and the required flag of a field from its own name and its wire declaration.
std::pair<std::string, bool> ExtractJSONTag(std::string_view fieldName, std::string_view tag);

// The canonical escape of one value: query escaping with "%20" for a space.
std::string csEncode(std::string_view s);
// The canonical text of a parameter map: names sorted, values in stored order, csEncode'd.
std::string encodeValues(const Values& params);
// Query-component escaping as sent on the wire (a space becomes "+").
std::string QueryEscape(std::string_view s);
// The form encoding of a map as sent: names sorted, names and values query-escaped.
std::string EncodeForm(const Values& params);

std::string base64_encode(const std::vector<uint8_t>& bytes);
std::string base64_encode(const uint8_t* bytes, size_t n);
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

// Writes a debug line to the process's log (standard error).
void debug_log(std::string_view line);

// ---- Go-like source literal (%#v) -------------------------------------------------------------

template <class T>
std::string go_syntax(const T& v);

namespace detail {
std::string format_float(double d);

template <class T>
std::string go_syntax_value(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return go_quote(v);
  else if constexpr (std::is_same_v<T, bool>)
    return v ? "true" : "false";
  else if constexpr (std::is_enum_v<T>)
    return std::to_string(static_cast<std::underlying_type_t<T>>(v));
  else if constexpr (std::is_floating_point_v<T>)
    return format_float(static_cast<double>(v));
  else if constexpr (std::is_arithmetic_v<T>)
    return std::to_string(v);
  else if constexpr (std::is_same_v<T, json>)
    return go_quote(v.dump(-1, ' ', false, json::error_handler_t::replace));
  else if constexpr (TextValue<T>)
    return go_type_name<T>() + "(" + go_quote(v.String()) + ")";
  else if constexpr (is_optional<T>::value) {
    if (!v) return "(" + go_type_name<T>() + ")(nil)";
    return "&" + go_syntax_value(*v);
  } else if constexpr (is_vector<T>::value) {
    if (v.empty()) return go_type_name<T>() + "(nil)";
    std::string out = go_type_name<T>() + "{";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += go_syntax_value(v[i]);
    }
    return out + "}";
  } else if constexpr (is_map<T>::value) {
    if (v.empty()) return go_type_name<T>() + "(nil)";
    std::string out = go_type_name<T>() + "{";
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) out += ", ";
      first = false;
      out += go_syntax_value(k) + ":" + go_syntax_value(x);
    }
    return out + "}";
  } else if constexpr (Record<T>) {
    return go_syntax(v);
  } else {
    return go_type_name<T>() + "{}";
  }
}
}  // namespace detail

// "client.Zone{ID:(*client.UUID)(nil), Name:\"lumen-1\", ...}"
template <class T>
std::string go_syntax(const T& v) {
  std::string out = go_type_name<T>() + "{";
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!first) out += ", ";
              first = false;
              out += std::string(f.name) + ":" + detail::go_syntax_value(v.*(f.ptr));
            }(),
            ...);
      },
      T::fields);
  return out + "}";
}

// %#v of a reference to a record: "&client.X{...}", or "(*client.X)(nil)" for a null one.
template <class T>
std::string go_syntax_ref(const T* v) {
  if (!v) return "(" + type_of<T>() + ")(nil)";
  return "&" + go_syntax(*v);
}

// ---- prepareValues ----------------------------------------------------------------------------

namespace detail {

struct Wrapped {};  // marks an error that already names its record and field

Error field_error(std::string_view record, std::string_view field, std::string_view kind,
                  const std::string& message);

template <class T>
Error prepare_into(std::string_view prefix, const T& rec, Values& out);

template <class M>
Error encode_text_value(Values& out, const std::string& name, bool required, const M& v) {
  if constexpr (Stringer<M>) {
    std::string text = v.String();
    if (text.empty())
      return required ? Error(strprintf("field is required, got %q", text)) : Error();
    out.Set(name, std::move(text));
    return {};
  } else {
    (void)out, (void)name, (void)required, (void)v;
    return Error("struct field not a Stringer");
  }
}

template <class M>
Error encode_value(Values& out, const std::string& name, bool required, const M& v) {
  if constexpr (std::is_same_v<M, bool>) {
    if (v || required) out.Set(name, v ? "true" : "false");
    return {};
  } else if constexpr (std::is_enum_v<M>) {
    return encode_value(out, name, required, static_cast<std::underlying_type_t<M>>(v));
  } else if constexpr (std::is_integral_v<M>) {
    if (v == 0) return required ? Error(strprintf("field is required, got %d", 0)) : Error();
    out.Set(name, std::to_string(v));
    return {};
  } else if constexpr (std::is_floating_point_v<M>) {
    if (v == 0) return required ? Error(strprintf("field is required, got %f", 0.0)) : Error();
    out.Set(name, format_float(static_cast<double>(v)));
    return {};
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (v.empty()) return required ? Error(strprintf("field is required, got %q", v)) : Error();
    out.Set(name, v);
    return {};
  } else if constexpr (std::is_same_v<M, net::IP>) {
    if (v.empty()) return required ? Error("field is required, got zero IPv4 address") : Error();
    out.Set(name, v.String());
    return {};
  } else if constexpr (std::is_same_v<M, MACAddress>) {
    if (v.empty()) return required ? Error("field is required, got empty MAC address") : Error();
    out.Set(name, v.String());
    return {};
  } else if constexpr (is_optional<M>::value) {
    using I = typename M::value_type;
    if (!v) return required ? Error("field is required, got empty ptr") : Error();
    if constexpr (std::is_same_v<I, bool>) {
      out.Set(name, *v ? "true" : "false");
      return {};
    } else if constexpr (Stringer<I> || Record<I>) {
      return encode_text_value(out, name, required, *v);
    } else {
      return Error(strprintf("kind %v is not supported as a ptr", kind_word<I>()));
    }
  } else if constexpr (is_map<M>::value) {
    if constexpr (std::is_same_v<typename M::key_type, std::string> &&
                  std::is_same_v<typename M::mapped_type, std::string>) {
      if (v.empty()) return required ? Error("field is required, got empty map") : Error();
      int i = 0;
      for (const auto& [k, x] : v) out.Set(name + "[" + std::to_string(i++) + "]." + k, x);
      return {};
    } else {
      return Error("only map[string]string are supported (XXX)");
    }
  } else if constexpr (is_vector<M>::value) {
    using E = typename M::value_type;
    if constexpr (std::is_same_v<E, uint8_t>) {
      if (v.empty()) return required ? Error("field is required, got empty slice") : Error();
      out.Set(name, base64_encode(v));
      return {};
    } else if constexpr (std::is_same_v<E, std::string> || (Stringer<E> && !Record<E>)) {
      if (v.empty()) return required ? Error("field is required, got empty slice") : Error();
      std::string joined;
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) joined += ',';
        if constexpr (std::is_same_v<E, std::string>)
          joined += v[i];
        else
          joined += v[i].String();
      }
      out.Set(name, std::move(joined));
      return {};
    } else if constexpr (Record<E>) {
      if (v.empty()) return required ? Error("field is required, got empty slice") : Error();
      std::string prefix;
      for (size_t i = 0; i < v.size(); ++i) {
        char index[24];
        auto end = std::to_chars(index, index + sizeof index, i).ptr;
        prefix.assign(name);
        prefix += '[';
        prefix.append(index, end);
        prefix += "].";
        if (auto err = prepare_into(prefix, v[i], out)) return err;
      }
      return {};
    } else {
      return required ? Error("unsupported type") : Error();
    }
  } else if constexpr (Stringer<M> || Record<M>) {
    return encode_text_value(out, name, required, v);
  } else {
    return required ? Error("unsupported type") : Error();
  }
}

// True when encode_value would add nothing for an optional field holding `v` (checked before
// the parameter name is built).
template <class M>
bool omitted_when_empty(const M& v) {
  if constexpr (std::is_same_v<M, bool>)
    return !v;
  else if constexpr (std::is_enum_v<M>)
    return static_cast<std::underlying_type_t<M>>(v) == 0;
  else if constexpr (std::is_arithmetic_v<M>)
    return v == 0;
  else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, net::IP> ||
                     std::is_same_v<M, MACAddress> || is_vector<M>::value)
    return v.empty();
  else if constexpr (is_optional<M>::value)
    return !v.has_value();
  else
    return false;
}

// The wire name and required flag of field I of T, worked out once.
template <class T, size_t I>
const std::pair<std::string, bool>& field_wire() {
  static const std::pair<std::string, bool> w = [] {
    constexpr const auto& f = std::get<I>(T::fields);
    return ExtractJSONTag(f.name, f.tag);
  }();
  return w;
}

template <class T, size_t I>
Error prepare_field(std::string_view prefix, const T& rec, Values& out) {
  constexpr const auto& f = std::get<I>(T::fields);
  using M = typename std::decay_t<decltype(f)>::Member;
  const M& value = rec.*(f.ptr);
  if constexpr (!f.tagged) {
    if constexpr (Record<M>) {
      return prepare_into("", value, out);
    } else {
      debug_log(strprintf("[SKIP] %s.%s no json label found", type_name<T>(), f.name));
      return {};
    }
  } else {
    const auto& [wire, required] = field_wire<T, I>();
    if (!required && omitted_when_empty(value)) return {};
    std::string name;
    name.reserve(prefix.size() + wire.size());
    name.append(prefix);
    name.append(wire);
    Error err = encode_value(out, name, required, value);
    if (!err || err.template as<Wrapped>()) return err;
    return field_error(type_name<T>(), f.name, kind_word<M>(), err.message());
  }
}

template <class T, size_t... I>
Error prepare_fields(std::string_view prefix, const T& rec, Values& out,
                     std::index_sequence<I...>) {
  Error result;
  bool ok = ((result = prepare_field<T, I>(prefix, rec, out), !result) && ...);
  (void)ok;
  return result;
}

template <class T>
Error prepare_into(std::string_view prefix, const T& rec, Values& out) {
  return prepare_fields(prefix, rec, out,
                        std::make_index_sequence<std::tuple_size_v<decltype(T::fields)>>{});
}

}  // namespace detail

// The parameter map of a record, every wire name preceded by `prefix`.
template <class T>
Result<Values> prepareValues(std::string_view prefix, const T& rec) {
  Values out;
  if (auto err = detail::prepare_into(prefix, rec, out)) return err;
  return out;
}
template <class T>
Result<Values> prepareValues(std::string_view prefix, const T* rec) {
  if (!rec) return Error(strprintf("cannot serialize the invalid value %s", go_syntax_ref(rec)));
  return prepareValues(prefix, *rec);
}
template <class T>
Result<Values> prepareValues(std::string_view prefix, const std::optional<T>& rec) {
  return prepareValues(prefix, rec ? &*rec : static_cast<const T*>(nullptr));
}

// The record's onBeforeSend hook, when it has one.
template <class T>
Error callOnBeforeSend(const T& rec, Values& params) {
  if constexpr (requires(const T& t, Values& v) {
                  { t.onBeforeSend(v) } -> std::convertible_to<Error>;
                })
    return rec.onBeforeSend(params);
  else
    return {};
}

// ---- meta -------------------------------------------------------------------------------------

template <class T>
Result<CommandInfo> info(const T* cmd) {
  if constexpr (requires { T::meta; }) {
    if (T::meta.Name.empty())
      return Error(strprintf("missing \"name\" key in the tag string of %s", go_syntax_ref(cmd)));
    return CommandInfo{T::meta.Name, T::meta.Description, false};
  } else {
    return Error(strprintf("missing meta (\"_\") field in %s", go_syntax_ref(cmd)));
  }
}
template <class T>
Result<CommandInfo> info(const T& cmd) {
  return info(&cmd);
}

// ---- JSON -------------------------------------------------------------------------------------

namespace detail {

// ---- reading: one Sink per member type (json_reader.h) ----------------------------------------

template <class M>
const SinkOps& sink_ops();

template <class M>
bool integer_from(const Number& n, M& v) {
  if (n.kind == Number::Uint) {
    if (n.u > static_cast<std::make_unsigned_t<M>>(std::numeric_limits<M>::max())) return false;
    v = static_cast<M>(n.u);
    return true;
  }
  if (n.kind == Number::Int) {
    if constexpr (std::is_signed_v<M>) {
      if (n.i < std::numeric_limits<M>::min() || n.i > std::numeric_limits<M>::max()) return false;
    } else {
      if (n.i < 0 || static_cast<uint64_t>(n.i) > std::numeric_limits<M>::max()) return false;
    }
    v = static_cast<M>(n.i);
    return true;
  }
  return false;
}

// The error of a text value (UUID, CIDR, ...) given something other than a JSON string.
inline Error text_value_error(const std::string& kind) {
  return Error("json: cannot unmarshal " + kind + " into value of type string");
}

template <class T>
struct RecordFrame {
  static void key(Decoder& d, Frame& f, std::string_view k);
  static constexpr FrameOps ops{&key, nullptr, nullptr, nullptr};
};

template <class V>
struct VectorFrame {
  static Sink element(Decoder& d, Frame& f) {
    auto& v = *static_cast<V*>(f.target);
    constexpr size_t size = sizeof(typename V::value_type);
    // Growing takes room for as many elements again: refused before it when past the bound.
    if (v.size() == v.capacity() && !d.affords(std::max<size_t>(v.capacity(), 1) * size)) {
      d.refuse(std::max<size_t>(v.capacity(), 1) * size);
      return skip_sink();
    }
    if (!d.charge(size)) return skip_sink();
    v.emplace_back();
    // The elements of a list read as a whole are each read as a whole.
    return Sink{&sink_ops<typename V::value_type>(), &v.back(), f.rec, f.fld, f.root};
  }
  static constexpr FrameOps ops{nullptr, &element, nullptr, nullptr};
};

// A text map: a later duplicate key replaces an earlier one; an entry of the wrong type is left
// out (when it is the first error met).
template <class M>
struct MapFrame {
  static void key(Decoder& d, Frame& f, std::string_view k) {
    auto& m = *static_cast<M*>(f.target);
    // An entry: its tree node and its two texts.
    if (!d.charge(sizeof(typename M::value_type) + 32 + k.size())) return;
    f.key.assign(k);
    f.had_error = static_cast<bool>(d.first_error());
    auto& slot = m[f.key];
    slot = typename M::mapped_type{};
    f.pending = Sink{&sink_ops<typename M::mapped_type>(), &slot, f.rec, f.fld, false};
  }
  static void done(Decoder& d, Frame& f) {
    if (!f.had_error && d.first_error()) static_cast<M*>(f.target)->erase(f.key);
  }
  static constexpr FrameOps ops{&key, nullptr, &done, nullptr};
};

// Texts at least this long are moved out of the parser instead of copied.
inline constexpr size_t kMovedText = 4096;

// How a member of type M takes each kind of JSON value.
template <class M>
struct Take {
  static M& at(const Sink& s) { return *static_cast<M*>(s.target); }
  static void wrong(Decoder& d, const Sink& s, const std::string& kind) {
    d.mismatch(s, kind, go_type_name<M>());
  }

  // Optional values: a scalar is read into a copy, kept unless its reader failed.
  template <class F>
  static void optional_scalar(Decoder& d, const Sink& s, F&& read) {
    using I = typename M::value_type;
    auto& v = at(s);
    I tmp = v ? *v : I{};
    read(Sink{&sink_ops<I>(), &tmp, s.rec, s.fld, s.root});
    if (d.failed()) return;
    v = std::move(tmp);
  }
  static Sink optional_inner(const Sink& s) {
    using I = typename M::value_type;
    auto& v = at(s);
    if (!v) v.emplace();
    return Sink{&sink_ops<I>(), &*v, s.rec, s.fld, s.root};
  }

  static void null(Decoder&, const Sink& s) {
    if constexpr (is_optional<M>::value)
      at(s).reset();
    else if constexpr (is_vector<M>::value || is_map<M>::value)
      at(s).clear();
  }

  static void boolean(Decoder& d, const Sink& s, bool b) {
    if constexpr (is_optional<M>::value) {
      optional_scalar(d, s, [&](const Sink& in) { in.ops->boolean(d, in, b); });
    } else if constexpr (std::is_same_v<M, bool>) {
      at(s) = b;
    } else if constexpr (TextValue<M>) {
      d.fail(text_value_error("bool"));
    } else {
      wrong(d, s, "bool");
    }
  }

  static void number(Decoder& d, const Sink& s, const Number& n) {
    if constexpr (is_optional<M>::value) {
      optional_scalar(d, s, [&](const Sink& in) { in.ops->number(d, in, n); });
    } else if constexpr (std::is_same_v<M, bool>) {
      wrong(d, s, "number " + n.text());
    } else if constexpr (std::is_enum_v<M>) {
      std::underlying_type_t<M> u{};
      if (integer_from(n, u))
        at(s) = static_cast<M>(u);
      else
        wrong(d, s, "number " + n.text());
    } else if constexpr (std::is_integral_v<M>) {
      if (!integer_from(n, at(s))) wrong(d, s, "number " + n.text());
    } else if constexpr (std::is_floating_point_v<M>) {
      double x = n.kind == Number::Float ? n.d
                 : n.kind == Number::Int ? static_cast<double>(n.i)
                                         : static_cast<double>(n.u);
      if constexpr (std::is_same_v<M, float>) {
        if (x > std::numeric_limits<float>::max() || x < -std::numeric_limits<float>::max())
          return wrong(d, s, "number " + n.text());
      }
      at(s) = static_cast<M>(x);
    } else if constexpr (TextValue<M>) {
      d.fail(text_value_error("number " + n.text()));
    } else {
      wrong(d, s, "number " + n.text());
    }
  }

  static void string(Decoder& d, const Sink& s, std::string& text) {
    if constexpr (is_optional<M>::value) {
      optional_scalar(d, s, [&](const Sink& in) { in.ops->string(d, in, text); });
    } else if constexpr (std::is_same_v<M, std::string>) {
      // A long text is taken over from the parser (a copy would hold it twice); a short one is
      // copied, so that the parser keeps its buffer for the next one.
      if (text.size() > 15 && !d.charge(text.size())) return;
      if (text.size() >= kMovedText)
        at(s) = std::move(text);
      else
        at(s) = text;
    } else if constexpr (TextValue<M>) {
      auto parsed = M::parse_text(text);
      if (!parsed) return d.fail(parsed.error());
      at(s) = std::move(*parsed);
    } else if constexpr (std::is_same_v<M, std::vector<uint8_t>>) {
      if (!d.charge(text.size() / 4 * 3)) return;
      auto bytes = base64_decode(text);
      if (!bytes) return d.fail(bytes.error());
      at(s) = std::move(*bytes);
    } else {
      wrong(d, s, "string");
    }
  }

  static void object(Decoder& d, const Sink& s) {
    if constexpr (is_optional<M>::value) {
      Sink in = optional_inner(s);
      in.ops->object(d, in);
    } else if constexpr (Record<M>) {
      d.push(&RecordFrame<M>::ops, s.target, type_name<M>(), {});
    } else if constexpr (is_map<M>::value) {
      at(s).clear();
      d.push(&MapFrame<M>::ops, s.target, s.rec, s.fld);
    } else if constexpr (TextValue<M>) {
      d.fail(text_value_error("object"));
      d.skip();
    } else {
      wrong(d, s, "object");
      d.skip();
    }
  }

  static void array(Decoder& d, const Sink& s) {
    if constexpr (is_optional<M>::value) {
      Sink in = optional_inner(s);
      in.ops->array(d, in);
    } else if constexpr (is_vector<M>::value && !std::is_same_v<M, std::vector<uint8_t>>) {
      at(s).clear();
      // Records are large: a list of them grown by doubling would hold up to three times its
      // size while it moves. The room taken at once is bounded by the text still to read (an
      // answer of empty objects gets the rest by doubling).
      using E = typename M::value_type;
      if constexpr (Record<E>) {
        const size_t ahead = d.elements_ahead();
        // Records past the read's bound are refused before room for them is taken.
        if (!d.affords(ahead * sizeof(E))) return d.refuse(ahead * sizeof(E));
        at(s).reserve(std::min(ahead, 4 * d.bytes_left() / sizeof(E)));
      }
      d.push(&VectorFrame<M>::ops, s.target, s.rec, s.fld, s.root);
    } else if constexpr (TextValue<M>) {
      d.fail(text_value_error("array"));
      d.skip();
    } else {
      wrong(d, s, "array");
      d.skip();
    }
  }

  static constexpr SinkOps ops{&null, &boolean, &number, &string, &object, &array};
};

template <class M>
const SinkOps& sink_ops() {
  if constexpr (std::is_same_v<M, json>) {
    return json_sink_ops();
  } else {
    static_assert(std::is_arithmetic_v<M> || std::is_enum_v<M> || std::is_same_v<M, std::string> ||
                      TextValue<M> || is_optional<M>::value || is_vector<M>::value ||
                      is_map<M>::value || Record<M>,
                  "member type without JSON reading");
    return Take<M>::ops;
  }
}

// The wire names of a record's fields, with the fields of embedded (untagged) records as if
// they were its own; a record's own field wins over an embedded one of the same name.
template <class T>
struct FieldTable {
  struct Entry {
    std::string wire;
    const SinkOps* ops;
    void* (*member)(void*);
    std::string_view rec;  // the record that declares the field, for messages
  };
  std::vector<Entry> entries;  // sorted by wire name
  // by_length[n] .. by_length[n + 1]: the entries whose wire name has n bytes (n < kLengths).
  static constexpr size_t kLengths = 48;
  uint16_t by_length[kLengths + 1] = {};

  // Entries are ordered by length, then bytes.
  static bool before(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
  void index() {
    size_t i = 0;
    for (size_t n = 0; n <= kLengths; ++n) {
      while (i < entries.size() && entries[i].wire.size() < n) ++i;
      by_length[n] = static_cast<uint16_t>(i);
    }
  }
  const Entry* find(std::string_view key) const {
    if (key.size() < kLengths) {
      for (size_t i = by_length[key.size()]; i < by_length[key.size() + 1]; ++i)
        if ((key.empty() || entries[i].wire[0] == key[0]) && entries[i].wire == key)
          return &entries[i];
    } else {
      auto it =
          std::lower_bound(entries.begin(), entries.end(), key,
                           [](const Entry& e, std::string_view k) { return before(e.wire, k); });
      if (it != entries.end() && it->wire == key) return &*it;
    }
    // Like the usual JSON readers, fall back to a case-insensitive match.
    for (const auto& e : entries)
      if (equal_fold(e.wire, key)) return &e;
    return nullptr;
  }
};

// The address of field I of the record that `Outer` reaches.
template <class Outer, class T, size_t I>
struct MemberAccess {
  static void* get(void* p) {
    return &(static_cast<T*>(Outer::get(p))->*(std::get<I>(T::fields).ptr));
  }
};
struct SelfAccess {
  static void* get(void* p) { return p; }
};

template <class Root, class T, class Access, size_t... I>
void add_fields(FieldTable<Root>& t, std::index_sequence<I...>) {
  (
      [&] {
        constexpr const auto& f = std::get<I>(T::fields);
        using M = typename std::decay_t<decltype(f)>::Member;
        if constexpr (f.tagged) {
          auto [wire, required] = ExtractJSONTag(f.name, f.tag);
          (void)required;
          if (wire == "-") return;
          t.entries.push_back(
              {wire, &sink_ops<M>(), &MemberAccess<Access, T, I>::get, type_name<T>()});
        }
      }(),
      ...);
  (
      [&] {
        constexpr const auto& f = std::get<I>(T::fields);
        using M = typename std::decay_t<decltype(f)>::Member;
        if constexpr (!f.tagged && Record<M>)
          add_fields<Root, M, MemberAccess<Access, T, I>>(
              t, std::make_index_sequence<std::tuple_size_v<decltype(M::fields)>>{});
      }(),
      ...);
}

template <class T>
const FieldTable<T>& field_table() {
  static const FieldTable<T> table = [] {
    FieldTable<T> t;
    add_fields<T, T, SelfAccess>(
        t, std::make_index_sequence<std::tuple_size_v<decltype(T::fields)>>{});
    std::stable_sort(t.entries.begin(), t.entries.end(), [](const auto& a, const auto& b) {
      return FieldTable<T>::before(a.wire, b.wire);
    });
    t.index();
    return t;
  }();
  return table;
}

template <class T>
void RecordFrame<T>::key(Decoder&, Frame& f, std::string_view k) {
  if (const auto* e = field_table<T>().find(k))
    f.pending = Sink{e->ops, e->member(f.target), e->rec, e->wire, false};
  else
    f.pending = skip_sink();
}

template <class T>
Sink root_sink(T& out) {
  static const std::string name = go_type_name<T>();
  return Sink{&sink_ops<T>(), &out, name, {}, true};
}

template <class M>
bool is_empty_value(const M& v) {
  if constexpr (std::is_same_v<M, bool>)
    return !v;
  else if constexpr (std::is_enum_v<M>)
    return static_cast<std::underlying_type_t<M>>(v) == 0;
  else if constexpr (std::is_arithmetic_v<M>)
    return v == 0;
  else if constexpr (std::is_same_v<M, std::string>)
    return v.empty();
  else if constexpr (std::is_same_v<M, json>)
    return v.is_null();
  else if constexpr (is_optional<M>::value)
    return !v.has_value();
  else if constexpr (is_vector<M>::value || is_map<M>::value || std::is_same_v<M, net::IP> ||
                     std::is_same_v<M, MACAddress>)
    return v.empty();
  else
    return false;
}

// J is the JSON document type: json (keys sorted) or nlohmann::ordered_json (declared order).
template <class J = json, class T>
void write_record(const T& rec, J& out);

template <class J = json, class M>
J write_value(const M& v) {
  if constexpr (std::is_enum_v<M>)
    return J(static_cast<std::underlying_type_t<M>>(v));
  else if constexpr (std::is_arithmetic_v<M> || std::is_same_v<M, std::string>)
    return J(v);
  else if constexpr (std::is_same_v<M, json>) {
    if constexpr (std::is_same_v<J, json>)
      return v;
    else
      return J::parse(v.dump());
  } else if constexpr (TextValue<M>)
    return J(v.String());
  else if constexpr (is_optional<M>::value)
    return v ? write_value<J>(*v) : J(nullptr);
  else if constexpr (is_vector<M>::value) {
    if constexpr (std::is_same_v<typename M::value_type, uint8_t>) {
      return J(base64_encode(v));
    } else {
      J a = J::array();
      for (const auto& e : v) a.push_back(write_value<J>(e));
      return a;
    }
  } else if constexpr (is_map<M>::value) {
    J o = J::object();
    for (const auto& [k, x] : v) o[k] = write_value<J>(x);
    return o;
  } else if constexpr (Record<M>) {
    J o = J::object();
    write_record(v, o);
    return o;
  } else {
    static_assert(sizeof(M) == 0, "member type without JSON writing");
  }
}

template <class J, class T>
void write_record(const T& rec, J& out) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = typename std::decay_t<decltype(f)>::Member;
              const M& value = rec.*(f.ptr);
              if (!f.tagged) {
                if constexpr (Record<M>) write_record<J>(value, out);
                return;
              }
              auto [wire, required] = ExtractJSONTag(f.name, f.tag);
              if (wire == "-") return;
              if (!required && is_empty_value(value)) return;
              out[wire] = write_value<J>(value);
            }(),
            ...);
      },
      T::fields);
}

}  // namespace detail

// Parses a JSON text, refusing invalid UTF-8, trailing data and nesting deeper than 128 levels.
Result<json> parse_json(std::string_view text);

namespace detail {

// decodeJSON within the bound of an answer of `answer_bytes` to `command`.
template <class T>
Error decode_answer_text(std::string_view text, T& out, std::string_view command,
                         size_t answer_bytes) {
  Decoder d(text, root_sink(out));
  d.limit(answer_records_limit(answer_bytes), command, answer_bytes);
  return d.parse();
}
// decodeJSON from a document within the bound of its text's size (about json_text_bytes).
template <class T>
Error decode_answer_document(const json& doc, T& out, std::string_view command) {
  Decoder d({}, root_sink(out));
  const size_t bytes = json_text_bytes(doc);
  d.limit(answer_records_limit(bytes), command, bytes);
  return d.feed(doc);
}
// parse_json within the same bound.
Result<json> parse_answer_json(std::string_view text, std::string_view command,
                               size_t answer_bytes);

}  // namespace detail

// Reads JSON text into a record (or a list or map of them), straight from the text. Members of
// the wrong type are reported (the first error is returned) while the rest is still read; a
// failing value reader (UUID, CIDR, ...) stops the reading. Invalid JSON outranks both.
template <class T>
Error decodeJSON(std::string_view text, T& out) {
  detail::Decoder d(text, detail::root_sink(out));
  return d.parse();
}
template <class T>
Error decodeJSON(const std::string& text, T& out) {
  return decodeJSON(std::string_view(text), out);
}
template <class T>
Error decodeJSON(const char* text, T& out) {
  return decodeJSON(std::string_view(text), out);
}
// The same from a parsed document.
template <class T>
Error decodeJSON(const json& doc, T& out) {
  detail::Decoder d({}, detail::root_sink(out));
  return d.feed(doc);
}

// Writes a record as a JSON object; optional fields that are empty are left out.
template <class T>
json encodeJSON(const T& rec) {
  json o = json::object();
  detail::write_record(rec, o);
  return o;
}

}  // namespace vantora::client
