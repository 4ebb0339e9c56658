// JSON form of values. Parsing goes through a SAX handler that keeps the text of every number,
// so large numbers keep their digits, and that limits nesting.
#include "framework/json_value.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/strprintf.h"
#include "framework/number_text.h"

namespace vantora::framework {

namespace {

// The most containers that may be open at once: 64 nested arrays parse, a 65th is refused.
// write_node and Decoder::decode recurse over the tree, so this also bounds their stack use.
constexpr int kMaxDepth = 64;

// One parsed JSON value, before a type is applied. Object members stay in document order, with
// items[i] belonging to keys[i], so both vectors must grow together.
struct JNode {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool b = false;
  std::string text;               // string value or number text
  std::vector<std::string> keys;  // object member names, parallel to `items`
  std::vector<JNode> items;       // array elements or object member values

  const char* kind_name() const {
    switch (kind) {
      case Kind::Null:
        return "null";
      case Kind::Bool:
        return "bool";
      case Kind::Number:
        return "number";
      case Kind::String:
        return "string";
      case Kind::Array:
        return "array";
      case Kind::Object:
        return "object";
    }
    return "value";
  }
};

// Builds the JNode tree from parser events. `stack_` holds the chain of open containers: add puts
// a node into the innermost one, open also pushes it, and close pops it. A callback that returns
// false stops the parse, after leaving the reason in `error` for decode_json.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JNode root;
  std::string error;

  bool null() override { return add(JNode{}); }
  bool boolean(bool v) override {
    JNode n;
    n.kind = JNode::Kind::Bool;
    n.b = v;
    return add(std::move(n));
  }
  // Integers that fit 64 bits arrive already parsed, and to_string restores their digits. Larger
  // integers and fractions arrive through number_float, which uses the source text and ignores the
  // rounded double.
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return number(s); }
  bool string(string_t& v) override {
    JNode n;
    n.kind = JNode::Kind::String;
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(binary_t&) override {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return open(JNode::Kind::Object); }
  bool key(string_t& k) override {
    // The key arrives before its value, so it waits here until add stores it. A nested object may
    // then overwrite it, because add has already copied it to the parent.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JNode::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  bool number(std::string text) {
    JNode n;
    n.kind = JNode::Kind::Number;
    n.text = std::move(text);
    return add(std::move(n));
  }
  // Adds a node to the open container (or as the root); returns the stored node via `last_`.
  bool add(JNode n) {
    // No open container means this is the top-level value.
    if (stack_.empty()) {
      root = std::move(n);
      last_ = &root;
      return true;
    }
    JNode* parent = stack_.back();
    if (parent->kind == JNode::Kind::Object) {
      // Repeated keys are an error rather than one value silently winning: {"a":1,"a":2} is
      // refused at the second member.
      for (const auto& k : parent->keys) {
        if (k == pending_key_) {
          error = "duplicate object key " + go_quote(k);
          return false;
        }
      }
      parent->keys.push_back(pending_key_);
    }
    // This push may relocate earlier siblings, but those are closed and no longer on the stack. A
    // container's own `items` does not grow while one of its children is open, so the pointers in
    // `stack_` stay valid.
    parent->items.push_back(std::move(n));
    last_ = &parent->items.back();
    return true;
  }
  bool open(JNode::Kind kind) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) {
      error = "value nests too deeply";
      return false;
    }
    JNode n;
    n.kind = kind;
    // The node must be stored before it is pushed, because `last_` has to point at the copy inside
    // the tree and not at the local one.
    if (!add(std::move(n))) return false;
    stack_.push_back(last_);
    return true;
  }
  bool close() {
    // The parser pairs each end event with a start event, so the stack is not empty here.
    stack_.pop_back();
    return true;
  }

  std::vector<JNode*> stack_;
  std::string pending_key_;
  JNode* last_ = nullptr;
};

void write_string(std::string& out, const std::string& s) {
  // The arguments ask for compact output with non-ASCII characters left as UTF-8. The `replace`
  // handler turns invalid UTF-8 into the replacement character, where the default would throw.
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The JSON text of a parsed node (used for type constraints inside dynamic values).
void write_node(std::string& out, const JNode& n) {
  switch (n.kind) {
    case JNode::Kind::Null:
      out += "null";
      return;
    case JNode::Kind::Bool:
      out += n.b ? "true" : "false";
      return;
    case JNode::Kind::Number:
      // The kept text is written back unchanged, so no digits are lost on the way through.
      out += n.text;
      return;
    case JNode::Kind::String:
      write_string(out, n.text);
      return;
    case JNode::Kind::Array:
      out += '[';
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ',';
        write_node(out, n.items[i]);
      }
      out += ']';
      return;
    case JNode::Kind::Object:
      out += '{';
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ',';
        write_string(out, n.keys[i]);
        out += ':';
        write_node(out, n.items[i]);
      }
      out += '}';
      return;
  }
}

