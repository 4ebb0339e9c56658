// The resource lifecycle over the host's protocol: validation, defaults, plan, apply, read,
// import, upgrade and data source reads, on top of a provider definition.
//
// Cancellation: every call runs under a child of a root context (a stop scope of its own); Stop
// stops that root gracefully and puts a fresh one in its place, so calls that arrive after Stop
// (which hosts do not normally send) run normally, while callbacks in flight end at once unless
// they have sent a command that changes something (those finish within their deadline).
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/strprintf.h"
#include "core/unfinished.h"
#include "framework/convert.h"
#include "framework/json_value.h"
#include "framework/provider_service.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"
#include "framework/settle.h"
#include "framework/utf8.h"

namespace vantora::framework {

namespace {

using Diags = google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>;
using tfplugin5::AttributePath;
using tfplugin5::Diagnostic;

// Both texts pass through valid_utf8 because protobuf string fields must hold valid UTF-8, while
// messages can quote text that came from a callback. A path without steps is left out, so a
// diagnostic about the whole object names no attribute.
void add_diag(Diags* diags, Diagnostic::Severity sev, const std::string& summary,
              const std::string& detail = "", const AttributePath* path = nullptr) {
  Diagnostic* d = diags->Add();
  d->set_severity(sev);
  d->set_summary(valid_utf8(summary));
  if (!detail.empty()) d->set_detail(valid_utf8(detail));
  if (path && path->steps_size() > 0) *d->mutable_attribute() = *path;
}

void add_error(Diags* diags, const std::string& summary, const AttributePath* path = nullptr) {
  add_diag(diags, Diagnostic::ERROR, summary, "", path);
}

// Looks at everything collected in the response so far, not just at the last step. Warnings do not
// count, so a deprecation notice does not stop a caller that tests this.
bool has_error(const Diags& diags) {
  for (const auto& d : diags)
    if (d.severity() == Diagnostic::ERROR) return true;
  return false;
}

// The path is taken by value and extended as a copy. The caller's path stays as it was and can
// serve the next sibling attribute, which the loops in apply_defaults and Validator rely on.
AttributePath with_name(AttributePath p, const std::string& name) {
  p.add_steps()->set_attribute_name(name);
  return p;
}
AttributePath with_index(AttributePath p, int64_t i) {
  p.add_steps()->set_element_key_int(i);
  return p;
}
// Map keys are written by the user, so they are cleaned in the same way as the diagnostic texts.
AttributePath with_key(AttributePath p, const std::string& k) {
  p.add_steps()->set_element_key_string(valid_utf8(k));
  return p;
}

// The msgpack form wins when both are filled. A message with neither gives a typed null rather
// than an error, and the callers read that null as "no object": a null prior state means create, a
// null planned state means delete.
Result<Value> decode_dv(const tfplugin5::DynamicValue& dv, const Type& t) {
  if (!dv.msgpack().empty()) return decode_msgpack(dv.msgpack(), t);
  if (!dv.json().empty()) return decode_json(dv.json(), t);
  return Value::null(t);
}

// Writes the msgpack form only, the one decode_dv looks at first. JSON is accepted as input but
// not produced here.
void encode_dv(const Value& v, const Type& t, tfplugin5::DynamicValue* out) {
  out->set_msgpack(encode_msgpack(v, t));
}

bool is_object(const Value& v) {
  return v.is_known() && v.type().kind() == TypeKind::Object;
}

// Tells whether the user gave something. An empty list, set, tuple or map counts as nothing, but a
// scalar zero value counts as given: [] is false, while "", 0 and false are true. An object falls
// under the default and is set even without attributes.
bool is_set_value(const Value& v) {
  if (!v.is_known()) return false;
  switch (v.type().kind()) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple:
    case TypeKind::Map:
      return !(v.type().kind() == TypeKind::Map ? v.attributes().empty() : v.elements().empty());
    default:
      return true;
  }
}

// The path of a key ("zone", "rule.0.start_port", "tags.env") below `base`, its attribute names
// and list indices read with `schema`. A path ends at a set (its members have no address the
// host knows) and at the first segment the schema does not explain.
AttributePath path_of(const SchemaMap& schema, const std::string& key, AttributePath base) {
  const SchemaMap* cur = &schema;
  size_t start = 0;
  auto next = [&]() -> std::optional<std::string> {
    if (start > key.size()) return std::nullopt;
    size_t dot = key.find('.', start);
    std::string seg = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    start = dot == std::string::npos ? key.size() + 1 : dot + 1;
    return seg;
  };
  while (cur) {
    auto name = next();
    if (!name) break;
    auto it = cur->find(*name);
    if (it == cur->end()) break;
    base = with_name(std::move(base), *name);
    const Schema& s = it->second;
    cur = nullptr;
    if (s.type == TypeMap) {
      if (auto k = next()) base = with_key(std::move(base), *k);
    } else if (s.type == TypeList) {
      auto seg = next();
      if (!seg || seg->empty() || seg->size() > 9 ||
          seg->find_first_not_of("0123456789") != std::string::npos)
        break;
      base = with_index(std::move(base), std::stoll(*seg));
      if (const Resource* blk = detail::block_of(s)) cur = &blk->schema;
    }
  }
  return base;
}

// An error of a callback or a check, with its detail and, when it names one, its attribute.
void add_error(Diags* diags, const Error& err, const SchemaMap& schema,
               const AttributePath& base = AttributePath(),
               Diagnostic::Severity sev = Diagnostic::ERROR) {
  AttributePath p = base;
  if (!err.attribute().empty()) p = path_of(schema, err.attribute(), base);
  add_diag(diags, sev, err.message(), err.detail(), &p);
}

void add_checked(Diags* diags, const Diagnostics& found, const SchemaMap& schema,
                 const AttributePath& base) {
  for (const auto& w : found.warnings) add_error(diags, w, schema, base, Diagnostic::WARNING);
  for (const auto& e : found.errors) add_error(diags, e, schema, base);
}

// Runs a definition's configuration check on an object value (a resource's configuration or one
// block of it). The members of a set have no address: their diagnostics point at the set.
void run_config_check(const std::shared_ptr<const Resource>& def, const Value& obj,
                      const AttributePath& base, Diags* diags, bool addressable = true) {
  if (!def || !def->validate_config || !is_object(obj)) return;
  ResourceData d = detail::make_handle(def, obj.type(), Value::null(obj.type()), obj, true,
                                       Context::background());
  Diagnostics found;
  def->validate_config(d, found);
  static const SchemaMap none;
  add_checked(diags, found, addressable ? def->schema : none, base);
}

// ---- defaults -------------------------------------------------------------------------------

Value apply_defaults(const SchemaMap& schema, const Value& obj, const Type& t,
                     const std::string& prefix, const AttributePath& path, Diags* diags);

// The step down of apply_defaults into nested blocks: the two call each other until a level has no
// blocks left. Keys carry the position, so attributes of the second "rule" block get the prefix
// "rule.1.". A path step with that number is added only for lists, because the members of a set
// have no index in the host's paths. A value that is not a known list or set of blocks comes back
// unchanged.
Value defaults_in_elements(const Schema& s, const Value& v, const Type& t, const std::string& key,
                           const AttributePath& path, Diags* diags) {
  const Resource* blk = detail::block_of(s);
  if (!blk || !v.is_known() || (t.kind() != TypeKind::List && t.kind() != TypeKind::Set)) return v;
  Value::List items;
  items.reserve(v.elements().size());
  for (size_t i = 0; i < v.elements().size(); ++i)
    items.push_back(apply_defaults(
        blk->schema, v.elements()[i], t.element(), key + "." + std::to_string(i) + ".",
        s.type == TypeList ? with_index(path, static_cast<int64_t>(i)) : path, diags));
  return t.kind() == TypeKind::Set ? Value::set(t.element(), std::move(items))
                                   : Value::list(t.element(), std::move(items));
}

// Returns a copy of obj with defaults filled in; obj itself is not changed. The loop runs over the
// type, not the schema, so attributes that exist only in the type, such as timeouts, are carried
// over untouched. A default that fails adds an error, leaves the attribute null and lets the loop
// go on, so one call reports several bad defaults. Callers that must not go on with such a result
// test has_error afterwards.
Value apply_defaults(const SchemaMap& schema, const Value& obj, const Type& t,
                     const std::string& prefix, const AttributePath& path, Diags* diags) {
  if (!is_object(obj) || t.kind() != TypeKind::Object) return obj;
  Value::Map attrs = obj.attributes();
  for (const auto& [name, at] : t.attributes()) {
    auto sit = schema.find(name);
    Value v = detail::attr_of(obj, name, at);
    if (sit == schema.end()) {
      attrs[name] = v;
      continue;
    }
    const Schema& s = sit->second;
    const std::string key = prefix + name;
    // A default stands in only for an attribute that was left out. A purely computed one is
    // excluded, since its value comes from the provider's callbacks. An unknown value takes the
    // else branch and stays unknown, because the configuration does give it, just not yet.
    if (v.is_null() && !(s.computed && !s.optional)) {
      Result<Data> d = detail::default_data(s, key);
      if (!d) {
        AttributePath p = with_name(path, name);
        add_error(diags, d.error().message(), &p);
      } else if (!d->is_nil()) {
        Result<Value> dv = detail::data_to_value(*d, s, at, key);
        if (!dv) {
          AttributePath p = with_name(path, name);
          add_error(diags, dv.error().message(), &p);
        } else {
          v = std::move(*dv);
        }
      }
    } else {
      v = defaults_in_elements(s, v, at, key, with_name(path, name), diags);
    }
    attrs[name] = std::move(v);
  }
  return Value::object(t, std::move(attrs));
}

// ---- validation -----------------------------------------------------------------------------

// The value at a dotted key ("a", "a.0.b", "tags.env") of a configuration; null when absent.
Value lookup(const Value& root, const std::string& key) {
  Value cur = root;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string seg = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!cur.is_known()) return cur;
    switch (cur.type().kind()) {
      case TypeKind::Object:
      case TypeKind::Map: {
        auto it = cur.attributes().find(seg);
        if (it == cur.attributes().end()) return Value();
        Value next = it->second;  // a copy first: assigning a part of `cur` to it frees the part
        cur = std::move(next);
        break;
      }
      case TypeKind::List:
      case TypeKind::Tuple: {
        char* end = nullptr;
        unsigned long i = std::strtoul(seg.c_str(), &end, 10);
        if (seg.empty() || *end || i >= cur.elements().size()) return Value();
        Value next = cur.elements()[i];
        cur = std::move(next);
        break;
      }
      default:
        return Value();
    }
    if (dot == std::string::npos) return cur;
    start = dot + 1;
  }
}

