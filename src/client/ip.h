// IP addresses and networks as the compute API writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vantora::client::net {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address; empty when absent.
class IP {
 public:
  IP() = default;
  explicit IP(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Parses dotted IPv4 or IPv6 text (with an optional trailing dotted IPv4 part); nullopt when
  // the text is no address.
  static std::optional<IP> Parse(std::string_view text);
  // As Parse, with the error "invalid IP address: <text>"; the empty text gives an empty IP.
  static Result<IP> parse_text(std::string_view text);

  // Dotted IPv4 (also for IPv4-mapped IPv6), IPv6 with the longest zero run as "::"; the empty
  // text for an empty address.
  std::string String() const;
  bool empty() const { return bytes_.empty(); }
  bool is_v4() const;  // 4 bytes, or IPv4-mapped 16 bytes
  std::optional<std::vector<uint8_t>> To4() const;
  std::vector<uint8_t> To16() const;  // empty for an empty address
  bool Equal(const IP& o) const;
  bool operator==(const IP& o) const { return Equal(o); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// "a.b.c.d" or IPv6 text of raw bytes (4 or 16).
std::string ip_text(const uint8_t* b, size_t n);

}  // namespace vantora::client::net
