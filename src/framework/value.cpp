/*
 * Holds the type, number and value model: types go to JSON and back, number texts become an int64,
 * a double or an exact decimal text, and values join a type, a state and a payload. Number texts
 * are first reduced to one canonical spelling, and only then is the narrowest fitting form chosen.
 * Equality builds up in layers: values compare state and type before payload, and numbers compare
 * across their forms without rounding integers. Child types are shared and constant, so copies of
 * a type can refer to the same children.
 */
#include "framework/value.h"

#include "framework/number_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantora::framework {

namespace {

// Type::element() returns a reference to this, so the object has to outlive the call.
const Type& dynamic_type() {
  static const Type t = Type::Dynamic();
  return t;
}

// Type JSON nests no deeper than this (a guard against hostile dynamic values).
constexpr int kMaxTypeDepth = 64;

// Primitive types become a plain string and the others a pair of kind and argument: a list of
// strings gives ["list","string"]. type_from_json reads the same form, so the two must change
// together.
nlohmann::json type_to_json(const Type& t) {
  switch (t.kind()) {
    case TypeKind::Bool:
      return "bool";
    case TypeKind::Number:
      return "number";
    case TypeKind::String:
      return "string";
    case TypeKind::Dynamic:
      return "dynamic";
    case TypeKind::List:
      return nlohmann::json::array({"list", type_to_json(t.element())});
    case TypeKind::Set:
      return nlohmann::json::array({"set", type_to_json(t.element())});
    case TypeKind::Map:
      return nlohmann::json::array({"map", type_to_json(t.element())});
    case TypeKind::Object: {
      // Starting from an explicit empty object makes a type without attributes print {} instead of
      // null; the tuple case does the same with an empty array.
      nlohmann::json attrs = nlohmann::json::object();
      for (const auto& [k, v] : t.attributes()) attrs[k] = type_to_json(v);
      return nlohmann::json::array({"object", std::move(attrs)});
    }
    case TypeKind::Tuple: {
      nlohmann::json elems = nlohmann::json::array();
      for (const auto& e : t.elements()) elems.push_back(type_to_json(e));
      return nlohmann::json::array({"tuple", std::move(elems)});
    }
  }
  return "dynamic";
}

// Recurses once for each nested type and hands the first error straight up, so a bad inner type
// fails the whole constraint. The outermost type has depth 0.
Result<Type> type_from_json(const nlohmann::json& j, int depth) {
  if (depth > kMaxTypeDepth) return Error("type constraint nests too deeply");
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "bool") return Type::Bool();
    if (s == "number") return Type::Number();
    if (s == "string") return Type::String();
    if (s == "dynamic") return Type::Dynamic();
    return Error("invalid type constraint: unknown primitive type \"" + s + "\"");
  }
  // The size test has to come before j[0] and j[1], because indexing a constant array past its end
  // is undefined. The string test likewise guards the get_ref below, which throws on another type.
  if (!j.is_array() || j.size() != 2 || !j[0].is_string())
    return Error("invalid type constraint: expected a type name or [kind, argument]");
  const auto& kind = j[0].get_ref<const std::string&>();
  const auto& arg = j[1];
  if (kind == "list" || kind == "set" || kind == "map") {
    auto e = type_from_json(arg, depth + 1);
    if (!e) return e.error();
    if (kind == "list") return Type::List(std::move(*e));
    if (kind == "set") return Type::Set(std::move(*e));
    return Type::Map(std::move(*e));
  }
  if (kind == "object") {
    if (!arg.is_object())
      return Error("invalid type constraint: object attributes must be a JSON object");
    std::map<std::string, Type> attrs;
    // A parsed JSON object holds each key once, so emplace does not meet a duplicate here.
    for (auto it = arg.begin(); it != arg.end(); ++it) {
      auto e = type_from_json(it.value(), depth + 1);
      if (!e) return e.error();
      attrs.emplace(it.key(), std::move(*e));
    }
    return Type::Object(std::move(attrs));
  }
  if (kind == "tuple") {
    if (!arg.is_array())
      return Error("invalid type constraint: tuple elements must be a JSON array");
    std::vector<Type> elems;
    for (const auto& x : arg) {
      auto e = type_from_json(x, depth + 1);
      if (!e) return e.error();
      elems.push_back(std::move(*e));
    }
    return Type::Tuple(std::move(elems));
  }
  return Error("invalid type constraint: unknown kind \"" + kind + "\"");
}

