/*
 * Turns a JSON text, or a document already built, into calls on sinks that store the values. The
 * token reader scans the text and raises the Decoder's events; for a value, the Decoder takes the
 * waiting sink from the root or from the top frame and hands the value over. Container sinks push
 * a frame, and the matching end event pops it and tells the frame below that a value is complete.
 * The events share the read position, the depth and skip counters and the first error, so their
 * order matters. Feeding a document raises the same events without reading text.
 */
#include "client/json_reader.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/strprintf.h"

namespace vantora::client::detail {

// A float gives back its literal, so 1.50 stays "1.50"; the two integer kinds are formatted from
// their values.
std::string Number::text() const {
  if (kind == Float) return std::string(literal);
  // The longest results, -9223372036854775808 and 18446744073709551615, take 20 characters, so
  // to_chars has room and its error code needs no test.
  char buf[24];
  auto r = kind == Int ? std::to_chars(buf, buf + sizeof buf, i)
                       : std::to_chars(buf, buf + sizeof buf, u);
  return std::string(buf, r.ptr);
}

namespace {

void skip_null(Decoder&, const Sink&) {}
void skip_bool(Decoder&, const Sink&, bool) {}
void skip_number(Decoder&, const Sink&, const Number&) {}
void skip_string(Decoder&, const Sink&, std::string&) {}
// A scalar is dropped by doing nothing, but a container's members still arrive as events, so the
// decoder has to be told to pass over them up to the matching end.
void skip_container(Decoder& d, const Sink&) {
  d.skip();
}

// The entries are positional: null, bool, number, string, object, array. Objects and arrays are
// skipped alike and share one function.
constexpr SinkOps kSkipOps{skip_null,   skip_bool,      skip_number,
                           skip_string, skip_container, skip_container};

// A char iterator that tells the decoder how far the parser has read.
struct TrackedIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p;
  // Points at the decoder's seen_, so the copies a parser makes of the iterator report to one
  // place.
  const char** seen;

  const char& operator*() const { return *p; }
  // Reading a character does not move the position; stepping past it does. The decoder's offsets
  // therefore count the characters stepped over.
  TrackedIterator& operator++() {
    *seen = ++p;
    return *this;
  }
  // Steps through the prefix form so that the position is reported here too.
  TrackedIterator operator++(int) {
    TrackedIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedIterator& o) const { return p == o.p; }
  bool operator!=(const TrackedIterator& o) const { return p != o.p; }
};

// Lets on_number tell whether the last byte read still belongs to the number or is the one after
// it.
bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The parser's message without its prefix ("[json.exception.parse_error.101] parse error at line
// 1, column 5: ") and without the input bytes it quotes, so that no message carries raw input.
std::string parser_message(const std::string& what, const std::string& last_token) {
  std::string m = what;
  // rfind with position 0 matches at the start alone, so the same words further inside a message
  // are left in place.
  if (auto close = m.find("] "); m.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
    m.erase(0, close + 2);
  if (m.rfind("parse error", 0) == 0) {
    if (auto colon = m.find(": "); colon != std::string::npos) m.erase(0, colon + 2);
  }
  // The library quotes the last token in this form. It has to be cut before the loop below masks
  // bytes: a token holding non-ASCII bytes would no longer match once they had become '?'.
  const std::string quoted = "; last read: '" + last_token + "'";
  if (auto at = m.find(quoted); at != std::string::npos) m.erase(at, quoted.size());
  // What remains may still hold a number's text; keep the message printable.
  for (auto& c : m)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) c = '?';
  return m;
}

}  // namespace

namespace {

// Raw JSON members: the value is rebuilt as a document.
json& doc_at(const Sink& s) {
  // The cast is unchecked: a sink that uses kDocOps must have a json as its target.
  return *static_cast<json*>(s.target);
}
void doc_null(Decoder&, const Sink& s) {
  doc_at(s) = nullptr;
}
void doc_bool(Decoder&, const Sink& s, bool v) {
  doc_at(s) = v;
}
// The kind chooses the field to read, since the decoder's events fill in just the one that matches
// it. Integers thus keep their exact value and do not pass through a double.
void doc_number(Decoder&, const Sink& s, const Number& n) {
  if (n.kind == Number::Int)
    doc_at(s) = n.i;
  else if (n.kind == Number::Uint)
    doc_at(s) = n.u;
  else
    doc_at(s) = n.d;
}
// A document's values cost their node, plus the heap part of texts and containers.
void doc_string(Decoder& d, const Sink& s, std::string& v) {
  // A standard library string holds up to 15 bytes in place, so a 5-byte text costs the string
  // object alone and a 40-byte text costs 40 bytes more. A refused charge leaves the slot as it
  // was.
  if (!d.charge(sizeof(std::string) + (v.size() > 15 ? v.size() : 0))) return;
  doc_at(s) = std::move(v);
}
void doc_object(Decoder& d, const Sink& s);
void doc_array(Decoder& d, const Sink& s);

constexpr SinkOps kDocOps{doc_null, doc_bool, doc_number, doc_string, doc_object, doc_array};

void doc_member(Decoder& d, Frame& f, std::string_view k) {
  // Charged before the member is inserted, so a refused member does not enter the object.
  if (!d.charge(sizeof(json::object_t::value_type) + 32 + (k.size() > 15 ? k.size() : 0))) return;
  auto& obj = *static_cast<json*>(f.target);
  // A repeated key finds its existing slot, and the later value replaces the earlier one. The
  // slot's address has to hold until that value is complete; no other member of this object is
  // inserted before then.
  f.pending = Sink{&kDocOps, &obj[std::string(k)], f.rec, f.fld, false};
}
Sink doc_element(Decoder& d, Frame& f) {
  // The caller needs a sink even when the charge is refused, so the element goes to the one that
  // drops it.
  if (!d.charge(sizeof(json))) return skip_sink();
  auto& arr = *static_cast<json*>(f.target);
  arr.push_back(nullptr);
  // The next push_back may move the elements, but it comes after this one is complete, so the
  // address holds for as long as it is used.
  return Sink{&kDocOps, &arr.back(), f.rec, f.fld, false};
}
// Without an element function, next() falls back to the pending sink that doc_member sets for a
// key. The array frame below is the reverse: it has no keys and makes a new sink for an element.
constexpr FrameOps kDocObjectFrame{doc_member, nullptr, nullptr, nullptr};
constexpr FrameOps kDocArrayFrame{nullptr, doc_element, nullptr, nullptr};

void doc_object(Decoder& d, const Sink& s) {
  if (!d.charge(sizeof(json::object_t))) return;
  // The slot becomes an empty object before the frame is pushed. So {} is stored as an object
  // rather than null, and a repeated key starts afresh instead of merging into the old value.
  doc_at(s) = json::object();
  d.push(&kDocObjectFrame, s.target, s.rec, s.fld);
}
void doc_array(Decoder& d, const Sink& s) {
  if (!d.charge(sizeof(json::array_t))) return;
  // Must precede the push: doc_element casts the frame's target and appends to it, so the target
  // has to be an array already.
  doc_at(s) = json::array();
  d.push(&kDocArrayFrame, s.target, s.rec, s.fld);
}

}  // namespace