void run_validator(const ValidateFunc& f, const Data& d, const std::string& key,
                   const AttributePath& p, Diags* diags) {
  auto [warnings, errors] = f(d, key);
  for (const auto& w : warnings) add_diag(diags, Diagnostic::WARNING, w, "", &p);
  for (const auto& e : errors) add_diag(diags, Diagnostic::ERROR, e.message(), e.detail(), &p);
}

// A number that the attribute cannot take as it is: a fraction or a value past 64 bits for an
// integer, anything but a finite number for either kind. Never truncated or rounded silently.
std::string number_error(const Schema& s, const Value& v, const std::string& key) {
  if (!v.is_known() || v.type().kind() != TypeKind::Number) return {};
  if (s.type != TypeInt && s.type != TypeFloat) return {};
  const Number& n = v.as_number();
  const double f = n.as_double();
  if (n.kind != Number::Kind::Int && !std::isfinite(f) && n.kind != Number::Kind::Big)
    return strprintf("%s: must be a finite number, got %s", key, n.text());
  if (s.type == TypeFloat) return {};
  int64_t i = 0;
  if (n.as_int(&i)) return {};
  if (std::isfinite(f) && std::floor(f) != f)
    return strprintf("%s: must be a whole number, got %s", key, n.text());
  return strprintf("%s: %s is beyond the range of a 64-bit whole number", key, n.text());
}

struct Validator {
  const Value& root;
  Diags* diags;

  void block(const SchemaMap& schema, const Value& obj, const std::string& prefix,
             const AttributePath& path) {
    if (!obj.is_known()) return;  // an unknown block: nothing to check yet
    // The loop runs over the schema rather than the value, so a required attribute the
    // configuration leaves out is visited too.
    for (const auto& [name, s] : schema) {
      Value v = detail::attr_of(obj, name, Type::Dynamic());
      attribute(s, v, prefix + name, with_name(path, name));
    }
  }

