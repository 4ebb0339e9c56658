// From attribute schemas to the host's view of a block.
//
// A list or set whose element is a block becomes a nested block, except when it is computed
// only: it never appears in configuration, so it is an attribute of type list (or set) of
// objects, computed. A map whose element is a block is a map of strings.
#include "framework/schema_proto.h"

namespace vantora::framework {

namespace {

Type block_type(const SchemaMap& schema);

bool is_block(const Schema& s) {
  return (s.type == TypeList || s.type == TypeSet) && s.element.block &&
         !(s.computed && !s.optional && !s.required);
}

// The value type of an attribute (or of a block, for the block object type).
Type value_type(const Schema& s) {
  switch (s.type) {
    case TypeBool:
      return Type::Bool();
    case TypeInt:
    case TypeFloat:
      return Type::Number();
    case TypeString:
      return Type::String();
    case TypeList:
    case TypeSet: {
      Type e = s.element.block    ? block_type(s.element.block->schema)
               : s.element.schema ? value_type(*s.element.schema)
                                  : Type::String();
      return s.type == TypeList ? Type::List(std::move(e)) : Type::Set(std::move(e));
    }
    case TypeMap:
      if (s.element.schema && !s.element.block) return Type::Map(value_type(*s.element.schema));
      return Type::Map(Type::String());
    case TypeInvalid:
      break;
  }
  return Type::Dynamic();
}

Type block_type(const SchemaMap& schema) {
  std::map<std::string, Type> attrs;
  for (const auto& [name, s] : schema) attrs.emplace(name, value_type(s));
  return Type::Object(std::move(attrs));
}

// The attributes of a resource with the implied `id`.
SchemaMap with_id(const SchemaMap& schema, const std::string& description = "") {
  SchemaMap out = schema;
  if (!out.count("id"))
    out.emplace(
        "id",
        Schema{.type = TypeString, .optional = true, .computed = true, .description = description});
  return out;
}

// "5 minutes", "90 seconds": a timeout's default as a page says it.
std::string duration_text(std::chrono::milliseconds d) {
  auto plural = [](int64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  const int64_t ms = d.count();
  if (ms % 3600000 == 0) return plural(ms / 3600000, "hour");
  if (ms % 60000 == 0) return plural(ms / 60000, "minute");
  if (ms % 1000 == 0) return plural(ms / 1000, "second");
  return plural(ms, "millisecond");
}

std::vector<std::string> timeout_names(const Timeouts& t) {
  std::vector<std::string> names;
  if (t.create) names.emplace_back("create");
  if (t.read) names.emplace_back("read");
  if (t.update) names.emplace_back("update");
  if (t.remove) names.emplace_back("delete");
  return names;
}

Type timeouts_type(const Timeouts& t) {
  std::map<std::string, Type> attrs;
  for (const auto& n : timeout_names(t)) attrs.emplace(n, Type::String());
  return Type::Object(std::move(attrs));
}

// Whether a required attribute's default yields a value, so that the host must not insist on it.
bool has_default_value(const Schema& s) {
  if (!s.default_.is_nil()) return true;
  if (!s.default_func) return false;
  auto v = s.default_func();
  // An error is reported when the default is applied; until then the attribute is optional.
  return !v.ok() || !v->is_nil();
}

void fill_attribute(tfplugin5::Schema::Attribute* a, const std::string& name, const Schema& s) {
  a->set_name(name);
  a->set_type(value_type(s).json());
  a->set_description(s.description);
  // Descriptions are Markdown (names in backticks), as the documentation pages they come from.
  a->set_description_kind(tfplugin5::MARKDOWN);
  bool required = s.required, optional = s.optional, computed = s.computed;
  if (!s.removed.empty()) {
    required = false;
    optional = true;
    computed = false;
  } else if (required && has_default_value(s)) {
    required = false;
    optional = true;
  }
  if (!required && !optional && !computed) optional = true;  // a schema with no flag at all
  a->set_required(required);
  a->set_optional(optional);
  a->set_computed(computed);
  a->set_sensitive(s.sensitive);
  a->set_deprecated(!s.deprecated.empty());
}

void fill_block(tfplugin5::Schema::Block* b, const SchemaMap& schema);

void fill_nested(tfplugin5::Schema::NestedBlock* nb, const std::string& name, const Schema& s) {
  nb->set_type_name(name);
  nb->set_nesting(s.type == TypeSet ? tfplugin5::Schema::NestedBlock::SET
                                    : tfplugin5::Schema::NestedBlock::LIST);
  int64_t min_items = s.min_items, max_items = s.max_items;
  if (s.required && min_items == 0) min_items = 1;
  if (s.computed) min_items = max_items = 0;  // optional+computed: the host may see none
  nb->set_min_items(min_items);
  nb->set_max_items(max_items);
  fill_block(nb->mutable_block(), s.element.block->schema);
  nb->mutable_block()->set_description(s.description);
  nb->mutable_block()->set_deprecated(!s.deprecated.empty());
}

void fill_block(tfplugin5::Schema::Block* b, const SchemaMap& schema) {
  b->set_description_kind(tfplugin5::MARKDOWN);
  for (const auto& [name, s] : schema) {
    if (is_block(s)) {
      fill_nested(b->add_block_types(), name, s);
    } else {
      fill_attribute(b->add_attributes(), name, s);
    }
  }
}

}  // namespace

Type resource_type(const Resource& r) {
  std::map<std::string, Type> attrs = block_type(with_id(r.schema)).attributes();
  if (r.timeouts.any()) attrs.emplace("timeouts", timeouts_type(r.timeouts));
  return Type::Object(std::move(attrs));
}

Type provider_config_type(const SchemaMap& schema) {
  return block_type(schema);
}

tfplugin5::Schema resource_schema_proto(const Resource& r) {
  tfplugin5::Schema out;
  out.set_version(r.schema_version);
  auto* b = out.mutable_block();
  fill_block(b, with_id(r.schema, r.id_description));
  b->set_description(r.description);
  if (r.timeouts.any() && !r.schema.count("timeouts")) {
    auto* nb = b->add_block_types();
    nb->set_type_name("timeouts");
    nb->set_nesting(tfplugin5::Schema::NestedBlock::SINGLE);
    auto* tb = nb->mutable_block();
    tb->set_description_kind(tfplugin5::MARKDOWN);
    tb->set_description(
        "How long each operation may take, as a duration (`\"30s\"`, `\"10m\"`, `\"1h\"`).");
    const std::pair<const char*, const std::optional<std::chrono::milliseconds>*> ops[] = {
        {"create", &r.timeouts.create},
        {"read", &r.timeouts.read},
        {"update", &r.timeouts.update},
        {"delete", &r.timeouts.remove}};
    for (const auto& [n, d] : ops) {
      if (!*d) continue;
      auto* a = tb->add_attributes();
      a->set_name(n);
      a->set_type(Type::String().json());
      a->set_optional(true);
      a->set_description("How long the " + std::string(n) + " may take; default " +
                         duration_text(**d) + ".");
      a->set_description_kind(tfplugin5::MARKDOWN);
    }
  }
  return out;
}

tfplugin5::Schema provider_schema_proto(const SchemaMap& schema) {
  tfplugin5::Schema out;
  fill_block(out.mutable_block(), schema);
  return out;
}

}  // namespace vantora::framework
