/*
 * Tests sets that find their members by hash code, the hash functions behind them, and the Data
 * values they store. Helpers build small string sets and a rule block; the tests then check that a
 * block's code follows its settable attributes and not insertion order or computed ones. That
 * matters because a member is looked up by its code: if filling in a computed value changed the
 * code, the member could no longer be found.
 */
#include <gtest/gtest.h>

#include "framework/hashed_set.h"
#include "framework/schema.h"

using namespace vantora::framework;

namespace {

std::shared_ptr<HashedSet> strings(std::initializer_list<const char*> items) {
  auto s = std::make_shared<HashedSet>(hash_string);
  for (const char* i : items) s->add(Data(i));
  return s;
}

// ids is computed and not optional, which is what keeps it out of the block's hash; the other
// three attributes are optional and count.
std::shared_ptr<Resource> rule_block() {
  auto r = std::make_shared<Resource>();
  r->schema = {
      {"protocol", Schema{.type = TypeString, .optional = true}},
      {"cidr_list",
       Schema{.type = TypeSet,
              .optional = true,
              .element = Element{std::make_shared<Schema>(Schema{.type = TypeString}), nullptr}}},
      {"start_port", Schema{.type = TypeInt, .optional = true}},
      {"ids",
       Schema{.type = TypeSet,
              .computed = true,
              .element = Element{std::make_shared<Schema>(Schema{.type = TypeString}), nullptr}}},
  };
  return r;
}

Data block(const char* protocol, std::shared_ptr<HashedSet> cidrs, std::shared_ptr<HashedSet> ids) {
  DataMap m{{"protocol", Data(protocol)},
            {"cidr_list", Data(std::move(cidrs))},
            {"start_port", Data(22)}};
  // A null ids leaves the key out of the map altogether, so blocks with and without the attribute
  // can be compared.
  if (ids) m["ids"] = Data(std::move(ids));
  return Data(std::move(m));
}

}  // namespace

TEST(HashString, CrcVectors) {
  // CRC-32 (IEEE) check values; the code is the full unsigned checksum.
  EXPECT_EQ(hash_string(Data("")), 0);
  EXPECT_EQ(hash_string(Data("foo")), 0x8c736521);  // 2356372769, beyond INT32_MAX
  EXPECT_EQ(hash_string(Data("123456789")), 0xcbf43926);
  EXPECT_EQ(hash_string(Data("The quick brown fox jumps over the lazy dog")), 0x414fa339);
  EXPECT_EQ(hash_string(Data(42)), 0);  // not a text
  // hash_value goes through the text form, so the number 42 gets the code of "42", where
  // hash_string gives 0.
  EXPECT_EQ(hash_value(Data(42)), hash_string(Data("42")));
  EXPECT_EQ(hash_value(Data(true)), hash_string(Data("true")));
}

TEST(HashedSetTest, Operations) {
  auto s = strings({"foo", "bar", "baz"});
  s->add(Data("foo"));
  EXPECT_EQ(s->len(), 3);
  EXPECT_TRUE(s->contains(Data("bar")));
  s->remove(Data("bar"));
  EXPECT_FALSE(s->contains(Data("bar")));
  s->remove(Data("absent"));
  EXPECT_EQ(s->len(), 2);

  // Ascending code: crc("baz") = 0x78240498 < crc("foo") = 0x8c736521.
  auto l = strings({"foo", "baz"})->list();
  // Read as signed 32-bit numbers, the code of "foo" would be negative and sort first, so this
  // order also depends on codes being unsigned.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].as_string(), "baz");
  EXPECT_EQ(l[1].as_string(), "foo");

  // "b" is taken out and "x", which the left set lacks, has no effect, leaving "a" and "c".
  auto d = strings({"a", "b", "c"})->difference(*strings({"b", "x"}));
  EXPECT_EQ(d->len(), 2);
  EXPECT_TRUE(d->contains(Data("a")) && d->contains(Data("c")));

  EXPECT_EQ(Data(strings({"a", "b"})), Data(strings({"b", "a"})));
  EXPECT_FALSE(Data(strings({"a", "b"})) == Data(strings({"a"})));

  // A null hash falls back to the value's text form.
  HashedSet ints(nullptr);
  ints.add(Data(1));
  EXPECT_TRUE(ints.contains(Data(1)));
  EXPECT_FALSE(ints.contains(Data(2)));
}

