// vantora_security_group_rule through the real plug-in and protocol, against the local cloud.
#include <gtest/gtest.h>

#include "security_group_fixture.h"

namespace vantora::e2e {
namespace {

// Runs single security group rules through the plug-in, first from the configuration's side and
// then from the cloud's. The first test takes a table of configurations through create, refresh,
// plan and destroy, and compares the request sent, the state kept and the rules the cloud holds.
// The second starts from rules made outside the plug-in and checks what import and read make of
// them, up to rules and groups that have vanished. Both judge requests by the fixture's log, so
// the log must be cleared before the step being measured.
TEST_F(SecurityGroupTest, SingleRules) {
  const std::string gid = make_group("target");
  // The egress case names this group as its peer, so it has to exist before the loop starts.
  make_group("web");
  struct Case {
    const char* name;
    std::map<std::string, Value> attrs;
    // Selects the direction under test: which authorize and revoke commands are looked for, and
    // which of the group's two rule lists must hold the rule.
    bool egress;
    std::map<std::string, std::string> params;  // "" : the parameter is absent
    // Attributes of the created state as str() renders them, with "<null>" for a null one. Only
    // the listed attributes are compared.
    std::map<std::string, std::string> stored;
  };
  const std::vector<Case> cases = {
      {"tcp port by group name",
       {{"type", Value::of_string("INGRESS")},
        {"security_group", Value::of_string("target")},
        {"cidr", Value::of_string("10.0.0.0/8")},
        {"start_port", Value::of_int(22)},
        {"end_port", Value::of_int(22)}},
       false,
       {{"startport", "22"}, {"endport", "22"}, {"cidrlist", "10.0.0.0/8"}, {"icmptype", ""}},
       {{"type", "INGRESS"},
        {"protocol", "TCP"},
        {"cidr", "10.0.0.0/8"},
        {"user_security_group", "<null>"},  // a prefix rule has no group
        {"security_group", "target"},
        {"security_group_id", gid}}},
      {"icmp echo by group id",
       {{"type", Value::of_string("INGRESS")},
        {"security_group_id", Value::of_string(gid)},
        {"cidr", Value::of_string("0.0.0.0/0")},
        {"protocol", Value::of_string("ICMP")},
        {"icmp_type", Value::of_int(8)},
        {"icmp_code", Value::of_int(0)}},
       false,
       {{"icmptype", "8"}, {"icmpcode", "0"}, {"startport", ""}},
       {{"protocol", "ICMP"}, {"security_group", "target"}}},
      {"egress written in lower case (sent as egress), from another group",
       {{"type", Value::of_string("egress")},
        {"security_group", Value::of_string("target")},
        {"user_security_group", Value::of_string("web")},
        {"start_port", Value::of_int(0)},
        {"end_port", Value::of_int(1024)}},
       true,
       {{"startport", "0"},
        {"endport", "1024"},
        {"usersecuritygrouplist[0].group", "web"},
        {"cidrlist", ""}},
       // cidr is not configured: its empty text is answered as the null the plan holds.
       {{"type", "egress"}, {"user_security_group", "web"}, {"cidr", "<null>"}}},
      {"icmpv6 in lower case",
       {{"type", Value::of_string("INGRESS")},
        {"security_group", Value::of_string("target")},
        {"cidr", Value::of_string("::/0")},
        {"protocol", Value::of_string("icmpv6")},
        {"icmp_type", Value::of_int(128)}},
       false,
       {{"protocol", "icmpv6"}, {"icmptype", "128"}, {"icmpcode", "0"}},
       {{"protocol", "icmpv6"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the authorize and revoke requests of the earlier cases would still be in the
    // log, and the checks for exactly one of each would fail from the second case on.
    cloud_.clear_requests();
    auto state = create(kRule, config(kRule, c.attrs));
    ASSERT_TRUE(state.ok()) << state.error().message();
    auto sent = authorizations(c.egress);
    ASSERT_EQ(sent.size(), 1u);
    // Nothing may go out in the opposite direction. This matters most for the lower case egress,
    // which must not end up as an ingress rule.
    EXPECT_TRUE(authorizations(!c.egress).empty());
    EXPECT_EQ(sent[0].param("securitygroupid"), gid);
    for (const auto& [k, v] : c.params) {
      if (v.empty())
        EXPECT_FALSE(sent[0].has(k)) << k;
      else
        EXPECT_EQ(sent[0].param(k), v) << k;
    }
    for (const auto& [k, v] : c.stored) EXPECT_EQ(str(*state, k), v) << k;
    const std::string id = str(*state, "id");
    // The list must equal the one new id, which holds only because each case destroys its rule
    // before the next one starts.
    EXPECT_EQ(cloud_rule_ids(gid, c.egress ? "egressrule" : "ingressrule"), StringList{id});

    // Values the cloud spells in its own case keep the configured spelling: no replacement.
    auto refreshed = read(kRule, *state);
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
    EXPECT_EQ(*refreshed, *state);
    auto again = plan(kRule, *refreshed, config(kRule, c.attrs));
    ASSERT_TRUE(again.ok()) << again.error().message();
    // This reads the result of the latest plan, so no other plan may come between the two.
    EXPECT_EQ(last_requires_replace_, 0);

    auto gone = destroy(kRule, *refreshed);
    ASSERT_TRUE(gone.ok()) << gone.error().message();
    auto revoked =
        cloud_.requests_for(c.egress ? "revokeSecurityGroupEgress" : "revokeSecurityGroupIngress");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].param("id"), id);
    // Both lists are checked, since a rule left in either one would disturb the next case.
    EXPECT_TRUE(cloud_rules(gid, "ingressrule").empty());
    EXPECT_TRUE(cloud_rules(gid, "egressrule").empty());
  }

  // A type and a target group are not enough: with neither a prefix nor a peer group, the create
  // must fail with a message that says what is lacking.
  auto none = create(kRule, config(kRule, {{"type", Value::of_string("INGRESS")},
                                           {"security_group", Value::of_string("target")}}));
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message().find("No CIDR, User Security Group ID or Name were provided"),
            std::string::npos)
      << none.error().message();
}

TEST_F(SecurityGroupTest, RuleReadFindsItsGroupAndItsKind) {
  const std::string gid = make_group("target");
  // One rule stands in each direction, so the type that an import reports can only come from the
  // list in which the rule was found.
  const std::string egressID = authorize(gid, true, "tcp", 443, 443, "0.0.0.0/0");
  const std::string ingressID = authorize(gid, false, "tcp", 22, 22, "10.0.0.0/8");

  // Imported by id alone: every group of the account is searched.
  cloud_.clear_requests();
  auto imported = import(kRule, ingressID);
  ASSERT_TRUE(imported.ok()) << imported.error().message();
  EXPECT_EQ(str(*imported, "security_group_id"), gid);
  EXPECT_EQ(str(*imported, "security_group"), "target");
  EXPECT_EQ(str(*imported, "type"), "INGRESS");
  auto lists = cloud_.requests_for("listSecurityGroups");
  ASSERT_FALSE(lists.empty());
  EXPECT_FALSE(lists[0].has("id"));
  EXPECT_FALSE(lists[0].has("securitygroupname"));

  // A state that says INGRESS for an egress rule is corrected; the group's id wins over a name.
  auto egress = import(kRule, egressID);
  ASSERT_TRUE(egress.ok()) << egress.error().message();
  Value::Map attrs = egress->attributes();
  // Both texts are made wrong while security_group_id stays right. A read that trusted the name
  // would look for a group that does not exist.
  attrs["type"] = Value::of_string("INGRESS");
  attrs["security_group"] = Value::of_string("not-this-one");
  cloud_.clear_requests();
  auto corrected = read(kRule, Value::object(type_of(kRule), attrs));
  ASSERT_TRUE(corrected.ok()) << corrected.error().message();
  // The table above keeps a lower case egress because it names the right direction. Here the
  // stored text names the wrong one, so the cloud's direction replaces it.
  EXPECT_EQ(str(*corrected, "type"), "EGRESS");
  EXPECT_EQ(str(*corrected, "security_group"), "target");
  lists = cloud_.requests_for("listSecurityGroups");
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists[0].param("id"), gid);
  EXPECT_FALSE(lists[0].has("securitygroupname"));