const SinkOps& json_sink_ops() {
  return kDocOps;
}

const Sink& skip_sink() {
  // Built on first use and shared from then on. It has no target, which is fine because the skip
  // functions do not touch one.
  static const Sink s{&kSkipOps, nullptr, {}, {}, false};
  return s;
}

// Reads a JSON text for a Decoder token by token, exactly as nlohmann's strict SAX parser does:
// the same events in the same order, and the same refusals with the same messages and offsets
// (an offset is where the parser stood when it gave up: the byte it could not take, or the end
// of the text). Unlike the library it takes each text at its exact size.
class TextReader {
 public:
  // Keeps a view of the decoder's text, not a copy; the text must stay in place while the reader
  // runs and while a sink uses a literal or key taken from it.
  explicit TextReader(Decoder& d) : d_(d), t_(d.text_), n_(t_.size()) {}
  void run();

 private:
  // Two entries are not tokens of the text: Uninitialized also tells syntax_error that nothing
  // particular was expected, and LiteralOrValue exists to name what was expected.
  enum class Tok {
    Uninitialized,
    True,
    False,
    Null,
    String,
    Unsigned,
    Integer,
    Float,
    BeginArray,
    EndArray,
    BeginObject,
    EndObject,
    NameSeparator,
    ValueSeparator,
    ParseError,
    EndOfInput,
    LiteralOrValue,
  };
  static const char* name(Tok t);

  // The byte at `i`, or -1 past the end.
  int at(size_t i) const { return i < n_ ? static_cast<unsigned char>(t_[i]) : -1; }
  Tok scan();
  Tok scan_literal(size_t k, std::string_view word, Tok tok);
  Tok scan_number(size_t k);
  Tok scan_string(size_t k);
  // A lexical error: the parser had read `position` bytes (the end counts as one).
  Tok lex_error(size_t position, const char* message) {
    lex_message_ = message;
    position_ = position;
    return Tok::ParseError;
  }
  // The last string's value, decoded into `out` (room for it taken at its size).
  void decoded(std::string& out) const;
  // Hands the last token to the decoder as a value; false ends the read.
  bool value(Tok tok);
  bool key();
  // The parser's error at the last token: "syntax error while parsing <context> - ...".
  void syntax_error(const char* context, Tok expected);
  // Must run before a token is handed to the decoder, which derives the end of a value and its
  // error offsets from seen_.
  void at_end_of_token() { d_.seen_ = t_.data() + position_; }

  Decoder& d_;
  std::string_view t_;
  size_t n_;
  size_t next_ = 0;       // the next byte to read
  bool started_ = false;  // the first token was read (a byte order mark may precede it)
  Tok last_ = Tok::Uninitialized;
  size_t begin_ = 0, end_ = 0;  // the last token's bytes (a string's without its quotes)
  size_t position_ = 0;         // bytes the parser had read after the last token
  bool escaped_ = false;        // the last string holds escapes
  const char* lex_message_ = "";
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  std::string text_;  // the last value string (a sink may take it over)
  std::string key_;   // the last key, where it holds escapes
};

// The names used in messages. The three number kinds share one, so a message does not tell them
// apart.
const char* TextReader::name(Tok t) {
  switch (t) {
    case Tok::Uninitialized:
      return "<uninitialized>";
    case Tok::True:
      return "true literal";
    case Tok::False:
      return "false literal";
    case Tok::Null:
      return "null literal";
    case Tok::String:
      return "string literal";
    case Tok::Unsigned:
    case Tok::Integer:
    case Tok::Float:
      return "number literal";
    case Tok::BeginArray:
      return "'['";
    case Tok::BeginObject:
      return "'{'";
    case Tok::EndArray:
      return "']'";
    case Tok::EndObject:
      return "'}'";
    case Tok::NameSeparator:
      return "':'";
    case Tok::ValueSeparator:
      return "','";
    case Tok::ParseError:
      return "<parse error>";
    case Tok::EndOfInput:
      return "end of input";
    case Tok::LiteralOrValue:
      return "'[', '{', or a literal";
  }
  return "unknown token";
}

