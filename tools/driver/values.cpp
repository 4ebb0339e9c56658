/*
 * Turns plug-in schemas and configuration JSON into typed values, and prints such values.
 * Block::from_proto builds a tree of blocks; config_value walks the JSON along that tree and hands
 * attributes to convert, which fills in templates through interpolate and fits the result to the
 * schema type with coerce. proposed_new_state lays a configured value over the prior one, and
 * render prints a value of the same shape. Values built for a block must match what Block::type
 * gives, so the nesting cases in these functions have to change together. No state is kept between
 * calls, and the first error ends a conversion, naming the place built up in `where`.
 */
#include "values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/strprintf.h"

namespace vantora::driver {

using framework::Number;
using framework::TypeKind;

// ---------------------------------------------------------------------------------------------
// Schemas

Type Block::type() const {
  // Attributes and nested blocks share one map of names, because in a value a nested block is just
  // another attribute. A List block "disk" with one string attribute "size" becomes the attribute
  // "disk" of type list of object {size: string}.
  std::map<std::string, Type> types;
  for (const auto& [name, a] : attributes) types[name] = a.type;
  for (const auto& [name, nb] : blocks) {
    Type bt = nb.block->type();
    switch (nb.nesting) {
      case Nesting::Single:
      case Nesting::Group:
        types[name] = bt;
        break;
      case Nesting::List:
        types[name] = Type::List(bt);
        break;
      case Nesting::Set:
        types[name] = Type::Set(bt);
        break;
      case Nesting::Map:
        types[name] = Type::Map(bt);
        break;
    }
  }
  return Type::Object(std::move(types));
}

// Recurses through the nested blocks, so one bad attribute type or nesting mode at any depth fails
// the whole schema. Attribute types arrive as JSON text and are parsed here once; later code works
// with the parsed Type.
Result<Block> Block::from_proto(const tfplugin5::Schema::Block& pb) {
  Block b;
  for (const auto& a : pb.attributes()) {
    auto t = Type::from_json(a.type());
    if (!t) return Error(strprintf("attribute %s: %s", a.name(), t.error().message()));
    b.attributes[a.name()] = Attribute{*t, a.required(), a.optional(), a.computed(), a.sensitive()};
  }
  for (const auto& nb : pb.block_types()) {
    auto inner = from_proto(nb.block());
    if (!inner) return inner.error();
    NestedBlock n;
    switch (nb.nesting()) {
      case tfplugin5::Schema::NestedBlock::SINGLE:
        n.nesting = Nesting::Single;
        break;
      case tfplugin5::Schema::NestedBlock::LIST:
        n.nesting = Nesting::List;
        break;
      case tfplugin5::Schema::NestedBlock::SET:
        n.nesting = Nesting::Set;
        break;
      case tfplugin5::Schema::NestedBlock::MAP:
        n.nesting = Nesting::Map;
        break;
      case tfplugin5::Schema::NestedBlock::GROUP:
        n.nesting = Nesting::Group;
        break;
      default:
        return Error(strprintf("block %s: invalid nesting mode", nb.type_name()));
    }
    n.block = std::make_shared<Block>(std::move(*inner));
    n.min_items = nb.min_items();
    n.max_items = nb.max_items();
    b.blocks[nb.type_name()] = std::move(n);
  }
  return b;
}

// ---------------------------------------------------------------------------------------------
// Templates: "text ${TYPE.NAME.ATTR} text"; "$${" is a literal "${".

namespace {

// One piece of a template: literal text with its escapes already undone, or the trimmed inside of
// a "${...}" when `reference` is set.
struct Part {
  bool reference = false;
  std::string text;
};

// Scans left to right, gathering literal text in `lit` until a reference starts. "a-${ x.y.z }"
// gives the literal "a-" and the reference "x.y.z". On success there is at least one part, which
// interpolate relies on when it looks at the first.
Result<std::vector<Part>> parse_template(const std::string& s, const std::string& where) {
  std::vector<Part> parts;
  std::string lit;
  for (size_t i = 0; i < s.size();) {
    // The escape has to be tested before "${". At "$${x}" it adds "${" and skips three characters,
    // so the rest, "x}", is read as plain text and no reference is made.
    if (s.compare(i, 3, "$${") == 0) {
      lit += "${";
      i += 3;
    } else if (s.compare(i, 2, "${") == 0) {
      // The reference ends at the first "}", so a reference cannot itself contain braces.
      auto close = s.find('}', i + 2);
      if (close == std::string::npos)
        return Error(strprintf("%s: unclosed \"${\" in %q", where, s));
      std::string ref = s.substr(i + 2, close - i - 2);
      while (!ref.empty() && ref.front() == ' ') ref.erase(ref.begin());
      while (!ref.empty() && ref.back() == ' ') ref.pop_back();
      if (ref.empty()) return Error(strprintf("%s: empty reference in %q", where, s));
      if (!lit.empty()) parts.push_back({false, std::move(lit)});
      lit.clear();
      parts.push_back({true, std::move(ref)});
      i = close + 1;
    } else {
      lit += s[i++];
    }
  }
  // An empty string has no pieces of its own and still gets one empty literal part.
  if (!lit.empty() || parts.empty()) parts.push_back({false, std::move(lit)});
  return parts;
}

// Walks arrays and the values of objects, but not object keys, and keeps duplicates in document
// order. A template that does not parse adds nothing here; interpolate parses the same text again
// and reports the error with its place, which is why `where` is left empty.
void collect_references(const json& j, std::vector<std::string>* out) {
  if (j.is_string()) {
    auto parts = parse_template(j.get<std::string>(), "");
    if (!parts) return;
    for (auto& p : *parts)
      if (p.reference) out->push_back(p.text);
  } else if (j.is_array() || j.is_object()) {
    for (const auto& e : j) collect_references(e, out);
  }
}

std::string type_name(const Type& t) {
  return t.json();
}

// Whole numbers are tried first so that they stay exact integers instead of passing through a
// double. The end pointer must reach the end of the text: "12" gives an integer, "1.5" a float,
// and "12abc" an error. from_chars also reads "inf" and "nan", which the isfinite test turns away.
Result<Value> parse_number(const std::string& s, const std::string& where) {
  int64_t i = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), i);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return Value::of_int(i);
  double d = 0;
  auto rd = std::from_chars(s.data(), s.data() + s.size(), d);
  if (!s.empty() && rd.ec == std::errc() && rd.ptr == s.data() + s.size() && std::isfinite(d))
    return Value::of_float(d);
  return Error(strprintf("%s: a number is required, got %q", where, s));
}

