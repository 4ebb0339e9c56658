// Decimal number texts as they travel in values (msgpack strings, JSON numbers).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/value.h"

namespace vantora::framework {

// A decimal number text ("-12", "1.5e3", "+Inf", "-Inf") as a Number: an Int when it is an integer
// within int64, a Float when float64 holds it without losing digits, else a Big keeping the text.
// Nothing for a text that is not a number (NaN included).
std::optional<Number> parse_number_text(std::string_view text);

// Whether `text` is a plain decimal integer within uint64.
bool parse_uint64_text(std::string_view text, uint64_t* out);

}  // namespace vantora::framework