// Turns a JNode tree into a Value, guided by the expected type. `path_` follows the recursion: a
// step is pushed before a child is decoded and popped after it succeeds. On failure the step
// stays, which does no harm because the error text is already built and the whole decode is given
// up.
class Decoder {
 public:
  explicit Decoder(const JsonDecodeOptions& o) : opts_(o) {}

  Result<Value> decode(const JNode& n, const Type& type) {
    // Null is accepted for every type and checked first, so the kind checks below need not allow
    // for it.
    if (n.kind == JNode::Kind::Null) return Value::null(type);
    switch (type.kind()) {
      case TypeKind::Bool:
        if (n.kind != JNode::Kind::Bool) return mismatch("bool", n);
        return Value::of_bool(n.b);
      case TypeKind::String:
        if (n.kind != JNode::Kind::String) return mismatch("string", n);
        return Value::of_string(n.text);
      case TypeKind::Number: {
        // A number may also come as a string, so 12 and "12" take the same route. Text that does
        // not parse as a number is an error.
        if (n.kind != JNode::Kind::Number && n.kind != JNode::Kind::String)
          return mismatch("number", n);
        auto num = parse_number_text(n.text);
        if (!num) return fail("invalid number text " + go_quote(n.text));
        return Value::of_number(std::move(*num));
      }
      case TypeKind::List:
      case TypeKind::Set: {
        if (n.kind != JNode::Kind::Array)
          return mismatch(type.kind() == TypeKind::List ? "list" : "set", n);
        Value::List items;
        for (size_t i = 0; i < n.items.size(); ++i) {
          path_.push_back("[" + std::to_string(i) + "]");
          auto e = decode(n.items[i], type.element());
          if (!e) return e;
          path_.pop_back();
          items.push_back(std::move(*e));
        }
        return type.kind() == TypeKind::List ? Value::list(type.element(), std::move(items))
                                             : Value::set(type.element(), std::move(items));
      }
      case TypeKind::Tuple: {
        if (n.kind != JNode::Kind::Array) return mismatch("tuple", n);
        const auto& types = type.elements();
        // Each position has its own type, so the lengths must agree before `types` and `items` are
        // walked with one index.
        if (n.items.size() != types.size())
          return fail(
              strprintf("expected a tuple of %d elements, got %d", types.size(), n.items.size()));
        Value::List items;
        for (size_t i = 0; i < types.size(); ++i) {
          path_.push_back("[" + std::to_string(i) + "]");
          auto e = decode(n.items[i], types[i]);
          if (!e) return e;
          path_.pop_back();
          items.push_back(std::move(*e));
        }
        return Value::tuple(types, std::move(items));
      }
      case TypeKind::Map: {
        if (n.kind != JNode::Kind::Object) return mismatch("map", n);
        Value::Map entries;
        for (size_t i = 0; i < n.items.size(); ++i) {
          path_.push_back("[" + go_quote(n.keys[i]) + "]");
          auto e = decode(n.items[i], type.element());
          if (!e) return e;
          path_.pop_back();
          entries.emplace(n.keys[i], std::move(*e));
        }
        return Value::map(type.element(), std::move(entries));
      }
      case TypeKind::Object: {
        if (n.kind != JNode::Kind::Object) return mismatch("object", n);
        Value::Map entries;
        const auto& attrs = type.attributes();
        for (size_t i = 0; i < n.items.size(); ++i) {
          auto it = attrs.find(n.keys[i]);
          if (it == attrs.end()) {
            // A dropped attribute is skipped before its value is decoded, so nothing inside it can
            // cause a type error.
            if (opts_.drop_unknown_attributes) continue;
            return fail("unsupported attribute " + go_quote(n.keys[i]));
          }
          path_.push_back("." + n.keys[i]);
          auto e = decode(n.items[i], it->second);
          if (!e) return e;
          path_.pop_back();
          entries.emplace(n.keys[i], std::move(*e));
        }
        // Declared attributes that the text leaves out become nulls of their own type, so the
        // object always carries the full set of attributes. An absent attribute and an explicit
        // null thus decode alike.
        for (const auto& [name, t] : attrs)
          if (!entries.count(name)) entries.emplace(name, Value::null(t));
        return Value::object(type, std::move(entries));
      }
      case TypeKind::Dynamic: {
        const JNode* t = nullptr;
        const JNode* v = nullptr;
        // The wrapper must have exactly these two members, in either order. Builder refuses
        // repeated keys, so one member cannot appear twice to make up the count.
        if (n.kind == JNode::Kind::Object && n.items.size() == 2) {
          for (size_t i = 0; i < 2; ++i) {
            if (n.keys[i] == "type") t = &n.items[i];
            if (n.keys[i] == "value") v = &n.items[i];
          }
        }
        if (!t || !v) return fail("expected a dynamic value as {\"type\": ..., \"value\": ...}");
        std::string text;
        // Type::from_json takes text, so the parsed type description is turned back into JSON
        // first.
        write_node(text, *t);
        auto ty = Type::from_json(text);
        if (!ty) return fail(ty.error().message());
        // The value is decoded against the type it carries, so the result has that concrete type
        // unless the embedded type is itself dynamic.
        return decode(*v, *ty);
      }
    }
    return fail("unsupported type");
  }