  void attribute(const Schema& s, const Value& v, const std::string& key, const AttributePath& p) {
    if (v.is_unknown()) return;
    if (v.is_null() || (detail::is_block_type(s) && !is_set_value(v))) {
      if (s.required) {
        Result<Data> d = detail::default_data(s, key);
        if (!d || d->is_nil())
          add_error(diags, strprintf("%q: required field is not set", key), &p);
      }
      return;
    }
    if (!s.removed.empty()) {
      add_error(diags, s.removed, &p);
      return;
    }
    if (s.computed && !s.optional) {
      add_error(diags, strprintf("%q: this field cannot be set", key), &p);
      return;
    }
    if (!s.deprecated.empty())
      add_diag(diags, Diagnostic::WARNING, "Argument is deprecated", s.deprecated, &p);
    for (const auto& other : s.conflicts_with) {
      Value o = lookup(root, other);
      if (o.is_known() && is_set_value(o))
        add_error(diags, strprintf("%q: conflicts with %s", key, other), &p);
    }
    if (std::string bad = number_error(s, v, key); !bad.empty()) {
      add_error(diags, bad, &p);
      return;
    }
    if (s.validator && !v.contains_unknown())
      run_validator(s.validator, detail::value_to_data(v, s), key, p, diags);
    const TypeKind k = v.type().kind();
    const bool listy = k == TypeKind::List || k == TypeKind::Set || k == TypeKind::Tuple;
    if ((s.type == TypeList || s.type == TypeSet) && listy) {
      const int64_t n = static_cast<int64_t>(v.elements().size());
      if (s.max_items > 0 && n > s.max_items)
        add_error(diags,
                  strprintf("%s: attribute supports %d item maximum, but config has %d declared",
                            key, s.max_items, n),
                  &p);
      if (s.min_items > 0 && n < s.min_items)
        add_error(
            diags,
            strprintf("%s: attribute supports %d item as a minimum, but config has %d declared",
                      key, s.min_items, n),
            &p);
      const Resource* blk = detail::block_of(s);
      for (size_t i = 0; i < v.elements().size(); ++i) {
        const Value& e = v.elements()[i];
        std::string ek = key + "." + std::to_string(i);
        AttributePath ep = s.type == TypeList ? with_index(p, static_cast<int64_t>(i)) : p;
        if (blk) {
          block(blk->schema, e, ek + ".", ep);
          run_config_check(s.element.block, e, ep, diags, s.type == TypeList);
        } else
          element(detail::element_schema(s), e, ek, ep);
      }
    } else if (s.type == TypeMap && (k == TypeKind::Map || k == TypeKind::Object)) {
      for (const auto& [mk, e] : v.attributes())
        element(detail::element_schema(s), e, key + "." + mk, with_key(p, mk));
    }
  }

  void element(const Schema& es, const Value& e, const std::string& key, const AttributePath& p) {
    if (std::string bad = number_error(es, e, key); !bad.empty()) return add_error(diags, bad, &p);
    if (!e.is_known() || !es.validator) return;
    run_validator(es.validator, detail::value_to_data(e, es), key, p, diags);
  }

  // The timeouts block is not part of the schema that block() walks, so it needs a pass of its
  // own. Each duration that does not parse gets its own error with a path such as timeouts.create.
  // Values that are unknown or not strings are passed over.
  void timeouts(const Value& obj) {
    Value t = detail::attr_of(obj, "timeouts", Type::Dynamic());
    if (!t.is_known() || (t.type().kind() != TypeKind::Object && t.type().kind() != TypeKind::Map))
      return;
    for (const auto& [op, v] : t.attributes()) {
      if (!v.is_known() || v.type().kind() != TypeKind::String) continue;
      if (!detail::parse_duration(v.as_string())) {
        AttributePath p = with_name(with_name(AttributePath(), "timeouts"), op);
        add_error(diags, strprintf("timeouts.%s: invalid duration %q", op, v.as_string()), &p);
      }
    }
  }
};

void validate(const SchemaMap& schema, const Value& config, Diags* diags,
              const std::shared_ptr<const Resource>& def = nullptr) {
  if (!is_object(config)) return;
  Validator v{config, diags};
  v.block(schema, config, "", AttributePath());
  v.timeouts(config);
  run_config_check(def, config, AttributePath(), diags);
}

// ---- plan -----------------------------------------------------------------------------------

Value plan_block(const Resource& blk, const Type& t, const Value& prior, const Value& config,
                 bool create, const std::string& prefix, Diags* diags);

// Sets of blocks are matched on this hash alone, so a block must be complete before it is hashed:
// no unknowns inside, and defaults filled in as they are in a stored state.
int64_t block_identity(const Resource& blk, const Value& v) {
  return detail::block_hash(blk, Data(detail::block_to_data(v, blk)));
}

// `names`: the other names of the object the prior value names (ResourceData::also_known_as).
Value plan_attr(const Schema& s, const Type& t, const Value& prior, const Value& configured,
                bool create, const std::string& key, Diags* diags,
                const std::set<std::string>* names = nullptr) {
  if (s.computed && !s.optional) return create ? Value::unknown(t) : prior;
  if (configured.is_unknown()) return Value::unknown(t);
  // What the configuration writes in another spelling of a prior value (Schema::equal) is planned
  // in the prior spelling: no change.
  const Value config = create ? configured : detail::settle(s, configured, prior, nullptr, names);
  if (config.is_null() || (detail::is_block_type(s) && !is_set_value(config))) {
    Result<Data> d = detail::default_data(s, key);
    if (!d) {
      add_error(diags, d.error().message());
    } else if (!d->is_nil()) {
      Result<Value> dv = detail::data_to_value(*d, s, t, key);
      if (!dv) {
        add_error(diags, dv.error().message());
      } else {
        // A default equal to the prior value (also a null where the default is the zero value,
        // as an import leaves it) plans no change.
        if (!create && detail::same_value(s, prior, *dv, names)) return prior;
        return *dv;
      }
    }
    if (s.computed) return create ? Value::unknown(t) : prior;
    if (!create && detail::legacy_equal(prior, config, s)) return prior;
    return config;
  }
  const Resource* blk = detail::block_of(s);
  if (blk && (t.kind() == TypeKind::List || t.kind() == TypeKind::Set) && config.is_known()) {
    const auto& citems = config.elements();
    Value::List items;
    items.reserve(citems.size());
    if (t.kind() == TypeKind::List) {
      for (size_t i = 0; i < citems.size(); ++i) {
        Value p = (!create && prior.is_known() && i < prior.elements().size())
                      ? prior.elements()[i]
                      : Value::null(t.element());
        items.push_back(plan_block(*blk, t.element(), p, citems[i], p.is_null(),
                                   key + "." + std::to_string(i) + ".", diags));
      }
      Value planned = Value::list(t.element(), std::move(items));
      if (!create && !prior.is_null() && detail::legacy_equal(prior, planned, s)) return prior;
      return planned;
    }
    // Sets of blocks: a configured block takes the computed values of the prior block with the
    // same identity; a block without one is new.
    std::map<int64_t, const Value*> prior_by_id;
    if (!create && prior.is_known())
      for (const auto& pe : prior.elements()) prior_by_id.emplace(block_identity(*blk, pe), &pe);
    AttributePath none;
    for (size_t i = 0; i < citems.size(); ++i) {
      const Value& ce = citems[i];
      const Value* match = nullptr;
      if (!ce.contains_unknown()) {
        Value defaulted = apply_defaults(blk->schema, ce, t.element(), key + ".", none, diags);
        auto it = prior_by_id.find(block_identity(*blk, defaulted));
        if (it != prior_by_id.end()) match = it->second;
      }
      items.push_back(plan_block(*blk, t.element(), match ? *match : Value::null(t.element()), ce,
                                 !match, key + "." + std::to_string(i) + ".", diags));
    }
    Value planned = Value::set(t.element(), std::move(items));
    if (!create && !prior.is_null() && detail::legacy_equal(prior, planned, s)) return prior;
    return planned;
  }
  // A configured value stays as configured; only an equal prior value (a set in another order,
  // the same number written differently, or a null where the configuration now writes the zero
  // value) is kept in its prior form, so that the host sees no change.
  if (!create && detail::legacy_equal(prior, config, s)) return prior;
  return config;
}

