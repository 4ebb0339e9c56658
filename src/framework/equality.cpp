/*
 * Decides whether two texts spell one value, by parsing addresses and prefixes into bytes and
 * comparing those, and by folding ASCII case for names. Address and prefix checks accept identical
 * texts before parsing, so texts that do not parse can still be equal.
 */
#include "framework/equality.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/text.h"

namespace vantora::framework {

namespace {

struct Address {
  int family = 0;
  // IPv4 fills only the first four bytes; the zeros after them keep the default comparison valid.
  std::array<uint8_t, 16> bytes{};
  int bits() const { return family == AF_INET ? 32 : 128; }
  bool operator==(const Address&) const = default;
};

std::optional<Address> parse_address(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  Address a;
  if (s.find(':') != std::string::npos) {
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
    a.family = AF_INET6;
  } else {
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
    a.family = AF_INET;
  }
  return a;
}

struct Prefix {
  Address network;
  int length = 0;
  bool operator==(const Prefix&) const = default;
};

std::optional<Prefix> parse_prefix(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = parse_address(text.substr(0, slash));
  const std::string_view digits = text.substr(slash + 1);
  // Three digits at most keep the length from overflowing.
  if (!address || digits.empty() || digits.size() > 3) return std::nullopt;
  int length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + (c - '0');
  }
  if (length > address->bits()) return std::nullopt;
  Prefix p{*address, length};
  for (int bit = length; bit < address->bits(); ++bit)
    p.network.bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  return p;
}

// Removes a single dot, so "a.." still differs from "a".
std::string_view without_final_dot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

}  // namespace

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return equal_fold(a, b);
}

bool same_ip_address(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto x = parse_address(a), y = parse_address(b);
  return x && y && *x == *y;
}

bool same_ip_prefix(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto x = parse_prefix(a), y = parse_prefix(b);
  return x && y && *x == *y;
}

bool same_dns_name(std::string_view a, std::string_view b) {
  return equal_fold(without_final_dot(a), without_final_dot(b));
}

}  // namespace vantora::framework