// Reads one token and leaves its bounds in the members. They are first set as for a one-byte
// token; the literal, number and string scanners then move them to the real end.
TextReader::Tok TextReader::scan() {
  if (!started_) {
    started_ = true;
    // A UTF-8 byte order mark may open the text.
    if (at(0) == 0xEF) {
      // The position counts the byte that failed, and the decoder reports one less: a wrong second
      // byte gives position 2 and offset 1.
      if (at(1) != 0xBB) return lex_error(2, "invalid BOM; must be 0xEF 0xBB 0xBF if given");
      if (at(2) != 0xBF) return lex_error(3, "invalid BOM; must be 0xEF 0xBB 0xBF if given");
      next_ = 3;
    }
  }
  size_t k = next_;
  while (k < n_ && space(t_[k])) ++k;
  // k may equal n_ here, in which case at() gives -1 instead of reading past the text.
  const int c = at(k);
  begin_ = k;
  end_ = k + 1;
  position_ = k + 1;
  next_ = k + 1;
  switch (c) {
    case '[':
      return Tok::BeginArray;
    case ']':
      return Tok::EndArray;
    case '{':
      return Tok::BeginObject;
    case '}':
      return Tok::EndObject;
    case ':':
      return Tok::NameSeparator;
    case ',':
      return Tok::ValueSeparator;
    case 't':
      return scan_literal(k, "true", Tok::True);
    case 'f':
      return scan_literal(k, "false", Tok::False);
    case 'n':
      return scan_literal(k, "null", Tok::Null);
    case '"':
      return scan_string(k);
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
      return scan_number(k);
    case 0:
    case -1:
      // A NUL byte ends the text as its end does.
      next_ = k;
      // With next_ put back, a further scan finds the end again, while position_ stays one past
      // it. For the two bytes "[1" it is 3, which is reported as offset 2, the end of the text.
      return Tok::EndOfInput;
    default:
      return lex_error(k + 1, "invalid literal");
  }
}

// The first letter was matched by the caller. The end of the text counts as a mismatch, so both
// "tru" and "trux" fail at offset 3. The byte after the word is left to the next scan: "truex"
// gives true and then an invalid literal.
TextReader::Tok TextReader::scan_literal(size_t k, std::string_view word, Tok tok) {
  for (size_t j = 1; j < word.size(); ++j)
    if (at(k + j) != static_cast<unsigned char>(word[j]))
      return lex_error(k + j + 1, "invalid literal");
  end_ = position_ = next_ = k + word.size();
  return tok;
}

namespace {
bool digit(int c) {
  return c >= '0' && c <= '9';
}
}  // namespace

// Checks the grammar first and converts afterwards, so the conversions see well-formed text. A
// zero ends the integer part: "01" gives the token 0 and then the token 1, and run() refuses the
// second.
TextReader::Tok TextReader::scan_number(size_t k) {
  size_t j = k;
  Tok tok = Tok::Unsigned;
  // Captures j by reference, so the error lies where scanning stopped: in "1.x" it stops at index
  // 2 with position 3, which is reported as offset 2.
  auto fail = [&](const char* message) { return lex_error(j + 1, message); };
  if (at(j) == '-') {
    // A number without a sign stays Unsigned, so Integer here means negative or -0.
    tok = Tok::Integer;
    ++j;
    if (!digit(at(j))) return fail("invalid number; expected digit after '-'");
  }
  // The integer part: a single zero, or digits not starting with one.
  if (at(j++) != '0')
    while (digit(at(j))) ++j;
  if (at(j) == '.') {
    tok = Tok::Float;
    ++j;
    if (!digit(at(j))) return fail("invalid number; expected digit after '.'");
    while (digit(at(j))) ++j;
  }
  if (at(j) == 'e' || at(j) == 'E') {
    tok = Tok::Float;
    ++j;
    if (at(j) == '+' || at(j) == '-') {
      ++j;
      if (!digit(at(j))) return fail("invalid number; expected digit after exponent sign");
    } else if (!digit(at(j))) {
      return fail("invalid number; expected '+', '-', or digit after exponent");
    }
    while (digit(at(j))) ++j;
  }
  // The byte after the number is not counted as read, unlike in the library's parser; on_number
  // copes with both.
  end_ = position_ = next_ = j;
  const char* first = t_.data() + k;
  const char* last = t_.data() + j;
  // Integers that fit are integers; any other number is read as a double.
  if (tok == Tok::Unsigned) {
    // 18446744073709551616 is one too large for uint64_t, so from_chars reports it out of range
    // and it is read as a double below. The signed branch treats -9223372036854775809 the same
    // way. "-0" fits and becomes the integer 0, while "-0.0" keeps its sign as a double.
    auto r = std::from_chars(first, last, uint_);
    if (r.ec == std::errc() && r.ptr == last) return Tok::Unsigned;
  } else if (tok == Tok::Integer) {
    auto r = std::from_chars(first, last, int_);
    if (r.ec == std::errc() && r.ptr == last) return Tok::Integer;
  }
  // strtod in the C locale, as the library reads numbers; it needs the text terminated.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // Holds up to 63 characters and the terminator; a longer number goes to the heap string instead.
  char small[64];
  std::string large;
  const size_t len = j - k;
  char* z = small;
  if (len >= sizeof small) {
    large.assign(first, len);
    z = large.data();
  } else {
    std::memcpy(small, first, len);
    small[len] = 0;
  }
  // No end pointer is needed, as the grammar was checked above. A value too large, such as 1e400,
  // comes back infinite, and run() refuses it.
  float_ = strtod_l(z, nullptr, c_locale);
  return Tok::Float;
}