TEST(HashedSetTest, BlockIdentityIgnoresComputedAttributes) {
  auto blk = rule_block();
  HashFunc h = hash_block(blk);
  EXPECT_EQ(h(block("TCP", strings({"10.0.0.0/8"}), nullptr)),
            h(block("TCP", strings({"10.0.0.0/8"}), strings({"id1", "id2"}))));
  EXPECT_NE(h(block("TCP", strings({"10.0.0.0/8"}), nullptr)),
            h(block("UDP", strings({"10.0.0.0/8"}), nullptr)));
  EXPECT_NE(h(block("TCP", strings({"10.0.0.0/8"}), nullptr)),
            h(block("TCP", strings({"10.0.0.0/8", "::/0"}), nullptr)));
  // Absent attributes hash like their zero values.
  EXPECT_EQ(h(Data(DataMap{{"protocol", Data("")}})), h(Data(DataMap{})));
  // Set members serialize in hash order, so insertion order does not matter.
  EXPECT_EQ(h(block("TCP", strings({"a", "b"}), nullptr)),
            h(block("TCP", strings({"b", "a"}), nullptr)));
  // Separators inside texts cannot make two blocks alike.
  EXPECT_NE(h(block("a;start_port:1", strings({}), nullptr)), h(block("a", strings({}), nullptr)));

  // A set of blocks: adding ids to a member leaves it in place.
  HashedSet rules(h);
  // The test keeps its own pointer to ids, so it can add to the set after the block is already a
  // member of rules.
  auto ids = std::make_shared<HashedSet>(hash_string);
  Data b = block("TCP", strings({"::/0"}), ids);
  rules.add(b);
  ids->add(Data("rule-1"));
  EXPECT_TRUE(rules.contains(b));

  // member_hash picks by schema: a nested block gets the block hash, an explicit hash function is
  // used as given, and a plain set codes a text as hash_string does.
  Schema set_of_blocks{.type = TypeSet, .optional = true, .element = Element{nullptr, blk}};
  EXPECT_EQ(member_hash(set_of_blocks)(b), h(b));
  Schema custom{.type = TypeSet, .hash = [](const Data&) { return 7; }};
  EXPECT_EQ(member_hash(custom)(Data("x")), 7);
  EXPECT_EQ(member_hash(Schema{.type = TypeSet})(Data("x")), hash_string(Data("x")));
}

TEST(DataTest, ReadsAndEquality) {
  // Fractions are cut toward zero and values too large for int64 stop at its maximum. Reading a
  // text as a number, or a number as a text, gives the zero value and no conversion.
  EXPECT_EQ(Data(2.9).as_int(), 2);
  EXPECT_EQ(Data(1e300).as_int(), INT64_MAX);
  EXPECT_EQ(Data(3).as_float(), 3.0);
  EXPECT_EQ(Data("x").as_int(), 0);
  EXPECT_EQ(Data(5).as_string(), "");
  EXPECT_FALSE(Data("true").as_bool());
  EXPECT_EQ(Data("x").list(), nullptr);
  EXPECT_EQ(Data().map(), nullptr);
  EXPECT_EQ(Data(1).set(), nullptr);

  EXPECT_EQ(Data(DataList{Data(1), Data("a")}), Data(DataList{Data(1), Data("a")}));
  EXPECT_FALSE(Data(DataList{Data(1)}) == Data(DataList{Data(2)}));
  EXPECT_EQ(Data(DataMap{{"k", Data(DataList{})}}), Data(DataMap{{"k", Data(DataList{})}}));
  // Equality compares kinds too: an integer 1 differs from a float 1.0, and null differs from an
  // empty text.
  EXPECT_FALSE(Data(1) == Data(1.0));
  EXPECT_FALSE(Data() == Data(""));
  EXPECT_EQ(Data(), Data());
}
