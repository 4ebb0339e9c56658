// MessagePack form of values (DynamicValue.msgpack).
//
// The reader is hand-written and bounded: every declared length is checked against the bytes
// that remain before anything is allocated, nesting is limited, and every failure names the
// attribute path where it happened, for example "msgpack: at .rule[2].cidr: expected string,
// got integer".
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/strprintf.h"
#include "framework/number_text.h"
#include "framework/value.h"

namespace vantora::framework {

namespace {

// Bounds the recursion of Reader::read. Depth starts at 0 and only a depth above 64 fails, so 65
// nested reads pass. Unwrapping a dynamic value costs a level too.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxExtension = 1024;

// The path of the value being read, kept cheaply and rendered only for an error message
// (".name", "[2]", "[\"key\"]"). Keys are views of strings that outlive their step.
class Path {
 public:
  // Each step pushed by the three methods below is matched by a pop once its value has been read.
  // On failure the step stays, which is harmless because the message has been rendered by then.
  void attribute(std::string_view name) { steps_.push_back({Step::Attribute, name, 0}); }
  void key(std::string_view k) { steps_.push_back({Step::Key, k, 0}); }
  void index(uint64_t i) { steps_.push_back({Step::Index, {}, i}); }
  void pop() { steps_.pop_back(); }
  std::string text() const {
    std::string s;
    for (const auto& p : steps_) {
      switch (p.kind) {
        case Step::Attribute:
          s += '.';
          s += p.name;
          break;
        case Step::Key:
          s += '[';
          s += go_quote(p.name);
          s += ']';
          break;
        case Step::Index:
          s += '[';
          s += std::to_string(p.index);
          s += ']';
          break;
      }
    }
    return s;
  }

 private:
  struct Step {
    enum Kind { Attribute, Key, Index } kind;
    // Attribute and Key steps use the name, Index steps the index; the other field is left at its
    // empty value.
    std::string_view name;
    uint64_t index;
  };
  std::vector<Step> steps_;
};

// Decodes one value by recursive descent, steered by the expected type: top calls read, which
// takes a header with head and then reads the payload or calls itself for the elements. After an
// error pos_ and path_ stay where they were, so a Reader is good for one value only.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  Result<Value> top(const Type& type) {
    auto v = read(type, 0);
    if (!v) return v;
    // A well-formed value followed by more bytes is an error, so input is either used up whole or
    // refused.
    if (pos_ != in_.size())
      return fail(strprintf("%d unexpected bytes after the value", in_.size() - pos_));
    return v;
  }

 private:
  // A msgpack item header: its family and, for strings, arrays, maps, binaries and extensions,
  // its declared length.
  enum class Kind { Nil, Bool, Int, Uint, Float32, Float64, Str, Bin, Array, Map, Ext, Invalid };
  // Only the fields that belong to `kind` are set. Integers land in `i` whenever they fit int64_t;
  // `u` is used only for larger ones.
  struct Head {
    Kind kind = Kind::Invalid;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    uint64_t len = 0;
    int8_t ext_type = 0;
  };

  // Renders the path as it stands at the call, so it must run before the step is popped. Callers
  // hand an inner error up unchanged, which keeps the "msgpack: at" prefix from being added twice.
  Error fail(const std::string& msg) const {
    std::string p = path_.text();
    if (p.empty()) return Error("msgpack: " + msg);
    return Error("msgpack: at " + p + ": " + msg);
  }

  size_t remaining() const { return in_.size() - pos_; }

  // Checks before it moves: on a shortage neither pos_ nor `out` changes.
  bool take(size_t n, const unsigned char** out) {
    if (remaining() < n) return false;
    *out = reinterpret_cast<const unsigned char*>(in_.data() + pos_);
    pos_ += n;
    return true;
  }

  // Reads n bytes (at most 8) as a big-endian number. The bytes 01 2c give (1 << 8) | 0x2c = 300.
  bool be(size_t n, uint64_t* out) {
    const unsigned char* p = nullptr;
    if (!take(n, &p)) return false;
    uint64_t v = 0;
    for (size_t k = 0; k < n; ++k) v = (v << 8) | p[k];
    *out = v;
    return true;
  }