// The value must be known, not null and pass is_scalar, since whatever is neither a string nor a
// number is read as a bool.
std::string scalar_text(const Value& v) {
  if (v.type().kind() == TypeKind::String) return v.as_string();
  if (v.type().kind() == TypeKind::Number) return v.as_number().text();
  return v.as_bool() ? "true" : "false";
}

bool is_scalar(const Value& v) {
  auto k = v.type().kind();
  return k == TypeKind::String || k == TypeKind::Number || k == TypeKind::Bool;
}

// A value of one type converted to another, the way the host converts configuration values.
Result<Value> coerce(const Value& v, const Type& t, const std::string& where) {
  // Unknown and null come first because they hold no content to convert, yet must still take the
  // target type so that the value fits the schema.
  if (v.is_unknown()) return Value::unknown(t);
  if (v.is_null()) return Value::null(t);
  if (t.kind() == TypeKind::Dynamic || v.type() == t) return v;
  auto k = v.type().kind();
  switch (t.kind()) {
    case TypeKind::String:
      // Numbers and bools turn into text here, so a reference to the number 80 can fill a string
      // attribute as "80". The other direction works only for text that reads as a number, or is
      // exactly "true" or "false".
      if (is_scalar(v)) return Value::of_string(scalar_text(v));
      break;
    case TypeKind::Number:
      if (k == TypeKind::String) return parse_number(v.as_string(), where);
      break;
    case TypeKind::Bool:
      if (k == TypeKind::String && v.as_string() == "true") return Value::of_bool(true);
      if (k == TypeKind::String && v.as_string() == "false") return Value::of_bool(false);
      break;
    case TypeKind::List:
    case TypeKind::Set:
      // Elements are converted one by one and the collection is built anew, so a tuple of "1" and
      // "2" can fill a list of numbers. The index is added to `where`, and an error then names the
      // element, as in "ports[1]".
      if (k == TypeKind::List || k == TypeKind::Set || k == TypeKind::Tuple) {
        Value::List items;
        for (size_t i = 0; i < v.elements().size(); ++i) {
          auto e = coerce(v.elements()[i], t.element(), where + "[" + std::to_string(i) + "]");
          if (!e) return e.error();
          items.push_back(std::move(*e));
        }
        return t.kind() == TypeKind::List ? Value::list(t.element(), std::move(items))
                                          : Value::set(t.element(), std::move(items));
      }
      break;
    case TypeKind::Map:
      if (k == TypeKind::Map || k == TypeKind::Object) {
        Value::Map entries;
        for (const auto& [key, e] : v.attributes()) {
          auto c = coerce(e, t.element(), where + "." + key);
          if (!c) return c.error();
          entries[key] = std::move(*c);
        }
        return Value::map(t.element(), std::move(entries));
      }
      break;
    case TypeKind::Object:
      if (k == TypeKind::Map || k == TypeKind::Object) {
        Value::Map attrs;
        // Goes by the attributes of the target type, not those of the source. Missing ones become
        // typed nulls and extra ones are dropped, unlike convert, where an extra key in written
        // JSON is an error.
        for (const auto& [key, at] : t.attributes()) {
          auto it = v.attributes().find(key);
          if (it == v.attributes().end()) {
            attrs[key] = Value::null(at);
            continue;
          }
          auto c = coerce(it->second, at, where + "." + key);
          if (!c) return c.error();
          attrs[key] = std::move(*c);
        }
        return Value::object(t, std::move(attrs));
      }
      break;
    default:
      break;
  }
  return Error(strprintf("%s: cannot use a value of type %s where %s is required", where,
                         type_name(v.type()), type_name(t)));
}

