#include "client/json_reader.h"

#include <bit>
#include <cstring>

namespace vantora::client {

void JsonReader::ws() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

bool JsonReader::fail(const char* what) {
  if (!err_) err_ = Error(std::string("json: ") + what + " at offset " + std::to_string(pos_));
  pos_ = s_.size();
  return false;
}

JsonReader::Kind JsonReader::peek() {
  if (err_) return Kind::Invalid;
  ws();
  if (pos_ >= s_.size()) return Kind::End;
  switch (s_[pos_]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
      return Kind::True;
    case 'f':
      return Kind::False;
    case 'n':
      return Kind::Null;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::Number;
    default:
      return Kind::Invalid;
  }
}

bool JsonReader::push() {
  if (depth_ >= max_depth_) return fail("exceeded max depth");
  ++depth_;
  first_[depth_] = true;
  ++pos_;
  return true;
}

bool JsonReader::enter_object() {
  if (peek() != Kind::Object) return fail("expected object");
  return push();
}

bool JsonReader::enter_array() {
  if (peek() != Kind::Array) return fail("expected array");
  return push();
}

bool JsonReader::next_member(std::string& key) {
  if (err_) return false;
  ws();
  if (pos_ >= s_.size()) return fail("unexpected end of JSON input");
  char c = s_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first_[depth_]) {
    if (c != ',') return fail("expected ',' or '}' after object member");
    ++pos_;
    ws();
  }
  first_[depth_] = false;
  if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected object key");
  if (!parse_string(&key)) return false;
  ws();
  if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected ':' after object key");
  ++pos_;
  return true;
}

bool JsonReader::next_element() {
  if (err_) return false;
  ws();
  if (pos_ >= s_.size()) return fail("unexpected end of JSON input");
  char c = s_[pos_];
  if (c == ']') {
    if (!first_[depth_] && s_[pos_ - 1] == ',') return fail("unexpected ']'");
    ++pos_;
    --depth_;
    return false;
  }
  if (!first_[depth_]) {
    if (c != ',') return fail("expected ',' or ']' after array element");
    ++pos_;
  }
  first_[depth_] = false;
  return true;
}

bool JsonReader::read_string(std::string& out) {
  if (peek() != Kind::String) return fail("expected string");
  return parse_string(&out);
}

bool JsonReader::read_number(std::string_view& literal) {
  if (peek() != Kind::Number) return fail("expected number");
  return parse_number(&literal);
}

bool JsonReader::read_bool(bool& out) {
  Kind k = peek();
  if (k == Kind::True) {
    out = true;
    return parse_literal("true");
  }
  if (k == Kind::False) {
    out = false;
    return parse_literal("false");
  }
  return fail("expected bool");
}

bool JsonReader::read_null() {
  if (peek() != Kind::Null) return fail("expected null");
  return parse_literal("null");
}

bool JsonReader::parse_literal(std::string_view word) {
  if (s_.substr(pos_, word.size()) != word) return fail("invalid literal");
  pos_ += word.size();
  return true;
}

namespace {
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}
}  // namespace

namespace {
// Bytes that end a run of plain string characters.
struct SpecialTable {
  bool v[256] = {};
  constexpr SpecialTable() {
    for (int c = 0; c < 0x20; ++c) v[c] = true;
    for (int c = 0x80; c < 256; ++c) v[c] = true;
    v[static_cast<int>('"')] = true;
    v[static_cast<int>('\\')] = true;
  }
};
constexpr SpecialTable kSpecial;

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
// The high bit of each byte of `w` that is below 0x20, at least 0x80, '"' or '\\' is set, and
// possibly of bytes above the first such one (the lowest set bit is exact).
inline uint64_t special_bytes(uint64_t w) {
  auto zero_bytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  uint64_t below = (w - kOnes * 0x20) & ~w & kHighs;
  return (w & kHighs) | below | zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\'));
}

// The offset of the first special byte at or after `p` (or `n`).
inline size_t plain_run(const char* data, size_t p, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    while (p + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, data + p, 8);
      if (uint64_t m = special_bytes(w)) return p + static_cast<size_t>(std::countr_zero(m) / 8);
      p += 8;
    }
  }
  while (p < n && !kSpecial.v[static_cast<unsigned char>(data[p])]) ++p;
  return p;
}
}  // namespace