  static const char* kind_name(Kind k) {
    switch (k) {
      case Kind::Nil:
        return "nil";
      case Kind::Bool:
        return "bool";
      case Kind::Int:
      case Kind::Uint:
        return "integer";
      case Kind::Float32:
      case Kind::Float64:
        return "float";
      case Kind::Str:
        return "string";
      case Kind::Bin:
        return "binary";
      case Kind::Array:
        return "array";
      case Kind::Map:
        return "map";
      case Kind::Ext:
        return "extension";
      case Kind::Invalid:
        break;
    }
    return "invalid byte";
  }

  // Reads one header; false when the input ends inside it.
  bool head(Head* h) {
    uint64_t b = 0;
    if (!be(1, &b)) return false;
    uint64_t v = 0;
    // The one-byte forms are tested in rising order, so each branch needs only its upper bound,
    // and the low bits carry the value or length: 0x93 is an array of 3. What lies between 0xc0
    // and 0xdf goes to the switch.
    if (b <= 0x7f) {
      h->kind = Kind::Int;
      h->i = static_cast<int64_t>(b);
    } else if (b <= 0x8f) {
      h->kind = Kind::Map;
      h->len = b & 0x0f;
    } else if (b <= 0x9f) {
      h->kind = Kind::Array;
      h->len = b & 0x0f;
    } else if (b <= 0xbf) {
      h->kind = Kind::Str;
      h->len = b & 0x1f;
    } else if (b >= 0xe0) {
      h->kind = Kind::Int;
      // Going through int8_t restores the sign: 0xff becomes -1 and 0xe0 becomes -32.
      h->i = static_cast<int8_t>(static_cast<uint8_t>(b));
    } else {
      switch (b) {
        case 0xc0:
          h->kind = Kind::Nil;
          break;
        case 0xc2:
          h->kind = Kind::Bool;
          h->b = false;
          break;
        case 0xc3:
          h->kind = Kind::Bool;
          h->b = true;
          break;
        case 0xc4:
        case 0xc5:
        case 0xc6:
          // The width of the length field doubles with each code: 0xc4 gives 1 byte, 0xc5 gives 2
          // and 0xc6 gives 4. The other shifts in this switch work the same way.
          if (!be(size_t{1} << (b - 0xc4), &h->len)) return false;
          h->kind = Kind::Bin;
          break;
        case 0xc7:
        case 0xc8:
        case 0xc9: {
          // The length comes before the type byte, so the two reads cannot change places.
          if (!be(size_t{1} << (b - 0xc7), &h->len)) return false;
          uint64_t t = 0;
          if (!be(1, &t)) return false;
          h->kind = Kind::Ext;
          h->ext_type = static_cast<int8_t>(static_cast<uint8_t>(t));
          break;
        }
        case 0xca:
          if (!be(4, &v)) return false;
          h->kind = Kind::Float32;
          h->f = std::bit_cast<float>(static_cast<uint32_t>(v));
          break;
        case 0xcb:
          if (!be(8, &v)) return false;
          h->kind = Kind::Float64;
          h->f = std::bit_cast<double>(v);
          break;
        case 0xcc:
        case 0xcd:
        case 0xce:
        case 0xcf:
          if (!be(size_t{1} << (b - 0xcc), &v)) return false;
          // Unsigned values that fit are folded into Int, so read_number sees one form for them
          // whichever code the sender chose.
          if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            h->kind = Kind::Int;
            h->i = static_cast<int64_t>(v);
          } else {
            h->kind = Kind::Uint;
            h->u = v;
          }
          break;
        case 0xd0:
        case 0xd1:
        case 0xd2:
        case 0xd3: {
          // For 0xd1 n is 2: the bytes ff 38 read as 0xff38, bit 15 is set, the upper 48 bits are
          // filled and the result is -200. Eight bytes need no filling, and a shift by 64 would be
          // undefined.
          size_t n = size_t{1} << (b - 0xd0);
          if (!be(n, &v)) return false;
          // Sign-extend from n bytes.
          if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t{0} << (8 * n);
          h->kind = Kind::Int;
          h->i = static_cast<int64_t>(v);
          break;
        }
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        case 0xd8: {
          uint64_t t = 0;
          if (!be(1, &t)) return false;
          h->kind = Kind::Ext;
          h->ext_type = static_cast<int8_t>(static_cast<uint8_t>(t));
          // These codes imply their payload size, from 1 byte for 0xd4 to 16 for 0xd8.
          h->len = uint64_t{1} << (b - 0xd4);
          break;
        }
        case 0xd9:
        case 0xda:
        case 0xdb:
          if (!be(size_t{1} << (b - 0xd9), &h->len)) return false;
          h->kind = Kind::Str;
          break;
        case 0xdc:
        case 0xdd:
          // There is no one-byte length here, so the shift starts from 2: 0xdc reads 2 bytes and
          // 0xdd reads 4. Maps below do the same.
          if (!be(size_t{2} << (b - 0xdc), &h->len)) return false;
          h->kind = Kind::Array;
          break;
        case 0xde:
        case 0xdf:
          if (!be(size_t{2} << (b - 0xde), &h->len)) return false;
          h->kind = Kind::Map;
          break;
        default:
          // Still returns true, because false is kept for truncated input; read reports the bad
          // byte itself.
          h->kind = Kind::Invalid;
          break;  // 0xc1
      }
    }
    return true;
  }

  // Copies the bytes out, so the string does not depend on the input buffer. The length is checked
  // first, which also bounds the copy.
  Result<std::string> read_bytes(uint64_t len) {
    if (len > remaining()) return fail("declared length exceeds the input");
    std::string s(in_.substr(pos_, len));
    pos_ += len;
    return s;
  }

  Error mismatch(const Type& type, Kind got) const {
    return fail(std::string("expected ") + type_name(type) + ", got " + kind_name(got));
  }

  static const char* type_name(const Type& t) {
    switch (t.kind()) {
      case TypeKind::Bool:
        return "bool";
      case TypeKind::Number:
        return "number";
      case TypeKind::String:
        return "string";
      case TypeKind::List:
        return "list";
      case TypeKind::Set:
        return "set";
      case TypeKind::Map:
        return "map";
      case TypeKind::Object:
        return "object";
      case TypeKind::Tuple:
        return "tuple";
      case TypeKind::Dynamic:
        return "dynamic value";
    }
    return "value";
  }

  // Reads one value of `type` at the current position. Nil and extensions are settled before the
  // switch on the type, because any type can be null or unknown; the cases below see only known
  // values.
  Result<Value> read(const Type& type, int depth) {
    if (depth > kMaxDepth) return fail("value nests too deeply");
    Head h;
    if (!head(&h)) return fail("unexpected end of input");
    if (h.kind == Kind::Nil) return Value::null(type);
    if (h.kind == Kind::Ext) {
      if (h.len > kMaxExtension)
        return fail(strprintf("extension payload of %d bytes is too large", h.len));
      if (h.len > remaining()) return fail("unexpected end of input");
      // The payload is skipped unread; it has to be passed over even for an unknown, or the next
      // header would be read from inside it.
      pos_ += h.len;
      // Type 0 is the plain unknown; type 12 carries refinements we do not use. A payload of 0
      // or 1 byte is a plain unknown whatever the type.
      if (h.len <= 1 || h.ext_type == 0 || h.ext_type == 12) return Value::unknown(type);
      return fail(strprintf("unsupported extension type %d", static_cast<int>(h.ext_type)));
    }
    if (h.kind == Kind::Invalid) return fail("invalid msgpack byte");
    switch (type.kind()) {
      case TypeKind::Bool:
        if (h.kind != Kind::Bool) return mismatch(type, h.kind);
        return Value::of_bool(h.b);
      case TypeKind::String: {
        if (h.kind != Kind::Str) return mismatch(type, h.kind);
        auto s = read_bytes(h.len);
        if (!s) return s.error();
        return Value::of_string(std::move(*s));
      }
      case TypeKind::Number:
        return read_number(h);
      case TypeKind::List:
      case TypeKind::Set: {
        if (h.kind != Kind::Array) return mismatch(type, h.kind);
        // Every element takes at least one byte, so a count above the bytes left can never be met.
        // This keeps reserve bounded: a header that declares 4294967295 elements with 3 bytes left
        // fails here.
        if (h.len > remaining()) return fail("declared length exceeds the input");
        Value::List items;
        items.reserve(h.len);
        for (uint64_t k = 0; k < h.len; ++k) {
          path_.index(k);
          auto e = read(type.element(), depth + 1);
          // Leaves without a pop; the element's own fail call has already put this index in the
          // message.
          if (!e) return e.error();
          path_.pop();
          items.push_back(std::move(*e));
        }
        return type.kind() == TypeKind::List ? Value::list(type.element(), std::move(items))
                                             : Value::set(type.element(), std::move(items));
      }
      case TypeKind::Tuple: {
        if (h.kind != Kind::Array) return mismatch(type, h.kind);
        const auto& types = type.elements();
        // A tuple must match its type in length exactly; unlike an object, it gets no nulls for
        // missing elements.
        if (h.len != types.size())
          return fail(strprintf("expected a tuple of %d elements, got %d", types.size(), h.len));
        Value::List items;
        for (size_t k = 0; k < types.size(); ++k) {
          path_.index(k);
          auto e = read(types[k], depth + 1);
          if (!e) return e.error();
          path_.pop();
          items.push_back(std::move(*e));
        }
        return Value::tuple(types, std::move(items));
      }
      case TypeKind::Map:
      case TypeKind::Object:
        return read_map(type, h, depth);
      case TypeKind::Dynamic:
        return read_dynamic(h, depth);
    }
    return fail("unsupported type");
  }

  Result<Value> read_number(const Head& h) {
    switch (h.kind) {
      case Kind::Int:
        return Value::of_int(h.i);
      case Kind::Uint:
        // Too large for int64_t, so it is kept as decimal text: 9223372036854775808 is the
        // smallest value to come this way.
        return Value::of_number(Number::of_big(std::to_string(h.u)));
      case Kind::Float32:
      case Kind::Float64:
        // Only NaN is refused; infinities go on to of_float.
        if (std::isnan(h.f)) return fail("NaN is not a number value");
        return Value::of_float(h.f);
      case Kind::Str: {
        // Numbers may come as text; Writer::number uses that form for those it cannot write as an
        // integer or a float.
        auto s = read_bytes(h.len);
        if (!s) return s.error();
        auto n = parse_number_text(*s);
        if (!n) return fail("invalid number text " + go_quote(*s));
        return Value::of_number(std::move(*n));
      }
      default:
        return mismatch(Type::Number(), h.kind);
    }
  }

  Result<Value> read_map(const Type& type, const Head& h, int depth) {
    if (h.kind != Kind::Map) return mismatch(type, h.kind);
    // An entry takes at least two bytes, one for the key's header and one for the value's, so 10
    // bytes left allow at most 5 entries.
    if (h.len > remaining() / 2) return fail("declared length exceeds the input");
    bool object = type.kind() == TypeKind::Object;
    Value::Map entries;
    for (uint64_t k = 0; k < h.len; ++k) {
      Head kh;
      if (!head(&kh)) return fail("unexpected end of input");
      if (kh.kind != Kind::Str)
        return fail(std::string("expected a string key, got ") + kind_name(kh.kind));
      auto key = read_bytes(kh.len);
      if (!key) return key.error();
      const Type* et = &type.element();
      if (object) {
        auto it = type.attributes().find(*key);
        // Fails before the step is pushed, so the path names the enclosing object and the message
        // quotes the unknown attribute.
        if (it == type.attributes().end()) return fail("unsupported attribute " + go_quote(*key));
        et = &it->second;
        path_.attribute(*key);
      } else {
        path_.key(*key);
      }
      // The slot is made before the value is read, so a repeated key fails at once and the path
      // already names it. `key` is copied into the map, not moved, because the path step still
      // views its text.
      auto [slot, fresh] = entries.try_emplace(*key);
      if (!fresh) return fail("duplicate key");
      auto e = read(*et, depth + 1);
      if (!e) return e.error();
      path_.pop();
      slot->second = std::move(*e);
    }
    if (!object) return Value::map(type.element(), std::move(entries));
    // Keys are unique and each was found among the attributes, so equal sizes mean that nothing is
    // missing. Otherwise every absent attribute is added as a null of its own type, and the object
    // ends up complete.
    if (entries.size() != type.attributes().size()) {
      for (const auto& [name, t] : type.attributes())
        if (!entries.count(name)) entries.emplace(name, Value::null(t));
    }
    return Value::object(type, std::move(entries));
  }

  // Reads the pair that Writer::value makes for a dynamic constraint: the type as JSON, then the
  // value in that type. A null or unknown does not get here, since read has already handled it.
  Result<Value> read_dynamic(const Head& h, int depth) {
    if (h.kind != Kind::Array || h.len != 2)
      return fail("expected a dynamic value as [type, value]");
    Head th;
    if (!head(&th)) return fail("unexpected end of input");
    // Writer sends the type as binary, but a string is accepted as well.
    if (th.kind != Kind::Bin && th.kind != Kind::Str)
      return fail(std::string("expected the type of a dynamic value, got ") + kind_name(th.kind));
    auto text = read_bytes(th.len);
    if (!text) return text.error();
    auto t = Type::from_json(*text);
    if (!t) return fail(t.error().message());
    // The decoded type may itself hold dynamic parts, so the depth must grow here to keep such
    // nesting limited.
    return read(*t, depth + 1);
  }

  std::string_view in_;
  // Never passes in_.size(): each advance is checked against remaining() first. Without that the
  // unsigned subtraction there would wrap to a huge number.
  size_t pos_ = 0;
  Path path_;
};