// A template that is a single reference returns the resolved value with its own type, so
// "${net.main.ids}" can yield a list. As soon as there is text around it, or a second reference,
// the result is a string and the pieces must be scalars.
Result<Value> interpolate(const std::string& s, const Resolver& resolve, const std::string& where) {
  auto parts = parse_template(s, where);
  if (!parts) return parts.error();
  if (parts->size() == 1 && (*parts)[0].reference) {
    auto v = resolve((*parts)[0].text);
    if (!v) return Error(strprintf("%s: %s", where, v.error().message()));
    return v;
  }
  std::string out;
  for (auto& p : *parts) {
    if (!p.reference) {
      out += p.text;
      continue;
    }
    auto v = resolve(p.text);
    if (!v) return Error(strprintf("%s: %s", where, v.error().message()));
    // One unknown piece makes the whole text unknown, since no part of it can be stated yet. The
    // return also means that references further right are not resolved in this call.
    if (v->is_unknown()) return Value::unknown(Type::String());
    if (v->is_null())
      return Error(strprintf("%s: %s is null and cannot be part of a text", where, p.text));
    if (!is_scalar(*v))
      return Error(strprintf("%s: %s is a collection and cannot be part of a text", where, p.text));
    out += scalar_text(*v);
  }
  return Value::of_string(std::move(out));
}

// Declared ahead because convert and infer call each other: convert for the Dynamic type, infer
// for strings and numbers.
Result<Value> infer(const json& j, const Resolver& resolve, const std::string& where);