bool JsonReader::parse_string(std::string* out) {
  const char* data = s_.data();
  const size_t n = s_.size();
  {
    // Most strings are a run of plain characters up to the closing quote.
    size_t start = pos_ + 1;
    size_t end = plain_run(data, start, n);
    if (end < n && data[end] == '"') {
      if (out) out->assign(data + start, end - start);
      pos_ = end + 1;
      return true;
    }
  }
  ++pos_;  // opening quote
  if (out) out->clear();
  while (true) {
    // Copy a run of plain characters at once.
    size_t start = pos_;
    pos_ = plain_run(data, pos_, n);
    if (out && pos_ > start) out->append(s_.data() + start, pos_ - start);
    if (pos_ >= s_.size()) return fail("unterminated string");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail("control character in string");
    if (c >= 0x80) {
      // One UTF-8 sequence, validated (no overlong forms, no surrogates, at most U+10FFFF).
      size_t n;
      uint32_t min;
      uint32_t cp;
      if (c >= 0xc2 && c <= 0xdf) {
        n = 2, min = 0x80, cp = c & 0x1f;
      } else if (c >= 0xe0 && c <= 0xef) {
        n = 3, min = 0x800, cp = c & 0x0f;
      } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4, min = 0x10000, cp = c & 0x07;
      } else {
        return fail("invalid UTF-8 in string");
      }
      if (pos_ + n > s_.size()) return fail("invalid UTF-8 in string");
      for (size_t i = 1; i < n; ++i) {
        unsigned char d = static_cast<unsigned char>(s_[pos_ + i]);
        if ((d & 0xc0) != 0x80) return fail("invalid UTF-8 in string");
        cp = cp << 6 | (d & 0x3f);
      }
      if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return fail("invalid UTF-8 in string");
      if (out) out->append(s_.data() + pos_, n);
      pos_ += n;
      continue;
    }
    // An escape.
    if (pos_ + 1 >= s_.size()) return fail("unterminated string");
    char e = s_[pos_ + 1];
    pos_ += 2;
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        auto hex4 = [&](uint32_t& v) {
          if (pos_ + 4 > s_.size()) return false;
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hexval(s_[pos_ + static_cast<size_t>(i)]);
            if (h < 0) return false;
            v = v << 4 | static_cast<uint32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        uint32_t cp;
        if (!hex4(cp)) return fail("invalid \\u escape");
        if (cp >= 0xd800 && cp <= 0xdbff) {
          uint32_t lo;
          if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
            return fail("invalid surrogate pair");
          pos_ += 2;
          if (!hex4(lo) || lo < 0xdc00 || lo > 0xdfff) return fail("invalid surrogate pair");
          cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
        } else if (cp >= 0xdc00 && cp <= 0xdfff) {
          return fail("invalid surrogate pair");
        }
        if (out) put_utf8(*out, cp);
        continue;
      }
      default:
        return fail("invalid escape in string");
    }
    if (out) *out += plain;
  }
}

bool JsonReader::read_string_view(std::string_view& out, std::string& scratch) {
  if (peek() != Kind::String) return fail("expected string");
  const size_t n = s_.size();
  size_t i = plain_run(s_.data(), pos_ + 1, n);
  if (i < n && s_[i] == '"') {
    out = s_.substr(pos_ + 1, i - pos_ - 1);
    pos_ = i + 1;
    return true;
  }
  if (!parse_string(&scratch)) return false;
  out = scratch;
  return true;
}

bool JsonReader::parse_number(std::string_view* literal) {
  size_t start = pos_;
  auto digit = [&](size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
  if (s_[pos_] == '-') ++pos_;
  if (!digit(pos_)) return fail("invalid number");
  if (s_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    if (!digit(pos_)) return fail("invalid number");
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return fail("invalid number");
    while (digit(pos_)) ++pos_;
  }
  if (literal) *literal = s_.substr(start, pos_ - start);
  return true;
}

bool JsonReader::skip_value(std::string_view* raw) {
  Kind k = peek();
  size_t start = pos_;
  bool ok = true;
  switch (k) {
    case Kind::Object: {
      ok = enter_object();
      std::string key;
      while (ok && next_member(key)) ok = skip_value();
      ok = ok && !err_;
      break;
    }
    case Kind::Array:
      ok = enter_array();
      while (ok && next_element()) ok = skip_value();
      ok = ok && !err_;
      break;
    case Kind::String:
      ok = parse_string(nullptr);
      break;
    case Kind::Number:
      ok = parse_number(nullptr);
      break;
    case Kind::True:
      ok = parse_literal("true");
      break;
    case Kind::False:
      ok = parse_literal("false");
      break;
    case Kind::Null:
      ok = parse_literal("null");
      break;
    case Kind::End:
      return fail("unexpected end of JSON input");
    default:
      return fail("invalid character");
  }
  if (ok && raw) *raw = s_.substr(start, pos_ - start);
  return ok;
}

bool JsonReader::at_end() {
  ws();
  return pos_ >= s_.size();
}

}  // namespace vantora::client
