#include "client/ip.h"

#include <cstdio>

namespace vantora::client::net {

namespace {

bool parse_v4(std::string_view s, uint8_t out[4]) {
  int part = 0;
  size_t i = 0;
  while (part < 4) {
    if (i >= s.size()) return false;
    size_t start = i;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
      if (v > 255) return false;
      ++i;
    }
    size_t len = i - start;
    if (len == 0 || len > 3) return false;
    if (len > 1 && s[start] == '0') return false;  // leading zeros are ambiguous
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_v6(std::string_view s, uint8_t out[16]) {
  int ellipsis = -1;
  int n = 0;  // bytes written
  size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    i = 2;
    if (i == s.size()) {
      for (int k = 0; k < 16; ++k) out[k] = 0;
      return true;
    }
  }
  while (n < 16) {
    // A hexadecimal group or a trailing IPv4 part.
    size_t start = i;
    unsigned v = 0;
    while (i < s.size() && hexval(s[i]) >= 0 && i - start < 5) {
      v = v * 16 + static_cast<unsigned>(hexval(s[i]));
      ++i;
    }
    size_t len = i - start;
    if (len == 0 || len > 4) return false;
    if (i < s.size() && s[i] == '.') {
      if (ellipsis < 0 && n != 12) return false;
      if (n + 4 > 16) return false;
      if (!parse_v4(s.substr(start), out + n)) return false;
      n += 4;
      i = s.size();
      break;
    }
    out[n] = static_cast<uint8_t>(v >> 8);
    out[n + 1] = static_cast<uint8_t>(v & 0xff);
    n += 2;
    if (i == s.size()) break;
    if (s[i] != ':' || i + 1 == s.size()) return false;
    ++i;
    if (s[i] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = n;
      ++i;
      if (i == s.size()) break;
    }
  }
  if (i != s.size()) return false;
  if (n < 16) {
    if (ellipsis < 0) return false;
    int shift = 16 - n;
    for (int k = n - 1; k >= ellipsis; --k) out[k + shift] = out[k];
    for (int k = ellipsis; k < ellipsis + shift; ++k) out[k] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

bool is_mapped(const uint8_t* b) {
  for (int i = 0; i < 10; ++i)
    if (b[i]) return false;
  return b[10] == 0xff && b[11] == 0xff;
}

}  // namespace

std::string ip_text(const uint8_t* b, size_t n) {
  char buf[64];
  if (n == 4 || (n == 16 && is_mapped(b))) {
    const uint8_t* p = n == 4 ? b : b + 12;
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return buf;
  }
  if (n != 16) return "?";
  // Longest run of two or more zero groups becomes "::" (the first of equal runs).
  int best = -1, best_len = 0;
  for (int g = 0; g < 8;) {
    if (b[2 * g] == 0 && b[2 * g + 1] == 0) {
      int s = g;
      while (g < 8 && b[2 * g] == 0 && b[2 * g + 1] == 0) ++g;
      if (g - s > best_len && g - s >= 2) {
        best = s;
        best_len = g - s;
      }
    } else {
      ++g;
    }
  }
  std::string out;
  for (int g = 0; g < 8; ++g) {
    if (g == best) {
      out += "::";
      g += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", (b[2 * g] << 8) | b[2 * g + 1]);
    out += buf;
  }
  return out;
}

std::optional<IP> IP::Parse(std::string_view text) {
  uint8_t b[16];
  if (text.find(':') == std::string_view::npos) {
    if (!parse_v4(text, b)) return std::nullopt;
    return IP(std::vector<uint8_t>(b, b + 4));
  }
  if (!parse_v6(text, b)) return std::nullopt;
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