// Turns JSON into a value of exactly type `t`, recursing into collections. Null is accepted for
// any type and becomes a typed null; whether an attribute is required is not checked here.
Result<Value> convert(const json& j, const Type& t, const Resolver& resolve,
                      const std::string& where) {
  if (j.is_null()) return Value::null(t);
  // Templates are handled before the switch on the type, because a string such as
  // "${net.main.ids}" may stand where a list or a number is wanted. The search also matches the
  // escape "$${", so that interpolate can undo it.
  if (j.is_string() && j.get_ref<const std::string&>().find("${") != std::string::npos) {
    auto v = interpolate(j.get<std::string>(), resolve, where);
    if (!v) return v.error();
    return coerce(*v, t, where);
  }
  switch (t.kind()) {
    case TypeKind::String:
      if (j.is_string()) return Value::of_string(j.get<std::string>());
      if (j.is_boolean()) return Value::of_string(j.get<bool>() ? "true" : "false");
      // dump() gives the number as JSON text, so 80 becomes "80".
      if (j.is_number()) return Value::of_string(j.dump());
      break;
    case TypeKind::Number:
      // The JSON parser stores non-negative integers as unsigned and negative ones as signed, and
      // is_number_integer() is true for both, hence the double test. An unsigned value up to
      // INT64_MAX fits an int64; 9223372036854775808 is one too large and goes through its decimal
      // text to keep every digit.
      if (j.is_number_integer() && !j.is_number_unsigned()) return Value::of_int(j.get<int64_t>());
      if (j.is_number_unsigned()) {
        auto u = j.get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) return Value::of_int(static_cast<int64_t>(u));
        return Value::of_number(Number::of_big(std::to_string(u)));
      }
      if (j.is_number_float()) return Value::of_float(j.get<double>());
      if (j.is_string()) return parse_number(j.get<std::string>(), where);
      break;
    case TypeKind::Bool:
      if (j.is_boolean()) return Value::of_bool(j.get<bool>());
      if (j == "true") return Value::of_bool(true);
      if (j == "false") return Value::of_bool(false);
      break;
    case TypeKind::List:
    case TypeKind::Set:
      if (j.is_array()) {
        Value::List items;
        for (size_t i = 0; i < j.size(); ++i) {
          auto e = convert(j[i], t.element(), resolve, where + "[" + std::to_string(i) + "]");
          if (!e) return e.error();
          items.push_back(std::move(*e));
        }
        return t.kind() == TypeKind::List ? Value::list(t.element(), std::move(items))
                                          : Value::set(t.element(), std::move(items));
      }
      break;
    case TypeKind::Map:
      if (j.is_object()) {
        Value::Map entries;
        for (const auto& [k, e] : j.items()) {
          auto c = convert(e, t.element(), resolve, where + "." + k);
          if (!c) return c.error();
          entries[k] = std::move(*c);
        }
        return Value::map(t.element(), std::move(entries));
      }
      break;
    case TypeKind::Object:
      if (j.is_object()) {
        Value::Map attrs;
        for (const auto& [k, at] : t.attributes()) {
          // A missing key is converted as JSON null, so the finished object has an entry for each
          // attribute of its type.
          auto c = convert(j.contains(k) ? j[k] : json(), at, resolve, where + "." + k);
          if (!c) return c.error();
          attrs[k] = std::move(*c);
        }
        // Keys that the type does not have are refused rather than ignored, so a misspelled name
        // is reported.
        for (const auto& [k, e] : j.items())
          if (!t.attributes().count(k))
            return Error(strprintf("%s: unsupported attribute %q", where, k));
        return Value::object(t, std::move(attrs));
      }
      break;
    case TypeKind::Tuple:
      // Tuple positions have types of their own, so the array must have exactly as many elements
      // as the type. An array of another length falls through to the error at the end.
      if (j.is_array() && j.size() == t.elements().size()) {
        Value::List items;
        for (size_t i = 0; i < j.size(); ++i) {
          auto e = convert(j[i], t.elements()[i], resolve, where + "[" + std::to_string(i) + "]");
          if (!e) return e.error();
          items.push_back(std::move(*e));
        }
        return Value::tuple(t.elements(), std::move(items));
      }
      break;
    case TypeKind::Dynamic:
      return infer(j, resolve, where);
  }
  return Error(
      strprintf("%s: a value of type %s is required, got %s", where, type_name(t), j.dump()));
}