// Plans one nested block attribute by attribute. create belongs to this block and not to the
// resource: a block added to an existing resource is planned with create set, so prior is ignored
// and its computed values are unknown.
Value plan_block(const Resource& blk, const Type& t, const Value& prior, const Value& config,
                 bool create, const std::string& prefix, Diags* diags) {
  // An unknown block cannot be planned attribute by attribute and stays unknown as a whole.
  if (t.kind() != TypeKind::Object || !config.is_known()) return config;
  Value::Map attrs;
  for (const auto& [name, at] : t.attributes()) {
    Value c = detail::attr_of(config, name, at);
    auto sit = blk.schema.find(name);
    if (sit == blk.schema.end()) {
      attrs.emplace(name, c);
      continue;
    }
    Value p = create ? Value::null(at) : detail::attr_of(prior, name, at);
    attrs.emplace(name, plan_attr(sit->second, at, p, c, create, prefix + name, diags));
  }
  return Value::object(t, std::move(attrs));
}

// Looks at the schema alone, down through every level of nested blocks. Whether something really
// changed is for the caller to compare.
bool nested_force_new(const Schema& s) {
  const Resource* blk = detail::block_of(s);
  if (!blk) return false;
  for (const auto& [_, m] : blk->schema)
    if (m.force_new || nested_force_new(m)) return true;
  return false;
}

// ---- the service ----------------------------------------------------------------------------

struct Entry {
  // Shares ownership with the whole Provider, not just this Resource, so whoever holds def keeps
  // the provider alive.
  std::shared_ptr<const Resource> def;
  Type type;
};

class Service final : public ProviderService {
 public:
  explicit Service(ProviderFactory factory) {
    // The factory runs once, here. Everything is later read through the pointer to const, so the
    // definitions stay at fixed addresses for as long as the service lives.
    auto p = std::make_shared<Provider>(factory());
    provider_ = p;
    // The two-argument shared_ptr points at r but counts references on provider_. No Resource is
    // copied, and none is deleted on its own. The type is worked out once per definition, so every
    // call decodes and encodes with the same one.
    for (const auto& [name, r] : provider_->resources)
      resources_.emplace(name,
                         Entry{std::shared_ptr<const Resource>(provider_, &r), resource_type(r)});
    for (const auto& [name, r] : provider_->data_sources)
      data_sources_.emplace(
          name, Entry{std::shared_ptr<const Resource>(provider_, &r), resource_type(r)});
    // The provider's own configuration is wrapped in a Resource that has nothing but a schema.
    // This lets Configure use the same kind of handle as the resource callbacks.
    auto pd = std::make_shared<Resource>();
    pd->schema = provider_->schema;
    provider_def_ = pd;
    provider_type_ = provider_config_type(provider_->schema);
  }

  void GetMetadata(const tfplugin5::Metadata::Request&,
                   tfplugin5::Metadata::Response* resp) override {
    // Touching the field makes the message present in the answer, with its fields at their
    // defaults.
    resp->mutable_server_capabilities();
    for (const auto& [name, _] : resources_) resp->add_resources()->set_type_name(name);
    for (const auto& [name, _] : data_sources_) resp->add_data_sources()->set_type_name(name);
  }

  void GetSchema(const tfplugin5::GetProviderSchema::Request&,
                 tfplugin5::GetProviderSchema::Response* resp) override {
    guard(resp->mutable_diagnostics(), [&] {
      *resp->mutable_provider() = provider_schema_proto(provider_->schema);
      for (const auto& [name, e] : resources_)
        (*resp->mutable_resource_schemas())[name] = resource_schema_proto(*e.def);
      for (const auto& [name, e] : data_sources_)
        (*resp->mutable_data_source_schemas())[name] = resource_schema_proto(*e.def);
      resp->mutable_server_capabilities();
    });
  }

  // The order matters: validate() must see what the user wrote, since after defaults an omitted
  // argument looks like a given one. validate_defaults then needs both versions to tell them
  // apart. The prepared value is only answered, not kept; Configure decodes its own request and
  // applies the defaults again.
  void PrepareProviderConfig(const tfplugin5::PrepareProviderConfig::Request& req,
                             tfplugin5::PrepareProviderConfig::Response* resp) override {
    Diags* diags = resp->mutable_diagnostics();
    guard(diags, [&] {
      Result<Value> config = decode_dv(req.config(), provider_type_);
      if (!config)
        return add_error(diags, "Invalid provider configuration: " + config.error().message());
      validate(provider_->schema, *config, diags);
      Value prepared =
          apply_defaults(provider_->schema, *config, provider_type_, "", AttributePath(), diags);
      validate_defaults(provider_->schema, *config, prepared, diags);
      encode_dv(prepared, provider_type_, resp->mutable_prepared_config());
    });
  }

  void ValidateResourceTypeConfig(const tfplugin5::ValidateResourceTypeConfig::Request& req,
                                  tfplugin5::ValidateResourceTypeConfig::Response* resp) override {
    validate_config(resources_, "resource", req.type_name(), req.config(),
                    resp->mutable_diagnostics());
  }

  void ValidateDataSourceConfig(const tfplugin5::ValidateDataSourceConfig::Request& req,
                                tfplugin5::ValidateDataSourceConfig::Response* resp) override {
    validate_config(data_sources_, "data source", req.type_name(), req.config(),
                    resp->mutable_diagnostics());
  }

  // Validation of a resource or data-source configuration: decode with the type's schema, then
  // run the validators, conflicts and required checks.
  template <class Table>
  void validate_config(const Table& table, const char* kind, const std::string& type_name,
                       const tfplugin5::DynamicValue& dv, Diags* diags) {
    guard(diags, [&] {
      const Entry* e = find(table, type_name, kind, diags);
      if (!e) return;
      Result<Value> config = decode_dv(dv, e->type);
      if (!config) return add_error(diags, "Invalid configuration: " + config.error().message());
      validate(e->def->schema, *config, diags, e->def);
    });
  }

