/*
 * Renders Go-style formats at run time. `strprintf_args` scans the format once, copying plain
 * bytes and passing a verb with the next argument to `render`, which chooses the text by the
 * argument's stored kind first and the verb second. A verb that does not suit the kind is not
 * reported here: the argument falls back to its plain text. Quoting goes through `go_quote`, for
 * single texts and list items alike.
 */
#include "core/strprintf.h"

#include <charconv>
#include <cstdio>

namespace vantora {

// Works byte by byte. Control bytes without a short escape become two hex digits, so 0x01 gives
// \x01 and 0x7f gives \x7f; bytes from 0x80 up are copied as they are, which keeps UTF-8 text
// readable.
std::string go_quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

std::string format_float(double d, int precision) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", precision, d);
  return buf;
}

// Go's %v of a float64: the shortest representation ('g' with the smallest precision that
// round-trips), exponent only for very large or small magnitudes.
std::string shortest_float(double d) {
  char buf[64];
  // `to_chars` writes no terminating NUL, so `r.ptr` is the only mark of where the text ends.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string render(const FmtArg& a, char verb, bool sharp, int precision) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (verb == 'q' || (verb == 'v' && sharp)) return go_quote(x);
          if (verb == 'x') {
            std::string out;
            char b[3];
            // Unsigned, so that a byte from 0x80 up is not sign-extended into more than two hex
            // digits.
            for (unsigned char c : x) {
              std::snprintf(b, sizeof b, "%02x", c);
              out += b;
            }
            return out;
          }
          return x;
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          if (verb == 'x') {
            char b[32];
            std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(x));
            return b;
          }
          if (verb == 'f')
            return format_float(static_cast<double>(x), precision < 0 ? 6 : precision);
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          if (verb == 'f') return format_float(x, precision < 0 ? 6 : precision);
          return shortest_float(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else {
          std::string out = "[";
          for (size_t i = 0; i < x.size(); ++i) {
            if (i) out += ' ';
            out += (verb == 'q' || sharp) ? go_quote(x[i]) : x[i];
          }
          return out + "]";
        }
      },
      a.v);
}

}  // namespace

std::string strprintf_args(std::string_view f, const std::vector<FmtArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    if (i + 1 >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    size_t j = i + 1;
    bool sharp = false, plus = false;
    while (j < f.size() && (f[j] == '#' || f[j] == '+')) {
      if (f[j] == '#') sharp = true;
      if (f[j] == '+') plus = true;
      ++j;
    }
    // -1 means no precision was given and `render` uses 6; a bare point, as in %.f, means 0.
    int precision = -1;
    if (j < f.size() && f[j] == '.') {
      ++j;
      precision = 0;
      while (j < f.size() && f[j] >= '0' && f[j] <= '9')
        precision = precision * 10 + (f[j++] - '0');
    }
    if (j >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[j];
    // Moves to the verb itself, so the loop's `++i` continues right after it.
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    (void)plus;
    // The scan goes on after a missing argument: "%s %d" with the one argument "a" gives "a
    // %!d(MISSING)". Surplus arguments are ignored.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    out += render(args[next++], verb, sharp, precision);
  }
  return out;
}

}  // namespace vantora
