/*
 * Converts hardware addresses between text and bytes. Parsing picks a layout from the first
 * separator, checks the length against it, decodes hex pairs through the helpers and keeps six
 * bytes. Formatting goes the other way, in lower case with colons.
 */
#include "client/mac.h"

namespace vantora::client {

namespace {
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool byte_at(std::string_view s, size_t at, uint8_t& out) {
  if (at + 2 > s.size()) return false;
  int hi = hexval(s[at]), lo = hexval(s[at + 1]);
  if (hi < 0 || lo < 0) return false;
  out = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}
}  // namespace

Result<MACAddress> MACAddress::parse_text(std::string_view s) {
  if (s.empty()) return MACAddress();
  auto bad = [&] { return Error("address " + std::string(s) + ": invalid MAC address"); };
  // The shortest accepted form, "0123.4567.89ab", has 14 characters; this also keeps s[2] and s[4]
  // in range.
  if (s.size() < 14) return bad();
  std::vector<uint8_t> hw;
  if (s[2] == ':' || s[2] == '-') {
    // Each byte takes three characters except the last, so 17 gives 18 / 3 = 6 bytes and 23 gives
    // 8.
    if ((s.size() + 1) % 3 != 0) return bad();
    size_t n = (s.size() + 1) / 3;
    if (n != 6 && n != 8) return bad();
    hw.resize(n);
    for (size_t i = 0; i < n; ++i) {
      if (!byte_at(s, 3 * i, hw[i])) return bad();
      if (i + 1 < n && s[3 * i + 2] != s[2]) return bad();
    }
  } else if (s[4] == '.') {
    // Each group takes five characters except the last: 14 gives 2 * 15 / 5 = 6 bytes.
    if ((s.size() + 1) % 5 != 0) return bad();
    size_t n = 2 * (s.size() + 1) / 5;
    if (n != 6 && n != 8) return bad();
    hw.resize(n);
    for (size_t i = 0; i < n; i += 2) {
      size_t x = 5 * (i / 2);
      if (!byte_at(s, x, hw[i]) || !byte_at(s, x + 2, hw[i + 1])) return bad();
      if (i + 2 < n && s[x + 4] != '.') return bad();
    }
  } else {
    return bad();
  }
  hw.resize(6);
  return MACAddress(std::move(hw));
}

std::string MACAddress::String() const {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i) out += ':';
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 0xf];
  }
  return out;
}

}  // namespace vantora::client
