/*
 * Checks that several spellings of a MAC address read as one lower-case colon text.
 */
#include <gtest/gtest.h>

#include "client/mac.h"

namespace vantora::client {
namespace {

TEST(MACAddress, FormsAndCanonicalText) {
  // The eight-byte text is accepted too, yet String gives six bytes: cd:ef does not show.
  for (const char* text :
       {"01:23:45:67:89:ab", "01-23-45-67-89-AB", "0123.4567.89ab", "01:23:45:67:89:ab:cd:ef"}) {
    auto m = MACAddress::parse_text(text);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->String(), "01:23:45:67:89:ab") << text;
  }
  for (const char* bad :
       {"01:23:45:67:89", "01:23:45-67:89:ab", "0g:23:45:67:89:ab", "0123456789ab"}) {
    auto m = MACAddress::parse_text(bad);
    ASSERT_FALSE(m) << bad;
    EXPECT_EQ(m.error().message(), std::string("address ") + bad + ": invalid MAC address");
  }
  EXPECT_EQ(MACAddress().String(), "");
}

}  // namespace
}  // namespace vantora::client
