// The resource data handle: layered reads, writes, changes, partial mode and timeouts.
#include "framework/resource_data.h"

#include <gtest/gtest.h>
#include <any>

#include <nlohmann/json.hpp>

#include "framework/convert.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"

namespace vantora::framework {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Sets only the schema side of Element, so a collection built from it holds plain strings rather
// than nested blocks.
Element strings() {
  return Element{.schema = std::make_shared<Schema>(Schema{.type = TypeString})};
}

// Covers each schema type once at the top level, with string, list and set kinds repeated where a
// variant matters: c is computed only, and rules and blocks hold nested blocks. The timeouts name
// create and read but not delete, which lets the timeout test see the built-in default as well.
Resource definition() {
  // One block definition serves both the list and the set. Its ids member is computed, so it must
  // stay out of the hash that identifies a block within a set.
  auto block = std::make_shared<Resource>(
      Resource{.schema = {
                   {"cidr", {.type = TypeString, .required = true}},
                   {"port", {.type = TypeInt, .optional = true}},
                   {"ids", {.type = TypeSet, .computed = true, .element = strings()}},
               }});
  return Resource{
      .schema =
          {
              {"s", {.type = TypeString, .optional = true}},
              {"i", {.type = TypeInt, .optional = true}},
              {"f", {.type = TypeFloat, .optional = true}},
              {"b", {.type = TypeBool, .optional = true}},
              {"c", {.type = TypeString, .computed = true}},
              {"l", {.type = TypeList, .optional = true, .element = strings()}},
              {"m", {.type = TypeMap, .optional = true, .element = strings()}},
              {"set", {.type = TypeSet, .optional = true, .element = strings()}},
              {"rules", {.type = TypeList, .optional = true, .element = Element{.block = block}}},
              {"blocks", {.type = TypeSet, .optional = true, .element = Element{.block = block}}},
          },
      .timeouts = {.create = 7min, .read = 3min},
  };
}

// Members initialise in declaration order, and type is derived from *def, so def has to stay
// first.
struct Fixture {
  std::shared_ptr<const Resource> def = std::make_shared<const Resource>(definition());
  Type type = resource_type(*def);

