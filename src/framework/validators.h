// Validators and default functions for attribute schemas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/schema.h"

namespace vantora::framework {

// "expected %s to be one of %v, got %s"; with ignore_case the comparison ignores letter case.
ValidateFunc one_of(std::vector<std::string> values, bool ignore_case = true);
// "invalid value for %s (%s)" with the attribute name and `message`. The pattern must match the
// whole value (RE2 syntax).
ValidateFunc matches(std::string regex, std::string message);
// "expected %s to be in the range (%d - %d), got %d"
ValidateFunc int_between(int64_t min, int64_t max);
// "expected %s to be at least (%d), got %d"
ValidateFunc int_at_least(int64_t min);
// "expected %s to contain a valid IP, got: %s"
ValidateFunc single_ip();
// "expected %s to contain a valid CIDR, got: %s with err: %s"; the prefix length must lie in
// [min_bits, max_bits].
ValidateFunc cidr_network(int min_bits, int max_bits);

// The first variable set to a non-empty text, else the fallback. The framework converts a text to
// the attribute's type.
DefaultFunc env_default(std::string variable, Data fallback);
DefaultFunc multi_env_default(std::vector<std::string> variables, Data fallback);

}  // namespace vantora::framework