  // The cloud's icmpv6, read into a state that has no spelling of its own, is ICMPv6.
  client::AuthorizeSecurityGroupIngress icmp;
  icmp.SecurityGroupID = client::MustParseUUID(gid);
  icmp.Protocol = "icmpv6";
  icmp.IcmpType = 128;
  icmp.CIDRList = {*client::ParseCIDR("::/0")};
  auto made = api_->Request(icmp);
  ASSERT_TRUE(made.ok()) << made.error().message();
  auto ping6 = import(kRule, made->IngressRule.at(0).RuleID->String());
  ASSERT_TRUE(ping6.ok()) << ping6.error().message();
  // Compare the last case of the table, where the same protocol stays icmpv6 because the
  // configuration spelled it so.
  EXPECT_EQ(str(*ping6, "protocol"), "ICMPv6");

  // A rule from a group: the answer names the group alone, and its id costs one look-up by name
  // when the state holds none (after an import), none once the state holds it.
  const std::string webID = make_group("web");
  client::AuthorizeSecurityGroupIngress fromWeb;
  fromWeb.SecurityGroupID = client::MustParseUUID(gid);
  fromWeb.Protocol = "tcp";
  // A single port is a range with equal ends, here 8080 to 8080.
  fromWeb.StartPort = fromWeb.EndPort = 8080;
  fromWeb.UserSecurityGroupList = {{.Group = "web"}};
  auto fromWebMade = api_->Request(fromWeb);
  ASSERT_TRUE(fromWebMade.ok()) << fromWebMade.error().message();
  auto importedFromWeb = import(kRule, fromWebMade->IngressRule.at(0).RuleID->String());
  ASSERT_TRUE(importedFromWeb.ok()) << importedFromWeb.error().message();
  Value::Map withoutID = importedFromWeb->attributes();
  // The id is set to null explicitly, so the read below starts without it whatever the import
  // stored.
  withoutID["user_security_group_id"] = Value::null(framework::Type::String());
  // Counts only the listings filtered by a group's name. A read may also list the rule's own group
  // by id, and that request must not pass for a look-up of the peer group.
  auto byName = [&] {
    size_t n = 0;
    for (const auto& r : cloud_.requests_for("listSecurityGroups"))
      n += r.has("securitygroupname") ? 1 : 0;
    return n;
  };
  cloud_.clear_requests();
  auto resolved = read(kRule, Value::object(type_of(kRule), withoutID));
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  EXPECT_EQ(str(*resolved, "user_security_group"), "web");
  EXPECT_EQ(str(*resolved, "user_security_group_id"), webID);
  EXPECT_EQ(byName(), 1u);
  // The look-up just counted must leave the log, or the zero expected below could not hold.
  cloud_.clear_requests();
  auto kept = read(kRule, *resolved);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(str(*kept, "user_security_group_id"), webID);
  EXPECT_EQ(byName(), 0u);

  // A rule revoked outside, and a rule whose group is gone, leave the state.
  ASSERT_TRUE(cloud_.remove_security_group_rule(ingressID));
  // This state dates from the start of the test and still describes the rule. A rule that is gone
  // makes the read succeed with a null state, not fail.
  auto revoked = read(kRule, *imported);
  ASSERT_TRUE(revoked.ok()) << revoked.error().message();
  EXPECT_TRUE(revoked->is_null());
  ASSERT_TRUE(cloud_.remove_security_group(gid));
  // The egress rule itself was not revoked, so the null state here must come from the loss of its
  // group. It also shows that a missing group is no error for a read.
  auto orphan = read(kRule, *corrected);
  ASSERT_TRUE(orphan.ok()) << orphan.error().message();
  EXPECT_TRUE(orphan->is_null());
}

}  // namespace
}  // namespace vantora::e2e