namespace {

// The message of a control character met unescaped in a string.
const char* control_message(int c) {
  static const char* const messages[0x20] = {
      "invalid string: control character U+0000 (NUL) must be escaped to \\u0000",
      "invalid string: control character U+0001 (SOH) must be escaped to \\u0001",
      "invalid string: control character U+0002 (STX) must be escaped to \\u0002",
      "invalid string: control character U+0003 (ETX) must be escaped to \\u0003",
      "invalid string: control character U+0004 (EOT) must be escaped to \\u0004",
      "invalid string: control character U+0005 (ENQ) must be escaped to \\u0005",
      "invalid string: control character U+0006 (ACK) must be escaped to \\u0006",
      "invalid string: control character U+0007 (BEL) must be escaped to \\u0007",
      "invalid string: control character U+0008 (BS) must be escaped to \\u0008 or \\b",
      "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t",
      "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n",
      "invalid string: control character U+000B (VT) must be escaped to \\u000B",
      "invalid string: control character U+000C (FF) must be escaped to \\u000C or \\f",
      "invalid string: control character U+000D (CR) must be escaped to \\u000D or \\r",
      "invalid string: control character U+000E (SO) must be escaped to \\u000E",
      "invalid string: control character U+000F (SI) must be escaped to \\u000F",
      "invalid string: control character U+0010 (DLE) must be escaped to \\u0010",
      "invalid string: control character U+0011 (DC1) must be escaped to \\u0011",
      "invalid string: control character U+0012 (DC2) must be escaped to \\u0012",
      "invalid string: control character U+0013 (DC3) must be escaped to \\u0013",
      "invalid string: control character U+0014 (DC4) must be escaped to \\u0014",
      "invalid string: control character U+0015 (NAK) must be escaped to \\u0015",
      "invalid string: control character U+0016 (SYN) must be escaped to \\u0016",
      "invalid string: control character U+0017 (ETB) must be escaped to \\u0017",
      "invalid string: control character U+0018 (CAN) must be escaped to \\u0018",
      "invalid string: control character U+0019 (EM) must be escaped to \\u0019",
      "invalid string: control character U+001A (SUB) must be escaped to \\u001A",
      "invalid string: control character U+001B (ESC) must be escaped to \\u001B",
      "invalid string: control character U+001C (FS) must be escaped to \\u001C",
      "invalid string: control character U+001D (GS) must be escaped to \\u001D",
      "invalid string: control character U+001E (RS) must be escaped to \\u001E",
      "invalid string: control character U+001F (US) must be escaped to \\u001F",
  };
  // The caller has ruled out -1 and values from 0x20 up, so the index stays within the 32 entries.
  return messages[c];
}

// The bytes of a string that need no second look: printable ASCII but the quote and backslash.
bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The -1 that at() gives past the end is no hex digit either, so an escape cut off by the end of
// the text fails like a malformed one.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Finds the closing quote and checks what lies before it, but builds no value. A string that is
// skipped therefore costs no copy, and decoded() can work without checks of its own.
TextReader::Tok TextReader::scan_string(size_t k) {
  escaped_ = false;
  // Four hex digits at `j`, or -1 with the error's position in `bad`.
  auto code_unit = [&](size_t j, size_t* bad) {
    int v = 0;
    for (size_t m = 0; m < 4; ++m) {
      const int h = hex_value(at(j + m));
      if (h < 0) {
        *bad = j + m + 1;
        return -1;
      }
      // For the digits 00e9, v goes 0, 0, 14, 233, which is U+00E9.
      v = v * 16 + h;
    }
    return v;
  };
  size_t j = k + 1;
  for (;;) {
    while (j < n_ && plain(static_cast<unsigned char>(t_[j]))) ++j;
    const int c = at(j);
    // Tested before the comparison with 0x20 below, which -1 would also satisfy and then index the
    // message table out of range.
    if (c == -1) return lex_error(n_ + 1, "invalid string: missing closing quote");
    if (c == '"') break;
    if (c == '\\') {
      escaped_ = true;
      switch (at(j + 1)) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          // Both bytes are passed at once, so an escaped quote is not taken for the closing one
          // and an escaped backslash does not escape the byte after it.
          j += 2;
          continue;
        case 'u': {
          size_t bad = 0;
          const int first = code_unit(j + 2, &bad);
          if (first < 0)
            return lex_error(bad, "invalid string: '\\u' must be followed by 4 hex digits");
          // A high surrogate needs a second escape directly after it. With the first backslash at
          // j, the second stands at j + 6, its 'u' at j + 7 and its digits from j + 8 to j + 11;
          // together the pair takes 12 bytes.
          if (first >= 0xD800 && first <= 0xDBFF) {
            const char* unpaired =
                "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
            if (at(j + 6) != '\\') return lex_error(j + 7, unpaired);
            if (at(j + 7) != 'u') return lex_error(j + 8, unpaired);
            const int second = code_unit(j + 8, &bad);
            if (second < 0)
              return lex_error(bad, "invalid string: '\\u' must be followed by 4 hex digits");
            if (second < 0xDC00 || second > 0xDFFF) return lex_error(j + 12, unpaired);
            j += 12;
          } else if (first >= 0xDC00 && first <= 0xDFFF) {
            return lex_error(j + 6,
                             "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
          } else {
            j += 6;
          }
          continue;
        }
        default:
          return lex_error(j + 2, "invalid string: forbidden character after backslash");
      }
    }
    if (c < 0x20) return lex_error(j + 1, control_message(c));
    // UTF-8: the lead byte decides how many continuation bytes follow and the range of the
    // first one (no overlong forms, no surrogates, nothing past U+10FFFF).
    int more = 0, lo = 0x80, hi = 0xBF;
    // C0 and C1 are absent from the branches because they could begin overlong forms alone; like a
    // stray continuation byte, they reach the final else.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c == 0xE0) {
      more = 2, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      more = 2;
    } else if (c == 0xED) {
      // ED A0 80 would encode the surrogate U+D800, so the second byte has to stop at 9F.
      more = 2, hi = 0x9F;
    } else if (c == 0xF0) {
      more = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      more = 3;
    } else if (c == 0xF4) {
      more = 3, hi = 0x8F;
    } else {
      return lex_error(j + 1, "invalid string: ill-formed UTF-8 byte");
    }
    for (int m = 1; m <= more; ++m) {
      const int b = at(j + m);
      // Past the end b is -1, below lo, so a sequence cut short by the end of the text is refused
      // here too.
      if (b < lo || b > hi) return lex_error(j + m + 1, "invalid string: ill-formed UTF-8 byte");
      // The narrowed range applies to the first continuation byte; the later ones may take the
      // full 80 to BF.
      lo = 0x80, hi = 0xBF;
    }
    j += more + 1;
  }
  // The bounds leave out the quotes, while next_ passes the closing one. For "ab" at index 0 they
  // are 1 and 3, and reading goes on at 4.
  begin_ = k + 1;
  end_ = j;
  position_ = next_ = j + 1;
  return Tok::String;
}

