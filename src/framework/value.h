// The host's value model: typed values that may be null or unknown.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"

namespace vantora::framework {

enum class TypeKind { Bool, Number, String, List, Set, Map, Object, Tuple, Dynamic };

// A type constraint. Collection types hold their element type; objects their attribute types;
// tuples their element types.
class Type {
 public:
  Type() : kind_(TypeKind::Dynamic) {}
  static Type Bool() { return Type(TypeKind::Bool); }
  static Type Number() { return Type(TypeKind::Number); }
  static Type String() { return Type(TypeKind::String); }
  static Type Dynamic() { return Type(TypeKind::Dynamic); }
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  static Type Object(std::map<std::string, Type> attributes);
  static Type Tuple(std::vector<Type> elements);

  TypeKind kind() const { return kind_; }
  bool is_collection() const {
    return kind_ == TypeKind::List || kind_ == TypeKind::Set || kind_ == TypeKind::Map;
  }
  const Type& element() const;                            // List, Set, Map
  const std::map<std::string, Type>& attributes() const;  // Object
  const std::vector<Type>& elements() const;              // Tuple

  // The compact JSON form used in schemas and dynamic values: "string", ["list","bool"], ...
  std::string json() const;
  static Result<Type> from_json(std::string_view text);

  friend bool operator==(const Type& a, const Type& b);

 private:
  explicit Type(TypeKind k) : kind_(k) {}
  TypeKind kind_;
  std::shared_ptr<const Type> element_;
  std::shared_ptr<const std::map<std::string, Type>> attributes_;
  std::shared_ptr<const std::vector<Type>> elements_;
};

// A number as the host sends it: an integer, a float (±Inf included), or a decimal text for
// values outside both.
struct Number {
  enum class Kind { Int, Float, Big } kind = Kind::Int;
  int64_t i = 0;
  double f = 0;
  std::string big;

  static Number of_int(int64_t v) { return {Kind::Int, v, 0, {}}; }
  static Number of_float(double v) { return {Kind::Float, 0, v, {}}; }
  static Number of_big(std::string v) { return {Kind::Big, 0, 0, std::move(v)}; }
  double as_double() const;
  // The value as int64 when it is integral and fits.
  bool as_int(int64_t* out) const;
  std::string text() const;  // decimal text
  friend bool operator==(const Number& a, const Number& b);
};

// A value of a type: known, null or unknown. Lists, sets and tuples hold `elements`; maps and
// objects hold `attributes` (keys sorted). A value of a Dynamic type constraint holds its
// concrete type in `type()`.
class Value {
 public:
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value>;

  Value() : type_(Type::Dynamic()), state_(State::Null) {}
  static Value null(Type t) { return Value(std::move(t), State::Null); }
  static Value unknown(Type t) { return Value(std::move(t), State::Unknown); }
  static Value of_bool(bool b);
  static Value of_number(Number n);
  static Value of_int(int64_t i) { return of_number(Number::of_int(i)); }
  static Value of_float(double d) { return of_number(Number::of_float(d)); }
  static Value of_string(std::string s);
  static Value list(Type element, List items);
  static Value set(Type element, List items);
  static Value tuple(std::vector<Type> types, List items);
  static Value map(Type element, Map entries);
  static Value object(std::map<std::string, Type> types, Map attributes);
  static Value object(Type object_type, Map attributes);

  const Type& type() const { return type_; }
  bool is_null() const { return state_ == State::Null; }
  bool is_unknown() const { return state_ == State::Unknown; }
  bool is_known() const { return state_ == State::Known; }
  // True when the value or anything inside it is unknown.
  bool contains_unknown() const;

  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const List& elements() const { return std::get<List>(data_); }
  List& elements() { return std::get<List>(data_); }
  const Map& attributes() const { return std::get<Map>(data_); }
  Map& attributes() { return std::get<Map>(data_); }
  // An attribute of an object or map value; a null value of Dynamic type when absent.
  const Value& at(const std::string& key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  enum class State { Known, Null, Unknown };
  Value(Type t, State s) : type_(std::move(t)), state_(s) {}
  Type type_;
  State state_;
  std::variant<std::monostate, bool, Number, std::string, List, Map> data_;
};

// Codecs of DynamicValue (msgpack.cpp, json_value.cpp). Decoding checks the value against the
// type; malformed input gives an error naming the attribute path, never a crash.
Result<Value> decode_msgpack(std::string_view bytes, const Type& type);
std::string encode_msgpack(const Value& value, const Type& type);
Result<Value> decode_json(std::string_view text, const Type& type);
std::string encode_json(const Value& value, const Type& type);

}  // namespace vantora::framework
