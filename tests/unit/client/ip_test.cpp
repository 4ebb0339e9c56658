/*
 * Checks which texts net::IP::Parse accepts and the one canonical text that String gives back for
 * an accepted address.
 */
#include <gtest/gtest.h>

#include "client/ip.h"

namespace vantora::client {
namespace {

TEST(IP, TextForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"0.0.0.0", "0.0.0.0"},
               {"192.168.1.10", "192.168.1.10"},
               {"::", "::"},
               {"::1", "::1"},
               {"2001:DB8::0:1", "2001:db8::1"},
               {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
               {"::ffff:1.2.3.4", "1.2.3.4"},
               {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
               {"::1.2.3.4", "::102:304"},
               {"1:0:0:2:0:0:0:3", "1:0:0:2::3"}};
  for (const auto& c : cases) {
    auto ip = net::IP::Parse(c.in);
    ASSERT_TRUE(ip) << c.in;
    EXPECT_EQ(ip->String(), c.out);
  }
  for (const char* bad : {"1.2.3", "256.1.1.1", "1:2:3:4:5:6:7:8:9", "1::2::3", "", "fe80::1%eth0",
                          "01.2.3.4", "1.2.3.4 ", "1:2:3:4:5:6:7:8::", "12345::1"})
    EXPECT_FALSE(net::IP::Parse(bad)) << bad;
  EXPECT_TRUE(net::IP::Parse("::ffff:1.2.3.4")->Equal(*net::IP::Parse("1.2.3.4")));
}

}  // namespace
}  // namespace vantora::client
