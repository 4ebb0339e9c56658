/*
 * Checks how client records travel to and from the wire: as query parameters through
 * prepareValues, as text through the escaping and base64 helpers, and as JSON through encodeJSON
 * and decodeJSON. The small records declared here carry a static `fields` tuple that both
 * directions walk, so the order and wire declarations in a tuple decide which parameter or error a
 * test sees. The tests share no state beyond two UUID constants and can run in any order. Failures
 * are compared by their full message in most places, so a changed wording breaks tests here even
 * where behaviour stays the same.
 */
#include "client/encoding.h"

#include <gtest/gtest.h>

#include "client/network_offering.h"
#include "client/tags.h"
#include "client/zones.h"

namespace vantora::client {
namespace {

const UUID kID1 = MustParseUUID("3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f");
const UUID kID2 = MustParseUUID("00000000-0000-4000-8000-000000000001");

// A list of plain values becomes one comma-joined parameter, while a list of records becomes
// indexed parameters, `tags[0].key` and `tags[0].value`. The customer member is left empty to show
// that an optional member leaves no trace.
TEST(PrepareValues, CreateTagsListsAndNestedRecords) {
  CreateTags cmd{.ResourceIDs = {kID1, kID2},
                 .ResourceType = "UserVM",
                 .Tags = {{.Key = "env", .Value = "prod"}}};
  auto v = prepareValues("", cmd);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->Get("resourceids"), kID1.String() + "," + kID2.String());
  EXPECT_EQ(v->Get("resourcetype"), "UserVM");
  EXPECT_EQ(v->Get("tags[0].key"), "env");
  EXPECT_EQ(v->Get("tags[0].value"), "prod");
  EXPECT_FALSE(v->Has("customer"));
  // Two top-level parameters plus two for the single tag; the count catches an extra parameter
  // that the lookups above would miss.
  EXPECT_EQ(v->size(), 4u);
}

// A record exercising every kind of member.
struct Kinds {
  bool B = false;
  std::optional<bool> OB;
  int I = 0;
  int64_t I64 = 0;
  uint16_t U16 = 0;
  double F = 0;
  float F32 = 0;
  std::string S;
  std::optional<UUID> ID;
  std::optional<CIDR> Net;
  net::IP Addr;
  MACAddress Mac;
  std::map<std::string, std::string> Details;
  std::vector<std::string> Names;
  std::vector<CIDR> Nets;
  std::vector<uint8_t> Bytes;
  // The one member type here that the encoder refuses when it holds a value. It is declared last
  // in the tuple, so the members before it have already been accepted when the error appears.
  std::optional<std::string> PS;

  // Every declaration carries omitempty, which lets a default-constructed Kinds encode to nothing
  // at all.
  static constexpr auto fields = std::tuple{
      field("B", "b,omitempty", &Kinds::B),
      field("OB", "ob,omitempty", &Kinds::OB),
      field("I", "i,omitempty", &Kinds::I),
      field("I64", "i64,omitempty", &Kinds::I64),
      field("U16", "u16,omitempty", &Kinds::U16),
      field("F", "f,omitempty", &Kinds::F),
      field("F32", "f32,omitempty", &Kinds::F32),
      field("S", "s,omitempty", &Kinds::S),
      field("ID", "id,omitempty", &Kinds::ID),
      field("Net", "net,omitempty", &Kinds::Net),
      field("Addr", "addr,omitempty", &Kinds::Addr),
      field("Mac", "mac,omitempty", &Kinds::Mac),
      field("Details", "details,omitempty", &Kinds::Details),
      field("Names", "names,omitempty", &Kinds::Names),
      field("Nets", "nets,omitempty", &Kinds::Nets),
      field("Bytes", "bytes,omitempty", &Kinds::Bytes),
      field("PS", "ps,omitempty", &Kinds::PS),
  };
};

// False, zero, the empty string, unset optionals, empty containers and default addresses all count
// as empty under omitempty.
TEST(PrepareValues, EmptyOptionalFieldsSendNothing) {
  auto v = prepareValues("", Kinds{});
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->empty());
}

