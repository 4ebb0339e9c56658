/*
 * Turns random bytes, times, addresses and form data into the text forms the cloud exchanges, and
 * reads such text back. The functions keep no state, so they can be called in any order. Random
 * identifiers, texts and MAC addresses draw on one filler that throws on failure, while the
 * readers that return an optional give nothing on malformed input. Some build on others: the IPv6
 * check hands a dotted tail to the IPv4 parser, form parsing decodes the parts it has split, and
 * the HMAC helper ends in the Base64 encoder.
 */
#include "sim/util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace vantora::sim {

namespace {
// RAND_bytes takes its length as an int, so n must fit one. Throwing on failure keeps callers from
// using a buffer that was not filled.
void fill_random(unsigned char* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
}
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

std::string new_uuid() {
  unsigned char b[16];
  fill_random(b, sizeof b);
  // The high four bits of byte 6 become the version: 0xab turns into 0x4b. The top two bits of
  // byte 8 become binary 10, the variant: 0xff turns into 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string s;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters
    // in total.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 15];
  }
  return s;
}

// Checks the shape alone; the version and variant digits may have any hex value.
bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

bool icontains(std::string_view haystack, std::string_view needle) {
  return lower(haystack).find(lower(needle)) != std::string::npos;
}

// The argument counts bytes, so the text is twice as long: 5 bytes give 10 digits.
std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  fill_random(reinterpret_cast<unsigned char*>(raw.data()), bytes);
  std::string s;
  for (unsigned char c : raw) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

// Needs an alphabet of 1 to 256 characters, since one byte picks one character by a modulo of the
// alphabet's size.
std::string random_text(size_t length, std::string_view alphabet) {
  std::string s;
  unsigned char b[64];
  while (s.size() < length) {
    fill_random(b, sizeof b);
    for (unsigned char c : b) {
      // Rejection sampling keeps the choice uniform.
      size_t limit = 256 - (256 % alphabet.size());
      // With 62 characters the limit is 248, so bytes 248 to 255 are dropped; kept, they would
      // favour the first 8 characters. The length test discards what is left of the last block.
      if (c < limit && s.size() < length) s += alphabet[c % alphabet.size()];
    }
  }
  return s;
}

namespace {
std::tm utc(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r fills the caller's struct, where gmtime would return a static buffer shared between
  // threads.
  gmtime_r(&tt, &tm);
  return tm;
}
}  // namespace

std::string api_time(std::chrono::system_clock::time_point t) {
  std::tm tm = utc(t);
  char buf[40];
  // The offset is literal text, which is true only because utc() has already broken the time down
  // in UTC.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+0000", &tm);
  return buf;
}

std::string iso_time(std::chrono::system_clock::time_point t) {
  std::tm tm = utc(t);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> parse_api_time(std::string_view s) {
  // Checks its own bounds, so it can be called before the length of the whole text is known.
  auto digits = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  // The length test must come before the first separator is read, as s[4] to s[16] are indexed
  // unchecked.
  if (!digits(0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' ||
      !digits(8, 2, D) || s[10] != 'T' || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, m) ||
      s[16] != ':' || !digits(17, 2, sec))
    return std::nullopt;
  // Second 60 is let in for leap seconds; timegm carries it into the next minute.
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  std::string_view zone = s.substr(19);
  long offset = 0;
  if (zone == "Z") {
    offset = 0;
  } else if (zone.size() == 5 || zone.size() == 6) {
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    int zh, zm;
    // Minutes start at index 3 of "+0130" and at index 4 of "+01:30". The digits helper indexes
    // the whole text, hence the 19 added to the position below.
    size_t mpos = zone.size() == 6 ? 4 : 3;
    if (zone.size() == 6 && zone[3] != ':') return std::nullopt;
    if (!digits(20, 2, zh) || !digits(19 + mpos, 2, zm) || zh > 23 || zm > 59) return std::nullopt;
    offset = (zh * 3600L + zm * 60L) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC, where mktime would apply the machine's own zone. Subtracting
  // the offset then gives the instant: 05:34:41+01:30 is 04:04:41 UTC.
  std::time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t - offset);
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
  uint32_t out = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    uint32_t v = 0;
    size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      v = v * 10 + static_cast<uint32_t>(s[i] - '0');
      // Tested after each digit, so v cannot overflow; the length test stops runs such as "0000",
      // whose value stays small.
      if (v > 255 || i - start > 2) return std::nullopt;
      ++i;
    }
    if (i - start > 1 && s[start] == '0') return std::nullopt;  // no leading zeros
    out = (out << 8) | v;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  // A dot is consumed only between parts, so the trailing one of "1.2.3.4." is left over and
  // refused here.
  if (i != s.size()) return std::nullopt;
  return out;
}

