/*
 * Checks that parsed CIDR blocks clear host bits, compare, print and test containment as expected,
 * and that malformed text gives a fixed error.
 */
#include <gtest/gtest.h>

#include "client/cidr.h"

namespace vantora::client {
namespace {

TEST(CIDR, ParseClearsHostBitsAndCompares) {
  auto a = ParseCIDR("10.0.0.5/24");
  auto b = ParseCIDR("10.0.0.0/24");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->Equal(*b));
  EXPECT_EQ(a->String(), "10.0.0.0/24");
  // Both cover everything with prefix 0, but the address families differ, so they are not equal.
  EXPECT_FALSE(ParseCIDR("::/0")->Equal(*ParseCIDR("0.0.0.0/0")));
  EXPECT_EQ(ParseCIDR("2001:db8:0:0:1::/64")->String(), "2001:db8::/64");
  EXPECT_EQ(ParseCIDR("::ffff:10.0.0.1/120")->String(), "10.0.0.0/120");
  EXPECT_TRUE(a->Contains(*net::IP::Parse("10.0.0.200")));
  EXPECT_FALSE(a->Contains(*net::IP::Parse("10.0.1.1")));
  EXPECT_TRUE(ParseCIDR("2001:db8::/32")->Contains(*net::IP::Parse("2001:db8:1::1")));
  EXPECT_EQ(CIDR({10, 0, 0, 0}, {255, 0, 255, 0}).String(), "10.0.0.0/ff00ff00");
  for (const char* bad : {"", "10.0.0.0", "10.0.0.0/33", "10.0.0/8", "::/129", "10.0.0.0/-1",
                          "010.0.0.0/8", "1.2.3.4/8x", "::1::2/64", "x/8"}) {
    auto r = ParseCIDR(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string("invalid CIDR address: ") + bad);
  }
}

}  // namespace
}  // namespace vantora::client