  // Stored state is read with the current type, whatever schema version wrote it. There are three
  // cases: JSON is decoded, the older flatmap form is refused with advice, and a request with
  // neither gives a null state.
  void UpgradeResourceState(const tfplugin5::UpgradeResourceState::Request& req,
                            tfplugin5::UpgradeResourceState::Response* resp) override {
    Diags* diags = resp->mutable_diagnostics();
    guard(diags, [&] {
      const Entry* e = find(resources_, req.type_name(), "resource", diags);
      if (!e) return;
      const auto& raw = req.raw_state();
      if (raw.json().empty()) {
        if (!raw.flatmap().empty())
          return add_error(
              diags, "Unsupported state format: flatmap state of " + req.type_name() +
                         " cannot be upgraded by this provider; refresh the resource with an older "
                         "host version first");
        return encode_dv(Value::null(e->type), e->type, resp->mutable_upgraded_state());
      }
      // Attributes the current schema no longer has are dropped; numbers keep their digits.
      Result<Value> v = decode_json(raw.json(), e->type, {.drop_unknown_attributes = true});
      if (!v)
        return add_error(diags,
                         "Invalid stored state of " + req.type_name() + ": " + v.error().message());
      // Block attributes the stored state lacks are null after decoding and are turned into empty
      // collections before the answer.
      Value out = empty_blocks(*e->def, *v, e->type);
      encode_dv(out, e->type, resp->mutable_upgraded_state());
    });
  }

  void Configure(const tfplugin5::Configure::Request& req,
                 tfplugin5::Configure::Response* resp) override {
    Diags* diags = resp->mutable_diagnostics();
    guard(diags, [&] {
      Result<Value> config = decode_dv(req.config(), provider_type_);
      if (!config)
        return add_error(diags, "Invalid provider configuration: " + config.error().message());
      Value prepared =
          apply_defaults(provider_->schema, *config, provider_type_, "", AttributePath(), diags);
      if (has_error(*diags)) return;
      if (!provider_->configure) return;
      ResourceData d =
          detail::make_handle(provider_def_, provider_type_, Value::null(provider_type_), prepared,
                              true, call_context());
      d.impl()->host_version = req.terraform_version();
      Result<std::any> meta = provider_->configure(d);
      if (!meta) return add_error(diags, meta.error(), provider_->schema);
      std::lock_guard<std::mutex> lock(mu_);
      meta_ = std::make_shared<const std::any>(std::move(*meta));
    });
  }

  void ReadResource(const tfplugin5::ReadResource::Request& req,
                    tfplugin5::ReadResource::Response* resp) override {
    Diags* diags = resp->mutable_diagnostics();
    resp->set_private_(req.private_());
    guard(diags, [&] {
      const Entry* e = find(resources_, req.type_name(), "resource", diags);
      if (!e) return;
      Result<Value> state = decode_dv(req.current_state(), e->type);
      if (!state) return add_error(diags, "Invalid current state: " + state.error().message());
      if (state->is_null()) return encode_dv(*state, e->type, resp->mutable_new_state());
      auto meta = current_meta();
      ResourceData d =
          detail::make_handle(e->def, e->type, *state, Value::null(e->type), false, call_context());
      d.impl()->aliases = detail::names_from_private(req.private_());
      detail::limit_to(d, Timeout::Read);
      auto keep = [&] { encode_dv(*state, e->type, resp->mutable_new_state()); };
      if (e->def->exists) {
        Result<bool> ok = e->def->exists(d, *meta);
        if (!ok) {
          add_error(diags, ok.error(), e->def->schema);
          return keep();
        }
        if (!*ok) return encode_dv(Value::null(e->type), e->type, resp->mutable_new_state());
        detail::hand_over_fetched(d);  // the read may use what exists has just fetched
      }
      if (!e->def->read) {
        add_error(diags, "resource " + req.type_name() + " has no read operation");
        return keep();
      }
      if (Error err = e->def->read(d, *meta)) {
        add_error(diags, err, e->def->schema);
        return keep();
      }
      answer_state(d, e->type, resp->mutable_new_state(), diags, &*state, false,
                   resp->mutable_private_(), detail::imported_from_private(req.private_()));
    });
  }

  void PlanResourceChange(const tfplugin5::PlanResourceChange::Request& req,
                          tfplugin5::PlanResourceChange::Response* resp) override {
    Diags* diags = resp->mutable_diagnostics();
    resp->set_legacy_type_system(true);
    resp->set_planned_private(req.prior_private());
    guard(diags, [&] {
      const Entry* e = find(resources_, req.type_name(), "resource", diags);
      if (!e) return;
      Result<Value> prior = decode_dv(req.prior_state(), e->type);
      if (!prior) return add_error(diags, "Invalid prior state: " + prior.error().message());
      Result<Value> proposed = decode_dv(req.proposed_new_state(), e->type);
      if (!proposed)
        return add_error(diags, "Invalid proposed new state: " + proposed.error().message());
      Result<Value> config = decode_dv(req.config(), e->type);
      if (!config) return add_error(diags, "Invalid configuration: " + config.error().message());
      if (proposed->is_null())
        return encode_dv(Value::null(e->type), e->type, resp->mutable_planned_state());
      const bool create = prior->is_null();
      const detail::Names names =
          detail::names_for_state(*e->def, *prior, detail::names_from_private(req.prior_private()));
      const std::set<std::string> unread = detail::unread_from_private(req.prior_private());
      Value planned =
          plan(*e, *prior, *config, create, diags, &names, &unread, &req.prior_private());
      if (!create) {
        for (const auto& [name, s] : e->def->schema) {
          const bool settable = !(s.computed && !s.optional);
          if (!(s.force_new || nested_force_new(s) || (settable && !e->def->update))) continue;
          Value p = detail::attr_of(*prior, name, Type::Dynamic());
          Value n = detail::attr_of(planned, name, Type::Dynamic());
          if (!detail::legacy_equal(p, n, s))
            resp->add_requires_replace()->add_steps()->set_attribute_name(name);
        }
        // Replacement creates anew: computed values are unknown again.
        if (resp->requires_replace_size() > 0)
          planned = plan(*e, Value::null(e->type), *config, true, diags);
        else if (e->def->customize_diff && !has_error(*diags))
          planned = customized(*e, *prior, planned, diags);
      }
      if (e->def->check_plan && !has_error(*diags)) {
        // A replacement is a create: the checks see no prior state then.
        const bool anew = create || resp->requires_replace_size() > 0;
        ResourceData d = detail::make_handle(e->def, e->type, anew ? Value::null(e->type) : *prior,
                                             planned, true, call_context());
        Diagnostics found;
        e->def->check_plan(d, found);
        add_checked(diags, found, e->def->schema, AttributePath());
      }
      if (has_error(*diags)) return;
      encode_dv(planned, e->type, resp->mutable_planned_state());
    });
  }