// Relies on scan_string having just accepted these bytes: it does not check escapes, digits or
// surrogate pairs again.
void TextReader::decoded(std::string& out) const {
  const size_t len = end_ - begin_;
  // Room of exactly the text's size (its decoded form is never longer): a string growing by
  // doubling, as the library's does, holds up to three times a large text while it grows.
  if (len > out.capacity()) {
    // A new string instead of out.reserve(): a reserve may round up from the old capacity, and it
    // would copy old text that is about to be overwritten.
    std::string fresh;
    fresh.reserve(len);
    out.swap(fresh);
  }
  if (!escaped_) {
    out.assign(t_.data() + begin_, len);
    return;
  }
  out.clear();
  auto unit = [&](size_t j) {
    int v = 0;
    for (size_t m = 0; m < 4; ++m) v = v * 16 + hex_value(at(j + m));
    return v;
  };
  for (size_t j = begin_; j < end_;) {
    const char c = t_[j];
    if (c != '\\') {
      out.push_back(c);
      ++j;
      continue;
    }
    const char e = t_[j + 1];
    if (e != 'u') {
      // Of the escapes scan_string lets through, the quote, the backslash and the slash stand for
      // themselves.
      out.push_back(e == 'b'   ? '\b'
                    : e == 'f' ? '\f'
                    : e == 'n' ? '\n'
                    : e == 'r' ? '\r'
                    : e == 't' ? '\t'
                               : e);
      j += 2;
      continue;
    }
    uint32_t cp = static_cast<uint32_t>(unit(j + 2));
    j += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // j is now at the second escape's backslash. For the pair D83D DE00, 0x3D shifted left by 10
      // is 0xF400 and the low part is 0x200; with 0x10000 added this gives U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(unit(j + 2)) - 0xDC00);
      j += 6;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC: 0x20AC >> 12 is 2, giving E2; the middle six bits are 2, giving 82; the low six
      // are 0x2C, giving AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

bool TextReader::value(Tok tok) {
  at_end_of_token();
  switch (tok) {
    case Tok::Null:
      return d_.null();
    case Tok::True:
      return d_.boolean(true);
    case Tok::False:
      return d_.boolean(false);
    case Tok::Unsigned:
      return d_.number_unsigned(uint_);
    case Tok::Integer:
      return d_.number_integer(int_);
    case Tok::Float: {
      Number num{Number::Float};
      num.d = float_;
      // A view of the number as written, so a sink can keep digits that the double would lose.
      num.literal = t_.substr(begin_, end_ - begin_);
      return d_.on_number(num);
    }
    case Tok::String:
      // A value nobody takes (skipped or after a failure) is not built.
      if (d_.busy()) return d_.go();
      // text_ is reused from string to string. A sink may move it away, which is harmless because
      // decoded() makes room again when it is short.
      decoded(text_);
      return d_.on_string(text_);
    default:
      return false;
  }
}

// A key without escapes is passed as a view into the text and costs no copy. One with escapes is a
// view of key_, which the next escaped key overwrites, so a frame that keeps a key has to copy it.
bool TextReader::key() {
  at_end_of_token();
  if (d_.busy()) return d_.go();
  if (!escaped_) return d_.on_key(t_.substr(begin_, end_ - begin_));
  decoded(key_);
  return d_.on_key(key_);
}

// For "[1 2]" the text is "syntax error while parsing array - unexpected number literal; expected
// ']'", and the decoder adds offset 3, where the 2 stands. After a lexical error the scanner's own
// message takes the place of the "unexpected" part.
void TextReader::syntax_error(const char* context, Tok expected) {
  std::string m = "syntax error while parsing ";
  m += context;
  m += " - ";
  if (last_ == Tok::ParseError) {
    m += lex_message_;
  } else {
    m += "unexpected ";
    m += name(last_);
  }
  if (expected != Tok::Uninitialized) {
    m += "; expected ";
    m += name(expected);
  }
  d_.syntax_error(position_, std::move(m));
}

// One loop with an explicit stack in place of recursion, so nesting in the text does not deepen
// the call stack. The upper half takes a value whose first token is already in last_; the lower
// half decides what may follow a finished value. An event that returns false ends the read at
// once.
void TextReader::run() {
  d_.seen_ = t_.data();
  // Open containers: true for an array.
  std::vector<bool> states;
  auto next = [&] { return last_ = scan(); };
  next();
  // Set when a container has closed: it is itself a finished value, so the next turn skips reading
  // a value and looks at what follows it.
  bool evaluate_only = false;
  for (;;) {
    if (!evaluate_only) {
      switch (last_) {
        case Tok::BeginObject:
          at_end_of_token();
          if (!d_.start_object(0)) return;
          if (next() == Tok::EndObject) {
            at_end_of_token();
            if (!d_.end_object()) return;
            // An empty object was never put on states, so the break leads straight to the check of
            // what follows. The empty array below does the same.
            break;
          }
          if (last_ != Tok::String) return syntax_error("object key", Tok::String);
          if (!key()) return;
          if (next() != Tok::NameSeparator)
            return syntax_error("object separator", Tok::NameSeparator);
          // Pushed once the first key and its colon are read; the next() below then fetches the
          // member's value.
          states.push_back(false);
          next();
          continue;
        case Tok::BeginArray:
          at_end_of_token();
          if (!d_.start_array(0)) return;
          if (next() == Tok::EndArray) {
            at_end_of_token();
            if (!d_.end_array()) return;
            break;
          }
          states.push_back(true);
          // No next() here: the test for ']' has already read the first element's token.
          continue;
        case Tok::Float:
          // Refused before a sink sees it, so an infinite value is not stored. For "1e400" the
          // position is 5 and the offset 4, the number's last byte.
          if (!std::isfinite(float_))
            return d_.syntax_error(
                position_,
                "number overflow parsing '" + std::string(t_.substr(begin_, end_ - begin_)) + "'");
          [[fallthrough]];
        case Tok::Null:
        case Tok::True:
        case Tok::False:
        case Tok::Unsigned:
        case Tok::Integer:
        case Tok::String:
          if (!value(last_)) return;
          break;
        case Tok::ParseError:
          return syntax_error("value", Tok::Uninitialized);
        default:
          // Also catches a trailing comma: in "[1,]" the token after the comma is ']', refused at
          // offset 3.
          return syntax_error("value", Tok::LiteralOrValue);
      }
    } else {
      evaluate_only = false;
    }

    if (states.empty()) {
      // One value and nothing after it.
      if (next() != Tok::EndOfInput) syntax_error("value", Tok::EndOfInput);
      return;
    }
    if (states.back()) {
      if (next() == Tok::ValueSeparator) {
        next();
        continue;
      }
      if (last_ != Tok::EndArray) return syntax_error("array", Tok::EndArray);
      at_end_of_token();
      if (!d_.end_array()) return;
      states.pop_back();
      evaluate_only = true;
      continue;
    }
    if (next() == Tok::ValueSeparator) {
      // A comma has to be followed by a key, so "{"a":1,}" fails here and not at the closing
      // brace's own check.
      if (next() != Tok::String) return syntax_error("object key", Tok::String);
      if (!key()) return;
      if (next() != Tok::NameSeparator) return syntax_error("object separator", Tok::NameSeparator);
      next();
      continue;
    }
    if (last_ != Tok::EndObject) return syntax_error("object", Tok::EndObject);
    at_end_of_token();
    if (!d_.end_object()) return;
    states.pop_back();
    evaluate_only = true;
  }
}

// The outcome is in first_, which stays empty when nothing was refused; run() itself returns
// nothing.
Error Decoder::parse() {
  TextReader(*this).run();
  return first_;
}

// Runs the same events from nlohmann's own parser. The result of sax_parse can be ignored because
// parse_error() has already recorded the failure in first_.
Error Decoder::parse_with_library() {
  seen_ = text_.data();
  TrackedIterator first{text_.data(), &seen_};
  // Never advanced, just compared with; it needs the same address because both iterators are of
  // one type.
  TrackedIterator last{text_.data() + text_.size(), &seen_};
  json::sax_parse(first, last, this, json::input_format_t::json, /*strict=*/true,
                  /*ignore_comments=*/false);
  return first_;
}

// No text is read, so seen_ is left as it is; enter() adds an offset to its message only when
// seen_ is set.
Error Decoder::feed(const json& doc) {
  feed_value(doc);
  return first_;
}

// Recurses once for a level of nesting. The depth is bounded, since start_object and start_array
// return false past kMaxJSONDepth and the recursion unwinds from there.
bool Decoder::feed_value(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return null();
    case json::value_t::boolean:
      return boolean(j.get<bool>());
    case json::value_t::number_integer:
      return number_integer(j.get<int64_t>());
    case json::value_t::number_unsigned:
      return number_unsigned(j.get<uint64_t>());
    case json::value_t::number_float:
      // A built document no longer has the number's original text, so its dump serves as the
      // literal.
      return number_float(j.get<double>(), j.dump());
    case json::value_t::string: {
      // A string sink may move the text out, and the document is const, so the sink gets a copy.
      std::string copy = j.get_ref<const std::string&>();
      return on_string(copy);
    }
    case json::value_t::object:
      if (!start_object(j.size())) return false;
      for (const auto& [k, v] : j.items())
        if (!on_key(k) || !feed_value(v)) return false;
      return end_object();
    case json::value_t::array:
      if (!start_array(j.size())) return false;
      for (const auto& v : j)
        if (!feed_value(v)) return false;
      return end_array();
    // Values that JSON text cannot hold, such as binary data, are taken as null.
    default:
      return null();
  }
}

// Gives the sink for the value about to arrive. It is returned by value, so the caller's copy
// stays good when a container sink pushes a frame and the stack grows.
Sink Decoder::next() {
  if (depth_ == 0) return root_;
  Frame& f = stack_[depth_ - 1];
  if (f.ops->element) return f.ops->element(*this, f);
  return f.pending;
}

// Tells the enclosing frame that one of its values is complete. A container has to be popped
// first, or its own frame would be told instead of the one around it.
void Decoder::done() {
  if (depth_ == 0) return;
  Frame& f = stack_[depth_ - 1];
  if (f.ops->done) f.ops->done(*this, f);
}

// The pattern of the scalar events: nothing reaches a sink while the decoder is busy, and
// last_end_ is set before done(), so that a frame's done function can find where the value ended.
bool Decoder::null() {
  if (!busy()) {
    Sink s = next();
    s.ops->null(*this, s);
    last_end_ = consumed();
    done();
  }
  return go();
}

bool Decoder::boolean(bool v) {
  if (!busy()) {
    Sink s = next();
    s.ops->boolean(*this, s, v);
    last_end_ = consumed();
    done();
  }
  return go();
}

bool Decoder::on_number(const Number& n) {
  if (!busy()) {
    Sink s = next();
    s.ops->number(*this, s, n);
    // The parser has read one byte past a number unless the text ended.
    size_t end = consumed();
    // In "[12," the library has read 4 bytes and the last is a comma, so the end becomes 3. The
    // text reader stops at 3, where the last byte is the digit 2, and the end stays.
    if (end > 0 && !number_char(text_[end - 1])) --end;
    last_end_ = end;
    done();
  }
  return go();
}

bool Decoder::number_integer(int64_t v) {
  Number n{Number::Int};
  n.i = v;
  return on_number(n);
}

bool Decoder::number_unsigned(uint64_t v) {
  Number n{Number::Uint};
  n.u = v;
  return on_number(n);
}

bool Decoder::number_float(double v, const std::string& literal) {
  Number n{Number::Float};
  n.d = v;
  n.literal = literal;
  return on_number(n);
}

// Takes the string by non-const reference so that a sink can move it out; the caller must not
// count on its contents afterwards.
bool Decoder::on_string(std::string& s) {
  if (!busy()) {
    Sink sink = next();
    sink.ops->string(*this, sink, s);
    last_end_ = consumed();
    done();
  }
  return go();
}

// Counts the elements of the container just opened by running ahead to its closing bracket,
// without moving the read position. After the first bracket of [1,[2,3],"a,b"] it meets two commas
// at its own depth and returns 3. The cost grows with the container's text.
size_t Decoder::elements_ahead() const {
  if (!seen_) return 0;
  const char* p = seen_;
  const char* end = text_.data() + text_.size();
  size_t commas = 0;
  int depth = 0;
  bool any = false;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '"') {
      // Commas and brackets inside a string must not count, and a backslash hides the byte after
      // it, so an escaped quote does not end the string.
      for (++p; p < end && *p != '"'; ++p)
        if (*p == '\\') ++p;
      any = true;
    } else if (c == '[' || c == '{') {
      ++depth;
      any = true;
    } else if (c == ']' || c == '}') {
      // Without the any flag, "[ ]" would count as one element, since no comma also means a single
      // one.
      if (depth == 0) return any ? commas + 1 : 0;
      --depth;
    } else if (c == ',') {
      if (depth == 0) ++commas;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      any = true;
    }
  }
  return 0;  // not closed: the parse fails anyway
}

