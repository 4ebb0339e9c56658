/*
 * Checks how resource and provider definitions turn into the protocol's schema messages and into
 * the matching value types. One sample definition, built so that its entries hit different
 * conversion rules, is fed both to resource_schema_proto and to resource_type. The tests find
 * converted entries by name through two lookup helpers that return null when nothing matches,
 * which also lets them assert that an entry is absent. Provider schemas take their own pair of
 * functions and get no implied id.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "framework/schema_proto.h"

using namespace vantora::framework;
using namespace std::chrono_literals;

namespace {

// The null second member is the nested block; leaving it empty marks the elements as plain values.
Element string_elem() {
  return Element{std::make_shared<Schema>(Schema{.type = TypeString}), nullptr};
}

// Several entries exist for one rule each: size and zone differ only in whether their default
// yields a value, labels is a map given a block as its element, and nics is a list of blocks that
// is computed only.
Resource sample() {
  // Shared by labels, ingress and disk, so a change here alters the expected types of both nested
  // blocks.
  auto rule = std::make_shared<Resource>();
  rule->schema = {
      {"cidr_list", Schema{.type = TypeSet, .optional = true, .element = string_elem()}},
      {"ids", Schema{.type = TypeSet, .computed = true, .element = string_elem()}},
  };
  auto nic = std::make_shared<Resource>();
  nic->schema = {{"ip", Schema{.type = TypeString, .computed = true}}};
  Resource r;
  r.schema = {
      {"name",
       Schema{.type = TypeString, .required = true, .force_new = true, .description = "The name"}},
      {"size", Schema{.type = TypeInt,
                      .required = true,
                      .default_func = [] { return vantora::Result<Data>(Data(10)); }}},
      {"zone", Schema{.type = TypeString,
                      .required = true,
                      .default_func = [] { return vantora::Result<Data>(Data()); }}},
      {"ratio", Schema{.type = TypeFloat, .optional = true, .computed = true}},
      {"secret", Schema{.type = TypeString, .computed = true, .sensitive = true}},
      {"flag",
       Schema{.type = TypeBool, .optional = true, .default_ = Data(true), .deprecated = "Use x"}},
      {"old", Schema{.type = TypeString, .required = true, .removed = "Gone, use name"}},
      {"tags", Schema{.type = TypeMap, .optional = true}},
      {"labels", Schema{.type = TypeMap, .optional = true, .element = Element{nullptr, rule}}},
      {"groups", Schema{.type = TypeList, .optional = true, .element = string_elem()}},
      {"ingress", Schema{.type = TypeSet, .optional = true, .element = Element{nullptr, rule}}},
      {"disk",
       Schema{
           .type = TypeList, .required = true, .element = Element{nullptr, rule}, .max_items = 1}},
      {"nics", Schema{.type = TypeList, .computed = true, .element = Element{nullptr, nic}}},
  };
  // Only these two operations are declared, so only they may appear in the generated timeouts
  // block, where remove is published as "delete".
  r.timeouts = {.create = 5min, .remove = 5min};
  r.schema_version = 2;
  r.description = "A sample";
  return r;
}

// The pointer refers into the block passed in and is valid only while that block lives. Null means
// that no attribute has the name, even if a nested block does.
const tfplugin5::Schema::Attribute* attr(const tfplugin5::Schema::Block& b,
                                         const std::string& name) {
  for (const auto& a : b.attributes())
    if (a.name() == name) return &a;
  return nullptr;
}

// Nested blocks are listed apart from attributes, so an entry has to be looked up with the helper
// for the form it was converted to.
const tfplugin5::Schema::NestedBlock* nested(const tfplugin5::Schema::Block& b,
                                             const std::string& name) {
  for (const auto& n : b.block_types())
    if (n.type_name() == name) return &n;
  return nullptr;
}

}  // namespace

TEST(SchemaProto, AttributesAndConventions) {
  auto s = resource_schema_proto(sample());
  EXPECT_EQ(s.version(), 2);
  // A reference into s, which must outlive every pointer the lookups below return.
  const auto& b = s.block();
  EXPECT_EQ(b.description(), "A sample");

  // The type is compared as the JSON text the protocol carries, which is why even a plain string
  // type needs its own inner quotes.
  struct Want {
    const char* name;
    const char* type;
    bool required, optional, computed, sensitive, deprecated;
  };
  // A required attribute whose default gives a value becomes optional, since the user may leave it
  // out: size has 10 to fall back on, while zone's default is nil and it stays required. The
  // undeclared id is added as optional and computed. A map stays a map of strings even when its
  // element is a block, and a computed-only list of blocks becomes an attribute of object type, as
  // nobody can write such blocks in a configuration.
  std::vector<Want> wants = {
      {"id", "\"string\"", false, true, true, false, false},
      {"name", "\"string\"", true, false, false, false, false},
      {"size", "\"number\"", false, true, false, false, false},  // required with a default
      {"zone", "\"string\"", true, false, false, false, false},  // its default yields nothing
      {"ratio", "\"number\"", false, true, true, false, false},
      {"secret", "\"string\"", false, false, true, true, false},
      {"flag", "\"bool\"", false, true, false, false, true},
      {"old", "\"string\"", false, true, false, false, false},  // removed: reaches validation
      {"tags", "[\"map\",\"string\"]", false, true, false, false, false},
      {"labels", "[\"map\",\"string\"]", false, true, false, false, false},
      {"groups", "[\"list\",\"string\"]", false, true, false, false, false},
      {"nics", "[\"list\",[\"object\",{\"ip\":\"string\"}]]", false, false, true, false, false},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.name);
    const auto* a = attr(b, w.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type(), w.type);
    EXPECT_EQ(a->required(), w.required);
    EXPECT_EQ(a->optional(), w.optional);
    EXPECT_EQ(a->computed(), w.computed);
    EXPECT_EQ(a->sensitive(), w.sensitive);
    EXPECT_EQ(a->deprecated(), w.deprecated);
  }
  EXPECT_EQ(attr(b, "name")->description(), "The name");
  // ingress can be configured and has block elements, so it must appear as a nested block and not
  // among the attributes.
  EXPECT_EQ(attr(b, "ingress"), nullptr);

  const auto* ingress = nested(b, "ingress");
  ASSERT_NE(ingress, nullptr);
  EXPECT_EQ(ingress->nesting(), tfplugin5::Schema::NestedBlock::SET);
  EXPECT_EQ(ingress->min_items(), 0);
  ASSERT_NE(attr(ingress->block(), "ids"), nullptr);
  EXPECT_EQ(attr(ingress->block(), "ids")->type(), "[\"set\",\"string\"]");
  EXPECT_EQ(attr(ingress->block(), "id"), nullptr);  // nested blocks have no implied id

  const auto* disk = nested(b, "disk");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->nesting(), tfplugin5::Schema::NestedBlock::LIST);
  // A required block list needs at least one item, whereas the optional ingress above has a
  // minimum of 0. The maximum comes straight from max_items.
  EXPECT_EQ(disk->min_items(), 1);
  EXPECT_EQ(disk->max_items(), 1);

  const auto* timeouts = nested(b, "timeouts");
  ASSERT_NE(timeouts, nullptr);
  EXPECT_EQ(timeouts->nesting(), tfplugin5::Schema::NestedBlock::SINGLE);
  // The attributes are checked by position, so this also fixes their order: create comes before
  // delete.
  ASSERT_EQ(timeouts->block().attributes_size(), 2);
  EXPECT_EQ(timeouts->block().attributes(0).name(), "create");
  EXPECT_EQ(timeouts->block().attributes(1).name(), "delete");
  EXPECT_TRUE(timeouts->block().attributes(1).optional());
  EXPECT_EQ(timeouts->block().attributes(1).type(), "\"string\"");
}

// The value type has to agree with the published schema, because values are decoded against it.
TEST(SchemaProto, ObjectTypes) {
  Type t = resource_type(sample());
  const auto& a = t.attributes();
  EXPECT_EQ(a.at("id"), Type::String());
  EXPECT_EQ(a.at("timeouts"),
            Type::Object({{"create", Type::String()}, {"delete", Type::String()}}));
  // The nested block contributes an object of just its two own members, with no id, matching the
  // schema test above.
  EXPECT_EQ(a.at("ingress"), Type::Set(Type::Object({{"cidr_list", Type::Set(Type::String())},
                                                     {"ids", Type::Set(Type::String())}})));
  // The sample's 13 entries plus the implied id and timeouts make 15.
  EXPECT_EQ(a.size(), 15u);

  // A declared id takes the place of the implied one: a single attribute results, and it stays
  // required instead of becoming optional and computed.
  Resource declares_id;
  declares_id.schema = {{"id", Schema{.type = TypeString, .required = true}}};
  auto s = resource_schema_proto(declares_id);
  ASSERT_EQ(s.block().attributes_size(), 1);
  EXPECT_TRUE(s.block().attributes(0).required());
  EXPECT_EQ(s.block().block_types_size(), 0);  // no timeouts declared

  SchemaMap provider = {
      {"timeout", Schema{.type = TypeFloat,
                         .required = true,
                         .default_func = [] { return vantora::Result<Data>(Data(300.0)); }}},
      {"key", Schema{.type = TypeString, .optional = true}},
  };
  // The protocol has one number type, so the float attribute becomes Number, as the int attribute
  // size does above. Neither id nor timeouts is added.
  EXPECT_EQ(provider_config_type(provider),
            Type::Object({{"key", Type::String()}, {"timeout", Type::Number()}}));
  auto ps = provider_schema_proto(provider);
  ASSERT_EQ(ps.block().attributes_size(), 2);
  // The default of 300 makes the required timeout optional, by the same rule as for resource
  // attributes.
  EXPECT_EQ(attr(ps.block(), "timeout")->optional(), true);
  EXPECT_EQ(attr(ps.block(), "timeout")->required(), false);
  EXPECT_EQ(attr(ps.block(), "id"), nullptr);
}