TEST(PrepareValues, EveryKindIsSentInItsTextForm) {
  Kinds k{.B = true,
          .OB = false,
          .I = -3,
          .I64 = 1LL << 40,
          .U16 = 65535,
          .F = 1.5,
          .F32 = 0.1f,
          .S = "a b",
          .ID = kID1,
          .Net = *ParseCIDR("10.0.0.5/24"),
          .Addr = *net::IP::Parse("0.0.0.0"),
          .Mac = *MACAddress::parse_text("01-23-45-67-89-AB"),
          .Details = {{"ip4", "true"}, {"a", "x"}},
          .Names = {"x", "y"},
          .Nets = {*ParseCIDR("::/0"), *ParseCIDR("0.0.0.0/0")},
          .Bytes = {'h', 'i'},
          .PS = std::string("t")};
  // The first call must fail because PS holds a value. The message gives record and member name
  // and the kind, without the "p." prefix, which belongs to parameter names.
  auto v = prepareValues("p.", k);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "Kinds.PS (ptr) kind string is not supported as a ptr");
  // An unset optional string is skipped by omitempty before its unsupported type matters, so the
  // same record now encodes.
  k.PS.reset();
  v = prepareValues("p.", k);
  ASSERT_TRUE(v) << v.error().message();
  Values want{{"p.b", {"true"}},
              {"p.ob", {"false"}},
              {"p.i", {"-3"}},
              {"p.i64", {"1099511627776"}},
              {"p.u16", {"65535"}},
              {"p.f", {"1.5"}},
              {"p.f32", {"0.10000000149011612"}},
              {"p.s", {"a b"}},
              {"p.id", {kID1.String()}},
              {"p.net", {"10.0.0.0/24"}},
              {"p.addr", {"0.0.0.0"}},
              {"p.mac", {"01:23:45:67:89:ab"}},
              {"p.details[0].a", {"x"}},
              {"p.details[1].ip4", {"true"}},
              {"p.names", {"x,y"}},
              {"p.nets", {"::/0,0.0.0.0/0"}},
              {"p.bytes", {"aGk="}}};
  // Comparing the whole collection also fails on a parameter nobody expected.
  EXPECT_EQ(*v, want);
}

// The counterpart of Kinds: no member has omitempty, so an empty one is an error instead of being
// left out.
struct Required {
  bool B = false;
  int I = 0;
  double F = 0;
  std::string S;
  std::optional<UUID> ID;
  std::optional<bool> OB;
  std::map<std::string, std::string> M;
  net::IP Addr;
  MACAddress Mac;
  std::vector<std::string> L;
  std::vector<ResourceTag> R;
  std::optional<CIDR> C;
  // The required-field test depends on this order, since encoding reports the first empty member
  // it meets. A member added in the middle needs a matching step there. C has an empty declaration
  // on purpose, to exercise the fallback to the member name.
  static constexpr auto fields = std::tuple{
      field("B", "b", &Required::B),       field("I", "i", &Required::I),
      field("F", "f", &Required::F),       field("S", "s", &Required::S),
      field("ID", "id", &Required::ID),    field("OB", "ob", &Required::OB),
      field("M", "m", &Required::M),       field("Addr", "addr", &Required::Addr),
      field("Mac", "mac", &Required::Mac), field("L", "l", &Required::L),
      field("R", "r", &Required::R),       field("C", "", &Required::C),
  };
};

