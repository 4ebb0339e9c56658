/*
 * Tests encode_json and decode_json, both steered by a Type that says how the text is to be read.
 * The first test encodes a value, compares the exact text and decodes it back to an equal value.
 * The others give decode_json partial, malformed or outdated text and check the values, or the
 * error message with its path. state_type supplies the object shape they share.
 */
#include <gtest/gtest.h>

#include <limits>

#include "framework/json_value.h"
#include "framework/value.h"

using namespace vantora::framework;

namespace {

Type state_type() {
  return Type::Object({
      {"id", Type::String()},
      {"size", Type::Number()},
      {"tags", Type::Map(Type::String())},
      {"rule", Type::Set(Type::Object({{"cidr", Type::String()}}))},
      {"flag", Type::Bool()},
      {"any", Type::Dynamic()},
  });
}

}  // namespace

TEST(JsonValue, RoundTrips) {
  // Must match the element type of "rule" in state_type, since the set built from it goes into an
  // object of that type.
  Type rule = Type::Object({{"cidr", Type::String()}});
  struct Case {
    const char* name;
    Type type;
    Value value;
    std::string json;
  };
  std::vector<Case> cases = {
      {"string with escapes", Type::String(), Value::of_string("a\"b\n\xc3\xa9"),
       "\"a\\\"b\\n\xc3\xa9\""},
      {"int", Type::Number(), Value::of_int(-42), "-42"},
      {"float", Type::Number(), Value::of_float(0.25), "0.25"},
      {"big int keeps digits", Type::Number(),
       Value::of_number(Number::of_big("123456789012345678901234567890")),
       "123456789012345678901234567890"},
      {"long fraction keeps digits", Type::Number(),
       Value::of_number(Number::of_big("0.12345678901234567890123")), "0.12345678901234567890123"},
      {"+inf as text", Type::Number(), Value::of_float(std::numeric_limits<double>::infinity()),
       "\"+Inf\""},
      {"null", Type::Bool(), Value::null(Type::Bool()), "null"},
      {"dynamic", Type::Dynamic(), Value::list(Type::Bool(), {Value::of_bool(false)}),
       "{\"type\":[\"list\",\"bool\"],\"value\":[false]}"},
      {"object", state_type(),
       Value::object(
           state_type(),
           {{"id", Value::of_string("x")},
            {"size", Value::of_int(10)},
            {"tags", Value::map(Type::String(), {{"k", Value::of_string("v")}})},
            {"rule", Value::set(rule, {Value::object(rule, {{"cidr", Value::of_string("::/0")}})})},
            {"flag", Value::of_bool(true)},
            {"any", Value::null(Type::Dynamic())}}),
       "{\"any\":null,\"flag\":true,\"id\":\"x\",\"rule\":[{\"cidr\":\"::/0\"}],\"size\":10,"
       "\"tags\":{\"k\":\"v\"}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is compared byte for byte, so object attributes must come out in name order: "any"
    // is first although state_type lists "id" first. Infinity has no JSON number form and travels
    // as a string, and a non-null dynamic value is wrapped with its type so that it can be decoded
    // again.
    EXPECT_EQ(encode_json(c.value, c.type), c.json);
    auto back = decode_json(c.json, c.type);
    // The result is dereferenced next, so a failed decode has to end the test here.
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, c.value);
  }
}

TEST(JsonValue, DecodingForms) {
  // Missing attributes are null; integral exponent forms are numbers.
  auto v = decode_json(R"({"id":"a","size":1e3})", state_type());
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_TRUE(v->at("tags").is_null());
  int64_t n = 0;
  // 1e3 is written with an exponent but has the whole value 1000, so as_int must succeed.
  ASSERT_TRUE(v->at("size").as_number().as_int(&n));
  EXPECT_EQ(n, 1000);
  // Unknowns encode as null.
  EXPECT_EQ(encode_json(Value::unknown(Type::String()), Type::String()), "null");
}

TEST(JsonValue, ErrorsNameThePath) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Paths show how the value was reached: .name for an attribute, a quoted key for a map, and a
  // zero-based position for a set, so the second rule is .rule[1].
  std::vector<Case> cases = {
      {"wrong map element", R"({"tags":{"env":1}})",
       "json: at .tags[\"env\"]: expected string, got number"},
      {"wrong set element", R"({"rule":[{"cidr":"a"},{"cidr":false}]})",
       "json: at .rule[1].cidr: expected string, got bool"},
      {"unknown attribute", R"({"gone":1})", "json: unsupported attribute \"gone\""},
      {"duplicate key", R"({"id":"a","id":"b"})", "json: duplicate object key \"id\""},
      {"bad number text", R"({"size":"ten"})", "json: at .size: invalid number text \"ten\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = decode_json(c.in, state_type());
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), c.want);
  }
  for (const char* bad : {"", "{", "{\"id\":}", "[1,]"}) {
    auto v = decode_json(bad, state_type());
    ASSERT_FALSE(v.ok()) << bad;
    // Searching back from position 0 can only match at the start, so this is a prefix check; the
    // rest of the wording is left open.
    EXPECT_EQ(v.error().message().rfind("json: ", 0), 0u);
  }
  // The text is also unfinished, so the depth limit has to trip before the decoder reaches the end
  // of input and reports that.
  std::string deep(10000, '[');
  auto v = decode_json(deep, Type::Dynamic());
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), "json: value nests too deeply");
}

TEST(JsonValue, DropsAttributesOfAnOlderSchema) {
  auto v = decode_json(R"({"id":"a","gone":1,"rule":[{"cidr":"x","old":true}]})", state_type(),
                       JsonDecodeOptions{.drop_unknown_attributes = true});
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->at("id").as_string(), "a");
  EXPECT_EQ(v->at("rule").elements().at(0).at("cidr").as_string(), "x");
  // The option reaches nested objects too: "old" is dropped inside the set element, leaving only
  // "cidr".
  EXPECT_EQ(v->at("rule").elements().at(0).attributes().size(), 1u);
}