  void ApplyResourceChange(const tfplugin5::ApplyResourceChange::Request& req,
                           tfplugin5::ApplyResourceChange::Response* resp) override {
    Diags* diags = resp->mutable_diagnostics();
    resp->set_legacy_type_system(true);
    resp->set_private_(req.planned_private());
    guard(diags, [&] {
      const Entry* e = find(resources_, req.type_name(), "resource", diags);
      if (!e) return;
      Result<Value> prior = decode_dv(req.prior_state(), e->type);
      if (!prior) return add_error(diags, "Invalid prior state: " + prior.error().message());
      Result<Value> planned = decode_dv(req.planned_state(), e->type);
      if (!planned) return add_error(diags, "Invalid planned state: " + planned.error().message());
      auto meta = current_meta();
      const Resource& r = *e->def;
      if (planned->is_null()) {
        if (prior->is_null()) return encode_dv(*prior, e->type, resp->mutable_new_state());
        ResourceData d = detail::make_handle(e->def, e->type, *prior, Value::null(e->type), false,
                                             call_context());
        detail::limit_to(d, Timeout::Delete);
        Error err = r.remove ? r.remove(d, *meta) : Error();
        if (err) {
          add_error(diags, err, r.schema);
          return encode_dv(*prior, e->type, resp->mutable_new_state());
        }
        return encode_dv(Value::null(e->type), e->type, resp->mutable_new_state());
      }
      const bool create = prior->is_null();
      ResourceData d = detail::make_handle(e->def, e->type, *prior, *planned, true, call_context());
      d.impl()->aliases = detail::names_from_private(req.planned_private());
      if (create) d.impl()->id.clear();
      d.impl()->applying = true;
      detail::limit_to(d, create ? Timeout::Create : Timeout::Update);
      const CrudFunc& f = create ? r.create : r.update;
      Error err = f ? f(d, *meta)
                    : Error("resource " + req.type_name() + " has no " +
                            (create ? "create" : "update") + " operation");
      if (err) {
        std::string text = err.message();
        // A command whose outcome is unknown may still create the object: keep its id when it
        // is known (tainted, so that the next apply reconciles it), else say how to adopt it.
        if (const auto* unfinished = err.as<UnfinishedCommand>(); create && unfinished) {
          if (d.id().empty())
            d.set_id(!unfinished->id.empty() ? unfinished->id : d.impl()->expected_id);
          if (!d.id().empty())
            text += strprintf(
                "; the object is saved with id %q and marked tainted, so that the "
                "next apply reconciles it",
                d.id());
          else
            text += strprintf(
                "; once the object exists, import it into the state with: "
                "terraform import %s.<name> <id>",
                req.type_name());
        }
        add_error(diags, Error(text).with_detail(err.detail()).at(err.attribute()), r.schema);
        // A create that failed before the object got an id leaves nothing behind. Otherwise the
        // state is answered with the error, as the callback left it: in partial mode only the
        // committed attributes, without partial mode everything it wrote or planned (the next
        // refresh reconciles it with the cloud), so the host keeps track of the object.
        if (create && d.id().empty())
          return encode_dv(Value::null(e->type), e->type, resp->mutable_new_state());
      }
      answer_state(d, e->type, resp->mutable_new_state(), diags, &*planned, true,
                   resp->mutable_private_());
    });
  }

  void ImportResourceState(const tfplugin5::ImportResourceState::Request& req,
                           tfplugin5::ImportResourceState::Response* resp) override {
    Diags* diags = resp->mutable_diagnostics();
    guard(diags, [&] {
      const Entry* e = find(resources_, req.type_name(), "resource", diags);
      if (!e) return;
      if (!e->def->importer)
        return add_error(diags, "resource " + req.type_name() + " doesn't support import");
      // An empty id names no object: an importer would take whatever the cloud lists first.
      if (req.id().empty())
        return add_diag(diags, Diagnostic::ERROR,
                        strprintf("%s: the import id is empty", req.type_name()),
                        "Give the id of the object to import: terraform import <address> <id>");
      auto meta = current_meta();
      ResourceData d = detail::make_handle(e->def, e->type, Value::null(e->type),
                                           Value::null(e->type), false, call_context());
      detail::limit_to(d, Timeout::Read);
      d.set_id(req.id());
      Result<std::vector<ResourceData>> handles = e->def->importer(d, *meta);
      if (!handles) return add_error(diags, handles.error(), e->def->schema);
      // Hosts decode every imported state with the schema of the type they asked for, so a
      // resource of another type fails the whole import. A definition that says so has such
      // resources left out and named in a warning, to be imported one by one.
      std::vector<std::string> left_out;
      for (auto& h : *handles) {
        std::string type_name = h.resource_type().empty() ? req.type_name() : h.resource_type();
        if (!resources_.count(type_name))
          return add_error(diags,
                           strprintf("import returned a resource of unknown type %q", type_name));
        if (e->def->import_own_type_only && type_name != req.type_name()) {
          left_out.push_back(type_name + " " + h.id());
          continue;
        }
        if (h.id().empty())
          return add_error(diags,
                           "import returned a resource of type " + type_name + " without id");
        Result<Value> state = detail::build_state(h);
        if (!state) return add_error(diags, state.error().message());
        auto* out = resp->add_imported_resources();
        out->set_type_name(type_name);
        // Nothing is configured yet: arguments the importer left at their zero value are null,
        // as an apply of a configuration without them leaves them.
        const Resource& def = *h.impl()->def;
        Value imported = keep_nulls(def, *state, Value::null(h.impl()->type), false);
        encode_dv(imported, h.impl()->type, out->mutable_state());
        std::set<std::string> unread;
        for (const auto& [name, s] : def.schema)
          if (s.not_read && detail::attr_of(imported, name, Type::Dynamic()).is_null())
            unread.insert(name);
        std::string private_data = detail::private_with_unread(
            detail::private_with_names(
                "", detail::names_for_state(def, imported, names_given(h, *state))),
            unread);
        // The read that follows leaves the twins out (Schema::twin).
        for (const auto& [name, s] : def.schema)
          if (!s.twin.empty()) {
            private_data = detail::private_marked_imported(private_data);
            break;
          }
        out->set_private_(private_data);
      }
      if (!left_out.empty()) {
        std::string detail =
            "The host takes only resources of the imported type from one import; "
            "import these one by one (terraform import <address> <id>):";
        for (const auto& r : left_out) detail += "\n  " + r;
        add_diag(diags, Diagnostic::WARNING,
                 strprintf("%d further resources found by the import were not imported",
                           static_cast<int64_t>(left_out.size())),
                 detail);
      }
    });
  }

