/*
 * Turns RFC 3339 texts into instants and back, and splits, checks and rebuilds URLs. Time::parse
 * checks the calendar fields, then stores UTC seconds along with the offset the text was written
 * with, and Time::format adds that offset back before splitting the value into a date. Url::parse
 * cuts the fragment, scheme, query and authority off in that order and keeps the remaining path
 * with its escapes. Url::to_string and Url::query work from those stored pieces, and escapes in
 * the query are decoded only when query() runs. Nothing is shared between calls.
 */
#include "client/rest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "core/text.h"

namespace vantora::client::rest {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, which puts the leap day at the very
  // end of the shifted year.
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is lowered first to get the floor. January
  // of year 0 becomes year -1, which gives era -1 and year 399 of that era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March. For 1970-01-01 the shifted month is 10, giving day 306;
  // with era 4 and year 369 the final sum is 584388 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, using the same 400-year eras and years that start in March; negative
// day counts work too.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would spill over into year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the shift: January and February belong to the next calendar year.
  y += m <= 2;
}

// Reads exactly n decimal digits, with no sign or space allowed. On failure out may hold a partial
// number, so callers use it only after true.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool is_leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int ishex(char c) {
  // The cast matters because a negative char is undefined behaviour for isxdigit.
  return std::isxdigit(static_cast<unsigned char>(c));
}

// Expects a character that ishex accepted; anything outside the first two ranges is treated as an
// upper-case digit.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters kept as they are in a path: unreserved, sub-delims, ":", "@" and "/".
bool path_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

std::string percent(unsigned char c) {
  // Room for "%", two digits and the terminator.
  char b[4];
  std::snprintf(b, sizeof b, "%%%02X", c);
  return b;
}

// Undoes query escaping ("+" is a space); nullopt on a malformed escape.
std::optional<std::string> query_unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // The length test comes first so both digits can be read; "%4" at the end of the text is
      // refused.
      if (i + 2 >= s.size() || !ishex(s[i + 1]) || !ishex(s[i + 2])) return std::nullopt;
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+", which is not looked at again and so never
      // becomes a space.
      out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