 private:
  Error fail(const std::string& msg) const {
    // The steps are joined without separators because each brings its own punctuation. With
    // ".ports" and "[2]" on the path, a bool in place of a number gives "json: at .ports[2]:
    // expected number, got bool". At the top level the "at" part is left out.
    std::string p;
    for (const auto& s : path_) p += s;
    if (p.empty()) return Error("json: " + msg);
    return Error("json: at " + p + ": " + msg);
  }
  Error mismatch(const char* want, const JNode& got) const {
    return fail(std::string("expected ") + want + ", got " + got.kind_name());
  }

  // Held by reference, so the options must outlive the decoder. decode_json meets this by using
  // the decoder within a single expression.
  const JsonDecodeOptions& opts_;
  std::vector<std::string> path_;
};

// JSON has no literals for infinities or NaN, so infinities are written as quoted strings and NaN
// as null. Other numbers use their own text form.
void write_number(std::string& out, const Number& n) {
  if (n.kind == Number::Kind::Float && std::isinf(n.f)) {
    out += n.f > 0 ? "\"+Inf\"" : "\"-Inf\"";
    return;
  }
  if (n.kind == Number::Kind::Float && std::isnan(n.f)) {
    out += "null";
    return;
  }
  out += n.text();
}

void write_value(std::string& out, const Value& v, const Type& type) {
  // JSON cannot express an unknown value, so it is written as null and reads back as a null.
  if (!v.is_known()) {
    out += "null";
    return;
  }
  // Where the declared type is dynamic, the concrete type travels with the value, in the form the
  // Dynamic case of Decoder::decode expects.
  if (type.kind() == TypeKind::Dynamic) {
    out += "{\"type\":";
    out += v.type().json();
    out += ",\"value\":";
    write_value(out, v, v.type());
    out += '}';
    return;
  }
  // The declared type is preferred when the kinds agree, because it may be dynamic further down,
  // where the value has a concrete type and the wrapper is needed. When the kinds differ, the
  // value's own type describes its elements.
  const Type& t = type.kind() == v.type().kind() ? type : v.type();
  switch (v.type().kind()) {
    case TypeKind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case TypeKind::Number:
      write_number(out, v.as_number());
      return;
    case TypeKind::String:
      write_string(out, v.as_string());
      return;
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple: {
      out += '[';
      const auto& els = v.elements();
      for (size_t i = 0; i < els.size(); ++i) {
        if (i) out += ',';
        // Tuple elements take the declared type at their position, or their own type past the end
        // of the declared ones. Lists and sets share one element type.
        const Type& et = t.kind() == TypeKind::Tuple
                             ? (i < t.elements().size() ? t.elements()[i] : els[i].type())
                             : t.element();
        write_value(out, els[i], et);
      }
      out += ']';
      return;
    }
    case TypeKind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.attributes()) {
        if (!first) out += ',';
        first = false;
        write_string(out, k);
        out += ':';
        write_value(out, e, t.element());
      }
      out += '}';
      return;
    }
    case TypeKind::Object: {
      out += '{';
      bool first = true;
      // The type's attributes drive the loop, not the value's. An attribute missing from the value
      // is written as null, and one the type does not declare is left out.
      for (const auto& [k, at] : t.attributes()) {
        if (!first) out += ',';
        first = false;
        write_string(out, k);
        out += ':';
        auto it = v.attributes().find(k);
        if (it == v.attributes().end()) {
          out += "null";
        } else {
          write_value(out, it->second, at);
        }
      }
      out += '}';
      return;
    }
    case TypeKind::Dynamic:
      out += "null";
      return;
  }
}

}  // namespace

Result<Value> decode_json(std::string_view text, const Type& type,
                          const JsonDecodeOptions& options) {
  // The whole text becomes a tree before the type is applied, so syntax errors, repeated keys and
  // excess nesting are reported ahead of any type mismatch. Strict parsing also refuses text left
  // over after the value.
  Builder b;
  bool ok =
      nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                                /*strict=*/true);
  if (!ok) return Error("json: " + (b.error.empty() ? std::string("invalid JSON") : b.error));
  return Decoder(options).decode(b.root, type);
}

Result<Value> decode_json(std::string_view text, const Type& type) {
  return decode_json(text, type, JsonDecodeOptions{});
}

// Dynamic parts of `type` decide where type wrappers appear in the text, so decode_json needs the
// same type to read it back.
std::string encode_json(const Value& value, const Type& type) {
  std::string out;
  write_value(out, value, type);
  return out;
}

}  // namespace vantora::framework