TEST(PrepareValues, RequiredEmptyFieldsFailWithTheirKind) {
  // Each row fills every field before the one under test, so that encoding stops there.
  Required r;
  // Captures r by reference, so each call encodes the record as filled so far. It reads error()
  // without a check and therefore fits only while some required member is still empty.
  auto fail = [&] { return prepareValues("", r).error().message(); };
  // B comes first in the tuple and is false, yet the error names I: a required bool has no empty
  // state, while a required number refuses zero.
  EXPECT_EQ(fail(), "Required.I (int) field is required, got 0");
  r.I = 1;
  EXPECT_EQ(fail(), "Required.F (float64) field is required, got 0.000000");
  r.F = 2;
  EXPECT_EQ(fail(), "Required.S (string) field is required, got \"\"");
  r.S = "s";
  EXPECT_EQ(fail(), "Required.ID (ptr) field is required, got empty ptr");
  r.ID = kID1;
  EXPECT_EQ(fail(), "Required.OB (ptr) field is required, got empty ptr");
  // A present false satisfies a required optional; what counts is whether it is set.
  r.OB = false;
  EXPECT_EQ(fail(), "Required.M (map) field is required, got empty map");
  r.M = {{"k", "v"}};
  EXPECT_EQ(fail(), "Required.Addr (slice) field is required, got zero IPv4 address");
  r.Addr = *net::IP::Parse("::1");
  EXPECT_EQ(fail(), "Required.Mac (slice) field is required, got empty MAC address");
  r.Mac = *MACAddress::parse_text("aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(fail(), "Required.L (slice) field is required, got empty slice");
  r.L = {"x"};
  EXPECT_EQ(fail(), "Required.R (slice) field is required, got empty slice");
  r.R = {{}};  // an element whose fields are all empty contributes nothing
  // The wire name of an empty declaration is the field's own name.
  EXPECT_EQ(fail(), "Required.C (ptr) field is required, got empty ptr");
  r.C = *ParseCIDR("10.0.0.0/8");
  auto v = prepareValues("", r);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->Get("b"), "false");  // a required false is sent
  // The fallback name keeps its case, so the parameter is "C" and not "c".
  EXPECT_EQ(v->Get("C"), "10.0.0.0/8");
  EXPECT_FALSE(v->Has("r[0].key"));
}

// Tags is required here, which gives the nested test an error that starts one level below the
// outer record.
struct Inner {
  std::vector<ResourceTag> Tags;
  static constexpr auto fields = std::tuple{field("Tags", "tags", &Inner::Tags)};
};
struct Outer {
  std::vector<Inner> Items;
  static constexpr auto fields = std::tuple{field("Items", "items", &Outer::Items)};
};

// Prefixes build up along the path, so the second tag of the second item is `items[1].tags[1]`.
// Errors do not follow that path: they name the record type that declares the member.
TEST(PrepareValues, NestedListsGetBothPrefixesAndInnerErrorsNameTheInnerRecord) {
  Outer o{.Items = {{.Tags = {{.Key = "a"}}}, {.Tags = {{.Key = "b"}, {.Value = "c"}}}}};
  auto v = prepareValues("", o);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->Get("items[0].tags[0].key"), "a");
  EXPECT_EQ(v->Get("items[1].tags[0].key"), "b");
  EXPECT_EQ(v->Get("items[1].tags[1].value"), "c");
  // Only the second item loses its tags. The first one still encodes, so the error proves that
  // later elements are checked too.
  o.Items[1].Tags.clear();
  EXPECT_EQ(prepareValues("", o).error().message(),
            "Inner.Tags (slice) field is required, got empty slice");
}