// Used where the schema leaves the type open: the type is built from the JSON itself. Strings go
// through convert so that their templates are still resolved. An array becomes a tuple, because
// its elements may differ in type: [1, "a"] gives a tuple of number and string.
Result<Value> infer(const json& j, const Resolver& resolve, const std::string& where) {
  if (j.is_string()) return convert(j, Type::String(), resolve, where);
  if (j.is_boolean()) return Value::of_bool(j.get<bool>());
  if (j.is_number()) return convert(j, Type::Number(), resolve, where);
  if (j.is_array()) {
    std::vector<Type> types;
    Value::List items;
    for (size_t i = 0; i < j.size(); ++i) {
      auto e = infer(j[i], resolve, where + "[" + std::to_string(i) + "]");
      if (!e) return e.error();
      types.push_back(e->type());
      items.push_back(std::move(*e));
    }
    return Value::tuple(std::move(types), std::move(items));
  }
  if (j.is_object()) {
    std::map<std::string, Type> types;
    Value::Map attrs;
    for (const auto& [k, e] : j.items()) {
      auto v = infer(e, resolve, where + "." + k);
      if (!v) return v.error();
      types[k] = v->type();
      attrs[k] = std::move(*v);
    }
    return Value::object(std::move(types), std::move(attrs));
  }
  return Value();
}

// Looks inside only when the value is known; otherwise the value itself is handed on, and the
// nested block sees the same lack of content as its parent.
const Value& member(const Value& v, const std::string& key) {
  return v.is_known() ? v.at(key) : v;
}

}  // namespace

std::vector<std::string> references_in(const json& j) {
  std::vector<std::string> out;
  collect_references(j, &out);
  return out;
}

Result<Value> config_value(const json& j, const Block& b, const Resolver& resolve,
                           const std::string& where) {
  if (!j.is_null() && !j.is_object())
    return Error(strprintf("%s: a block (JSON object) is required", where));
  // A null block is treated like {}: attributes become null and nested blocks take their empty
  // form. `empty` has to live as long as `obj`, which may refer to it.
  const json empty = json::object();
  const json& obj = j.is_null() ? empty : j;
  // Unknown names are refused before any conversion, so a misspelled argument is reported ahead of
  // errors in the values and before references are resolved.
  for (const auto& [k, e] : obj.items())
    if (!b.attributes.count(k) && !b.blocks.count(k))
      return Error(strprintf("%s: unsupported argument %q", where, k));
  Value::Map attrs;
  for (const auto& [name, a] : b.attributes) {
    auto v = convert(obj.contains(name) ? obj[name] : json(), a.type, resolve, where + "." + name);
    if (!v) return v.error();
    attrs[name] = std::move(*v);
  }
  for (const auto& [name, nb] : b.blocks) {
    const std::string w = where + "." + name;
    const json& bj = obj.contains(name) ? obj[name] : json();
    const Type bt = nb.block->type();
    switch (nb.nesting) {
      case Nesting::Single:
      case Nesting::Group: {
        // The JSON syntax allows a single block to be written as a list of one, which is unwrapped
        // here. A longer list is passed on as it is and fails the object check in the nested call.
        const json& one = bj.is_array() && bj.size() == 1 ? bj[0] : bj;
        // An absent Single block is null, while an absent Group goes on and becomes an object
        // whose attributes are null.
        if (one.is_null() && nb.nesting == Nesting::Single) {
          attrs[name] = Value::null(bt);
          break;
        }
        auto v = config_value(one, *nb.block, resolve, w);
        if (!v) return v.error();
        attrs[name] = std::move(*v);
        break;
      }
      case Nesting::List:
      case Nesting::Set: {
        Value::List items;
        // A lone object counts as a list of one block and an absent block as an empty list, so the
        // limits below apply to those too. With min_items 1, leaving the block out is an error.
        json list = bj.is_null() ? json::array() : bj.is_array() ? bj : json::array({bj});
        for (size_t i = 0; i < list.size(); ++i) {
          auto v = config_value(list[i], *nb.block, resolve, w + "[" + std::to_string(i) + "]");
          if (!v) return v.error();
          items.push_back(std::move(*v));
        }
        // Zero means no limit for both bounds. The count is cast to a signed type to match them.
        if (nb.min_items > 0 && static_cast<int64_t>(items.size()) < nb.min_items)
          return Error(strprintf("%s: at least %d block(s) required", w, nb.min_items));
        if (nb.max_items > 0 && static_cast<int64_t>(items.size()) > nb.max_items)
          return Error(strprintf("%s: at most %d block(s) allowed", w, nb.max_items));
        attrs[name] = nb.nesting == Nesting::List ? Value::list(bt, std::move(items))
                                                  : Value::set(bt, std::move(items));
        break;
      }
      case Nesting::Map: {
        Value::Map entries;
        if (!bj.is_null() && !bj.is_object())
          return Error(strprintf("%s: a map of blocks is required", w));
        if (bj.is_object())
          for (const auto& [k, e] : bj.items()) {
            auto v = config_value(e, *nb.block, resolve, w + "." + k);
            if (!v) return v.error();
            entries[k] = std::move(*v);
          }
        attrs[name] = Value::map(bt, std::move(entries));
        break;
      }
    }
  }
  // The loops above gave a value to each attribute and block of the schema, which is what the
  // object type built from the same schema asks for.
  return Value::object(b.type(), std::move(attrs));
}

