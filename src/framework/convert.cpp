/*
 * Carries attribute values between the host's Value and the callbacks' Data, with the schema
 * choosing the target shape on the way in and the host type on the way out. Reading is lenient:
 * value_to_data and block_to_data call each other down the tree and put a zero value where nothing
 * usable is found. Writing is strict: data_to_value and block_to_value recurse the same way but
 * stop at the first mismatch, with an Error whose key has grown into a path such as "rule.0.port".
 * In between, normalize shapes what is set, mostly in place, and the text parsers are shared by
 * all these directions.
 */
#include "framework/convert.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/strprintf.h"

namespace vantora::framework::detail {

namespace {

// A function-local static, so that element_schema can hand out a reference that outlives the call.
const Schema& string_schema() {
  static const Schema s{.type = TypeString};
  return s;
}

std::string float_text(double d) {
  return strprintf("%v", d);
}

// Nil and collections give an empty text, so callers that must tell these apart test the kind
// first, as data_to_value and normalize do.
std::string scalar_text(const Data& d) {
  if (d.is_string()) return d.as_string();
  if (d.is_int()) return std::to_string(d.as_int());
  if (d.is_float()) return float_text(d.as_float());
  if (d.is_bool()) return d.as_bool() ? "true" : "false";
  return "";
}

const char* kind_name(const Data& d) {
  if (d.is_nil()) return "nil";
  if (d.is_bool()) return "bool";
  if (d.is_int()) return "int";
  if (d.is_float()) return "float";
  if (d.is_string()) return "string";
  if (d.is_list()) return "list";
  if (d.is_map()) return "map";
  return "set";
}

const char* type_name(ValueType t) {
  switch (t) {
    case TypeBool:
      return "bool";
    case TypeInt:
      return "int";
    case TypeFloat:
      return "float";
    case TypeString:
      return "string";
    case TypeList:
      return "list";
    case TypeSet:
      return "set";
    case TypeMap:
      return "map";
    default:
      return "invalid";
  }
}

// Names the declared type beside the kind actually held, for example "rule.0.port: expected a
// value of type int, got list".
Error type_error(const std::string& key, ValueType want, const Data& got) {
  return Error(
      strprintf("%s: expected a value of type %s, got %s", key, type_name(want), kind_name(got)));
}

// Only these exact spellings count; "yes" or "tRUE" gives nullopt, and the caller decides whether
// that means false (value_to_data) or an error (data_to_value, normalize, convert_scalar).
std::optional<bool> parse_bool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::nullopt;
}

std::optional<int64_t> parse_int(const std::string& s) {
  if (s.empty()) return std::nullopt;
  // strtoll reports overflow through errno and leaves it alone on success, so a value left by an
  // earlier call would otherwise make a good number look bad.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // The whole text must be consumed: "12x" and "1.5" are both refused. data_to_value relies on the
  // latter to go on to parse_float.
  if (errno != 0 || end != s.c_str() + s.size()) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<double> parse_float(const std::string& s) {
  if (s.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // "nan", "inf" and their spellings are no number an attribute takes.
  if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

Data element_to_data(const Value& e, const Schema& s) {
  if (const Resource* blk = block_of(s)) return Data(block_to_data(e, *blk));
  return value_to_data(e, element_schema(s));
}

}  // namespace

// Says nothing about blocks: element_to_data and data_to_value ask block_of first and use this
// only for plain elements.
const Schema& element_schema(const Schema& s) {
  return s.element.schema ? *s.element.schema : string_schema();
}

// The pointer is borrowed from the schema, which must outlive its use.
const Resource* block_of(const Schema& s) {
  if ((s.type == TypeList || s.type == TypeSet || s.type == TypeMap) && s.element.block)
    return s.element.block.get();
  return nullptr;
}

// A collection both computed and optional still counts as blocks; only computed without optional
// does not. Maps never count here, although block_of accepts them.
bool is_block_type(const Schema& s) {
  return (s.type == TypeList || s.type == TypeSet) && s.element.block &&
         !(s.computed && !s.optional);
}

// Each call allocates a fresh collection. Data shares collections by pointer, so a common empty
// list would carry one callback's in-place changes into another attribute.
Data zero_data(const Schema& s) {
  switch (s.type) {
    case TypeBool:
      return Data(false);
    case TypeInt:
      return Data(int64_t{0});
    case TypeFloat:
      return Data(0.0);
    case TypeString:
      return Data(std::string());
    case TypeList:
      return Data(std::make_shared<DataList>());
    case TypeMap:
      return Data(std::make_shared<DataMap>());
    case TypeSet:
      return Data(std::make_shared<HashedSet>(set_hash(s)));
    default:
      return Data();
  }
}

bool is_zero(const Data& d) {
  if (d.is_nil()) return true;
  if (d.is_bool()) return !d.as_bool();
  if (d.is_int()) return d.as_int() == 0;
  if (d.is_float()) return d.as_float() == 0.0;
  if (d.is_string()) return d.as_string().empty();
  if (d.is_list()) return d.list()->empty();
  if (d.is_map()) return d.map()->empty();
  if (d.is_set()) return d.set()->len() == 0;
  return true;
}

HashFunc set_hash(const Schema& s) {
  return member_hash(s);
}

// Identity rests on the serialized text alone: two block values that serialize alike get the same
// hash.
int64_t block_hash(const Resource& block, const Data& value) {
  return hash_string(Data(serialize_block(block, value)));
}

// Never fails: a value of the wrong kind or text that does not parse becomes the zero value, so
// "abc" read as an int gives 0.
Data value_to_data(const Value& v, const Schema& s) {
  if (!v.is_known()) return zero_data(s);
  const TypeKind k = v.type().kind();
  switch (s.type) {
    case TypeBool:
      if (k == TypeKind::Bool) return Data(v.as_bool());
      if (k == TypeKind::String) return Data(parse_bool(v.as_string()).value_or(false));
      return zero_data(s);
    case TypeInt:
      if (k == TypeKind::Number) {
        int64_t i = 0;
        // The exact integer is tried first, since a double holds every integer only up to 2^53.
        if (v.as_number().as_int(&i)) return Data(i);
        double f = v.as_number().as_double();
        // Casting a double outside the int64_t range is undefined, so the bound sits just under
        // 2^63 (about 9.223e18) and anything beyond is pinned to the nearer limit: -1e19 gives the
        // minimum. Within it the cast drops the fraction.
        if (std::isfinite(f) && std::fabs(f) < 9.2e18) return Data(static_cast<int64_t>(f));
        return Data(f < 0 ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max());
      }
      if (k == TypeKind::String) return Data(parse_int(v.as_string()).value_or(0));
      return zero_data(s);
    case TypeFloat:
      if (k == TypeKind::Number) {
        int64_t i = 0;
        if (v.as_number().kind == Number::Kind::Int && v.as_number().as_int(&i))
          return Data(static_cast<double>(i));
        return Data(v.as_number().as_double());
      }
      if (k == TypeKind::String) return Data(parse_float(v.as_string()).value_or(0.0));
      return zero_data(s);
    case TypeString:
      if (k == TypeKind::String) return Data(v.as_string());
      if (k == TypeKind::Number) return Data(v.as_number().text());
      if (k == TypeKind::Bool) return Data(std::string(v.as_bool() ? "true" : "false"));
      return zero_data(s);
    case TypeList: {
      auto out = std::make_shared<DataList>();
      if (k == TypeKind::List || k == TypeKind::Set || k == TypeKind::Tuple) {
        out->reserve(v.elements().size());
        for (const auto& e : v.elements()) out->push_back(element_to_data(e, s));
      }
      return Data(out);
    }
    // The set gets its hash function before its first member, because that function defines which
    // members are the same.
    case TypeSet: {
      auto out = std::make_shared<HashedSet>(set_hash(s));
      if (k == TypeKind::List || k == TypeKind::Set || k == TypeKind::Tuple)
        for (const auto& e : v.elements()) out->add(element_to_data(e, s));
      return Data(out);
    }
    case TypeMap: {
      auto out = std::make_shared<DataMap>();
      if (k == TypeKind::Map || k == TypeKind::Object)
        for (const auto& [key, e] : v.attributes()) (*out)[key] = element_to_data(e, s);
      return Data(out);
    }
    default:
      return Data();
  }
}

// Walks the schema, not the object: the result has exactly the schema's attributes, and names only
// the object has are dropped.
DataMap block_to_data(const Value& obj, const Resource& block) {
  DataMap out;
  const bool known = obj.is_known() &&
                     (obj.type().kind() == TypeKind::Object || obj.type().kind() == TypeKind::Map);
  for (const auto& [k, s] : block.schema) {
    if (known) {
      auto it = obj.attributes().find(k);
      if (it != obj.attributes().end()) {
        out[k] = value_to_data(it->second, s);
        continue;
      }
    }
    out[k] = zero_data(s);
  }
  return out;
}

// `t` selects the conversion while `s` supplies the element schemas and blocks, so the two must
// describe the same attribute. `key` is used only in error texts and grows by an index or name at
// each level.
Result<Value> data_to_value(const Data& d, const Schema& s, const Type& t, const std::string& key) {
  if (d.is_nil()) return Value::null(t);
  switch (t.kind()) {
    case TypeKind::Bool:
      if (d.is_bool()) return Value::of_bool(d.as_bool());
      if (d.is_string())
        if (auto b = parse_bool(d.as_string())) return Value::of_bool(*b);
      return type_error(key, TypeBool, d);
    case TypeKind::Number:
      if (d.is_int()) return Value::of_int(d.as_int());
      if (d.is_float()) return Value::of_float(d.as_float());
      if (d.is_string()) {
        // Integers come first so that "42" stays an integer. "4.5" fails here and becomes a float,
        // and so does an integer text too large for int64_t.
        if (auto i = parse_int(d.as_string())) return Value::of_int(*i);
        if (auto f = parse_float(d.as_string())) return Value::of_float(*f);
      }
      // The host has a single number type, so the schema decides whether the message says int or
      // float.
      return type_error(key, s.type == TypeFloat ? TypeFloat : TypeInt, d);
    case TypeKind::String:
      if (d.is_string() || d.is_int() || d.is_float() || d.is_bool())
        return Value::of_string(scalar_text(d));
      return type_error(key, TypeString, d);
    case TypeKind::List:
    case TypeKind::Set: {
      std::vector<Data> items;
      if (d.is_list())
        items = *d.list();
      else if (d.is_set())
        items = d.set()->list();
      else
        return type_error(key, t.kind() == TypeKind::Set ? TypeSet : TypeList, d);
      const Resource* blk = block_of(s);
      Value::List out;
      out.reserve(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        std::string k = key + "." + std::to_string(i);
        // A nil plain element is replaced by its zero value, because the recursive call would turn
        // it into null. A nil block is passed on and does become null.
        Result<Value> e =
            blk ? block_to_value(items[i], *blk, t.element(), k)
                : data_to_value(items[i].is_nil() ? zero_data(element_schema(s)) : items[i],
                                element_schema(s), t.element(), k);
        if (!e) return e.error();
        out.push_back(std::move(*e));
      }
      return t.kind() == TypeKind::Set ? Value::set(t.element(), std::move(out))
                                       : Value::list(t.element(), std::move(out));
    }
    case TypeKind::Map: {
      if (!d.is_map()) return type_error(key, TypeMap, d);
      const Resource* blk = block_of(s);
      Value::Map out;
      for (const auto& [k, e] : *d.map()) {
        std::string sub = key + "." + k;
        Result<Value> v = blk ? block_to_value(e, *blk, t.element(), sub)
                              : data_to_value(e.is_nil() ? zero_data(element_schema(s)) : e,
                                              element_schema(s), t.element(), sub);
        if (!v) return v.error();
        out.emplace(k, std::move(*v));
      }
      return Value::map(t.element(), std::move(out));
    }
    case TypeKind::Object: {
      // An object carries no schema of its own, so it can be written only where `s` describes
      // blocks, whose schema then names the attributes.
      if (const Resource* blk = block_of(s)) return block_to_value(d, *blk, t, key);
      return Error(key + ": an object value cannot be written here");
    }
    default:
      return Error(key + ": unsupported value type " + t.json());
  }
}

// Driven by the attributes of `t`, so the object matches its type exactly; map entries that `t`
// does not list are ignored without an error.
Result<Value> block_to_value(const Data& d, const Resource& block, const Type& t,
                             const std::string& key) {
  if (d.is_nil()) return Value::null(t);
  if (!d.is_map()) return type_error(key, TypeMap, d);
  if (t.kind() != TypeKind::Object) return Error(key + ": a block needs an object type");
  Value::Map attrs;
  for (const auto& [name, at] : t.attributes()) {
    auto sit = block.schema.find(name);
    auto mit = d.map()->find(name);
    // An absent or nil attribute becomes null, except for nested blocks, which become an empty
    // list or set. A name that `t` has and the schema lacks is null as well.
    if (sit == block.schema.end() || mit == d.map()->end() || mit->second.is_nil()) {
      if (sit != block.schema.end() && is_block_type(sit->second))
        attrs.emplace(name, sit->second.type == TypeSet ? Value::set(at.element(), {})
                                                        : Value::list(at.element(), {}));
      else
        attrs.emplace(name, Value::null(at));
      continue;
    }
    Result<Value> v = data_to_value(mit->second, sit->second, at, key + "." + name);
    if (!v) return v.error();
    attrs.emplace(name, std::move(*v));
  }
  return Value::object(t, std::move(attrs));
}

// Nil passes through unchanged at the top and as a plain element. Lists and maps of the right
// shape are converted in place and returned as the same object, so the caller's collection changes
// too, and elements before a failing one have already been converted.
Result<Data> normalize(const Data& d, const Schema& s, const std::string& key) {
  if (d.is_nil()) return d;
  switch (s.type) {
    case TypeBool:
      if (d.is_bool()) return d;
      if (d.is_string())
        if (auto b = parse_bool(d.as_string())) return Data(*b);
      if (d.is_int()) return Data(d.as_int() != 0);
      return type_error(key, s.type, d);
    case TypeInt:
      if (d.is_int()) return d;
      // as_int truncates toward zero, so 2.9 is stored as 2.
      if (d.is_float()) return Data(d.as_int());
      if (d.is_string())
        if (auto i = parse_int(d.as_string())) return Data(*i);
      return type_error(key, s.type, d);
    case TypeFloat:
      if (d.is_float()) return d;
      if (d.is_int()) return Data(static_cast<double>(d.as_int()));
      if (d.is_string())
        if (auto f = parse_float(d.as_string())) return Data(*f);
      return type_error(key, s.type, d);
    case TypeString:
      if (d.is_string()) return d;
      if (d.is_int() || d.is_float() || d.is_bool()) return Data(scalar_text(d));
      return type_error(key, s.type, d);
    case TypeList:
    case TypeSet: {
      if (!d.is_list() && !d.is_set()) return type_error(key, s.type, d);
      const Resource* blk = block_of(s);
      // Converts one element in place and returns an empty Error on success. A block ends up with
      // every schema attribute present, a nil block being treated as an empty map.
      auto fix = [&](Data& e, const std::string& k) -> Error {
        if (blk) {
          if (e.is_nil()) e = Data(DataMap{});
          if (!e.is_map()) return type_error(k, TypeMap, e);
          for (const auto& [name, ms] : blk->schema) {
            // operator[] inserts a nil entry for a missing name, so missing and nil attributes
            // both receive the zero value.
            auto& member = (*e.map())[name];
            if (member.is_nil()) {
              member = zero_data(ms);
              continue;
            }
            Result<Data> n = normalize(member, ms, k + "." + name);
            if (!n) return n.error();
            member = std::move(*n);
          }
          // By now every schema name is in the map, so any other name is one the block does not
          // declare, such as a misspelt one.
          for (const auto& [name, _] : *e.map())
            if (!blk->schema.count(name))
              return Error(strprintf("%s: unknown attribute %q", k, name));
          return Error();
        }
        Result<Data> n = normalize(e, element_schema(s), k);
        if (!n) return n.error();
        e = std::move(*n);
        return Error();
      };
      if (s.type == TypeList && d.is_list()) {
        auto& l = *d.list();
        for (size_t i = 0; i < l.size(); ++i)
          if (Error e = fix(l[i], key + "." + std::to_string(i))) return e;
        return d;
      }
      // The vector is a copy, so scalars converted here leave a list given for a set untouched.
      // Block maps are shared by pointer, and attributes filled in there show in the original as
      // well.
      std::vector<Data> items = d.is_list() ? *d.list() : d.set()->list();
      for (size_t i = 0; i < items.size(); ++i)
        if (Error e = fix(items[i], key + "." + std::to_string(i))) return e;
      if (s.type == TypeList) return Data(std::make_shared<DataList>(std::move(items)));
      if (d.is_set()) return d;  // members were fixed in place; identity is unchanged
      // Filled only after all elements are converted, so that with text elements the int 80 enters
      // the set as "80".
      auto set = std::make_shared<HashedSet>(set_hash(s));
      for (auto& e : items) set->add(e);
      return Data(set);
    }
    case TypeMap: {
      if (!d.is_map()) return type_error(key, s.type, d);
      for (auto& [k, e] : *d.map()) {
        Result<Data> n = normalize(e, element_schema(s), key + "." + k);
        if (!n) return n.error();
        e = std::move(*n);
      }
      return d;
    }
    default:
      return Error(key + ": attribute has no type");
  }
}

// Both sides go through value_to_data, which makes a null text and "" the same. Unknowns are
// compared beforehand because the conversion would turn them into zero values too, and an unknown
// text would equal "".
bool legacy_equal(const Value& a, const Value& b, const Schema& s) {
  if (a.contains_unknown() || b.contains_unknown()) return a == b;
  return value_to_data(a, s) == value_to_data(b, s);
}

Result<Data> convert_scalar(const Data& d, ValueType type, const std::string& key) {
  if (!d.is_string()) {
    // Only the type matters to normalize for a scalar, so a bare schema is enough.
    Schema s{.type = type};
    return normalize(d, s, key);
  }
  // as_string returns by value; binding the result to a const reference keeps it alive until the
  // function returns.
  const std::string& text = d.as_string();
  switch (type) {
    case TypeBool:
      if (auto b = parse_bool(text)) return Data(*b);
      return Error(strprintf("%s: cannot parse %q as bool", key, text));
    case TypeInt:
      if (auto i = parse_int(text)) return Data(*i);
      return Error(strprintf("%s: cannot parse %q as int", key, text));
    case TypeFloat:
      if (auto f = parse_float(text)) return Data(*f);
      return Error(strprintf("%s: cannot parse %q as float", key, text));
    default:
      return d;
  }
}

// default_ wins, and default_func is called only when it is nil. The function may return nil
// itself, which also means no default.
Result<Data> default_data(const Schema& s, const std::string& key) {
  Data d = s.default_;
  if (d.is_nil() && s.default_func) {
    Result<Data> r = s.default_func();
    if (!r) return r.error();
    d = std::move(*r);
  }
  if (d.is_nil()) return d;
  if (s.type == TypeBool || s.type == TypeInt || s.type == TypeFloat || s.type == TypeString)
    return convert_scalar(d, s.type, key);
  return normalize(d, s, key);
}

// Adds up number and unit pairs in nanoseconds: "1h30m" is 3600e9 + 30 * 60e9 = 5.4e12, which
// gives 5400000 ms, the same as "1.5h". Units may come in any order and repeat.
std::optional<std::chrono::milliseconds> parse_duration(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') return std::nullopt;  // a negative timeout makes no sense
    s.remove_prefix(1);
  }
  // Zero is the only number accepted without a unit. The test follows the sign, so "+0" passes
  // too.
  if (s == "0") return std::chrono::milliseconds(0);
  if (s.empty()) return std::nullopt;
  long double total_ns = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double whole = 0, frac = 0, scale = 1;
    // One digit on either side of the point is enough: "1.s" and ".5s" are read, ".s" is not.
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        scale /= 10;
        frac += (s[i] - '0') * scale;
        ++i;
        digits = true;
      }
    }
    if (!digits) return std::nullopt;
    // The unit runs to the next digit or point, so "ms" is taken whole rather than as minutes, and
    // a space inside the text ends up in the unit and is refused.
    size_t u = i;
    while (u < s.size() && !(s[u] >= '0' && s[u] <= '9') && s[u] != '.') ++u;
    std::string_view unit = s.substr(i, u - i);
    long double mult;
    if (unit == "ns")
      mult = 1;
    else if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs")
      mult = 1e3;
    else if (unit == "ms")
      mult = 1e6;
    else if (unit == "s")
      mult = 1e9;
    else if (unit == "m")
      mult = 60e9;
    else if (unit == "h")
      mult = 3600e9;
    else
      return std::nullopt;
    total_ns += (whole + frac) * mult;
    // Tested after each part; it also keeps the cast to int64_t below within range.
    if (total_ns > 9.2e18L) return std::nullopt;  // beyond Go's range
    s.remove_prefix(u);
  }
  // The cast drops any part of a millisecond: "1500us" gives 1 and "999us" gives 0.
  return std::chrono::milliseconds(static_cast<int64_t>(total_ns / 1e6L));
}

}  // namespace vantora::framework::detail