TEST(PrepareValues, NullReferenceAndMeta) {
  // The pointer is null but typed, which is how the message can still name client.CreateTags.
  const CreateTags* none = nullptr;
  EXPECT_EQ(prepareValues("", none).error().message(),
            "cannot serialize the invalid value (*client.CreateTags)(nil)");
  auto i = info(CreateTags{});
  ASSERT_TRUE(i);
  EXPECT_EQ(i->Name, "createTags");
  EXPECT_EQ(i->Description, "Creates resource tag(s)");
  // ResourceTag is a plain record with no command metadata. The error prints the whole value in Go
  // syntax, with unset optionals shown as typed nil pointers, so adding a member to ResourceTag
  // changes this expected text.
  auto missing = info(ResourceTag{.Key = "k"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "missing meta (\"_\") field in &client.ResourceTag{Account:\"\", Customer:\"\", "
            "Key:\"k\", ResourceID:(*client.UUID)(nil), ResourceType:\"\", Value:\"\"}");
}

struct Base {
  std::string Name;
  static constexpr auto fields = std::tuple{field("Name", "name,omitempty", &Base::Name)};
};
// Covers both outcomes of an untagged member: a record such as Common has its members lifted to
// the outer level, and a plain value such as Note is passed over.
struct Embedding {
  Base Common;
  int Note = 0;  // no wire declaration, not a record: skipped
  std::string Zone;
  static constexpr auto fields = std::tuple{
      untagged("Common", &Embedding::Common),
      untagged("Note", &Embedding::Note),
      field("Zone", "zone,omitempty", &Embedding::Zone),
  };
};

TEST(Untagged, EmbeddedRecordsAreFlattened) {
  // Note is non-zero so that its absence below can't be explained by omission of empty values.
  Embedding e{.Common = {.Name = "n"}, .Note = 3, .Zone = "z"};
  auto v = prepareValues("", e);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (Values{{"name", {"n"}}, {"zone", {"z"}}}));
  EXPECT_EQ(encodeJSON(e), json::parse(R"({"name":"n","zone":"z"})"));
  Embedding back;
  // decodeJSON returns an Error that is true on failure, the reverse of the results of
  // prepareValues, which are true on success. Hence ASSERT_FALSE means that decoding worked.
  ASSERT_FALSE(decodeJSON(std::string_view(R"({"name":"m","zone":"y"})"), back));
  EXPECT_EQ(back.Common.Name, "m");
  EXPECT_EQ(back.Zone, "y");
}

// The text before the first comma is the wire name, and an empty one falls back to the member
// name. A lone "omitempty" is read as the option and not as a name, and other options such as
// "string" leave the member required.
TEST(ExtractJSONTag, NameAndRequiredFlag) {
  struct Case {
    const char* tag;
    const char* name;
    bool required;
  } cases[] = {
      {"resourceids", "resourceids", true},
      {"customer,omitempty", "customer", false},
      {"", "Field", true},
      {"omitempty", "Field", false},
      {",omitempty", "Field", false},
      {"x,string", "x", true},
  };
  for (const auto& c : cases) {
    auto [name, required] = ExtractJSONTag("Field", c.tag);
    EXPECT_EQ(name, c.name) << c.tag;
    EXPECT_EQ(required, c.required) << c.tag;
  }
}

TEST(Base64, DecodesStandardTextAndNamesTheFirstBadByte) {
  // The offset counts from zero and equals the text length when input runs out: "YWJ" fails at 3
  // and "YWJjZA" at 6. The binary row passes an explicit length of 6, because its bytes contain
  // zeros that would otherwise end the string.
  struct Case {
    std::string text;
    std::string bytes;  // when the text is valid
    int bad_at;         // else the offset in the error, -1 for valid
  } cases[] = {
      {"", "", -1},
      {"YQ==", "a", -1},
      {"YWI=", "ab", -1},
      {"YWJj", "abc", -1},
      {"AP8A/+/+", std::string("\x00\xff\x00\xff\xef\xfe", 6), -1},
      {"#cloud", "", 0},
      {"YW Jj", "", 2},
      {"YWJ", "", 3},   // a short last group without padding
      {"Y===", "", 1},  // padding after one character
      {"YQ=", "", 3},   // the padding cut short
      {"YQ=x", "", 3},
      {"YQ==YQ==", "", 4},  // data after the padding
      {"YWJjZA", "", 6},
  };
  for (const auto& c : cases) {
    auto got = base64_decode(c.text);
    if (c.bad_at < 0) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(std::string(got->begin(), got->end()), c.bytes) << c.text;
      // Encoding must give back the exact input, so rows marked valid need standard, fully padded
      // text.
      EXPECT_EQ(base64_encode(*got), c.text);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(),
                "illegal base64 data at input byte " + std::to_string(c.bad_at))
          << c.text;
    }
  }
}