bool Decoder::binary(json::binary_t&) {
  return null();
}

bool Decoder::enter() {
  // level_ counts the open containers including skipped ones, while depth_ counts those that have
  // a frame; the two differ inside a skipped part.
  if (++level_ > kMaxJSONDepth) {
    std::string msg = "json: exceeded max depth";
    if (seen_) msg += " at offset " + std::to_string(consumed() - 1);
    // Replaces an error noted earlier, such as a field's mismatch. The offset is that of the
    // bracket just read, hence one less than the bytes consumed.
    first_ = Error(msg);
    fatal_ = true;
    return false;
  }
  return true;
}

// An object or an array opens: it counts against the depth limit, nests inside a skipped
// container, or goes to the sink waiting for the value.
bool Decoder::open(void (*SinkOps::*start)(Decoder&, const Sink&)) {
  // Comes before the tests for failure and skipping, so the depth limit also holds in parts whose
  // values are dropped.
  if (!enter()) return false;
  if (fatal_) return go();
  if (skip_ > 0) {
    // Inside a skipped container skip_ goes from 1 to 2 when an inner one opens and back to 1 at
    // its end; the outer end brings it to 0 and completes the value.
    ++skip_;
    return go();
  }
  Sink s = next();
  (s.ops->*start)(*this, s);
  return go();
}

