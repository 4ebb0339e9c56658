// Texts sent to the host must be valid UTF-8 (the protocol's strings are), whatever bytes an
// error message picked up from a file, an answer or a name.
#pragma once

#include <string>
#include <string_view>

namespace vantora::framework {

// `s` with every byte that is not part of a well-formed UTF-8 sequence written as "\xHH"
// (lower-case hex); valid text, multi-byte characters included, stays as it is.
std::string valid_utf8(std::string_view s);

}  // namespace vantora::framework