// Two escaping styles exist side by side: csEncode writes a space as %20, QueryEscape writes it as
// a plus sign. A literal plus is %2B in both, so the two can't be confused when decoded.
TEST(Canonical, EscapesAndOrder) {
  EXPECT_EQ(csEncode("a b+c~d/é"), "a%20b%2Bc~d%2F%C3%A9");
  EXPECT_EQ(QueryEscape("a b+c"), "a+b%2Bc");
  // Keys come out sorted, but the values of one key keep their given order, hence b=2 before b=1.
  // encodeValues leaves the brackets in a key as they are, while EncodeForm escapes them as %5B
  // and %5D.
  Values v{{"b", {"2", "1"}}, {"a", {"x y"}}, {"tags[0].key", {"k"}}};
  EXPECT_EQ(encodeValues(v), "a=x%20y&b=2&b=1&tags[0].key=k");
  EXPECT_EQ(EncodeForm(v), "a=x+y&b=2&b=1&tags%5B0%5D.key=k");
  EXPECT_EQ(encodeValues(Values{}), "");
}

TEST(JSON, ZoneReadsAndWritesEveryKind) {
  // The id is in upper case to show that it is normalised to lower case when read, and the
  // "unknown" member holds nested values that the reader has to skip without an error.
  const char* text = R"({"id":"3B1F6E9A-52C4-4F3A-9D5E-1A2B3C4D5E6F","name":"lumen-1",
    "dns1":"8.8.8.8","ip6dns1":"2001:db8::1","guestcidraddress":"10.1.0.0/16",
    "securitygroupsenabled":true,"localstorageenabled":false,
    "resourcedetails":{"a":"b"},"tags":[{"key":"k","value":"v"}],"unknown":[1,2,{}]})";
  Zone z;
  ASSERT_FALSE(decodeJSON(std::string_view(text), z));
  EXPECT_EQ(z.ID->String(), "3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f");
  EXPECT_EQ(z.Name, "lumen-1");
  EXPECT_EQ(z.DNS1.String(), "8.8.8.8");
  EXPECT_EQ(z.IP6DNS1.String(), "2001:db8::1");
  EXPECT_EQ(z.GuestCIDRAddress->String(), "10.1.0.0/16");
  EXPECT_EQ(z.SecurityGroupsEnabled, true);
  // An unset optional does not compare equal to false, so this proves that the member was read.
  EXPECT_EQ(z.LocalStorageEnabled, false);
  EXPECT_EQ(z.ResourceDetails.at("a"), "b");
  ASSERT_EQ(z.Tags.size(), 1u);
  EXPECT_EQ(z.Tags[0].Value, "v");

  json out = encodeJSON(z);
  EXPECT_EQ(out["id"], "3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f");
  EXPECT_EQ(out["localstorageenabled"], false);  // a present optional false is written
  EXPECT_FALSE(out.contains("dns2"));            // empty optional members are left out
  EXPECT_FALSE(out.contains("description"));
  // Here the parsed document is decoded instead of text, which covers the other overload. Writing
  // the result again must reproduce the same document, so nothing is lost in a round trip.
  Zone back;
  ASSERT_FALSE(decodeJSON(out, back));
  EXPECT_EQ(encodeJSON(back), out);
}

