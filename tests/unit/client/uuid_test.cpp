#include <gtest/gtest.h>

#include "client/encoding.h"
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

}  // namespace
}  // namespace vantora::client