// ---- writer -----------------------------------------------------------------------------------

class Writer {
 public:
  // Collects the encoded bytes; encode_msgpack moves it out at the end.
  std::string out;

  void byte(uint8_t b) { out.push_back(static_cast<char>(b)); }
  // Writes the low n bytes of v, highest first: be(300, 2) gives 01 2c. Negative numbers work too,
  // as their low bytes are already in two's complement.
  void be(uint64_t v, int n) {
    for (int k = n - 1; k >= 0; --k) byte(static_cast<uint8_t>(v >> (8 * k)));
  }

  void nil() { byte(0xc0); }
  // The explicit length is needed because the literal contains zero bytes; without it append would
  // stop after the first byte. Reader::read takes these three bytes back as an unknown.
  void unknown() { out.append("\xd4\x00\x00", 3); }

  // Picks the shortest form. Non-negative values go to uint64, so 200 is written as cc c8, two
  // bytes, where a signed form would need three.
  void int64(int64_t v) {
    if (v >= 0) {
      uint64(static_cast<uint64_t>(v));
    } else if (v >= -32) {
      // The low byte is the whole encoding: -5 becomes 0xfb and -32 becomes 0xe0, the lowest value
      // that fits.
      byte(static_cast<uint8_t>(v));
    } else if (v >= std::numeric_limits<int8_t>::min()) {
      byte(0xd0);
      be(static_cast<uint8_t>(v), 1);
    } else if (v >= std::numeric_limits<int16_t>::min()) {
      byte(0xd1);
      be(static_cast<uint16_t>(v), 2);
    } else if (v >= std::numeric_limits<int32_t>::min()) {
      byte(0xd2);
      be(static_cast<uint32_t>(v), 4);
    } else {
      byte(0xd3);
      be(static_cast<uint64_t>(v), 8);
    }
  }
  // 127 is still a single byte, while 128 becomes cc 80.
  void uint64(uint64_t v) {
    if (v <= 0x7f) {
      byte(static_cast<uint8_t>(v));
    } else if (v <= 0xff) {
      byte(0xcc);
      be(v, 1);
    } else if (v <= 0xffff) {
      byte(0xcd);
      be(v, 2);
    } else if (v <= 0xffffffff) {
      byte(0xce);
      be(v, 4);
    } else {
      byte(0xcf);
      be(v, 8);
    }
  }
  // Floats are written in 8 bytes whatever their width was when read, so decoding and encoding
  // again need not give the same bytes.
  void float64(double d) {
    byte(0xcb);
    be(std::bit_cast<uint64_t>(d), 8);
  }
  void str(std::string_view s) {
    size_t n = s.size();
    // Up to 31 bytes the length shares the header byte: a string of 5 starts with 0xa5.
    if (n <= 31) {
      byte(static_cast<uint8_t>(0xa0 | n));
    } else if (n <= 0xff) {
      byte(0xd9);
      be(n, 1);
    } else if (n <= 0xffff) {
      byte(0xda);
      be(n, 2);
    } else {
      byte(0xdb);
      be(n, 4);
    }
    out.append(s);
  }
  void bin(std::string_view s) {
    size_t n = s.size();
    // Binaries have no form with the length inside the header byte, so even an empty one takes two
    // bytes.
    if (n <= 0xff) {
      byte(0xc4);
      be(n, 1);
    } else if (n <= 0xffff) {
      byte(0xc5);
      be(n, 2);
    } else {
      byte(0xc6);
      be(n, 4);
    }
    out.append(s);
  }
  // Writes the header only. The caller must follow it with exactly n values, or everything after
  // is misread.
  void array(size_t n) {
    if (n <= 15) {
      byte(static_cast<uint8_t>(0x90 | n));
    } else if (n <= 0xffff) {
      byte(0xdc);
      be(n, 2);
    } else {
      byte(0xdd);
      be(n, 4);
    }
  }
  // n counts entries, so n keys and n values must follow in turn.
  void map(size_t n) {
    if (n <= 15) {
      byte(static_cast<uint8_t>(0x80 | n));
    } else if (n <= 0xffff) {
      byte(0xde);
      be(n, 2);
    } else {
      byte(0xdf);
      be(n, 4);
    }
  }