bool Decoder::start_object(std::size_t) {
  return open(&SinkOps::object);
}

bool Decoder::start_array(std::size_t) {
  return open(&SinkOps::array);
}

bool Decoder::on_key(std::string_view k) {
  if (!busy()) {
    // A key arrives inside an open object, and busy() has ruled out the skipped ones, so the top
    // frame is that object's. Its key function prepares the sink that next() returns for the
    // value.
    Frame& f = stack_[depth_ - 1];
    f.ops->key(*this, f, k);
  }
  return go();
}

bool Decoder::end_object() {
  --level_;
  // After a failure open() pushes no frames, so the ends must not pop any; the level is still
  // counted down above.
  if (fatal_) return go();
  last_end_ = consumed();
  if (skip_ > 0) {
    if (--skip_ == 0) done();
    return go();
  }
  // The frame is popped first but its slot keeps its contents until the next push, so the end
  // function can still use it. done() then reaches the frame around it.
  Frame& f = stack_[--depth_];
  if (f.ops->end) f.ops->end(*this, f);
  done();
  return go();
}

bool Decoder::end_array() {
  // Levels, skips and frames are counted alike for both kinds of container, and the parser has
  // already matched the brackets.
  return end_object();
}

bool Decoder::parse_error(std::size_t position, const std::string& last_token,
                          const nlohmann::detail::exception& ex) {
  syntax_error(position, parser_message(ex.what(), last_token));
  // False tells the library's parser to stop.
  return false;
}

