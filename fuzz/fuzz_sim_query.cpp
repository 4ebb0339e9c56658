// libFuzzer target: the local cloud's reading of queries and form bodies. Any text must split
// into decoded pairs or be refused; pairs written back in the signing form read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/util.h"

using namespace vantora::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pairs = parse_form(text);
  if (!pairs) return 0;
  std::string again;
  for (const auto& [k, v] : *pairs) {
    if (!again.empty()) again += '&';
    again += sign_escape(k) + "=" + sign_escape(v);
  }
  auto back = parse_form(again);
  if (!back) std::abort();
  // Empty pieces ("a&&b") are skipped when read, so compare what was read.
  if (*back != *pairs) std::abort();
  (void)form_decode(text);
  (void)base64_decode(text);
  return 0;
}
