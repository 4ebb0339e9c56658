/*
 * Turns IP address text into raw bytes in network order and back. Parse keeps 4 bytes for dotted
 * IPv4 and 16 for text with a colon, IPv4-mapped addresses included; printing, To4 and Equal then
 * treat the mapped form as the IPv4 address it carries.
 */
#include "client/ip.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vantora::client::net {

namespace {

// Reads the first 12 bytes, so callers check for a length of 16 first.
bool is_mapped(const uint8_t* b) {
  for (int i = 0; i < 10; ++i)
    if (b[i]) return false;
  return b[10] == 0xff && b[11] == 0xff;
}

}  // namespace

std::string ip_text(const uint8_t* b, size_t n) {
  char buf[INET6_ADDRSTRLEN];
  if (n == 4 || (n == 16 && is_mapped(b))) {
    const uint8_t* p = n == 4 ? b : b + 12;
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return buf;
  }
  if (n != 16) return "?";
  // inet_ntop writes an address whose first six groups are zero with a dotted tail
  // ("::1.2.3.4"); it stays in groups here ("::102:304"), as every other address.
  bool zero_head = true;
  for (int i = 0; i < 12; ++i) zero_head = zero_head && b[i] == 0;
  // With bytes 12 and 13 both zero, as in ::1, inet_ntop writes no dotted tail and can take the
  // address below.
  if (zero_head && (b[12] != 0 || b[13] != 0)) {
    std::snprintf(buf, sizeof buf, "::%x:%x", (b[12] << 8) | b[13], (b[14] << 8) | b[15]);
    return buf;
  }
  if (!inet_ntop(AF_INET6, b, buf, sizeof buf)) return "?";
  return buf;
}

std::optional<IP> IP::Parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  uint8_t b[16];
  if (text.find(':') == std::string_view::npos) {
    if (inet_pton(AF_INET, s.c_str(), b) != 1) return std::nullopt;
    return IP(std::vector<uint8_t>(b, b + 4));
  }
  if (inet_pton(AF_INET6, s.c_str(), b) != 1) return std::nullopt;
  return IP(std::vector<uint8_t>(b, b + 16));
}

Result<IP> IP::parse_text(std::string_view text) {
  if (text.empty()) return IP();
  auto ip = Parse(text);
  if (!ip) return Error("invalid IP address: " + std::string(text));
  return *ip;
}

std::string IP::String() const {
  if (bytes_.empty()) return "";
  // Other lengths print as hex after a question mark: 01 ab 03 gives "?01ab03".
  if (bytes_.size() != 4 && bytes_.size() != 16) {
    std::string out = "?";
    char b[4];
    for (auto c : bytes_) {
      std::snprintf(b, sizeof b, "%02x", c);
      out += b;
    }
    return out;
  }
  return ip_text(bytes_.data(), bytes_.size());
}

bool IP::is_v4() const {
  return To4().has_value();
}

std::optional<std::vector<uint8_t>> IP::To4() const {
  if (bytes_.size() == 4) return bytes_;
  if (bytes_.size() == 16 && is_mapped(bytes_.data()))
    return std::vector<uint8_t>(bytes_.begin() + 12, bytes_.end());
  return std::nullopt;
}

std::vector<uint8_t> IP::To16() const {
  if (bytes_.size() == 4) {
    std::vector<uint8_t> out(16, 0);
    out[10] = out[11] = 0xff;
    for (int i = 0; i < 4; ++i) out[12 + i] = bytes_[i];
    return out;
  }
  return bytes_;
}

bool IP::Equal(const IP& o) const {
  if (bytes_.size() == o.bytes_.size()) return bytes_ == o.bytes_;
  return To16() == o.To16();
}

}  // namespace vantora::client::net
