// JSON form of values (DynamicValue.json, RawState.json). The plain codec is declared in
// value.h; this adds the decoding options stored states need.
//
// Conventions of the JSON form:
// - null is `null`; there are no unknowns (an unknown value is written as `null`).
// - numbers are JSON numbers and keep their digits: an integer beyond int64 or a fraction with
//   more digits than float64 holds is kept as decimal text (Number::Kind::Big). Infinity, which
//   JSON numbers cannot hold, is written as the string "+Inf" / "-Inf", and a string holding a
//   decimal number or ±Inf is accepted where a number is expected.
// - a value of dynamic type is the object {"type": <type constraint JSON>, "value": <value>}.
#pragma once

#include <string_view>

#include "core/error.h"
#include "framework/value.h"

namespace vantora::framework {

struct JsonDecodeOptions {
  // Drop object attributes the type does not have (at any depth) instead of failing: a stored
  // state written by an older schema may hold attributes the current one no longer has.
  bool drop_unknown_attributes = false;
};

Result<Value> decode_json(std::string_view text, const Type& type,
                          const JsonDecodeOptions& options);

}  // namespace vantora::framework
