/*
 * Turns parameter maps into request text and converts type names, floats, base64 and JSON text for
 * the templates of the header. Both map encoders walk the sorted map and share one escaper, but
 * differ in how they write a space and whether they escape names. Base64 text is checked in full
 * before OpenSSL decodes it, so an error can give the offset of the fault. The JSON readers point
 * a decoder at a fresh document and return it only if the read succeeded. No call leaves state for
 * the next one.
 */
#include "client/encoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>

namespace vantora::client {

namespace detail {

// Works in two passes: the first finds where the type ends, the second cuts the namespaces before
// it. "T = a::B<c::D>; ..." gives "B<c::D>", since a "::" inside angle brackets is not counted.
// Without the marker the whole signature is returned.
std::string type_name_from_signature(std::string_view pretty) {
  // GCC and Clang: "... [with T = vantora::client::CreateTags; ...]" or "[T = ...]".
  auto at = pretty.find("T = ");
  if (at == std::string_view::npos) return std::string(pretty);
  std::string_view rest = pretty.substr(at + 4);
  int depth = 0;
  size_t end = 0;
  for (; end < rest.size(); ++end) {
    char c = rest[end];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (depth == 0 && (c == ';' || c == ']')) break;
  }
  std::string_view full = rest.substr(0, end);
  // Drop the namespaces of the outermost name.
  depth = 0;
  size_t last = 0;
  // Written as i + 1 < size, because size - 1 would wrap around for an empty name.
  for (size_t i = 0; i + 1 < full.size(); ++i) {
    if (full[i] == '<') ++depth;
    if (full[i] == '>') --depth;
    if (depth == 0 && full[i] == ':' && full[i + 1] == ':') last = i + 2;
  }
  return std::string(full.substr(last));
}

std::string format_float(double d) {
  char buf[512];
  // Fixed notation never yields an exponent. The longest finite doubles need well under 400
  // characters, so the buffer has room to spare.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::to_string(d);
  return std::string(buf, r.ptr);
}

Error field_error(std::string_view record, std::string_view field, std::string_view kind,
                  const std::string& message) {
  // The Wrapped mark makes prepare_field pass the error up unchanged, so the message names the
  // innermost record and field and gains no prefix from the enclosing ones.
  return Error::with(strprintf("%s.%s (%v) %s", record, field, kind, message), Wrapped{});
}

}  // namespace detail

// A field is required unless some part of the tag is "omitempty". "customer,omitempty" gives
// {"customer", false}; ",omitempty" gives the field's own name and false; an empty tag gives the
// field's own name and true.
std::pair<std::string, bool> ExtractJSONTag(std::string_view fieldName, std::string_view tag) {
  bool required = true;
  std::string_view first;
  size_t start = 0;
  bool is_first = true;
  while (true) {
    size_t comma = tag.find(',', start);
    std::string_view part =
        tag.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (is_first) first = part;
    is_first = false;
    if (part == "omitempty") required = false;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (first.empty() || first == "omitempty") return {std::string(fieldName), required};
  return {std::string(first), required};
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void escape_into(std::string& out, std::string_view s, const char* space) {
  static const char* hex = "0123456789ABCDEF";
  size_t i = 0;
  while (i < s.size()) {
    // A run of unreserved bytes at once.
    size_t start = i;
    while (i < s.size() && unreserved(static_cast<unsigned char>(s[i]))) ++i;
    out.append(s.data() + start, i - start);
    if (i == s.size()) break;
    // Unsigned, because a byte from 0x80 up could be negative as a char and c >> 4 would then
    // index before the table. Byte 0xC3 becomes "%C3".
    unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c == ' ') {
      out += space;
    } else {
      char esc[3] = {'%', hex[c >> 4], hex[c & 0xf]};
      out.append(esc, 3);
    }
  }
}

// Room for the encoded text of `params` when few bytes need escaping.
size_t encoded_size(const Values& params) {
  // The 2 covers '=' and '&', and the added eighth leaves room for escapes. The result is only a
  // reservation, so a low estimate costs a reallocation and nothing else.
  size_t n = 0;
  for (const auto& [name, values] : params)
    for (const auto& v : values) n += name.size() + v.size() + 2;
  return n + n / 8;
}

}  // namespace

std::string csEncode(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  escape_into(out, s, "%20");
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  escape_into(out, s, "+");
  return out;
}

// Names are written as they are and only values are escaped: "tags[0].key" with "a b" gives
// "tags[0].key=a%20b", where EncodeForm gives "tags%5B0%5D.key=a+b". A name with an empty list
// adds nothing.
std::string encodeValues(const Values& params) {
  std::string out;
  out.reserve(encoded_size(params));
  for (const auto& [name, values] : params) {  // std::map: names sorted by bytes
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += name;
      out += '=';
      escape_into(out, v, "%20");
    }
  }
  return out;
}

