#include <gtest/gtest.h>

#include "client/cidr.h"
#include "client/encoding.h"
#include "client/mac.h"
#include "client/uuid.h"

namespace vantora::client {
namespace {

TEST(UUID, AcceptedForms) {
  const std::string want = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (const char* text : {
           "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
           "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
           "6ba7b8109dad11d180b400c04fd430c8",
           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
           "{6ba7b8109dad11d180b400c04fd430c8}",
           "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
           "urn:uuid:6ba7b8109dad11d180b400c04fd430c8",
       }) {
    auto u = ParseUUID(text);
    ASSERT_TRUE(u) << text << ": " << u.error().message();
    EXPECT_EQ(u->String(), want) << text;
    EXPECT_TRUE(u->Equal(MustParseUUID(want)));
  }
}

TEST(UUID, Errors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "uuid: incorrect UUID length: "},
      {"6ba7b810", "uuid: incorrect UUID length: 6ba7b810"},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8",
       "uuid: incorrect UUID format 6ba7b810x9dad-11d1-80b4-00c04fd430c8"},
      {"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)",
       "uuid: incorrect UUID format (6ba7b810-9dad-11d1-80b4-00c04fd430c8)"},
      {"urn:uuuu:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       "uuid: incorrect UUID format: urn:uuuu:6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "encoding/hex: invalid byte: U+0067 'g'"},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       "uuid: incorrect UUID length: {6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
  };
  for (const auto& c : cases) {
    auto u = ParseUUID(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error().message(), c.error);
  }
}

struct Holder {
  std::optional<UUID> ID;
  static constexpr auto fields = std::tuple{field("ID", "id,omitempty", &Holder::ID)};
};

TEST(UUID, JSONReadingKeepsThePreviousValueOnError) {
  Holder h{.ID = MustParseUUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")};
  EXPECT_TRUE(decodeJSON(std::string_view(R"({"id":"bad"})"), h));
  EXPECT_EQ(h.ID->String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(encodeJSON(h).dump(), R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})");
  EXPECT_FALSE(decodeJSON(std::string_view(R"({"id":null})"), h));
  EXPECT_FALSE(h.ID);
}

TEST(CIDR, ParseClearsHostBitsAndCompares) {
  auto a = ParseCIDR("10.0.0.5/24");
  auto b = ParseCIDR("10.0.0.0/24");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->Equal(*b));
  EXPECT_EQ(a->String(), "10.0.0.0/24");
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

TEST(MACAddress, FormsAndCanonicalText) {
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