// Recurses block by block. A null or unknown configuration is returned as it stands, so a block
// that is no longer configured does not come back from the prior state.
Value proposed_new_state(const Value& prior, const Value& config, const Block& b) {
  if (config.is_null() || !config.is_known()) return config;
  const bool has_prior = prior.is_known();
  Value::Map attrs;
  for (const auto& [name, a] : b.attributes) {
    const Value& cfg = config.at(name);
    // The prior value is kept only for a computed attribute that the configuration leaves null.
    // With a prior id "i-1" and no configured id the result is "i-1"; a configured value wins, and
    // an attribute that is not computed goes back to null when it is removed.
    if (a.computed && cfg.is_null() && has_prior && !prior.at(name).is_null())
      attrs[name] = prior.at(name);
    else
      attrs[name] = cfg.is_null() ? Value::null(a.type) : cfg;
  }
  for (const auto& [name, nb] : b.blocks) {
    const Value& cfg = config.at(name);
    const Value& pri = has_prior ? member(prior, name) : Value();
    const Type bt = nb.block->type();
    switch (nb.nesting) {
      case Nesting::Single:
      case Nesting::Group:
        attrs[name] = proposed_new_state(pri, cfg, *nb.block);
        break;
      case Nesting::List:
      case Nesting::Set: {
        if (!cfg.is_known()) {
          attrs[name] = cfg;
          break;
        }
        Value::List items;
        for (size_t i = 0; i < cfg.elements().size(); ++i) {
          // List elements are paired with prior ones by index: with two prior and three configured
          // blocks, the third has no prior. Set elements have no position to pair by, so they go
          // without a prior value and their unset computed attributes are not filled in.
          bool paired = nb.nesting == Nesting::List && pri.is_known() && i < pri.elements().size();
          items.push_back(proposed_new_state(paired ? pri.elements()[i] : Value(),
                                             cfg.elements()[i], *nb.block));
        }
        attrs[name] = nb.nesting == Nesting::List ? Value::list(bt, std::move(items))
                                                  : Value::set(bt, std::move(items));
        break;
      }
      case Nesting::Map: {
        if (!cfg.is_known()) {
          attrs[name] = cfg;
          break;
        }
        Value::Map entries;
        // Map entries are paired by key, and the keys come from the configuration alone, so an
        // entry removed there disappears.
        for (const auto& [k, e] : cfg.attributes())
          entries[k] = proposed_new_state(pri.is_known() ? pri.at(k) : Value(), e, *nb.block);
        attrs[name] = Value::map(bt, std::move(entries));
        break;
      }
    }
  }
  return Value::object(b.type(), std::move(attrs));
}