std::string EncodeForm(const Values& params) {
  std::string out;
  out.reserve(encoded_size(params));
  for (const auto& [name, values] : params) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      escape_into(out, name, "+");
      out += '=';
      escape_into(out, v, "+");
    }
  }
  return out;
}

std::string base64_encode(const std::vector<uint8_t>& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}

std::string base64_encode(const uint8_t* bytes, size_t size) {
  // Four characters for each started group of three bytes: 4 bytes give 8. The NUL that
  // EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Padding is mandatory. "QUI=" has pad_at 3 and padding 1, so 3 decoded bytes shrink to 2, while
// "QUI" is refused at offset 3.
Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
  auto bad = [](size_t at) {
    return Error("illegal base64 data at input byte " + std::to_string(at));
  };
  auto in_alphabet = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  };
  // The checks, with the offset of the first fault: the alphabet up to the padding, which only
  // completes a last group of two or three characters and ends the text.
  if (text.size() > INT_MAX) return bad(0);
  const size_t pad_at = std::min(text.find('='), text.size());
  for (size_t i = 0; i < pad_at; ++i)
    if (!in_alphabet(static_cast<unsigned char>(text[i]))) return bad(i);
  size_t padding = 0;
  if (pad_at == text.size()) {
    if (pad_at % 4 != 0) return bad(pad_at);
  } else {
    // A last group of one character holds only 6 bits, less than a byte, and padding after a
    // complete group has nothing to fill.
    if (pad_at % 4 < 2) return bad(pad_at);
    padding = 4 - pad_at % 4;
    // The bound check reports missing padding at the end of the text: "QQ=" fails at offset 3.
    for (size_t i = pad_at; i < pad_at + padding; ++i)
      if (i >= text.size() || text[i] != '=') return bad(i);
    if (pad_at + padding != text.size()) return bad(pad_at + padding);
  }
  // Whole groups only now; OpenSSL decodes them (padding decodes to zero bytes, dropped).
  std::vector<uint8_t> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return bad(0);
  out.resize(out.size() - padding);
  return out;
}

void debug_log(std::string_view line) {
  // The precision is needed because a string_view need not end in NUL.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

Result<json> parse_json(std::string_view text) {
  json out;
  // The two empty names are the record and field, as the document itself is the target.
  detail::Decoder d(text, detail::Sink{&detail::json_sink_ops(), &out, {}, {}, true});
  if (auto err = d.parse()) return err;
  return out;
}

Result<json> detail::parse_answer_json(std::string_view text, std::string_view command,
                                       size_t answer_bytes) {
  json out;
  detail::Decoder d(text, detail::Sink{&detail::json_sink_ops(), &out, {}, {}, true});
  // The limit must be set before parse, which does the whole read. It is derived from
  // answer_bytes, not from the length of text.
  d.limit(answer_records_limit(answer_bytes), command, answer_bytes);
  if (auto err = d.parse()) return err;
  return out;
}

}  // namespace vantora::client