void Decoder::syntax_error(size_t position, std::string message) {
  if (message.find("unexpected end of input") != std::string::npos)
    message = "unexpected end of JSON input";
  // The position counts the byte that could not be taken, so the offset is one less; position 0
  // stays 0. The bound below keeps the offset from passing the end of the text.
  size_t offset = position > 0 ? position - 1 : 0;
  if (offset > text_.size()) offset = text_.size();
  // Overwrites an error recorded earlier, so a malformed text is reported as such even when a
  // field had already mismatched.
  first_ = Error("json: " + message + " at offset " + std::to_string(offset));
  fatal_ = true;
}

// Tests whether this many more bytes would pass the limit, then takes them off again. A size that
// fits leaves no trace; one that does not has its error recorded by over_limit().
void Decoder::refuse(size_t bytes) {
  used_ += bytes;
  over_limit();
  used_ -= bytes;
}

// Returns true while the use is within the limit and false once it is passed, the reverse of what
// the name suggests. Reaching the limit exactly is allowed, and a limit of 0 means none.
bool Decoder::over_limit() {
  if (limit_ == 0 || used_ <= limit_) return true;
  // The error is built once; later calls just return false.
  if (!refused_) {
    // A syntax error found later does not replace this one: the reading stops here.
    first_ = Error::with(
        strprintf("the answer to %s was refused: its %d bytes would decode into more than %d "
                  "bytes of records (the bound is %d times the answer's size, at least %d MiB)",
                  std::string(command_), answer_bytes_, limit_, kAnswerRecordsMultiple,
                  kAnswerRecordsFloor >> 20),
        AnswerTooLarge{answer_bytes_});
    fatal_ = true;
    refused_ = true;
    stopped_ = true;
  }
  return false;
}

// Opens a frame for a container, reusing a slot left by an earlier one where there is one. The
// returned reference holds until a later push grows the stack.
Frame& Decoder::push(const FrameOps* ops, void* target, std::string_view rec, std::string_view fld,
                     bool root) {
  if (depth_ == stack_.size()) stack_.emplace_back();
  Frame& f = stack_[depth_++];
  f.ops = ops;
  f.target = target;
  f.rec = rec;
  f.fld = fld;
  // A reused slot would still hold the old container's sink. With this one in place, a value is
  // dropped unless the key function chooses a sink for it.
  f.pending = skip_sink();
  f.had_error = false;
  f.root = root;
  f.count = 0;
  return f;
}

// A mismatch at the root leaves nothing to decode and is fatal. In a field it is just noted, and
// the other fields are still read; of several such mismatches the first is kept.
void Decoder::mismatch(const Sink& s, const std::string& kind, const std::string& gotype) {
  if (s.root) {
    fail(Error("json: cannot unmarshal " + kind + " into value of type " + gotype));
    return;
  }
  if (first_) return;
  first_ = Error("json: cannot unmarshal " + kind + " into struct field " + std::string(s.rec) +
                 "." + std::string(s.fld) + " of type " + gotype);
}

void Decoder::fail(Error e) {
  // Unlike syntax_error() and enter(), this keeps an error already recorded, but the decoding
  // becomes fatal either way.
  if (!first_) first_ = std::move(e);
  fatal_ = true;
}

// Takes the offset just past a key's closing quote. In the text "a" : 1 that is 3, and the value
// starts at 6. If nothing follows, the text's size is returned.
size_t Decoder::value_start(size_t key_end) const {
  size_t i = key_end;
  while (i < text_.size() && (space(text_[i]) || text_[i] == ':')) ++i;
  return i;
}

namespace {
// An estimate made without writing the document out; escapes are not counted. For {"a":[1,2]} the
// array gives 2 + 9 + 9 = 20 and the object 2 + 1 + 4 + 20 = 27, against 11 bytes of real text.
size_t text_bytes(const json& j, int depth) {
  // Nesting past the depth guard is refused by any read of the document anyway.
  if (depth > kMaxJSONDepth) return 2;
  switch (j.type()) {
    case json::value_t::string:
      return j.get_ref<const std::string&>().size() + 2;
    case json::value_t::array: {
      size_t n = 2;
      for (const auto& e : j) n += text_bytes(e, depth + 1) + 1;
      return n;
    }
    case json::value_t::object: {
      size_t n = 2;
      for (const auto& [k, v] : j.items()) n += k.size() + 4 + text_bytes(v, depth + 1);
      return n;
    }
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return 8;
    default:
      return 5;
  }
}
}  // namespace

size_t json_text_bytes(const json& j) {
  return text_bytes(j, 0);
}

// The words that fit the "cannot unmarshal" messages. A number carries its text, as in "number
// 12", so the message shows the value that did not fit.
std::string json_type_word(const json& j) {
  switch (j.type()) {
    case json::value_t::string:
      return "string";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::null:
      return "null";
    case json::value_t::number_float:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "number " + j.dump();
    default:
      return "value";
  }
}

// Judges by the first byte, so the text must start at the value itself, without leading space. For
// a number the whole text is quoted, so it must also end where the number does.
std::string raw_type_word(std::string_view raw) {
  if (raw.empty()) return "value";
  switch (raw[0]) {
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    case '[':
      return "array";
    case '{':
      return "object";
    case 'n':
      return "null";
    default:
      return "number " + std::string(raw);
  }
}

}  // namespace vantora::client::detail
