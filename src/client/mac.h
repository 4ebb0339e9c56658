// MACAddress: the hardware address of a network interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vantora::client {

class MACAddress {
 public:
  MACAddress() = default;
  explicit MACAddress(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // IEEE 802 MAC-48, EUI-48 or EUI-64 text with ":", "-" or "." separators; keeps the first 6
  // bytes. The empty text gives an empty address. Error: "address <text>: invalid MAC address".
  static Result<MACAddress> parse_text(std::string_view text);

  // "01:23:45:67:89:ab"; empty for no bytes.
  std::string String() const;
  bool empty() const { return bytes_.empty(); }
  bool operator==(const MACAddress& o) const = default;
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace vantora::client
