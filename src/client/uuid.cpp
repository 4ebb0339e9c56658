/*
 * Converts between UUID text and its 16 bytes. parse_text picks the form by text length, checks
 * any wrapper and passes the digits down to decode_hex, directly or through decode_plain and
 * decode_canonical. The first error ends the work and is returned, so a UUID is built only from a
 * fully decoded array. String writes the canonical form, which parse_text reads back to an equal
 * value.
 */
#include "client/uuid.h"

#include <cstdio>
#include <cstdlib>

namespace vantora::client {

namespace {

// The -1 for a non-digit has to be tested before the value is shifted into a byte.
int hexval(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hexadecimal decoder's error for a byte that is not a digit: "encoding/hex: invalid byte:
// U+0067 'g'".
Error invalid_byte(unsigned char c) {
  char buf[64];
  if (c >= 0x20 && c < 0x7f) {
    std::snprintf(buf, sizeof buf, "encoding/hex: invalid byte: U+%04X '%c'", c, c);
  } else if (c >= 0xa0) {
    // The byte read as a code point, written in UTF-8.
    std::snprintf(buf, sizeof buf, "encoding/hex: invalid byte: U+%04X '%c%c'", c,
                  static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    // Control bytes, 0x00 to 0x1f and 0x7f to 0x9f, are given by number only.
    std::snprintf(buf, sizeof buf, "encoding/hex: invalid byte: U+%04X", c);
  }
  return Error(buf);
}

// Writes half of src.size() bytes, so dst needs that room. The loop reads whole pairs; callers
// pass even lengths.
Error decode_hex(std::string_view src, uint8_t* dst) {
  for (size_t i = 0; i + 1 < src.size(); i += 2) {
    int hi = hexval(static_cast<unsigned char>(src[i]));
    if (hi < 0) return invalid_byte(static_cast<unsigned char>(src[i]));
    int lo = hexval(static_cast<unsigned char>(src[i + 1]));
    if (lo < 0) return invalid_byte(static_cast<unsigned char>(src[i + 1]));
    // For "a7", hi is 10 and lo is 7, giving 0xa7.
    dst[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return {};
}

// Expects t to be 36 characters long, since the hyphen positions are indexed without a check. The
// message quotes whole, the text before any wrapper was removed.
Error decode_canonical(std::string_view t, std::string_view whole, std::array<uint8_t, 16>& b) {
  if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
    return Error("uuid: incorrect UUID format " + std::string(whole));
  const size_t starts[] = {0, 9, 14, 19, 24};
  const size_t lens[] = {8, 4, 4, 4, 12};
  size_t out = 0;
  for (int g = 0; g < 5; ++g) {
    if (auto err = decode_hex(t.substr(starts[g], lens[g]), b.data() + out)) return err;
    // Two digits make a byte, so out runs through 0, 4, 6, 8 and 10 and ends at 16.
    out += lens[g] / 2;
  }
  return {};
}

Error decode_plain(std::string_view t, std::string_view whole, std::array<uint8_t, 16>& b) {
  if (t.size() == 32) return decode_hex(t, b.data());
  if (t.size() == 36) return decode_canonical(t, whole, b);
  return Error("uuid: incorrect UUID length: " + std::string(whole));
}

}  // namespace

Result<UUID> UUID::parse_text(std::string_view t) {
  std::array<uint8_t, 16> b{};
  Error err;
  // Wrapped lengths are 32 or 36 plus 2 for braces or 9 for "urn:uuid:". Braces after the prefix
  // would make 43 or 47 and end in the default case.
  switch (t.size()) {
    case 32:
      err = decode_hex(t, b.data());
      break;
    case 36:
      err = decode_canonical(t, t, b);
      break;
    case 34:
    case 38:
      if (t.front() != '{' || t.back() != '}')
        err = Error("uuid: incorrect UUID format " + std::string(t));
      else
        err = decode_plain(t.substr(1, t.size() - 2), t, b);
      break;
    case 41:
    case 45:
      if (t.substr(0, 9) != "urn:uuid:")
        err = Error("uuid: incorrect UUID format: " + std::string(t));
      else
        err = decode_plain(t.substr(9), t, b);
      break;
    default:
      err = Error("uuid: incorrect UUID length: " + std::string(t));
  }
  if (err) return err;
  return UUID(b);
}

std::string UUID::String() const {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 0xf];
  }
  return out;
}

UUID MustParseUUID(std::string_view text) {
  auto r = UUID::parse_text(text);
  if (!r) {
    std::fprintf(stderr, "MustParseUUID: %s\n", r.error().message().c_str());
    std::abort();
  }
  return *r;
}

}  // namespace vantora::client