TEST(JSON, BadMembersGiveErrors) {
  // A null error means that any failure will do. The messages come from different layers: type
  // mismatches name the struct member, while bad UUIDs, addresses and networks report the
  // offending text.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"securitygroupsenabled":"yes"})",
       "json: cannot unmarshal string into struct field Zone.securitygroupsenabled of type bool"},
      {R"({"tags":{}})",
       "json: cannot unmarshal object into struct field Zone.tags of type []client.ResourceTag"},
      {R"({"id":"nope"})", "uuid: incorrect UUID length: nope"},
      {R"({"id":12})", "json: cannot unmarshal number 12 into value of type string"},
      {R"({"dns1":"1.2.3"})", "invalid IP address: 1.2.3"},
      {R"({"guestcidraddress":"10.0.0.0"})", "invalid CIDR address: 10.0.0.0"},
      {R"([1])", "json: cannot unmarshal array into value of type client.Zone"},
      {R"({"name":"x")", nullptr},
      {"{\"name\":\"\xff\"}", nullptr},
  };
  for (const auto& c : cases) {
    Zone z;
    Error err = decodeJSON(std::string_view(c.text), z);
    ASSERT_TRUE(err) << c.text;
    if (c.error) {
      EXPECT_EQ(err.message(), c.error) << c.text;
    }
  }
  ListZonesResponse r;
  // 1e400 lies beyond the range of a double, so this fails as a number before the int member
  // matters; only the prefix is compared here.
  EXPECT_EQ(decodeJSON(std::string_view(R"({"count":1e400})"), r).message().substr(0, 5), "json:");
  // Twenty nines exceed even an unsigned 64-bit integer. The number is still valid JSON, so the
  // error is about the member type and quotes the digits.
  EXPECT_EQ(decodeJSON(std::string_view(R"({"count":99999999999999999999})"), r).message(),
            "json: cannot unmarshal number 99999999999999999999 into struct field "
            "ListZonesResponse.count "
            "of type int");
  EXPECT_TRUE(decodeJSON(std::string_view(R"({"count":1.5})"), r));
  // Unclosed brackets in this number must end in an error at the depth limit instead of one level
  // of recursion for each.
  EXPECT_TRUE(decodeJSON(std::string_view(std::string(100000, '[')), r));
}

TEST(JSON, TextReaderValidatesStringsAndSyntax) {
  // The refused rows mostly put a valid name before the broken part, so they show that a fault
  // later in the text, even in a member Zone does not know, fails the whole call.
  struct Case {
    std::string text;
    const char* name;  // nullptr: must be refused
  } cases[] = {
      {R"({"name":"a\"b\\c\/d\n"})", "a\"b\\c/d\n"},
      {R"({"name":"\u00e9\ud83d\ude00"})", "\xc3\xa9\xf0\x9f\x98\x80"},
      {"{\"name\":\"\xc3\xa9\"}", "\xc3\xa9"},
      {R"( { "name" : "x" , "zone" : [ 1 , {} ] } )", "x"},
      {R"({"name":"\ud83d"})", nullptr},         // lone surrogate
      {"{\"name\":\"\xc0\xaf\"}", nullptr},      // overlong form
      {"{\"name\":\"\xed\xa0\x80\"}", nullptr},  // encoded surrogate
      {"{\"name\":\"a\tb\"}", nullptr},          // raw control character
      {R"({"name":"x",})", nullptr},
      {R"({"name":"x"} {})", nullptr},
      {R"({"name":"x","n":01})", nullptr},
      {R"({"name":"x","n":[1,]})", nullptr},
      {R"({"name":"x","n":-})", nullptr},
      {R"({"name":"x","n":tru})", nullptr},
      {R"({"name" "x"})", nullptr},
  };
  for (const auto& c : cases) {
    Zone z;
    Error err = decodeJSON(c.text, z);
    if (c.name) {
      EXPECT_FALSE(err) << c.text << ": " << err.message();
      EXPECT_EQ(z.Name, c.name) << c.text;
    } else {
      EXPECT_TRUE(err) << c.text;
    }
  }
  // The nesting sits inside "tags", a member Zone does know, so the limit is tested on a typed
  // member as well.
  std::string deep = "{\"tags\":" + std::string(200, '[') + std::string(200, ']') + "}";
  Zone z;
  EXPECT_NE(decodeJSON(deep, z).message().find("exceeded max depth"), std::string::npos);
}

