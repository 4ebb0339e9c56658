/*
 * Runs the stock validators and the environment defaults on sample values and compares the exact
 * texts and values they give. A validator is a function taking a value and an attribute name;
 * check calls it and boils the result down to one string, empty on success. The environment
 * defaults are also functions, called at once here, and return a result holding either the
 * variable's text or the fallback.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/validators.h"

using namespace vantora::framework;

namespace {

// The single error text of a validation, or "" when it passes.
std::string check(const ValidateFunc& f, const Data& v, const std::string& key = "attr") {
  // Any warning or a second error fails the test here, so comparing only the first message hides
  // nothing.
  auto [warnings, errors] = f(v, key);
  EXPECT_TRUE(warnings.empty());
  EXPECT_LE(errors.size(), 1u);
  return errors.empty() ? "" : errors[0].message();
}

}  // namespace

// The full texts are compared because they reach users, and each has to name the attribute, here
// "attr".
TEST(Validators, Messages) {
  struct Case {
    const char* name;
    ValidateFunc f;
    Data value;
    std::string want;
  };
  std::vector<Case> cases = {
      {"one_of ok", one_of({"INGRESS", "EGRESS"}), Data("ingress"), ""},
      {"one_of case-sensitive", one_of({"INGRESS", "EGRESS"}, false), Data("ingress"),
       "expected attr to be one of [INGRESS EGRESS], got ingress"},
      {"one_of miss", one_of({"a", "b", "c"}), Data("d"),
       "expected attr to be one of [a b c], got d"},
      {"one_of wrong kind", one_of({"a"}), Data(1), "expected type of attr to be string"},
      {"matches ok", matches("(?:tcp|http)", "must be either \"tcp\" or \"http\""), Data("http"),
       ""},
      {"matches whole value", matches("(?:tcp|http)", "must be either \"tcp\" or \"http\""),
       Data("https"), "invalid value for attr (must be either \"tcp\" or \"http\")"},
      {"matches without message", matches("^[a-z]+$", ""), Data("A"),
       "expected value of attr to match regular expression \"^[a-z]+$\", got A"},
      {"bad regex", matches("(", "x"), Data("a"),
       "invalid regular expression \"(\" for attr: missing ): ("},
      {"int_between ok", int_between(0, 65535), Data(65535), ""},
      {"int_between low", int_between(0, 65535), Data(-1),
       "expected attr to be in the range (0 - 65535), got -1"},
      {"int_between wrong kind", int_between(0, 1), Data("1"),
       "expected type of attr to be integer"},
      {"int_at_least", int_at_least(10), Data(9), "expected attr to be at least (10), got 9"},
      {"int_at_least ok", int_at_least(10), Data(10), ""},
      {"ipv4", single_ip(), Data("192.168.0.1"), ""},
      {"ipv6", single_ip(), Data("2001:db8::1"), ""},
      {"bad ip", single_ip(), Data("300.1.1.1"),
       "expected attr to contain a valid IP, got: 300.1.1.1"},
      {"leading zero ip", single_ip(), Data("01.1.1.1"),
       "expected attr to contain a valid IP, got: 01.1.1.1"},
      {"cidr v4", cidr_network(0, 128), Data("10.0.0.0/8"), ""},
      {"cidr v6", cidr_network(0, 128), Data("::/0"), ""},
      {"cidr host bits", cidr_network(0, 128), Data("10.0.0.5/24"), ""},
      {"cidr no prefix", cidr_network(0, 128), Data("10.0.0.0"),
       "expected attr to contain a valid CIDR, got: 10.0.0.0 with err: invalid CIDR address: "
       "10.0.0.0"},
      {"cidr prefix too long", cidr_network(0, 128), Data("10.0.0.0/33"),
       "expected attr to contain a valid CIDR, got: 10.0.0.0/33 with err: invalid CIDR address: "
       "10.0.0.0/33"},
      {"cidr signed prefix", cidr_network(0, 128), Data("10.0.0.0/+8"),
       "expected attr to contain a valid CIDR, got: 10.0.0.0/+8 with err: invalid CIDR address: "
       "10.0.0.0/+8"},
      {"cidr bits range", cidr_network(16, 24), Data("10.0.0.0/8"),
       "expected attr to contain a network Value with between 16 and 24 significant bits, got: 8"},
      {"cidr wrong kind", cidr_network(0, 32), Data(DataList{}),
       "expected type of attr to be string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.f, c.value), c.want);
  }
}

TEST(Validators, EnvDefaults) {
  // One variable is empty, one has a value and one is unset, to show that empty counts the same as
  // unset.
  setenv("FWV_TEST_A", "", 1);
  setenv("FWV_TEST_B", "from-b", 1);
  unsetenv("FWV_TEST_NONE");
  // Names are tried in order: the first is unset, the second is empty and is skipped, so the third
  // supplies the value and the fallback goes unused.
  auto v = multi_env_default({"FWV_TEST_NONE", "FWV_TEST_A", "FWV_TEST_B"}, Data("fallback"))();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, Data("from-b"));
  v = env_default("FWV_TEST_NONE", Data(300.0))();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, Data(300.0));
  // A nil fallback is still a successful result; having no value is not an error.
  v = env_default("FWV_TEST_A", Data())();
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->is_nil());
  setenv("FWV_TEST_A", "120", 1);
  v = env_default("FWV_TEST_A", Data(300.0))();
  EXPECT_EQ(*v, Data("120"));  // a text; the framework converts it to the attribute's type
}
