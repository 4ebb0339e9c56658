// CIDR: an IP network (security-group rule networks, IPv6 prefixes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/ip.h"
#include "core/error.h"

namespace vantora::client {

class CIDR {
 public:
  CIDR() = default;
  // `ip` and `mask` of the same width (4 or 16 bytes).
  CIDR(std::vector<uint8_t> ip, std::vector<uint8_t> mask)
      : ip_(std::move(ip)), mask_(std::move(mask)) {}

  // "address/prefix"; host bits are cleared. Error: "invalid CIDR address: <text>".
  static Result<CIDR> parse_text(std::string_view text);

  // "10.0.0.0/24"; a mask that is no prefix is written in hexadecimal after the "/".
  std::string String() const;
  bool Equal(const CIDR& other) const;
  bool operator==(const CIDR& other) const { return Equal(other); }
  bool Contains(const net::IP& ip) const;
  const std::vector<uint8_t>& ip() const { return ip_; }
  const std::vector<uint8_t>& mask() const { return mask_; }

 private:
  std::vector<uint8_t> ip_;
  std::vector<uint8_t> mask_;
};

inline Result<CIDR> ParseCIDR(std::string_view text) {
  return CIDR::parse_text(text);
}

}  // namespace vantora::client