TEST(JSON, SyntaxErrorsNameTheOffsetAndNeverQuoteTheInput) {
  // Offsets count bytes from zero. In the row with 01, the 0 at offset 16 is already a complete
  // number, so the 1 at 17 is the unexpected token. For 1e400, which spans offsets 9 to 13, the
  // overflow is reported at its last character.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "json: unexpected end of JSON input at offset 0"},
      {R"({"name":)", "json: unexpected end of JSON input at offset 8"},
      {R"({"name":"x"} {})",
       "json: syntax error while parsing value - unexpected '{'; expected end of input at offset "
       "13"},
      {R"({"name":"x","n":01})",
       "json: syntax error while parsing object - unexpected number literal; expected '}' at "
       "offset 17"},
      {"{\"name\":\"\xff\xfe\"}",
       "json: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at offset "
       "9"},
      {"{\"name\":\"a\tb\"}",
       "json: syntax error while parsing value - invalid string: control character U+0009 (HT) "
       "must be escaped to \\u0009 or \\t at offset 10"},
      {R"({"count":1e400})", "json: number overflow parsing '1e400' at offset 13"},
  };
  for (const auto& c : cases) {
    Zone z;
    Error err = decodeJSON(c.text, z);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.message(), c.error) << c.text;
    // Control characters and bytes from 0x80 up must not reach the message, even when the input
    // contains them. The loop variable is unsigned because a plain char may be negative for such
    // bytes and would break the comparison.
    for (unsigned char b : err.message()) EXPECT_TRUE(b >= 0x20 && b < 0x80) << err.message();
  }
}

// Our text reader accepts and refuses what nlohmann's strict parser does, with the same message
// and offset, and reads the same values (the fuzz target fuzz_client compares them on any input).
TEST(JSON, TextReaderAgreesWithTheLibraryParser) {
  // The "accepted" and "refused" headings are for the reader: the loop compares the two parsers
  // with each other and does not check which group a text is in. Strings with an embedded zero
  // byte are built with an explicit length, since a literal alone would be cut at that byte.
  const std::string texts[] = {
      // accepted
      R"({"a":[1,-2,3.5,-0,0.0,1e2,1E-2,-1.5e+3,18446744073709551615,18446744073709551616]})",
      R"([-9223372036854775808,-9223372036854775809,1e-400,"x",true,false,null,{}])",
      "\xEF\xBB\xBF{\"bom\":1}",
      " \t\r\n[ 1 , 2 ] \n",
      std::string("{\"a\":1}\0trailing", 16),
      R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u20ac\ud83d\ude00","\u0000",""])",
      "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"]",
      R"({"dup":1,"dup":2,"k\u0065y":3})",
      // refused: lexical errors
      "\xEF",
      "\xEF\xBB",
      "\xEF\xBBx",
      "tru",
      "trux",
      "nul",
      "fals",
      "x",
      "\x80",
      "\"abc",
      "\"a\\",
      "\"a\\x\"",
      "\"\\u12\"",
      "\"\\u12",
      "\"\\uzzzz\"",
      "\"\\ud800\"",
      "\"\\ud800\\x\"",
      "\"\\ud800\\u0041\"",
      "\"\\ud800\\u12",
      "\"\\udc00\"",
      std::string("\"a\0b\"", 5),
      "\"\x01\"",
      "\"\x1f\"",
      "\"\x7f\"",
      "\"\xc0\x80\"",
      "\"\xc2\"",
      "\"\xc2x\"",
      "\"\xe0\x80\x80\"",
      "\"\xed\xa0\x80\"",
      "\"\xf0\x80\x80\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xf5\x80\x80\x80\"",
      "\"\xe2\x82\"",
      "-",
      "-x",
      "01",
      "1.",
      "1.x",
      "1e",
      "1e+",
      "1ex",
      "-01",
      "1e400",
      "-1e400",
      // refused: structure
      "",
      " ",
      std::string(1, '\0'),
      "[",
      "[1",
      "[1,",
      "[1,]",
      "[1 2]",
      "]",
      "{",
      "{\"a\"",
      "{\"a\":",
      "{\"a\":1",
      "{\"a\":1,",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:1}",
      "{\"a\":1]",
      "[1}",
      "{}}",
      "{} {}",
      "1 2",
      ":",
      ",",
      "[tru]",
      "{\"a\":nul}",
      "{\"a\"x}",
      "{x}",
      "[\"a\" \"b\"]",
      "{\"\xff\":1}",
  };
  for (const auto& text : texts) {
    // Each decoder fills its own document from the same text, so neither run can influence the
    // other.
    json ours, theirs;
    detail::Decoder a(text, detail::Sink{&detail::json_sink_ops(), &ours, {}, {}, true});
    detail::Decoder b(text, detail::Sink{&detail::json_sink_ops(), &theirs, {}, {}, true});
    Error ea = a.parse(), eb = b.parse_with_library();
    // Two successes compare equal here through their equal messages. go_quote keeps control bytes
    // and broken UTF-8 readable in the failure output.
    EXPECT_EQ(ea.message(), eb.message()) << go_quote(text);
    if (!ea && !eb) {
      EXPECT_EQ(ours, theirs) << go_quote(text);
    }
  }
}

