#include "client/cidr.h"

#include <cstdio>

namespace vantora::client {

Result<CIDR> CIDR::parse_text(std::string_view text) {
  auto bad = [&] { return Error("invalid CIDR address: " + std::string(text)); };
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return bad();
  auto ip = net::IP::Parse(text.substr(0, slash));
  if (!ip) return bad();
  std::string_view len = text.substr(slash + 1);
  // At most four digits, so n stays below 10000 and cannot overflow before the range check.
  if (len.empty() || len.size() > 4) return bad();
  int n = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return bad();
    n = n * 10 + (c - '0');
  }
  // An IPv4 text keeps 4 bytes; IPv6 text (even IPv4-mapped) 16 bytes.
  std::vector<uint8_t> addr = ip->bytes();
  int bits = static_cast<int>(addr.size()) * 8;
  if (n > bits) return bad();
  std::vector<uint8_t> mask(addr.size(), 0);
  // Sets the top n bits: for an IPv4 /20, bytes 0 and 1 become ff, byte 2 becomes f0 and byte 3
  // stays 0.
  for (int i = 0; i < n; ++i) mask[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  for (size_t i = 0; i < addr.size(); ++i) addr[i] &= mask[i];
  return CIDR(std::move(addr), std::move(mask));
}

namespace {
// The prefix length of a mask, or -1 when the mask is no prefix.
int prefix_length(const std::vector<uint8_t>& mask) {
  int n = 0;
  size_t i = 0;
  for (; i < mask.size() && mask[i] == 0xff; ++i) n += 8;
  if (i < mask.size()) {
    uint8_t b = mask[i];
    // Counts leading ones: f0 gives 4 and leaves 0, while a0 gives 1 and leaves 40, a gap that
    // makes the mask no prefix.
    while (b & 0x80) {
      ++n;
      b = static_cast<uint8_t>(b << 1);
    }
    if (b) return -1;
    for (++i; i < mask.size(); ++i)
      if (mask[i]) return -1;
  }
  return n;
}
}  // namespace

std::string CIDR::String() const {
  if (ip_.empty() && mask_.empty()) return "";
  std::string out = net::IP(ip_).String();
  if (out.empty()) out = "<nil>";
  int n = prefix_length(mask_);
  out += '/';
  if (n >= 0) return out + std::to_string(n);
  char b[4];
  for (auto c : mask_) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

bool CIDR::Equal(const CIDR& other) const {
  return net::IP(ip_).Equal(net::IP(other.ip_)) && mask_ == other.mask_;
}

bool CIDR::Contains(const net::IP& ip) const {
  std::vector<uint8_t> a;
  if (mask_.size() == 4) {
    // An address without a 4-byte form lies in no IPv4 network.
    auto v4 = ip.To4();
    if (!v4) return false;
    a = *v4;
  } else {
    a = ip.To16();
  }
  if (a.size() != mask_.size() || ip_.size() != mask_.size()) {
    // Network kept as 16 bytes but mask of 4 (or the reverse) does not occur after parsing.
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] & mask_[i]) != (ip_[i] & mask_[i])) return false;
  return true;
}

}  // namespace vantora::client
