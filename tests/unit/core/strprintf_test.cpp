/*
 * Compares strprintf output with exact text for quoted, default and float forms, and sends the
 * missing-argument row through strprintf_args, which takes its arguments as a list.
 */
#include "core/strprintf.h"

#include <gtest/gtest.h>

using vantora::strprintf;

TEST(GoFmt, Verbs) {
  struct Case {
    // got is filled while the table is built, so the loop only compares.
    std::string got, want;
  } cases[] = {
      {strprintf("key (%#v) and secret (%#v) must be set", "k\"1", ""),
       "key (\"k\\\"1\") and secret (\"\") must be set"},
      {strprintf("%s %d %v %t", "a", -3, 7u, true), "a -3 7 true"},
      {strprintf("%q", "x y"), "\"x y\""},
      {strprintf("(by default: %.0f)", 300.0), "(by default: 300)"},
      {strprintf("%f", 0.0), "0.000000"},
      {strprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {strprintf("%v", 1.5), "1.5"},
      // A format known only at run time is unchecked and marks a missing argument.
      {vantora::strprintf_args("100%% %s", {}), "100% %!s(MISSING)"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}
