/*
 * Passes well-formed and malformed byte strings through valid_utf8 and expects the former
 * unchanged and the latter with visible escapes.
 */
#include "framework/utf8.h"

#include <gtest/gtest.h>

namespace vantora::framework {
namespace {

// Each bad byte gets its own escape, so the three-byte surrogate yields three, and valid text
// around it is kept as it was.
TEST(ValidUtf8, EscapesExactlyTheBytesThatAreNotUtf8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain [section]", "plain [section]"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},
      {"section '\xff'", "section '\\xff'"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},            // a sequence cut short
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},  // "/" in two bytes
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"above \xf4\x90\x80\x80", "above \\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"lone \x80 then \xc3\xa9", "lone \\x80 then \xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vantora::framework