  void number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::Int:
        int64(n.i);
        return;
      case Number::Kind::Float: {
        int64_t i = 0;
        // A float that as_int can give as an integer is written as one, in fewer bytes than the 9
        // of float64.
        if (n.as_int(&i)) {
          int64(i);
        } else {
          float64(n.f);
        }
        return;
      }
      case Number::Kind::Big: {
        int64_t i = 0;
        uint64_t u = 0;
        // Tries int64_t first, then uint64_t, and falls back to text. The text form carries
        // numbers of any size, and Reader::read_number parses it again.
        if (n.as_int(&i)) {
          int64(i);
        } else if (parse_uint64_text(n.big, &u)) {
          uint64(u);
        } else {
          str(n.big);
        }
        return;
      }
    }
  }

  // `type` is the constraint the reader will use; the value may carry a more precise type.
  void value(const Value& v, const Type& type) {
    // Unknown and null come before the dynamic case, so they go out bare even under a dynamic
    // constraint, with no [type, value] pair; Reader::read tests for them in the same order. It
    // also keeps the accessors below to known values.
    if (v.is_unknown()) return unknown();
    if (v.is_null()) return nil();
    if (type.kind() == TypeKind::Dynamic) {
      array(2);
      // The value's own type travels with it, and the value is then written against that type, not
      // the dynamic one, so that the reader can decode it after parsing the JSON.
      bin(v.type().json());
      return value(v, v.type());
    }
    // Trust the value's own shape when the constraint disagrees with it.
    const Type& t = type.kind() == v.type().kind() ? type : v.type();
    // The value's kind selects the form, while `t` supplies the inner types. That matters where a
    // constraint is dynamic deeper down: a list of dynamic writes each known element as a pair.
    switch (v.type().kind()) {
      case TypeKind::Bool:
        byte(v.as_bool() ? 0xc3 : 0xc2);
        return;
      case TypeKind::Number:
        number(v.as_number());
        return;
      case TypeKind::String:
        str(v.as_string());
        return;
      case TypeKind::List:
      case TypeKind::Set:
        array(v.elements().size());
        for (const auto& e : v.elements()) value(e, t.element());
        return;
      case TypeKind::Tuple: {
        const auto& types = t.elements();
        // The count is that of the value, not the type; elements past the end of `types` are
        // written by their own type.
        array(v.elements().size());
        for (size_t k = 0; k < v.elements().size(); ++k)
          value(v.elements()[k], k < types.size() ? types[k] : v.elements()[k].type());
        return;
      }
      case TypeKind::Map:
        map(v.attributes().size());
        for (const auto& [k, e] : v.attributes()) {
          str(k);
          value(e, t.element());
        }
        return;
      case TypeKind::Object: {
        // Every attribute of the type, in name order; absent ones as null.
        const auto& attrs = t.attributes();
        // The header counts the type's attributes, and the loop writes one entry for each. An
        // entry of the value that the type does not name is left out, so the count stays right.
        map(attrs.size());
        for (const auto& [k, at] : attrs) {
          str(k);
          auto it = v.attributes().find(k);
          if (it == v.attributes().end()) {
            nil();
          } else {
            value(it->second, at);
          }
        }
        return;
      }
      case TypeKind::Dynamic:
        nil();
        return;
    }
  }
};

}  // namespace

// A fresh Reader serves each call. It views `bytes`, which must stay alive until the call returns;
// strings in the result are copies.
Result<Value> decode_msgpack(std::string_view bytes, const Type& type) {
  return Reader(bytes).top(type);
}

// `type` must be the constraint that the decoding side will use, since it decides where the [type,
// value] pairs stand.
std::string encode_msgpack(const Value& value, const Type& type) {
  Writer w;
  w.value(value, type);
  // `w.out` is a member, so a plain return would copy it; the move hands over the buffer.
  return std::move(w.out);
}

}  // namespace vantora::framework