// Counts nesting while parsing, so that a hostile text cannot make the tree deep.
bool json_depth_ok(std::string_view text, int limit) {
  // Only brackets are counted, not matched: malformed text may pass and is left for the parser to
  // refuse.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets inside the string stay uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Whether a is integral and representable as int64.
bool double_to_int(double d, int64_t* out) {
  // Infinities and NaN leave here, before the cast that would be undefined for them. Negative zero
  // passes and comes out as 0.
  if (!std::isfinite(d) || std::trunc(d) != d) return false;
  // 2^63 is exactly representable; int64 covers [-2^63, 2^63).
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

bool sets_equal(const Value::List& a, const Value::List& b) {
  if (a.size() != b.size()) return false;
  // Each item of b can be matched once, so duplicates count: {1, 1, 2} and {1, 2, 2} differ,
  // because the second 1 finds no free partner. The cost grows with the product of the sizes.
  std::vector<bool> used(b.size(), false);
  for (const auto& x : a) {
    bool found = false;
    for (size_t i = 0; i < b.size(); ++i) {
      if (!used[i] && x == b[i]) {
        used[i] = true;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

// ---- number texts ---------------------------------------------------------------------------

namespace {

// Exponents longer than this many digits (after leading zeros) are beyond any number the host
// can hold; such texts are refused rather than carried along.
constexpr size_t kMaxExponentDigits = 9;
// A Big's text is written without an exponent while that takes at most this many digits.
constexpr int64_t kMaxPlainDigits = 64;

// The one text of ±digits × 10^exp (digits without leading or trailing zeros, not empty):
// plain decimal notation ("-120", "0.0015", "3.25") while it stays short, else one digit before
// the point and an exponent ("1.5e400", "1e-400").
std::string canonical_number_text(bool negative, const std::string& digits, int64_t exp) {
  // Big numbers are compared by this text, so a number must have exactly one spelling; a change of
  // the layout rules has to keep that.
  std::string out = negative ? "-" : "";
  const auto n = static_cast<int64_t>(digits.size());
  const int64_t point = n + exp;  // digits before the decimal point
  // Whole numbers: "12" with exp 1 has point 3 and gives "120". "1" with exp 64 would need 65
  // digits and becomes "1e64" in the last branch.
  if (exp >= 0 && point <= kMaxPlainDigits) {
    out += digits;
    out.append(static_cast<size_t>(exp), '0');
  } else if (exp < 0 && point > 0) {
    // The point falls inside the digits: "325" with exp -2 has point 1 and gives "3.25".
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  } else if (exp < 0 && -point < kMaxPlainDigits) {
    // The point lies at or before the first digit: "15" with exp -4 has point -2, so two zeros are
    // put in and the text is "0.0015".
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    // The first digit moves before the point, which lowers the exponent by one: "15" with exp 399
    // has point 401 and gives "1.5e400".
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

bool text_to_int64(const std::string& text, int64_t* out) {
  // from_chars stops at the first character it cannot use, so "1.5" would read as 1 without the
  // test of the end pointer. *out counts only when the result is true.
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

// Reads an optional sign, then an infinity name or a decimal number, and yields nothing for other
// text, including "NaN", ".5" and "5.". The form follows the spelling: "14" becomes an Int and
// "1.40e1" a Float, which operator== still finds equal.
std::optional<Number> parse_number_text(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "Inf" || s == "inf" || s == "Infinity") {
    return Number::of_float(negative ? -std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::infinity());
  }
  // digits [. digits] [e [+-] digits]
  size_t i = 0;
  std::string digits;  // every mantissa digit, the point left out
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') digits += s[i++];
  if (digits.empty()) return std::nullopt;
  bool integral = true;
  int64_t exp = 0;
  if (i < s.size() && s[i] == '.') {
    integral = false;
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') digits += s[i++];
    if (i == start) return std::nullopt;
    // Every digit after the point lowers the exponent by one: "3.25" is kept as digits "325" and
    // exp -2.
    exp -= static_cast<int64_t>(i - start);
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    integral = false;
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    size_t start = i;
    while (i < s.size() && s[i] == '0') ++i;
    // Leading zeros do not count towards the limit, so "1e0000000005" is accepted. At most nine
    // digits then reach e, which keeps it far from overflow.
    size_t significant = i;
    int64_t e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i - significant == kMaxExponentDigits) return std::nullopt;
      e = e * 10 + (s[i++] - '0');
    }
    // start lies before the skipped zeros, so "1e0" passes while "1e" and "1e+" are refused.
    if (i == start) return std::nullopt;
    exp += exp_negative ? -e : e;
  }
  if (i != s.size()) return std::nullopt;

  // The value is ±digits × 10^exp; strip the zeros that do not change it, so that every
  // spelling of one number ("014", "+14", "1.40e1") comes out the same.
  size_t first = digits.find_first_not_of('0');
  // Zero has no digit left to strip down to, and canonical_number_text needs at least one, so it
  // is settled here. "-0" becomes the integer 0, while "-0.0" keeps its sign as a Float.
  if (first == std::string::npos) {
    if (integral) return Number::of_int(0);
    return Number::of_float(negative ? -0.0 : 0.0);
  }
  size_t last = digits.find_last_not_of('0');
  // Trailing zeros move into the exponent before the digits are cut: "1200" has two of them and
  // becomes "12" with exp 2. Leading zeros are dropped without a change of exp.
  exp += static_cast<int64_t>(digits.size() - 1 - last);
  digits = digits.substr(first, last - first + 1);
  std::string canonical = canonical_number_text(negative, digits, exp);

  int64_t v = 0;
  // Text without a point or an exponent does not pass through a double, so "9223372036854775808",
  // one above the int64 range, stays exact as a Big.
  if (integral) {
    if (text_to_int64(canonical, &v)) return Number::of_int(v);
    return Number::of_big(std::move(canonical));
  }
  if (digits.size() <= 17) {
    // strtod sets errno only on an error, so an older value must be cleared first. "1e400"
    // overflows, fails the test below and ends up as a Big.
    errno = 0;
    double d = std::strtod(canonical.c_str(), nullptr);
    if (std::isfinite(d) && errno != ERANGE) return Number::of_float(d);
  }
  // More digits than a float64 keeps: an integer within int64 stays exact as an Int.
  if (exp >= 0 && text_to_int64(canonical, &v)) return Number::of_int(v);
  // Left over are numbers outside the range of a double and those with more than 17 digits that do
  // not fit an int64, such as "0.123456789012345678".
  return Number::of_big(std::move(canonical));
}

bool parse_uint64_text(std::string_view text, uint64_t* out) {
  // The first character must be a digit, so signs are refused; leading zeros are accepted. On
  // failure *out may still have changed: "12x" stores 12 and returns false.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// ---- Type -------------------------------------------------------------------------------------

Type Type::List(Type element) {
  Type t(TypeKind::List);
  // A type cannot contain itself by value, so the child sits behind a pointer. It is constant,
  // which lets copies of the type share it without affecting one another.
  t.element_ = std::make_shared<const Type>(std::move(element));
  return t;
}
Type Type::Set(Type element) {
  Type t(TypeKind::Set);
  t.element_ = std::make_shared<const Type>(std::move(element));
  return t;
}
Type Type::Map(Type element) {
  Type t(TypeKind::Map);
  t.element_ = std::make_shared<const Type>(std::move(element));
  return t;
}
Type Type::Object(std::map<std::string, Type> attributes) {
  Type t(TypeKind::Object);
  t.attributes_ = std::make_shared<const std::map<std::string, Type>>(std::move(attributes));
  return t;
}
Type Type::Tuple(std::vector<Type> elements) {
  Type t(TypeKind::Tuple);
  t.elements_ = std::make_shared<const std::vector<Type>>(std::move(elements));
  return t;
}

// A type without an element type answers with dynamic instead of failing, so callers that need to
// tell the difference must look at the kind.
const Type& Type::element() const {
  return element_ ? *element_ : dynamic_type();
}

const std::map<std::string, Type>& Type::attributes() const {
  // Static, because a reference is returned and a type without attributes has no map to refer to.
  static const std::map<std::string, Type> empty;
  return attributes_ ? *attributes_ : empty;
}

const std::vector<Type>& Type::elements() const {
  static const std::vector<Type> empty;
  return elements_ ? *elements_ : empty;
}

// Attribute names must be valid UTF-8, since dump() throws on other bytes.
std::string Type::json() const {
  return type_to_json(*this).dump();
}

Result<Type> Type::from_json(std::string_view text) {
  // Checked on the text, before a tree exists. Objects and tuples use two brackets a level, so
  // they reach 32 levels within the limit of 64, while lists reach 64.
  if (!json_depth_ok(text, kMaxTypeDepth)) return Error("type constraint nests too deeply");
  // With exceptions off, a syntax error yields a discarded value, which the next line turns into
  // an Error.
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error("invalid type constraint: not valid JSON");
  return type_from_json(j, 0);
}

bool operator==(const Type& a, const Type& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map:
      // Going through the accessors compares the children by content, so types built separately
      // can be equal, and a missing child pointer needs no test.
      return a.element() == b.element();
    case TypeKind::Object:
      return a.attributes() == b.attributes();
    case TypeKind::Tuple:
      return a.elements() == b.elements();
    default:
      return true;
  }
}

// ---- Number -----------------------------------------------------------------------------------

double Number::as_double() const {
  switch (kind) {
    case Kind::Int:
      // Rounds beyond 2^53: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(i);
    case Kind::Float:
      return f;
    case Kind::Big:
      // A Big too large for a double, such as "1e400", comes out as infinity.
      return std::strtod(big.c_str(), nullptr);
  }
  return 0;
}

bool Number::as_int(int64_t* out) const {
  switch (kind) {
    case Kind::Int:
      *out = i;
      return true;
    case Kind::Float:
      return double_to_int(f, out);
    case Kind::Big: {
      // Parsed into a local so that *out stays untouched on failure. A Big with a point or an
      // exponent stops from_chars early and fails the test of the end pointer.
      int64_t v = 0;
      auto r = std::from_chars(big.data(), big.data() + big.size(), v);
      if (r.ec == std::errc() && r.ptr == big.data() + big.size()) {
        *out = v;
        return true;
      }
      return false;
    }
  }
  return false;
}

std::string Number::text() const {
  switch (kind) {
    case Kind::Int:
      return std::to_string(i);
    case Kind::Big:
      return big;
    case Kind::Float: {
      if (std::isnan(f)) return "NaN";
      if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
      int64_t v = 0;
      // Whole doubles within int64 print as plain integers, the same text an equal Int gives;
      // negative zero prints "0".
      if (double_to_int(f, &v)) return std::to_string(v);
      char buf[64];
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // which fits the buffer easily.
      auto r = std::to_chars(buf, buf + sizeof buf, f);
      return std::string(buf, r.ptr);
    }
  }
  return "0";
}

bool operator==(const Number& a, const Number& b) {
  using K = Number::Kind;
  if (a.kind == K::Int && b.kind == K::Int) return a.i == b.i;
  // Comparing Bigs as doubles would make two of them equal when they differ only beyond a double's
  // precision; their texts keep them apart.
  if (a.kind == K::Big || b.kind == K::Big) return a.text() == b.text();
  // A NaN is unequal to itself here, as usual for doubles.
  if (a.kind == K::Float && b.kind == K::Float) return a.f == b.f;
  // One int, one float: equal when the float is that exact integer.
  const Number& in = a.kind == K::Int ? a : b;
  const Number& fl = a.kind == K::Int ? b : a;
  int64_t v = 0;
  // The float is turned into an integer, not the other way round: as doubles, 9007199254740993 and
  // 9007199254740992.0 would compare equal.
  return double_to_int(fl.f, &v) && v == in.i;
}

// ---- Value ------------------------------------------------------------------------------------

Value Value::of_bool(bool b) {
  // The factories set type and payload together, and readers pick the payload by its stored form,
  // so the two must stay in step.
  Value v(Type::Bool(), State::Known);
  v.data_ = b;
  return v;
}
Value Value::of_number(Number n) {
  Value v(Type::Number(), State::Known);
  v.data_ = std::move(n);
  return v;
}
Value Value::of_string(std::string s) {
  Value v(Type::String(), State::Known);
  v.data_ = std::move(s);
  return v;
}
Value Value::list(Type element, List items) {
  Value v(Type::List(std::move(element)), State::Known);
  v.data_ = std::move(items);
  return v;
}
// The items are stored as given: order and duplicates stay, and they are not checked against the
// element type. Lists, sets and tuples share this payload form, so only the type tells them apart.
Value Value::set(Type element, List items) {
  Value v(Type::Set(std::move(element)), State::Known);
  v.data_ = std::move(items);
  return v;
}
Value Value::tuple(std::vector<Type> types, List items) {
  Value v(Type::Tuple(std::move(types)), State::Known);
  v.data_ = std::move(items);
  return v;
}
Value Value::map(Type element, Map entries) {
  Value v(Type::Map(std::move(element)), State::Known);
  v.data_ = std::move(entries);
  return v;
}
Value Value::object(std::map<std::string, Type> types, Map attributes) {
  return object(Type::Object(std::move(types)), std::move(attributes));
}
// Taking a finished type lets many objects share one attribute map instead of building it for
// each. The attributes are not compared with the type here.
Value Value::object(Type object_type, Map attributes) {
  Value v(std::move(object_type), State::Known);
  v.data_ = std::move(attributes);
  return v;
}

// A collection can be known while something inside it is not, so the search goes down through
// lists and maps and stops at the first unknown.
bool Value::contains_unknown() const {
  if (is_unknown()) return true;
  if (const auto* l = std::get_if<List>(&data_)) {
    for (const auto& e : *l)
      if (e.contains_unknown()) return true;
  } else if (const auto* m = std::get_if<Map>(&data_)) {
    for (const auto& [k, e] : *m)
      if (e.contains_unknown()) return true;
  }
  return false;
}

const Value& Value::at(const std::string& key) const {
  // A missing key and a value without a map payload both give this shared default value, so
  // callers cannot tell them apart. It is static because a reference is returned.
  static const Value absent;
  if (const auto* m = std::get_if<Map>(&data_)) {
    auto it = m->find(key);
    if (it != m->end()) return it->second;
  }
  return absent;
}

bool operator==(const Value& a, const Value& b) {
  if (a.state_ != b.state_ || !(a.type_ == b.type_)) return false;
  // Without a known payload, state and type decide alone: two unknown values of the same type are
  // equal.
  if (a.state_ != Value::State::Known) return true;
  if (a.type_.kind() == TypeKind::Set) {
    const auto* la = std::get_if<Value::List>(&a.data_);
    const auto* lb = std::get_if<Value::List>(&b.data_);
    // Sets ignore the order of their items, which the plain comparison below would not.
    if (la && lb) return sets_equal(*la, *lb);
  }
  // Nested items come back through this operator, so a set inside a list or map is still compared
  // without regard to order.
  return a.data_ == b.data_;
}

}  // namespace vantora::framework