  void ReadDataSource(const tfplugin5::ReadDataSource::Request& req,
                      tfplugin5::ReadDataSource::Response* resp) override {
    Diags* diags = resp->mutable_diagnostics();
    guard(diags, [&] {
      const Entry* e = find(data_sources_, req.type_name(), "data source", diags);
      if (!e) return;
      Result<Value> config = decode_dv(req.config(), e->type);
      if (!config) return add_error(diags, "Invalid configuration: " + config.error().message());
      Value prepared = apply_defaults(e->def->schema, *config, e->type, "", AttributePath(), diags);
      if (has_error(*diags)) return;
      auto meta = current_meta();
      ResourceData d = detail::make_handle(e->def, e->type, Value::null(e->type), prepared, true,
                                           call_context());
      detail::limit_to(d, Timeout::Read);
      if (!e->def->read)
        return add_error(diags, "data source " + req.type_name() + " has no read operation");
      if (Error err = e->def->read(d, *meta)) return add_error(diags, err, e->def->schema);
      Result<Value> state = detail::build_state(d);
      if (!state) return add_error(diags, state.error().message());
      encode_dv(*state, e->type, resp->mutable_state());
    });
  }

  // A graceful stop: reads, plans and anything not yet sent end at once; a create, update or
  // delete whose command has been sent holds through it (Context::hold_through_stop) and
  // finishes within its own deadline, so that its result reaches the state.
  void Stop() override {
    // The lock covers only the exchange of the roots. old.stop() runs after it is released, so
    // code woken by the stop can take mu_, for example through call_context(). A call that starts
    // after the exchange hangs on the fresh root and is not touched.
    Context old = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      Context o = root_;
      root_ = Context::background();
      return o;
    }();
    old.stop();
  }

 private:
  // Nothing thrown inside f leaves the service method; it becomes an error diagnostic instead.
  // What f wrote to the response before the throw stays there, which is why the callers set
  // private data and flags ahead of it.
  template <class F>
  static void guard(Diags* diags, F&& f) {
    try {
      f();
    } catch (const std::exception& ex) {
      add_error(diags, std::string("internal error in the provider: ") + ex.what());
    } catch (...) {
      add_error(diags, "internal error in the provider");
    }
  }

  // The pointer leads into a map that is filled only in the constructor, so it stays valid as long
  // as the service. On null the error has already been added.
  static const Entry* find(const std::map<std::string, Entry>& m, const std::string& name,
                           const char* what, Diags* diags) {
    auto it = m.find(name);
    if (it == m.end()) {
      add_error(diags, strprintf("unknown %s type %q", what, name));
      return nullptr;
    }
    return &it->second;
  }

  // Takes the lock because Stop can replace root_ at any moment. Each call gets a stop scope of
  // its own below the root.
  Context call_context() {
    std::lock_guard<std::mutex> lock(mu_);
    return root_.with_stop_scope();
  }

  // Hands out a shared copy, so the value lives until the calling callback is done even if
  // Configure replaces it meanwhile. Before Configure it is an empty any and not a null pointer,
  // so callers can dereference it.
  std::shared_ptr<const std::any> current_meta() {
    std::lock_guard<std::mutex> lock(mu_);
    return meta_;
  }

  // `unread`: arguments an import could not read (Schema::not_read); while the prior state holds
  // none, the configuration's value is taken as it is. `prior_private`: the prior state's private
  // data, with the twins an import's read left out (Schema::twin).
  static Value plan(const Entry& e, const Value& prior, const Value& config, bool create,
                    Diags* diags, const detail::Names* names = nullptr,
                    const std::set<std::string>* unread = nullptr,
                    const std::string* prior_private = nullptr) {
    Value::Map attrs;
    for (const auto& [name, at] : e.type.attributes()) {
      if (name == "id") {
        attrs.emplace(name, create ? Value::unknown(at) : detail::attr_of(prior, name, at));
        continue;
      }
      Value c = detail::attr_of(config, name, at);
      auto sit = e.def->schema.find(name);
      if (sit == e.def->schema.end()) {
        attrs.emplace(name, c);  // the timeouts block, as configured
        continue;
      }
      Value p = create ? Value::null(at) : detail::attr_of(prior, name, at);
      if (!create && unread && unread->count(name) && p.is_null()) {
        attrs.emplace(name, p);
        continue;
      }
      // A twin the import's read left out, configured as it found it: no change (the next read
      // fills it).
      if (!create && prior_private && !sit->second.twin.empty() && p.is_null() && c.is_known() &&
          !c.is_null()) {
        Value left = detail::left_out_from_private(*prior_private, name, at);
        if (!left.is_null() && detail::same_value(sit->second, left, c, nullptr)) {
          attrs.emplace(name, p);
          continue;
        }
      }
      attrs.emplace(name, plan_attr(sit->second, at, p, c, create, name, diags,
                                    detail::names_of(names, name)));
    }
    return Value::object(e.type, std::move(attrs));
  }

  // The plan of an update in place with the computed attributes the resource's customize_diff
  // says the update changes made unknown.
  Value customized(const Entry& e, const Value& prior, const Value& planned, Diags* diags) {
    auto meta = current_meta();
    ResourceData d = detail::make_handle(e.def, e.type, prior, planned, true, call_context());
    if (Error err = e.def->customize_diff(d, *meta)) {
      add_error(diags, err.message());
      return planned;
    }
    Value::Map attrs = planned.attributes();
    for (const auto& key : d.impl()->new_computed) {
      auto sit = e.def->schema.find(key);
      auto at = attrs.find(key);
      if (sit == e.def->schema.end() || !sit->second.computed || at == attrs.end()) continue;
      at->second = Value::unknown(e.type.attributes().at(key));
    }
    return Value::object(e.type, std::move(attrs));
  }

  // Default values must pass the attribute's validators too (an environment variable can hold
  // anything); configured values were validated already.
  static void validate_defaults(const SchemaMap& schema, const Value& config, const Value& prepared,
                                Diags* diags) {
    for (const auto& [name, s] : schema) {
      if (!s.validator) continue;
      Value c = detail::attr_of(config, name, Type::Dynamic());
      Value p = detail::attr_of(prepared, name, Type::Dynamic());
      // Null in the configuration but known after preparation means that the value came from a
      // default. Only top-level attributes are looked at here.
      if (!c.is_null() || !p.is_known()) continue;
      AttributePath path = with_name(AttributePath(), name);
      run_validator(s.validator, detail::value_to_data(p, s), name, path, diags);
    }
  }

  // Nested blocks that are absent are empty collections for the host, not nulls. Changing them
  // here keeps an upgraded state from differing from later plans. Only top-level blocks that are
  // null are touched; everything else is kept.
  static Value empty_blocks(const Resource& r, const Value& v, const Type& t) {
    if (!is_object(v)) return v;
    Value::Map attrs = v.attributes();
    for (const auto& [name, s] : r.schema) {
      auto it = attrs.find(name);
      if (it == attrs.end() || !it->second.is_null() || !detail::is_block_type(s)) continue;
      const Type& at = t.attributes().at(name);
      it->second = s.type == TypeSet ? Value::set(at.element(), {}) : Value::list(at.element(), {});
    }
    return Value::object(t, std::move(attrs));
  }

  // The host holds a provider to what it planned: where the plan of an apply has a known null,
  // the zero value a callback wrote ("" for a text, 0, false, an empty list or map) is answered
  // as that null; in this style they are the same value, and answering the zero value would be
  // an inconsistent result. Reads (against the prior state) and imports (against nothing) look
  // at arguments only, so that an argument left out stays null and plans consistently; computed
  // values there are the cloud's.
  //
  // Nested blocks follow the same rule, each block against its counterpart in the reference:
  // the one at the same position of a list, the member of a set with the same identity hash
  // (the set's hash, which leaves computed attributes out and takes null and the zero value
  // alike, so that a planned block finds the block the callback wrote for it). A block without
  // a counterpart, and every block where the reference holds none (an import), stays as it is.
  static Value keep_nulls(const Resource& r, const Value& state, const Value& reference,
                          bool computed_too) {
    if (!is_object(state)) return state;
    Value::Map attrs = state.attributes();
    for (auto& [name, v] : attrs) {
      auto sit = r.schema.find(name);
      if (sit == r.schema.end() || v.is_null()) continue;
      const Schema& s = sit->second;
      const Value ref = detail::attr_of(reference, name, v.type());
      // Blocks are dealt with before the computed and null tests, because there the decision is
      // made per member and not for the collection as a whole.
      if (detail::is_block_type(s)) {
        v = keep_nulls_in_blocks(s, v, ref, computed_too);
        continue;
      }
      // Without computed_too, an attribute that is both optional and computed is skipped as well,
      // so a zero value the cloud chose stays visible.
      if (!computed_too && s.computed) continue;
      if (!ref.is_null()) continue;
      // legacy_equal against null is the test for a zero value. With a null reference, 0 becomes
      // null and 5 stays 5.
      if (detail::legacy_equal(v, Value::null(v.type()), s)) v = Value::null(v.type());
    }
    return Value::object(state.type(), std::move(attrs));
  }

  static Value keep_nulls_in_blocks(const Schema& s, const Value& blocks, const Value& reference,
                                    bool computed_too) {
    const Resource* block = detail::block_of(s);
    if (!block || !blocks.is_known() || !reference.is_known() || !reference.type().is_collection())
      return blocks;
    Value::List items = blocks.elements();
    const Value::List& refs = reference.elements();
    if (s.type == TypeList) {
      // The loop stops at the shorter list. With three blocks and two in the reference, the third
      // is kept as the callback wrote it.
      for (size_t i = 0; i < items.size() && i < refs.size(); ++i)
        items[i] = keep_nulls(*block, items[i], refs[i], computed_too);
      return Value::list(blocks.type().element(), std::move(items));
    }
    const HashFunc hash = detail::set_hash(s);
    auto code = [&](const Value& v) { return hash(Data(detail::block_to_data(v, *block))); };
    // Each reference block is used at most once, so members with equal hashes do not share one. If
    // two members both hash to 7 and the reference has 7 and 9, the first member takes the 7 and
    // the second stays unchanged.
    std::vector<bool> taken(refs.size(), false);
    for (Value& item : items) {
      const int64_t c = code(item);
      for (size_t i = 0; i < refs.size(); ++i) {
        if (taken[i] || code(refs[i]) != c) continue;
        taken[i] = true;
        item = keep_nulls(*block, item, refs[i], computed_too);
        break;
      }
    }
    return Value::set(blocks.type().element(), std::move(items));
  }

  // The names of the objects a handle's text attributes name: those the callback gave with the
  // value it set (ResourceData::also_known_as), and those kept from before.
  static detail::Names names_given(const ResourceData& d, const Value& state) {
    detail::Names names = d.impl()->aliases;
    for (const auto& key : d.impl()->aliases_named) {
      Value v = detail::attr_of(state, key, Type::String());
      if (v.is_known() && v.type().kind() == TypeKind::String && !v.as_string().empty())
        names[key].insert(v.as_string());
    }
    return names;
  }

  // The state a read or an apply answers: what the callback left, in the spelling of the
  // reference (prior state of a read, planned state of an apply) wherever both hold the same
  // value, with the zero values the reference has as null kept null. `private_data` (in: the
  // private data received; out: the one answered) keeps the names the callback gave.
  // `after_import`: the read that follows an import, which leaves the twins out (Schema::twin);
  // every other answer forgets what that read left out.
  static void answer_state(const ResourceData& d, const Type& t, tfplugin5::DynamicValue* out,
                           Diags* diags, const Value* reference, bool computed_too,
                           std::string* private_data, bool after_import = false) {
    if (d.id().empty()) return encode_dv(Value::null(t), t, out);
    Result<Value> state = detail::build_state(d);
    if (!state) {
      add_error(diags, state.error().message());
      return encode_dv(Value::null(t), t, out);
    }
    const Resource& def = *d.impl()->def;
    const detail::Names names = names_given(d, *state);
    Value answer = *state;
    if (reference && is_object(*reference)) {
      answer = detail::settle_object(def, answer, *reference, &names, nullptr);
      answer = keep_nulls(def, answer, *reference, computed_too);
    }
    if (private_data && after_import)
      answer = detail::leave_out_twins(def, answer, private_data);
    else if (private_data)
      *private_data = detail::private_without_left_out(*private_data);
    if (private_data)
      *private_data =
          detail::private_with_names(*private_data, detail::names_for_state(def, answer, names));
    encode_dv(answer, t, out);
  }

  std::shared_ptr<const Provider> provider_;
  std::map<std::string, Entry> resources_;
  std::map<std::string, Entry> data_sources_;
  std::shared_ptr<const Resource> provider_def_;
  Type provider_type_;

  // Guards meta_ and root_, the only members that change after construction. The others are
  // written in the constructor and read without a lock, so a new member that changes later needs
  // this mutex too.
  std::mutex mu_;
  std::shared_ptr<const std::any> meta_ = std::make_shared<const std::any>();
  Context root_ = Context::background();
};

}  // namespace

// The factory runs and all types are built inside this call. The constructor is not covered by
// guard(), so an exception from the factory reaches the caller instead of becoming a diagnostic.
std::unique_ptr<ProviderService> new_provider_service(ProviderFactory factory) {
  return std::make_unique<Service>(std::move(factory));
}

}  // namespace vantora::framework