// A json member takes its part of the text as a document of its own, which makes it a separate way
// into the depth check.
struct RawHolder {
  json Data;
  static constexpr auto fields = std::tuple{field("Data", "data", &RawHolder::Data)};
};

// Every way in (text, document, raw member) stops at the same depth.
TEST(JSON, OneDepthGuardForEveryEntry) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  const std::string deep = "{\"x\":" + nested(128) + "}";  // 129 levels
  const std::string flat = "{\"x\":" + nested(127) + "}";  // 128 levels
  // The prefix `{"x":` is 5 bytes long and the object is level 1, so the bracket at offset 5 opens
  // level 2 and the one at 5 + 127 opens level 129, the first beyond the limit of 128.
  const std::string at = " at offset " + std::to_string(5 + 127);
  Zone z;
  EXPECT_EQ(decodeJSON(deep, z).message(), "json: exceeded max depth" + at);
  // Zone has no member "x", so the limit also applies to values that are merely skipped.
  EXPECT_FALSE(decodeJSON(flat, z));
  EXPECT_EQ(parse_json(deep).error().message(), "json: exceeded max depth" + at);
  EXPECT_TRUE(parse_json(flat));

  RawHolder raw;
  // The prefix is 8 bytes here, which moves the offset by three; the level that fails is the same
  // as above.
  const std::string in_raw = "{\"data\":" + nested(128) + "}";
  EXPECT_EQ(decodeJSON(in_raw, raw).message(),
            "json: exceeded max depth at offset " + std::to_string(8 + 127));
  ASSERT_FALSE(decodeJSON("{\"data\":" + nested(127) + "}", raw));
  EXPECT_EQ(raw.Data.dump(), nested(127));

  // A document built in code has no offsets.
  json doc = json::array();
  // Each turn wraps the document in one more array, giving 201 levels in the end. The target type
  // has just two levels of lists, yet the expected error is the depth limit and not a type
  // mismatch.
  for (int i = 0; i < 200; ++i) doc = json::array({doc});
  std::vector<std::vector<int>> list;
  EXPECT_EQ(decodeJSON(doc, list).message(), "json: exceeded max depth");
}

// The bad member stands between two good ones. The call reports the error, but both neighbours are
// filled in, so a caller may find a partly filled record next to an error.
TEST(JSON, TypeErrorsKeepReadingTheOtherMembers) {
  ErrorResponse er;
  Error err =
      decodeJSON(std::string_view(R"({"errorcode":431,"cserrorcode":"x","errortext":"t"})"), er);
  EXPECT_TRUE(err);
  EXPECT_EQ(er.ErrorCode, ErrorCode::ParamError);
  EXPECT_EQ(er.ErrorText, "t");
}

// type_name gives the bare name, type_of the pointer form with its package, and go_type_name maps
// a vector to [] and an optional to a star.
TEST(TypeNames, GoLikeForms) {
  EXPECT_EQ(type_name<CreateTags>(), "CreateTags");
  EXPECT_EQ(type_of<ListZonesResponse>(), "*client.ListZonesResponse");
  EXPECT_EQ(go_type_name<std::vector<std::optional<UUID>>>(), "[]*client.UUID");
}

}  // namespace
}  // namespace vantora::client