Error url_error(std::string_view text, const std::string& why) {
  return Error(strprintf("parse %q: %s", std::string(text), why));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Result<Time> Time::parse(std::string_view s) {
  auto bad = [&] {
    return Error(strprintf("parsing time %q: not an RFC 3339 time", std::string(s)));
  };
  int Y, M, D, h, m, sec;
  // Twenty characters is the shortest form, nineteen for date and time plus "Z". Checking this
  // first keeps the fixed indexes below in range.
  if (s.size() < 20 || !digits(s, 0, 4, Y) || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad();
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes mdays, and the leap test adds one day to February:
  // 2000-02-29 passes, 1900-02-29 does not. A leap second written as 60 is refused.
  if (M < 1 || M > 12 || D < 1 || D > mdays[M - 1] + (M == 2 && is_leap(Y)) || h > 23 || m > 59 ||
      sec > 59)
    return bad();
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    // The first fractional digit is worth 100000000 ns, so ".5" gives 500000000. After nine digits
    // scale is 0, and longer fractions are refused below.
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start || i - start > 9) return bad();
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  // Refuses text left over after the zone.
  if (i != s.size()) return bad();
  Time t;
  // The written time is local, so the offset is subtracted: 14:30:00+02:00 is stored as 12:30:00
  // UTC.
  t.unix_seconds = days_from_civil(Y, M, D) * 86400 + h * 3600 + m * 60 + sec - offset;
  t.nanos = static_cast<int32_t>(nanos);
  t.offset_seconds = offset;
  return t;
}

std::string Time::format() const {
  int64_t local = unix_seconds + offset_seconds;
  // Floors the division for times before 1970. With local = -1 this gives day -1 and second 86399,
  // hence 1969-12-31T23:59:59.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned mo, d;
  civil_from_days(days, y, mo, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), mo,
                d, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  std::string out = buf;
  if (nanos > 0) {
    std::snprintf(buf, sizeof buf, ".%09d", nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  // A text written with "+00:00" therefore comes back with "Z".
  if (offset_seconds == 0) return out + "Z";
  // The sign is printed separately, so -1800 becomes "-00:30" although its hour part is zero.
  int o = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_seconds < 0 ? '-' : '+', o / 3600,
                o / 60 % 60);
  return out + buf;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  // %z writes the offset without a colon, a form Time::parse does not accept.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  return buf;
}

// ---------------------------------------------------------------------------------------------

Result<Url> Url::parse(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return url_error(text, "invalid control character in URL");
  Url u;
  std::string_view rest = text;
  // Cut first, so that "?", ":" or "/" inside the fragment cannot be mistaken for a delimiter.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = std::string(rest.substr(h + 1));
    rest = rest.substr(0, h);
  }
  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return url_error(text, "missing protocol scheme");
      u.scheme = lower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    // Only the first colon can end a scheme, and any other character stops the search: "/a:b" has
    // no scheme.
    break;
  }
  // Cut before the authority is looked for, so a "/" in the query of "//host?x=/y" does not end
  // the host.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view auth = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    u.has_authority = true;
    u.authority = std::string(auth);
    // The host starts after the last "@", which leaves any earlier "@" in the user info.
    std::string_view host =
        auth.substr(auth.rfind('@') == std::string_view::npos ? 0 : auth.rfind('@') + 1);
    size_t colon = host.rfind(':');
    if (!host.empty() && host.front() == '[') {
      size_t close = host.find(']');
      if (close == std::string_view::npos) return url_error(text, "missing ']' in host");
      // A bracketed address contains colons itself, so the port colon is searched from "]" on. In
      // "[::1]:8080" the bracket is at 4 and the colon at 5.
      colon = host.substr(close).find(':');
      if (colon != std::string_view::npos) colon += close;
      if (close + 1 < host.size() && host[close + 1] != ':')
        return url_error(text, "invalid host after ']'");
    }
    if (colon != std::string_view::npos) {
      std::string_view port = host.substr(colon + 1);
      // An empty port passes, so "host:" is accepted.
      if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return url_error(text,
                         strprintf("invalid port %q after host", std::string(host.substr(colon))));
    }
    for (unsigned char c : host.substr(0, colon))
      if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' ||
          c == '\\' || c == '^' || c == '`')
        return url_error(text, "invalid character in host name");
  } else if (u.scheme.empty()) {
    // Reached when the scheme search gave up before a colon, as in "1a:b". "/a:b" passes because
    // its first segment is empty.
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos)
      return url_error(text, "first path segment in URL cannot contain colon");
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && (i + 2 >= rest.size() || !ishex(rest[i + 1]) || !ishex(rest[i + 2])))
      return url_error(
          text, strprintf("invalid URL escape %q",
                          std::string(rest.substr(i, std::min<size_t>(3, rest.size() - i)))));
  }
  u.path = std::string(rest);
  return u;
}

std::string Url::to_string() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (has_authority) out += "//" + authority;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = path[i];
    // The stored path still holds its escapes, so "%" is copied; escaping it would turn "%20" into
    // "%2520".
    if (c == '%' || path_char(c))
      out += static_cast<char>(c);
    else
      out += percent(c);
  }
  if (!raw_query.empty()) out += "?" + raw_query;
  return out;
}

Values Url::query() const {
  Values v;
  std::string_view q = raw_query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    // The first "=" splits the pair: "a=b=c" gives "b=c" for a, and a bare "a" gives an empty
    // value.
    auto key = query_unescape(pair.substr(0, eq));
    auto val = query_unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!key || !val) continue;
    // Repeated keys keep all their values, in query order.
    v[*key].push_back(*val);
  }
  return v;
}

std::string path_escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Unlike in Url::to_string, "%" is escaped here because the input is plain text: "50%/a"
    // becomes "50%25%2Fa".
    if (c != '/' && path_char(c))
      out += static_cast<char>(c);
    else
      out += percent(c);
  }
  return out;
}

std::string path_base(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop leaves a lone "/" in place, so "///" yields "/" and only an empty input yields ".".
  if (path.empty()) return ".";
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace vantora::client::rest
