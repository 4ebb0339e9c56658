// UUID: the identifier of every compute API object.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vantora::client {

class UUID {
 public:
  UUID() = default;
  explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Accepts the canonical 8-4-4-4-12 form, 32 plain digits, either in braces, or either after
  // "urn:uuid:"; hexadecimal digits in any case.
  static Result<UUID> parse_text(std::string_view text);

  // Lower-case canonical form, 36 characters.
  std::string String() const;
  bool Equal(const UUID& other) const { return bytes_ == other.bytes_; }
  bool operator==(const UUID& other) const = default;
  UUID DeepCopy() const { return *this; }
  void DeepCopyInto(UUID* out) const { *out = *this; }
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, 16> bytes_{};
};

inline Result<UUID> ParseUUID(std::string_view text) {
  return UUID::parse_text(text);
}

// A UUID that must be valid (tests, constants); ends the process on a bad text.
UUID MustParseUUID(std::string_view text);

}  // namespace vantora::client
