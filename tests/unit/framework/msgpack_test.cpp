#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/number_text.h"
#include "framework/value.h"

using namespace vantora::framework;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

Type rule_type() {
  return Type::Object({{"cidr", Type::String()}, {"port", Type::Number()}});
}

Type resource_type() {
  return Type::Object({
      {"id", Type::String()},
      {"tags", Type::Map(Type::String())},
      {"rule", Type::List(rule_type())},
      {"ports", Type::Set(Type::String())},
      {"enabled", Type::Bool()},
      {"pair", Type::Tuple({Type::String(), Type::Number()})},
      {"any", Type::Dynamic()},
  });
}

Value rule(std::string cidr, int64_t port) {
  return Value::object(
      rule_type(), {{"cidr", Value::of_string(std::move(cidr))}, {"port", Value::of_int(port)}});
}

}  // namespace

TEST(Msgpack, RoundTrips) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Type type;
    Value value;
  };
  Type rt = resource_type();
  std::vector<Case> cases = {
      {"string", Type::String(), Value::of_string("hello")},
      {"long string", Type::String(), Value::of_string(std::string(70000, 'x'))},
      {"bool", Type::Bool(), Value::of_bool(true)},
      {"small int", Type::Number(), Value::of_int(5)},
      {"negative int", Type::Number(), Value::of_int(-200000)},
      {"int64 min", Type::Number(), Value::of_int(std::numeric_limits<int64_t>::min())},
      {"float", Type::Number(), Value::of_float(1.5)},
      {"+inf", Type::Number(), Value::of_float(inf)},
      {"-inf", Type::Number(), Value::of_float(-inf)},
      {"big", Type::Number(), Value::of_number(Number::of_big("123456789012345678901234567890"))},
      {"uint64", Type::Number(), Value::of_number(Number::of_big("18446744073709551615"))},
      {"null", Type::String(), Value::null(Type::String())},
      {"unknown", Type::List(Type::String()), Value::unknown(Type::List(Type::String()))},
      {"null dynamic", Type::Dynamic(), Value::null(Type::Dynamic())},
      {"unknown dynamic", Type::Dynamic(), Value::unknown(Type::Dynamic())},
      {"dynamic", Type::Dynamic(),
       Value::list(Type::Number(), {Value::of_int(1), Value::of_int(2)})},
      {"empty set", Type::Set(Type::String()), Value::set(Type::String(), {})},
      {"resource", rt,
       Value::object(
           rt,
           {
               {"id", Value::of_string("abc")},
               {"tags", Value::map(Type::String(), {{"env", Value::of_string("prod")},
                                                    {"x", Value::unknown(Type::String())}})},
               {"rule", Value::list(rule_type(), {rule("10.0.0.0/8", 22), rule("::/0", 80)})},
               {"ports", Value::set(Type::String(),
                                    {Value::of_string("22"), Value::unknown(Type::String())})},
               {"enabled", Value::null(Type::Bool())},
               {"pair", Value::tuple({Type::String(), Type::Number()},
                                     {Value::of_string("a"), Value::of_int(1)})},
               {"any", Value::of_string("dyn")},
           })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string enc = encode_msgpack(c.value, c.type);
    auto dec = decode_msgpack(enc, c.type);
    ASSERT_TRUE(dec.ok()) << dec.error().message();
    EXPECT_EQ(*dec, c.value);
    EXPECT_EQ(encode_msgpack(*dec, c.type), enc);
  }
}

