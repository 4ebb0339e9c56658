/*
 * Compares gofmt output with the exact text wanted, row by row: quoted and default forms, float
 * precision, a bracketed list, and the marker left by a verb that has no argument.
 */
#include "core/gofmt.h"

#include <gtest/gtest.h>

using vantora::gofmt;

TEST(GoFmt, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {gofmt("key (%#v) and secret (%#v) must be set", "k\"1", ""), "key (\"k\\\"1\") and secret (\"\") must be set"},
      {gofmt("%s %d %v %t", "a", -3, 7u, true), "a -3 7 true"},
      {gofmt("%q", "x y"), "\"x y\""},
      {gofmt("(by default: %.0f)", 300.0), "(by default: 300)"},
      {gofmt("%f", 0.0), "0.000000"},
      {gofmt("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {gofmt("%v", 1.5), "1.5"},
      {gofmt("100%% %s"), "100% %!s(MISSING)"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}