std::string format_ipv4(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

std::optional<int> netmask_prefix(uint32_t mask) {
  int n = 0;
  while (n < 32 && (mask & (0x80000000u >> n))) ++n;
  uint32_t expect = n == 0 ? 0 : (0xffffffffu << (32 - n));
  if (mask != expect) return std::nullopt;
  return n;
}

bool is_ipv6(std::string_view s) {
  if (s.empty() || s.size() > 45 || s.find(':') == std::string_view::npos) return false;
  int groups = 0;
  bool compressed = false;
  size_t i = 0;
  if (s.substr(0, 2) == "::") {
    compressed = true;
    i = 2;
    if (i == s.size()) return true;
  } else if (s[0] == ':') {
    return false;
  }
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
    size_t len = i - start;
    if (len == 0 || len > 4) {
      // An IPv4 tail ("::ffff:1.2.3.4").
      if (i < s.size() && s[i] == '.') break;
      return false;
    }
    if (i < s.size() && s[i] == '.') {
      // Parsing restarts at the first digit of the run just scanned, and parse_ipv4 must consume
      // the rest, so a dotted tail can only come last. It fills 32 bits, the room of two groups.
      if (!parse_ipv4(s.substr(start))) return false;
      groups += 2;
      i = s.size();
      break;
    }
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      // A second "::" would leave it open how many zero groups each one stands for.
      if (compressed) return false;
      compressed = true;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;
    }
  }
  // "::" has to stand for at least one group, so at most 7 may be written beside it.
  return compressed ? groups < 8 : groups == 8;
}

std::string sign_escape(std::string_view s) {
  std::string out;
  // Unsigned bytes keep isalnum defined and the table index in range above 0x7f: the UTF-8 letter
  // é becomes %C3%A9.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
  return out;
}

std::optional<std::string> form_decode(std::string_view s) {
  auto hex = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" fails, "%41" gives "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Empty pairs are skipped, repeated names are kept, and a name without "=" gets an empty value:
// "a=1&&b" yields (a, 1) and (b, empty).
std::optional<std::vector<std::pair<std::string, std::string>>> parse_form(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t amp = s.find('&', pos);
    if (amp == std::string_view::npos) amp = s.size();
    std::string_view pair = s.substr(pos, amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      // Decoding comes after the split, so an escaped "&" or "=" stays part of its name or value.
      // Only the first "=" separates.
      auto name = form_decode(pair.substr(0, eq));
      auto value =
          form_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
      if (!name || !value) return std::nullopt;
      out.emplace_back(std::move(*name), std::move(*value));
    }
    pos = amp + 1;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a final NUL, which lands on the string's own terminator.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Checked up front because EVP_DecodeBlock itself tolerates surrounding white space. "=" may
  // stand only in the last two places, with no other character after it.
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = std::isalnum(c) || c == '+' || c == '/' || (c == '=' && i + 2 >= text.size());
    if (!ok) return std::nullopt;
    if (c == '=' && i + 1 < text.size() && text[i + 1] != '=') return std::nullopt;
  }
  if (text.empty()) return std::string();
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" returns 3, and taking off 2 leaves the
  // single byte "A".
  size_t pad = 0;
  if (text.size() >= 1 && text[text.size() - 1] == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string hmac_sha1_base64(std::string_view key, std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &len);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(md), len));
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers the differences of the whole text instead of stopping at the first, so the time taken
  // does not tell where two texts of equal length differ.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string new_mac() {
  std::string h = random_hex(5);
  // 06 has the locally administered bit set and the multicast bit clear; the other five bytes are
  // random.
  std::string s = "06";
  for (size_t i = 0; i < h.size(); i += 2) {
    s += ':';
    s.append(h, i, 2);
  }
  return s;
}

}  // namespace vantora::sim