  // A null JSON value stands for a whole missing object and becomes a null of the resource type.
  // This differs from an empty object, which is present but has no attribute set.
  Value obj(const json& j) const {
    if (j.is_null()) return Value::null(type);
    Result<Value> v = decode_json(j.dump(), type);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return *v;
  }
  // prior state and planned values (null: none).
  ResourceData handle(const json& prior, const json& plan = json()) const {
    // The flag tells the handle whether a plan exists at all. Without one, reads use the prior
    // state; with one, an attribute that is null in the plan reads as its zero value and does not
    // fall back to the prior state.
    return detail::make_handle(def, type, obj(prior),
                               plan.is_null() ? Value::null(type) : obj(plan), !plan.is_null(),
                               Context::background());
  }
  // Going through JSON text and back lets the tests compare single attributes without depending on
  // key order or formatting.
  json state(const ResourceData& d) const {
    Result<Value> v = detail::build_state(d);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return json::parse(encode_json(*v, type));
  }
};

// Absence never shows in the value that get returns: the schema supplies a typed zero for null
// attributes, missing map keys and list indexes past the end.
TEST(ResourceData, GetGivesZeroValuesWhenAbsent) {
  Fixture fx;
  ResourceData d = fx.handle(json::object());
  EXPECT_EQ(d.get("s"), Data(""));
  EXPECT_EQ(d.get("i"), Data(int64_t{0}));
  EXPECT_EQ(d.get("f"), Data(0.0));
  EXPECT_EQ(d.get("b"), Data(false));
  ASSERT_TRUE(d.get("l").is_list());
  EXPECT_TRUE(d.get("l").list()->empty());
  ASSERT_TRUE(d.get("m").is_map());
  EXPECT_TRUE(d.get("m").map()->empty());
  ASSERT_TRUE(d.get("set").is_set());
  EXPECT_EQ(d.get("set").set()->len(), 0);
  EXPECT_EQ(d.get("m.missing"), Data(""));
  // Index 3 is past the end of an empty list, yet the address still resolves through the schema to
  // an int, giving 0. Only the second result of get_if_exists reveals that nothing is there.
  EXPECT_EQ(d.get("rules.3.port"), Data(int64_t{0}));
  EXPECT_FALSE(d.get_if_exists("rules.3.port").second);
  // With no schema entry there is no type to take a zero from, so the result is nil.
  EXPECT_TRUE(d.get("nonexistent").is_nil());
  EXPECT_EQ(d.id(), "");
}

// A record kept by one callback (exists) reaches the next (read) only when the framework hands
// it over, once, and only while the handle still has the id it was kept under.
TEST(ResourceData, AKeptRecordIsTakenOnceWhenHandedOverUnderItsId) {
  Fixture fx;
  ResourceData d = fx.handle(json{{"id", "a"}});
  EXPECT_FALSE(d.take_fetched().has_value());
  d.keep_fetched(std::string("record of a"));
  EXPECT_FALSE(d.take_fetched().has_value()) << "not handed over";

  d.keep_fetched(std::string("record of a"));
  detail::hand_over_fetched(d);
  std::any kept = d.take_fetched();
  ASSERT_NE(std::any_cast<std::string>(&kept), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(kept), "record of a");
  EXPECT_FALSE(d.take_fetched().has_value()) << "taken once";

  d.keep_fetched(std::string("record of a"));
  detail::hand_over_fetched(d);
  d.set_id("b");
  EXPECT_FALSE(d.take_fetched().has_value()) << "kept under another id";
}

// The two lookups differ on explicit zero values. An empty s and a false b exist but do not count
// as set, while f and l, which were left out, are neither.
TEST(ResourceData, GetIfSetAndGetIfExists) {
  Fixture fx;
  ResourceData d = fx.handle({{"id", "x"}, {"s", ""}, {"i", 5}, {"b", false}, {"m", {{"k", "v"}}}});
  struct Case {
    const char* key;
    bool set, exists;
  } cases[] = {
      {"s", false, true}, {"i", true, true},   {"b", false, true},    {"f", false, false},
      {"m", true, true},  {"m.k", true, true}, {"m.z", false, false}, {"l", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d.get_if_set(c.key).second, c.set) << c.key;
    EXPECT_EQ(d.get_if_exists(c.key).second, c.exists) << c.key;
  }
  // An unknown planned value is not there yet.
  Value::Map attrs = fx.obj({{"id", "x"}}).attributes();
  // The unknown is put in by hand after decoding, because JSON has no way to write one.
  attrs["c"] = Value::unknown(Type::String());
  ResourceData u = detail::make_handle(fx.def, fx.type, Value::null(fx.type),
                                       Value::object(fx.type, attrs), true, Context::background());
  EXPECT_FALSE(u.get_if_exists("c").second);
  EXPECT_EQ(u.get("c"), Data(""));
  // An unknown counts as a change even though get reads it as an empty string, the same result a
  // null gives.
  EXPECT_TRUE(u.has_change("c"));
}

TEST(ResourceData, ReadsPreferWritesThenPlanThenPrior) {
  Fixture fx;
  ResourceData r = fx.handle({{"id", "x"}, {"s", "prior"}});
  EXPECT_EQ(r.get("s"), Data("prior"));
  EXPECT_EQ(r.id(), "x");
  ResourceData p =
      fx.handle({{"id", "x"}, {"s", "prior"}, {"i", 3}}, {{"id", "x"}, {"s", "planned"}});
  EXPECT_EQ(p.get("s"), Data("planned"));
  EXPECT_EQ(p.get("i"), Data(int64_t{0}));  // removed from the configuration: null in the plan
  ASSERT_FALSE(p.set("s", Data("written")));
  EXPECT_EQ(p.get("s"), Data("written"));
  // The change compares prior with planned and leaves the write out: s now reads "written", but
  // the new side is still "planned".
  EXPECT_EQ(p.get_change("s"), std::make_pair(Data("prior"), Data("planned")));
  EXPECT_TRUE(p.has_change("s"));
  EXPECT_TRUE(p.has_change("i"));
  // f is null on both sides and id is equal on both, so neither is a change.
  EXPECT_FALSE(p.has_change("f"));
  EXPECT_FALSE(p.has_change("id"));
}

// set returns an error that tests false on success, so EXPECT_FALSE here means that the write was
// accepted.
TEST(ResourceData, SetChecksKeysAndTypes) {
  Fixture fx;
  ResourceData d = fx.handle(json::object());
  EXPECT_EQ(d.set("nope", Data("x")).message(), "Invalid address to set: []string{\"nope\"}");
  EXPECT_EQ(d.set("i", Data("abc")).message(), "i: expected a value of type int, got string");
  EXPECT_EQ(d.set("m", Data(DataList{})).message(), "m: expected a value of type map, got list");
  EXPECT_FALSE(d.set("i", Data("42")));  // texts that are numbers convert, as users expect
  EXPECT_EQ(d.get("i"), Data(int64_t{42}));
  // Conversion works in the other direction too: the number 7 is stored in a string attribute as
  // "7".
  EXPECT_FALSE(d.set("s", Data(7)));
  EXPECT_EQ(d.get("s"), Data("7"));
  // Nested addresses: maps and list elements.
  EXPECT_FALSE(d.set("m.env", Data("prod")));
  EXPECT_FALSE(d.set("rules", Data(DataList{Data(DataMap{{"cidr", Data("10.0.0.0/8")}})})));
  // This writes into the element created just above and must leave its cidr in place, which the
  // reads below confirm.
  EXPECT_FALSE(d.set("rules.0.port", Data(22)));
  EXPECT_EQ(d.get("m.env"), Data("prod"));
  EXPECT_EQ(d.get("rules.0.cidr"), Data("10.0.0.0/8"));
  EXPECT_EQ(d.get("rules.0.port"), Data(int64_t{22}));
  // The "#" address gives the number of elements in the list.
  EXPECT_EQ(d.get("rules.#"), Data(int64_t{1}));
  // A list given for a set becomes a set with the attribute's hash.
  EXPECT_FALSE(d.set("set", Data(DataList{Data("a"), Data("b"), Data("a")})));
  // Three members were given, but the second "a" hashes to the same place as the first, leaving
  // two.
  EXPECT_EQ(d.get("set").set()->len(), 2);
  d.set_id("new");
  json s = fx.state(d);
  EXPECT_EQ(s["id"], "new");
  EXPECT_EQ(s["i"], 42);
  EXPECT_EQ(s["m"], json({{"env", "prod"}}));
  EXPECT_EQ(s["rules"][0]["port"], 22);
  // ids was never written in this block, and the state holds an empty set for it instead of
  // leaving it out.
  EXPECT_EQ(s["rules"][0]["ids"], json::array());
}

// Callers may change a collection they got from a read without calling set afterwards. That works
// only if each read of an attribute hands out the same object and build_state takes its contents
// from there.
TEST(ResourceData, RepeatedReadsShareObjectsAndInPlaceChangesReachTheState) {
  Fixture fx;
  json block = {{"cidr", "10.0.0.0/8"}, {"port", 22}, {"ids", json::array()}};
  ResourceData d = fx.handle({{"id", "x"}}, {{"id", "x"}, {"blocks", {block}}, {"set", {"a"}}});
  auto first = d.get("blocks").set();
  auto again = d.get("blocks").set();
  // The raw pointers are compared because two equal copies would pass a comparison by value and
  // still lose in-place changes.
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(d.get_change("blocks").second.set().get(),
            first.get());  // the new side of the change too
  // Add an id inside the block (identity unchanged), and a member to another set.
  ASSERT_EQ(first->len(), 1);
  // No set call follows either of these additions; the state below must pick them up from the
  // shared objects.
  first->list()[0].map()->at("ids").set()->add(Data("rule-1"));
  d.get("set").set()->add(Data("b"));
  EXPECT_EQ(d.get("blocks").set()->list()[0].map()->at("ids").set()->len(), 1);
  json s = fx.state(d);
  EXPECT_EQ(s["blocks"][0]["ids"], json({"rule-1"}));
  EXPECT_EQ(s["set"].size(), 2u);
}

// A block's hash covers what the configuration can supply. If computed members counted, filling in
// ids after creation would turn the block into a different set member.
TEST(ResourceData, BlockIdentityIgnoresComputedMembers) {
  Fixture fx;
  const Resource& blk = *fx.def->schema.at("blocks").element.block;
  Data a(DataMap{{"cidr", Data("10.0.0.0/8")},
                 {"port", Data(0)},
                 {"ids", Data(std::make_shared<HashedSet>(hash_string))}});
  auto with_ids = std::make_shared<HashedSet>(hash_string);
  with_ids->add(Data("x"));
  Data b(DataMap{{"cidr", Data("10.0.0.0/8")}, {"ids", Data(with_ids)}});  // port absent = zero
  // port is optional, not computed, so changing it from 0 to 1 has to give another hash.
  Data c(DataMap{{"cidr", Data("10.0.0.0/8")}, {"port", Data(1)}});
  EXPECT_EQ(detail::block_hash(blk, a), detail::block_hash(blk, b));
  EXPECT_NE(detail::block_hash(blk, a), detail::block_hash(blk, c));
}

// Members given in another order make an equal set and therefore no change.
TEST(ResourceData, HasChangeOnSetsComparesMembers) {
  Fixture fx;
  ResourceData same =
      fx.handle({{"id", "x"}, {"set", {"a", "b"}}}, {{"id", "x"}, {"set", {"b", "a"}}});
  EXPECT_FALSE(same.has_change("set"));
  ResourceData diff = fx.handle({{"id", "x"}, {"set", {"a"}}}, {{"id", "x"}, {"set", {"a", "c"}}});
  EXPECT_TRUE(diff.has_change("set"));
  auto [o, n] = diff.get_change("set");
  // The direction matters: new minus old gives the additions, here {a, c} minus {a}, which is {c}.
  // Swapping the operands would give the removals, of which there are none.
  auto added = n.set()->difference(*o.set());
  ASSERT_EQ(added->len(), 1);
  EXPECT_EQ(added->list()[0], Data("c"));
}

// In partial mode the state takes an attribute's new value only if it was committed. Here s moves
// to its planned "new", while i goes back to its prior 1 despite the plan's 2 and the written 3.
TEST(ResourceData, PartialModeKeepsOnlyCommittedAttributes) {
  Fixture fx;
  ResourceData d =
      fx.handle({{"id", "x"}, {"s", "old"}, {"i", 1}}, {{"id", "x"}, {"s", "new"}, {"i", 2}});
  d.partial(true);
  d.commit_partial("s");
  ASSERT_FALSE(d.set("i", Data(3)));
  json s = fx.state(d);
  EXPECT_EQ(s["s"], "new");
  EXPECT_EQ(s["i"], 1);
  // Leaving partial mode brings the write to i back, so the mode filters what build_state returns
  // and discards nothing from the handle.
  d.partial(false);
  EXPECT_EQ(fx.state(d)["i"], 3);
}

// Reading i yields 0, but that zero must not leak into the state, where it would look like a
// configured value. An unknown that nobody filled in becomes null, since a finished state has to
// be fully known.
TEST(ResourceData, UntouchedNullsStayNullAndUnknownsNeverRemain) {
  Fixture fx;
  Value::Map attrs = fx.obj({{"s", "v"}}).attributes();
  attrs["c"] = Value::unknown(Type::String());
  ResourceData d = detail::make_handle(fx.def, fx.type, Value::null(fx.type),
                                       Value::object(fx.type, attrs), true, Context::background());
  d.get("i");  // read but not changed: stays null
  d.set_id("id-1");
  json s = fx.state(d);
  EXPECT_TRUE(s["i"].is_null());
  EXPECT_TRUE(s["c"].is_null());
  EXPECT_EQ(s["s"], "v");
  // Nested blocks are the exception to nulls staying null: an absent block set is stored as an
  // empty one.
  EXPECT_EQ(s["blocks"], json::array());
}

// A timeout is looked up in the user's timeouts block, then in the resource definition, and
// finally defaults to 20 minutes. Delete, which is not declared, and a name that is no operation
// both end at that default.
TEST(ResourceData, Timeouts) {
  Fixture fx;
  ResourceData none = fx.handle({{"id", "x"}});
  EXPECT_EQ(none.timeout(Timeout::Create), 7min);
  EXPECT_EQ(none.timeout("read"), 3min);
  EXPECT_EQ(none.timeout(Timeout::Delete), 20min);
  EXPECT_EQ(none.timeout("bogus"), 20min);
  ResourceData user =
      fx.handle({{"id", "x"}}, {{"id", "x"}, {"timeouts", {{"create", "1h30m"}, {"read", "bad"}}}});
  // The user's 1h30m is 60 + 30 = 90 minutes and replaces the 7 declared in the definition.
  EXPECT_EQ(user.timeout(Timeout::Create), 90min);
  EXPECT_EQ(user.timeout(Timeout::Read), 3min);  // malformed: the default
  auto ctx = user.timeout_context(Timeout::Create);
  ASSERT_TRUE(ctx.deadline().has_value());
  // The deadline lies 90 minutes after the context was made, so testing against 80 leaves ten
  // minutes of slack for a slow run.
  EXPECT_GT(*ctx.deadline(), Context::Clock::now() + 80min);
  EXPECT_FALSE(ctx.done());
  // The timeout context descends from the handle's own context, so cancelling that one reaches it
  // long before the deadline.
  user.context().cancel();
  EXPECT_TRUE(ctx.cancelled());
}

// Units may be chained and may carry fractions: 2h45m30.5s is 7200000 + 2700000 + 30500 = 9930500
// ms. Only a bare "0" may omit its unit; spaces, signs, days and a unit without a number give
// nullopt.
TEST(ResourceData, ParseDuration) {
  struct Case {
    const char* text;
    std::optional<std::chrono::milliseconds> want;
  } cases[] = {
      {"30s", 30s},
      {"10m", 10min},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"300ms", 300ms},
      {"0", 0ms},
      {"2h45m30.5s", 9930500ms},
      {"", std::nullopt},
      {"10", std::nullopt},
      {"5 m", std::nullopt},
      {"-1s", std::nullopt},
      {"1d", std::nullopt},
      {"m", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::parse_duration(c.text), c.want) << c.text;
}

// The passthrough import hands back exactly one handle that carries the same id.
TEST(ResourceData, HandleExtras) {
  ResourceData d = new_data_handle(definition());
  d.set_connection_info({{"type", "ssh"}, {"host", "10.0.0.1"}});
  EXPECT_EQ(d.connection_info().at("host"), "10.0.0.1");
  d.set_resource_type("other_type");
  EXPECT_EQ(d.resource_type(), "other_type");
  d.set_id("abc");
  auto imported = passthrough_import(d, std::any());
  ASSERT_TRUE(imported.ok());
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_EQ((*imported)[0].id(), "abc");
}

}  // namespace
}  // namespace vantora::framework