// Follows the path one step at a time and stops early at a value that is not known, returning that
// value: a path through an unknown object is itself unknown, not absent.
Value value_at(const Value& v, const std::vector<std::string>& path) {
  Value cur = v;
  for (const auto& step : path) {
    if (!cur.is_known()) return cur;
    auto k = cur.type().kind();
    if (k == TypeKind::Object || k == TypeKind::Map) {
      auto it = cur.attributes().find(step);
      if (it == cur.attributes().end()) return Value();
      cur = it->second;
    } else if (k == TypeKind::List || k == TypeKind::Set || k == TypeKind::Tuple) {
      size_t i = 0;
      // The step must be a whole decimal index within the collection. "1" picks the second
      // element; "1x", "-1" and an index past the end give the same empty value as a missing key.
      auto r = std::from_chars(step.data(), step.data() + step.size(), i);
      if (r.ec != std::errc() || r.ptr != step.data() + step.size() || i >= cur.elements().size())
        return Value();
      cur = cur.elements()[i];
    } else {
      return Value();
    }
  }
  return cur;
}

// Recurses into collections and writes them on one line, such as ["a", null] or {k = 1}. Unknown
// and null are handled first, since there is no content to read, and this also covers elements
// inside a collection.
std::string render_scalar(const Value& v) {
  if (v.is_unknown()) return "(known after apply)";
  if (v.is_null()) return "null";
  switch (v.type().kind()) {
    case TypeKind::String:
      return go_quote(v.as_string());
    case TypeKind::Number:
      return v.as_number().text();
    case TypeKind::Bool:
      return v.as_bool() ? "true" : "false";
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple: {
      std::string out = "[";
      for (size_t i = 0; i < v.elements().size(); ++i)
        out += (i ? ", " : "") + render_scalar(v.elements()[i]);
      return out + "]";
    }
    case TypeKind::Map:
    case TypeKind::Object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : v.attributes()) {
        out += (first ? "" : ", ") + k + " = " + render_scalar(e);
        first = false;
      }
      return out + "}";
    }
    case TypeKind::Dynamic:
      break;
  }
  return "null";
}

// Null attributes are left out. A sensitive attribute is masked as a whole, nested content
// included, but an unknown one still shows as unknown because there is no content to hide.
std::string render(const Value& v, const Block& b, const std::string& indent) {
  std::string out;
  if (!v.is_known()) return out;
  for (const auto& [name, a] : b.attributes) {
    const Value& e = v.at(name);
    if (e.is_null()) continue;
    out += indent + name + " = " +
           (a.sensitive && !e.is_unknown() ? "(sensitive value)" : render_scalar(e)) + "\n";
  }
  for (const auto& [name, nb] : b.blocks) {
    const Value& e = v.at(name);
    if (!e.is_known()) continue;
    if (nb.nesting == Nesting::Single || nb.nesting == Nesting::Group) {
      // A single block with nothing to show is left out entirely. Blocks in lists, sets and maps
      // are printed even when empty, so that their number stays visible.
      std::string inner = render(e, *nb.block, indent + "  ");
      if (!inner.empty()) out += indent + name + " {\n" + inner + indent + "}\n";
    } else if (nb.nesting == Nesting::Map) {
      for (const auto& [k, item] : e.attributes())
        out += indent + name + " " + go_quote(k) + " {\n" + render(item, *nb.block, indent + "  ") +
               indent + "}\n";
    } else {
      for (const auto& item : e.elements())
        out += indent + name + " {\n" + render(item, *nb.block, indent + "  ") + indent + "}\n";
    }
  }
  return out;
}

}  // namespace vantora::driver