TEST(Msgpack, CanonicalBytes) {
  struct Case {
    const char* name;
    Value value;
    Type type;
    std::string want;
  };
  Type obj = Type::Object({{"b", Type::Number()}, {"a", Type::String()}});
  std::vector<Case> cases = {
      {"unknown", Value::unknown(Type::String()), Type::String(), bytes({0xd4, 0x00, 0x00})},
      {"null", Value::null(Type::String()), Type::String(), bytes({0xc0})},
      {"integral float as int", Value::of_float(3.0), Type::Number(), bytes({0x03})},
      {"negative fixint", Value::of_int(-1), Type::Number(), bytes({0xff})},
      {"int16", Value::of_int(300), Type::Number(), bytes({0xcd, 0x01, 0x2c})},
      {"+inf", Value::of_float(std::numeric_limits<double>::infinity()), Type::Number(),
       bytes({0xcb, 0x7f, 0xf0, 0, 0, 0, 0, 0, 0})},
      {"big as string", Value::of_number(Number::of_big("1e400")), Type::Number(),
       bytes({0xa5, '1', 'e', '4', '0', '0'})},
      // Keys sorted; attributes missing from the value are written as nil.
      {"object", Value::object(obj, {{"b", Value::of_int(1)}}), obj,
       bytes({0x82, 0xa1, 'a', 0xc0, 0xa1, 'b', 0x01})},
      {"dynamic", Value::of_bool(true), Type::Dynamic(),
       bytes({0x92, 0xc4, 0x06, '"', 'b', 'o', 'o', 'l', '"', 0xc3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_msgpack(c.value, c.type), c.want);
  }
}

TEST(Msgpack, AcceptedInputForms) {
  struct Case {
    const char* name;
    std::string in;
    Type type;
    Value want;
  };
  std::vector<Case> cases = {
      {"float32", bytes({0xca, 0x3f, 0xc0, 0, 0}), Type::Number(), Value::of_float(1.5)},
      {"uint8", bytes({0xcc, 0xff}), Type::Number(), Value::of_int(255)},
      {"int8", bytes({0xd0, 0x80}), Type::Number(), Value::of_int(-128)},
      {"int32", bytes({0xd2, 0xff, 0xff, 0xff, 0xfe}), Type::Number(), Value::of_int(-2)},
      {"number as text", bytes({0xa3, '4', '2', '0'}), Type::Number(), Value::of_int(420)},
      {"big number text", bytes({0xb4, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
                                 '1',  '2', '3', '4', '5', '6', '7', '8', '9', '0'}),
       Type::Number(), Value::of_number(Number::of_big("12345678901234567890"))},
      // Leading zeros are dropped, so the value re-encodes as the uint64 it is.
      {"number text with a leading zero",
       bytes({0xb5, '0', '1', '4', '1', '6', '6', '7', '6', '6', '0',
              '8',  '9', '8', '5', '9', '6', '5', '0', '1', '0', '3'}),
       Type::Number(), Value::of_number(Number::of_big("14166766089859650103"))},
      {"refined unknown", bytes({0xc7, 0x03, 0x0c, 0x81, 0x01, 0xc3}), Type::String(),
       Value::unknown(Type::String())},
      {"fixext1 of any type is unknown", bytes({0xd4, 0x05, 0x00}), Type::Number(),
       Value::unknown(Type::Number())},
      {"empty ext of any type is unknown", bytes({0xc7, 0x00, 0x07}), Type::Bool(),
       Value::unknown(Type::Bool())},
      {"dynamic with str type",
       bytes({0x92, 0xa8, '"', 's', 't', 'r', 'i', 'n', 'g', '"', 0xa1, 'x'}), Type::Dynamic(),
       Value::of_string("x")},
      {"missing object attribute is null", bytes({0x81, 0xa1, 'a', 0xa1, 'x'}),
       Type::Object({{"a", Type::String()}, {"b", Type::Bool()}}),
       Value::object(Type::Object({{"a", Type::String()}, {"b", Type::Bool()}}),
                     {{"a", Value::of_string("x")}, {"b", Value::null(Type::Bool())}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = decode_msgpack(c.in, c.type);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(*v, c.want);
    auto again = decode_msgpack(encode_msgpack(*v, c.type), c.type);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(*again, *v);
  }
}

TEST(Msgpack, MalformedInputNamesThePath) {
  Type rt = resource_type();
  std::string huge_ext = bytes({0xc8, 0x04, 0x01, 0x0c}) + std::string(1025, '\0');
  struct Case {
    const char* name;
    std::string in;
    Type type;
    std::string want;  // the exact error text
  };
  std::vector<Case> cases = {
      {"empty", "", Type::String(), "msgpack: unexpected end of input"},
      {"wrong type at a map key",
       bytes({0x81, 0xa4, 't', 'a', 'g', 's', 0x81, 0xa3, 'e', 'n', 'v', 0x05}), rt,
       "msgpack: at .tags[\"env\"]: expected string, got integer"},
      {"wrong type in a list of objects",
       bytes({0x81, 0xa4, 'r', 'u', 'l', 'e', 0x93, 0xc0, 0xc0, 0x81, 0xa4, 'c', 'i', 'd', 'r',
              0xc3}),
       rt, "msgpack: at .rule[2].cidr: expected string, got bool"},
      {"truncated string", bytes({0xa5, 'a', 'b'}), Type::String(),
       "msgpack: declared length exceeds the input"},
      {"truncated in an object", bytes({0x82, 0xa2, 'i', 'd', 0xa1, 'x'}), rt,
       "msgpack: unexpected end of input"},
      {"huge array length", bytes({0xdd, 0xff, 0xff, 0xff, 0xff, 0xc0}), Type::List(Type::String()),
       "msgpack: declared length exceeds the input"},
      {"huge map length", bytes({0xdf, 0x7f, 0xff, 0xff, 0xff}), Type::Map(Type::String()),
       "msgpack: declared length exceeds the input"},
      {"extension type 5", bytes({0xd5, 0x05, 0x00, 0x00}), Type::String(),
       "msgpack: unsupported extension type 5"},
      {"oversize extension", huge_ext, Type::String(),
       "msgpack: extension payload of 1025 bytes is too large"},
      {"unknown attribute", bytes({0x81, 0xa4, 'n', 'o', 'p', 'e', 0xc0}), rt,
       "msgpack: unsupported attribute \"nope\""},
      {"non-string key", bytes({0x81, 0x01, 0xc0}), Type::Map(Type::String()),
       "msgpack: expected a string key, got integer"},
      {"duplicate key", bytes({0x82, 0xa1, 'a', 0xc0, 0xa1, 'a', 0xc0}), Type::Map(Type::String()),
       "msgpack: at [\"a\"]: duplicate key"},
      {"trailing bytes", bytes({0xc3, 0xc3}), Type::Bool(),
       "msgpack: 1 unexpected bytes after the value"},
      {"bad number text", bytes({0xa2, '1', 'x'}), Type::Number(),
       "msgpack: invalid number text \"1x\""},
      {"NaN", bytes({0xcb, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0}), Type::Number(),
       "msgpack: NaN is not a number value"},
      {"tuple arity", bytes({0x91, 0xa1, 'a'}), Type::Tuple({Type::String(), Type::Number()}),
       "msgpack: expected a tuple of 2 elements, got 1"},
      {"invalid byte", bytes({0xc1}), Type::String(), "msgpack: invalid msgpack byte"},
      {"dynamic without type", bytes({0xa1, 'x'}), Type::Dynamic(),
       "msgpack: expected a dynamic value as [type, value]"},
      {"dynamic with bad type", bytes({0x92, 0xc4, 0x03, '"', 'x', '"', 0xc0}), Type::Dynamic(),
       "msgpack: invalid type constraint: unknown primitive type \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = decode_msgpack(c.in, c.type);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), c.want);
  }
}

TEST(Msgpack, DeepNestingIsRefused) {
  // A dynamic value whose type nests lists 200 deep; and 100k nested arrays.
  std::string type_json;
  for (int i = 0; i < 200; ++i) type_json += "[\"list\",";
  type_json += "\"string\"";
  for (int i = 0; i < 200; ++i) type_json += "]";
  std::string in = bytes({0x92, 0xc5, static_cast<int>(type_json.size() >> 8),
                          static_cast<int>(type_json.size() & 0xff)}) +
                   type_json + bytes({0xc0});
  auto v = decode_msgpack(in, Type::Dynamic());
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().message().find("nests too deeply"), std::string::npos);

  Type deep = Type::String();
  for (int i = 0; i < 100; ++i) deep = Type::List(deep);
  std::string arrays(100000, static_cast<char>(0x91));
  v = decode_msgpack(arrays, deep);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().message().find("value nests too deeply"), std::string::npos);
}

TEST(TypeJson, RoundTripAndErrors) {
  std::vector<std::pair<Type, std::string>> cases = {
      {Type::String(), "\"string\""},
      {Type::Dynamic(), "\"dynamic\""},
      {Type::List(Type::Bool()), "[\"list\",\"bool\"]"},
      {Type::Set(Type::Number()), "[\"set\",\"number\"]"},
      {Type::Map(Type::List(Type::String())), "[\"map\",[\"list\",\"string\"]]"},
      {Type::Object({{"b", Type::String()}, {"a", Type::Number()}}),
       "[\"object\",{\"a\":\"number\",\"b\":\"string\"}]"},
      {Type::Object({}), "[\"object\",{}]"},
      {Type::Tuple({Type::String(), Type::Bool()}), "[\"tuple\",[\"string\",\"bool\"]]"},
  };
  for (const auto& [t, json] : cases) {
    EXPECT_EQ(t.json(), json);
    auto back = Type::from_json(json);
    ASSERT_TRUE(back.ok()) << json;
    EXPECT_EQ(*back, t);
  }
  for (const char* bad : {"", "\"str\"", "[\"list\"]", "[\"object\",[]]", "[\"tuple\",{}]", "42",
                          "[\"list\",\"string\""}) {
    EXPECT_FALSE(Type::from_json(bad).ok()) << bad;
  }
  EXPECT_FALSE(Type::List(Type::String()) == Type::Set(Type::String()));
}

TEST(NumberTest, ConversionsAndEquality) {
  int64_t i = 0;
  EXPECT_TRUE(Number::of_float(4.0).as_int(&i));
  EXPECT_EQ(i, 4);
  EXPECT_FALSE(Number::of_float(4.5).as_int(&i));
  EXPECT_FALSE(Number::of_float(1e19).as_int(&i));
  EXPECT_FALSE(Number::of_big("18446744073709551615").as_int(&i));
  EXPECT_EQ(Number::of_float(1.5).text(), "1.5");
  EXPECT_EQ(Number::of_float(300.0).text(), "300");
  EXPECT_EQ(Number::of_float(-std::numeric_limits<double>::infinity()).text(), "-Inf");
  EXPECT_EQ(Number::of_int(-7).text(), "-7");
  EXPECT_DOUBLE_EQ(Number::of_big("1.5").as_double(), 1.5);
  EXPECT_EQ(Number::of_int(3), Number::of_float(3.0));
  EXPECT_FALSE(Number::of_int(9007199254740993) == Number::of_float(9007199254740992.0));
  EXPECT_FALSE(Number::of_int(3) == Number::of_float(3.5));
}

TEST(ValueTest, EqualityAndAccessors) {
  Value s1 = Value::set(Type::String(), {Value::of_string("a"), Value::of_string("b")});
  Value s2 = Value::set(Type::String(), {Value::of_string("b"), Value::of_string("a")});
  Value l1 = Value::list(Type::String(), {Value::of_string("a"), Value::of_string("b")});
  Value l2 = Value::list(Type::String(), {Value::of_string("b"), Value::of_string("a")});
  EXPECT_EQ(s1, s2);  // sets ignore order
  EXPECT_FALSE(l1 == l2);
  EXPECT_FALSE(Value::null(Type::String()) == Value::unknown(Type::String()));
  EXPECT_FALSE(Value::null(Type::String()) == Value::null(Type::Number()));
  EXPECT_FALSE(Value::of_string("") == Value::null(Type::String()));

  Value obj = Value::object(Type::Object({{"a", Type::String()}}), {{"a", Value::of_string("x")}});
  EXPECT_EQ(obj.at("a").as_string(), "x");
  EXPECT_TRUE(obj.at("missing").is_null());
  EXPECT_TRUE(Value::of_string("x").at("a").is_null());
  EXPECT_FALSE(obj.contains_unknown());
  Value nested = Value::list(Type::List(Type::String()),
                             {Value::list(Type::String(), {Value::unknown(Type::String())})});
  EXPECT_TRUE(nested.contains_unknown());
}

TEST(NumberTest, ParsesDecimalTexts) {
  using K = Number::Kind;
  struct Case {
    const char* text;
    K kind;
    std::string as_text;
  };
  std::vector<Case> ok = {
      {"+5", K::Int, "5"},
      {"-9223372036854775808", K::Int, "-9223372036854775808"},
      {"9223372036854775808", K::Big, "9223372036854775808"},
      {"1.5e3", K::Float, "1500"},
      {"0.1", K::Float, "0.1"},
      {"1e400", K::Big, "1e400"},
      {"1e-400", K::Big, "1e-400"},
      {"3.14159265358979323846264", K::Big, "3.14159265358979323846264"},
      {"-Inf", K::Float, "-Inf"},
      // Every spelling of one number comes out in one form.
      {"014166766089859650103", K::Big, "14166766089859650103"},
      {"-007", K::Int, "-7"},
      {"-00", K::Int, "0"},
      {"1234567890123456789.0", K::Int, "1234567890123456789"},
      {"1.40e1", K::Float, "14"},
      {"00314159265358979323846264e-23", K::Big, "3.14159265358979323846264"},
      {"-0.0000000000000000000001234567890123456789000", K::Big,
       "-0.0000000000000000000001234567890123456789"},
      {"141667660898596501030e-1", K::Big, "14166766089859650103"},
      {"1.50E+0400", K::Big, "1.5e400"},
      {"100e-402", K::Big, "1e-400"},
  };
  for (const auto& c : ok) {
    auto n = parse_number_text(c.text);
    ASSERT_TRUE(n.has_value()) << c.text;
    EXPECT_EQ(n->kind, c.kind) << c.text;
    EXPECT_EQ(n->text(), c.as_text) << c.text;
  }
  for (const char* bad :
       {"", "-", "1.", ".5", "0x10", "1e", "1e+", "NaN", "1 ", "1_000", "1e1000000000"})
    EXPECT_FALSE(parse_number_text(bad).has_value()) << bad;
}
