#include "client/json_reader.h"

#include <charconv>
#include <iterator>

namespace vantora::client::detail {

std::string Number::text() const {
  if (kind == Float) return std::string(literal);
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
void skip_container(Decoder& d, const Sink&) {
  d.skip();
}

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
  const char** seen;

  const char& operator*() const { return *p; }
  TrackedIterator& operator++() {
    *seen = ++p;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedIterator& o) const { return p == o.p; }
  bool operator!=(const TrackedIterator& o) const { return p != o.p; }
};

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
  if (auto close = m.find("] "); m.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
    m.erase(0, close + 2);
  if (m.rfind("parse error", 0) == 0) {
    if (auto colon = m.find(": "); colon != std::string::npos) m.erase(0, colon + 2);
  }
  const std::string quoted = "; last read: '" + last_token + "'";
  if (auto at = m.find(quoted); at != std::string::npos) m.erase(at, quoted.size());
  if (m.find("unexpected end of input") != std::string::npos) return "unexpected end of JSON input";
  // What remains may still hold a number's text; keep the message printable.
  for (auto& c : m)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) c = '?';
  return m;
}

}  // namespace

namespace {

// Raw JSON members: the value is rebuilt as a document.
json& doc_at(const Sink& s) {
  return *static_cast<json*>(s.target);
}
void doc_null(Decoder&, const Sink& s) {
  doc_at(s) = nullptr;
}
void doc_bool(Decoder&, const Sink& s, bool v) {
  doc_at(s) = v;
}
void doc_number(Decoder&, const Sink& s, const Number& n) {
  if (n.kind == Number::Int)
    doc_at(s) = n.i;
  else if (n.kind == Number::Uint)
    doc_at(s) = n.u;
  else
    doc_at(s) = n.d;
}
void doc_string(Decoder&, const Sink& s, std::string& v) {
  doc_at(s) = std::move(v);
}
void doc_object(Decoder& d, const Sink& s);
void doc_array(Decoder& d, const Sink& s);

constexpr SinkOps kDocOps{doc_null, doc_bool, doc_number, doc_string, doc_object, doc_array};

void doc_member(Decoder&, Frame& f, std::string_view k) {
  auto& obj = *static_cast<json*>(f.target);
  f.pending = Sink{&kDocOps, &obj[std::string(k)], f.rec, f.fld, false};
}
Sink doc_element(Decoder&, Frame& f) {
  auto& arr = *static_cast<json*>(f.target);
  arr.push_back(nullptr);
  return Sink{&kDocOps, &arr.back(), f.rec, f.fld, false};
}
constexpr FrameOps kDocObjectFrame{doc_member, nullptr, nullptr, nullptr};
constexpr FrameOps kDocArrayFrame{nullptr, doc_element, nullptr, nullptr};

void doc_object(Decoder& d, const Sink& s) {
  doc_at(s) = json::object();
  d.push(&kDocObjectFrame, s.target, s.rec, s.fld);
}
void doc_array(Decoder& d, const Sink& s) {
  doc_at(s) = json::array();
  d.push(&kDocArrayFrame, s.target, s.rec, s.fld);
}

}  // namespace

const SinkOps& json_sink_ops() {
  return kDocOps;
}

const Sink& skip_sink() {
  static const Sink s{&kSkipOps, nullptr, {}, {}, false};
  return s;
}

Error Decoder::parse() {
  seen_ = text_.data();
  TrackedIterator first{text_.data(), &seen_};
  TrackedIterator last{text_.data() + text_.size(), &seen_};
  json::sax_parse(first, last, this, json::input_format_t::json, /*strict=*/true,
                  /*ignore_comments=*/false);
  return first_;
}

Error Decoder::feed(const json& doc) {
  feed_value(doc);
  return first_;
}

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
      return number_float(j.get<double>(), j.dump());
    case json::value_t::string: {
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
    default:
      return null();
  }
}

Sink Decoder::next() {
  if (depth_ == 0) return root_;
  Frame& f = stack_[depth_ - 1];
  if (f.ops->element) return f.ops->element(*this, f);
  return f.pending;
}

void Decoder::done() {
  if (depth_ == 0) return;
  Frame& f = stack_[depth_ - 1];
  if (f.ops->done) f.ops->done(*this, f);
}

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

bool Decoder::on_string(std::string& s) {
  if (!busy()) {
    Sink sink = next();
    sink.ops->string(*this, sink, s);
    last_end_ = consumed();
    done();
  }
  return go();
}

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
      for (++p; p < end && *p != '"'; ++p)
        if (*p == '\\') ++p;
      any = true;
    } else if (c == '[' || c == '{') {
      ++depth;
      any = true;
    } else if (c == ']' || c == '}') {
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
  if (++level_ > kMaxJSONDepth) {
    std::string msg = "json: exceeded max depth";
    if (seen_) msg += " at offset " + std::to_string(consumed() - 1);
    first_ = Error(msg);
    fatal_ = true;
    return false;
  }
  return true;
}

// An object or an array opens: it counts against the depth limit, nests inside a skipped
// container, or goes to the sink waiting for the value.
bool Decoder::open(void (*SinkOps::*start)(Decoder&, const Sink&)) {
  if (!enter()) return false;
  if (fatal_) return go();
  if (skip_ > 0) {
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
    Frame& f = stack_[depth_ - 1];
    f.ops->key(*this, f, k);
  }
  return go();
}

bool Decoder::end_object() {
  --level_;
  if (fatal_) return go();
  last_end_ = consumed();
  if (skip_ > 0) {
    if (--skip_ == 0) done();
    return go();
  }
  Frame& f = stack_[--depth_];
  if (f.ops->end) f.ops->end(*this, f);
  done();
  return go();
}

bool Decoder::end_array() {
  return end_object();
}

bool Decoder::parse_error(std::size_t position, const std::string& last_token,
                          const nlohmann::detail::exception& ex) {
  size_t offset = position > 0 ? position - 1 : 0;
  if (offset > text_.size()) offset = text_.size();
  first_ = Error("json: " + parser_message(ex.what(), last_token) + " at offset " +
                 std::to_string(offset));
  fatal_ = true;
  return false;
}

Frame& Decoder::push(const FrameOps* ops, void* target, std::string_view rec, std::string_view fld,
                     bool root) {
  if (depth_ == stack_.size()) stack_.emplace_back();
  Frame& f = stack_[depth_++];
  f.ops = ops;
  f.target = target;
  f.rec = rec;
  f.fld = fld;
  f.pending = skip_sink();
  f.had_error = false;
  f.root = root;
  f.count = 0;
  return f;
}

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
  if (!first_) first_ = std::move(e);
  fatal_ = true;
}

size_t Decoder::value_start(size_t key_end) const {
  size_t i = key_end;
  while (i < text_.size() && (space(text_[i]) || text_[i] == ':')) ++i;
  return i;
}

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
