// vantora_security_group_rules through the real plug-in and protocol, against the local cloud.
#include <gtest/gtest.h>

#include "security_group_fixture.h"

namespace vantora::e2e {
namespace {

class SecurityGroupRulesTest : public SecurityGroupTest {
 protected:
  void SetUp() override {
    SecurityGroupTest::SetUp();
    gid_ = make_group("target");
    make_group("web");
  }

  // TCP 22 and 80-90 from 10.0.0.0/8, ::/0 and the group web: six rules.
  Value web_block(const std::string& description = "web") {
    return block({{"description", Value::of_string(description)},
                  {"protocol", Value::of_string("TCP")},
                  {"ports", strings({"22", "80-90"})},
                  {"cidr_list", strings({"10.0.0.0/8", "::/0"})},
                  {"user_security_group_list", strings({"web"})}});
  }
  Value rules_config(const std::vector<Value>& ingress, const std::vector<Value>& egress = {}) {
    std::map<std::string, Value> attrs = {{"security_group", Value::of_string("target")}};
    if (!ingress.empty()) attrs["ingress"] = blocks(ingress);
    if (!egress.empty()) attrs["egress"] = blocks(egress);
    return config(kRules, attrs);
  }

  std::string gid_;
};

TEST_F(SecurityGroupRulesTest, ARuleTheCloudHoldsAlreadyIsTakenOver) {
  // An apply that broke off made the rule, but the state never got it: the next create finds
  // the cloud answering no new rule, and takes over the one exactly as the block asks.
  Value ssh = block({{"description", Value::of_string("ssh")},
                     {"ports", strings({"22"})},
                     {"cidr_list", strings({"10.0.0.0/8"})}});
  auto first = create(kRules, rules_config({ssh}));
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto again = create(kRules, rules_config({ssh}));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(texts_of(again->at("ingress").elements().at(0).at("ids")),
            texts_of(first->at("ingress").elements().at(0).at("ids")));
  EXPECT_EQ(cloud_rules(gid_, "ingressrule").size(), 1u);
}

TEST_F(SecurityGroupRulesTest, CrossProductOrderAndIds) {
  auto cfg = rules_config({web_block()});
  auto state = create(kRules, cfg);
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_TRUE(std::regex_match(str(*state, "id"), std::regex("[0-9]+"))) << str(*state, "id");
  EXPECT_EQ(str(*state, "security_group_id"), gid_);
  EXPECT_EQ(str(*state, "security_group"), "target");

  // Prefix rules first (port ranges in set order, prefixes within each), then group rules.
  StringList want;
  for (const auto& p : set_order({"22", "80-90"}))
    for (const auto& c : set_order({"10.0.0.0/8", "::/0"})) want.push_back(p + " " + c);
  for (const auto& p : set_order({"22", "80-90"})) want.push_back(p + " web");
  StringList sent;
  for (const auto& r : authorizations()) {
    EXPECT_EQ(r.param("securitygroupid"), gid_);
    EXPECT_EQ(r.param("protocol"), "tcp");
    EXPECT_EQ(r.param("description"), "web");
    std::string ports = *r.param("startport");
    if (r.param("endport") != ports) ports += "-" + *r.param("endport");
    sent.push_back(
        ports + " " +
        r.param("cidrlist").value_or(r.param("usersecuritygrouplist[0].group").value_or("?")));
  }
  EXPECT_EQ(sent, want);

  const Value& ingress = state->at("ingress");
  ASSERT_EQ(ingress.elements().size(), 1u);
  StringList ids = texts_of(ingress.elements()[0].at("ids"));
  ASSERT_EQ(ids.size(), 6u);
  std::set<std::string> tails, uuids;
  for (const auto& id : ids) {
    uuids.insert(id.substr(0, id.find('_')));
    tails.insert(id.substr(id.find('_')));
  }
  EXPECT_EQ(tails,
            (std::set<std::string>{"_tcp_10.0.0.0/8_22-22", "_tcp_::/0_22-22", "_tcp_web_22-22",
                                   "_tcp_10.0.0.0/8_80-90", "_tcp_::/0_80-90", "_tcp_web_80-90"}));
  StringList cloud = cloud_rule_ids(gid_, "ingressrule");
  EXPECT_EQ(StringList(uuids.begin(), uuids.end()), cloud);

  // Refreshed and planned again: nothing changes.
  auto refreshed = read(kRules, *state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  EXPECT_EQ(*refreshed, *state);
  auto again = plan(kRules, *refreshed, cfg);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, *refreshed);

  auto gone = destroy(kRules, *refreshed);
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  EXPECT_EQ(cloud_.requests_for("revokeSecurityGroupIngress").size(), 6u);
  EXPECT_TRUE(cloud_rules(gid_, "ingressrule").empty());
  EXPECT_EQ(cloud_.requests_for("deleteSecurityGroup").size(), 0u) << "the group stays";
}

TEST_F(SecurityGroupRulesTest, IcmpBlocksAndABlockOfAProtocolWithoutPorts) {
  auto cfg = rules_config({block({{"description", Value::of_string("ping")},
                                  {"protocol", Value::of_string("ICMP")},
                                  {"icmp_type", Value::of_int(8)},
                                  {"icmp_code", Value::of_int(0)},
                                  {"cidr_list", strings({"10.0.0.0/8", "192.168.0.0/16"})}}),
                           block({{"description", Value::of_string("all")},
                                  {"protocol", Value::of_string("ALL")},
                                  {"cidr_list", strings({"0.0.0.0/0"})}})},
                          {block({{"description", Value::of_string("ping6")},
                                  {"protocol", Value::of_string("ICMPv6")},
                                  {"icmp_type", Value::of_int(128)},
                                  {"cidr_list", strings({"::/0"})}})});
  auto state = create(kRules, cfg);
  ASSERT_TRUE(state.ok()) << state.error().message();

  // One rule per source for each block: the block of ALL (which has no ports) included.
  auto ingress = authorizations();
  ASSERT_EQ(ingress.size(), 3u);
  auto all_rule = std::find_if(ingress.begin(), ingress.end(),
                               [](const auto& r) { return r.param("protocol") == "all"; });
  ASSERT_NE(all_rule, ingress.end());
  EXPECT_FALSE(all_rule->has("startport"));
  ingress.erase(all_rule);
  for (const auto& r : ingress) {
    EXPECT_EQ(r.param("protocol"), "ICMP");
    EXPECT_EQ(r.param("icmptype"), "8");
    EXPECT_EQ(r.param("icmpcode"), "0");
    EXPECT_FALSE(r.has("startport"));
  }
  ASSERT_TRUE(find_block(state->at("ingress"), "ping"));
  Value ping = *find_block(state->at("ingress"), "ping");
  StringList ids = texts_of(ping.at("ids"));
  ASSERT_EQ(ids.size(), 2u);
  for (const auto& id : ids) EXPECT_TRUE(id.ends_with("_icmp_8:0")) << id;
  EXPECT_EQ(str(ping, "protocol"), "ICMP");

  ASSERT_TRUE(find_block(state->at("ingress"), "all"));
  Value all = *find_block(state->at("ingress"), "all");
  EXPECT_EQ(texts_of(all.at("ids")).size(), 1u);
  EXPECT_EQ(texts_of(all.at("ports")).size(), 0u) << "a rule of the whole protocol has no ports";

  auto egress = authorizations(true);
  ASSERT_EQ(egress.size(), 1u);
  EXPECT_EQ(egress[0].param("protocol"), "ICMPv6");
  EXPECT_EQ(egress[0].param("icmptype"), "128");
  EXPECT_EQ(egress[0].param("icmpcode"), "0");
  ASSERT_TRUE(find_block(state->at("egress"), "ping6"));
  Value ping6 = *find_block(state->at("egress"), "ping6");
  StringList eids = texts_of(ping6.at("ids"));
  ASSERT_EQ(eids.size(), 1u);
  EXPECT_TRUE(eids[0].ends_with("_icmpv6_128:0")) << eids[0];
  EXPECT_EQ(str(ping6, "protocol"), "ICMPv6") << "the cloud writes icmpv6";

  auto gone = destroy(kRules, *state);
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  EXPECT_EQ(cloud_.requests_for("revokeSecurityGroupIngress").size(), 3u);
  EXPECT_EQ(cloud_.requests_for("revokeSecurityGroupEgress").size(), 1u);
  EXPECT_TRUE(cloud_rules(gid_, "ingressrule").empty());
  EXPECT_TRUE(cloud_rules(gid_, "egressrule").empty());
}

TEST_F(SecurityGroupRulesTest, AProtocolInLowerCaseKeepsItsSpelling) {
  auto cfg = rules_config({block({{"protocol", Value::of_string("udp")},
                                  {"ports", strings({"53"})},
                                  {"cidr_list", strings({"10.0.0.0/8"})}})});
  auto state = create(kRules, cfg);
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(str(state->at("ingress").elements().at(0), "protocol"), "udp");
  EXPECT_EQ(texts_of(state->at("ingress").elements().at(0).at("ids")).size(), 1u);
  auto refreshed = read(kRules, *state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  auto again = plan(kRules, *refreshed, cfg);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, *refreshed) << "the block is not replaced at every apply";
}

TEST_F(SecurityGroupRulesTest, RulesRevokedOutsideAreRecreated) {
  auto cfg = rules_config({web_block()});
  auto state = create(kRules, cfg);
  ASSERT_TRUE(state.ok()) << state.error().message();
  sim::json rules = cloud_rules(gid_, "ingressrule");
  ASSERT_EQ(rules.size(), 6u);

  // One of six gone: every value still shows, so the ports are emptied to mark the block.
  ASSERT_TRUE(cloud_.remove_security_group_rule(rules[0]["ruleid"]));
  auto refreshed = read(kRules, *state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  Value b = refreshed->at("ingress").elements().at(0);
  EXPECT_EQ(texts_of(b.at("ids")).size(), 5u);
  EXPECT_TRUE(texts_of(b.at("ports")).empty());
  EXPECT_EQ(texts_of(b.at("cidr_list")), (StringList{"10.0.0.0/8", "::/0"}));
  EXPECT_EQ(texts_of(b.at("user_security_group_list")), StringList{"web"});

  // The update revokes the five and authorizes all six again.
  cloud_.clear_requests();
  auto updated = change(kRules, *refreshed, cfg);
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  StringList cmds;
  for (const auto& c : commands())
    if (c != "listSecurityGroups") cmds.push_back(c);
  StringList want(5, "revokeSecurityGroupIngress");
  want.insert(want.end(), 6, "authorizeSecurityGroupIngress");
  EXPECT_EQ(cmds, want);
  EXPECT_EQ(cloud_rules(gid_, "ingressrule").size(), 6u);
  EXPECT_EQ(texts_of(updated->at("ingress").elements().at(0).at("ids")).size(), 6u);

  // Every rule of 80-90 gone: the block shows only port 22.
  for (const auto& r : cloud_rules(gid_, "ingressrule")) {
    if (r["startport"] == 80) {
      ASSERT_TRUE(cloud_.remove_security_group_rule(r["ruleid"]));
    }
  }
  auto partial = read(kRules, *updated);
  ASSERT_TRUE(partial.ok()) << partial.error().message();
  Value p = partial->at("ingress").elements().at(0);
  EXPECT_EQ(texts_of(p.at("ports")), StringList{"22"});
  EXPECT_EQ(texts_of(p.at("ids")).size(), 3u);
  auto replan = plan(kRules, *partial, cfg);
  ASSERT_TRUE(replan.ok());
  EXPECT_NE(*replan, *partial) << "the block differs from its configuration";
}

TEST_F(SecurityGroupRulesTest, DescriptionChangeReplacesOnlyItsBlock) {
  auto ssh = [&](const std::string& d) {
    return block({{"description", Value::of_string(d)},
                  {"ports", strings({"22"})},
                  {"cidr_list", strings({"10.0.0.0/8"})}});
  };
  Value http = block({{"description", Value::of_string("http")},
                      {"ports", strings({"80"})},
                      {"cidr_list", strings({"0.0.0.0/0"})}});
  Value out = block({{"description", Value::of_string("out")},
                     {"ports", strings({"443"})},
                     {"cidr_list", strings({"0.0.0.0/0"})}});
  auto state = create(kRules, rules_config({ssh("ssh"), http}, {out}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  auto ids_of = [](const Value& set, const std::string& description) {
    auto b = find_block(set, description);
    return b ? texts_of(b->at("ids")) : StringList{"<no block>"};
  };
  const StringList httpIDs = ids_of(state->at("ingress"), "http");
  const StringList sshIDs = ids_of(state->at("ingress"), "ssh");
  const StringList outIDs = ids_of(state->at("egress"), "out");
  ASSERT_EQ(sshIDs.size(), 1u);

  cloud_.clear_requests();
  auto updated = change(kRules, *state, rules_config({ssh("admin ssh"), http}, {out}));
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  auto revoked = cloud_.requests_for("revokeSecurityGroupIngress");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(*revoked[0].param("id"), sshIDs[0].substr(0, 36));
  auto added = authorizations();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].param("description"), "admin ssh");
  EXPECT_EQ(added[0].param("startport"), "22");
  EXPECT_TRUE(authorizations(true).empty());
  EXPECT_TRUE(cloud_.requests_for("revokeSecurityGroupEgress").empty());

  EXPECT_EQ(ids_of(updated->at("ingress"), "http"), httpIDs);
  EXPECT_EQ(ids_of(updated->at("egress"), "out"), outIDs);
  EXPECT_EQ(ids_of(updated->at("ingress"), "admin ssh").size(), 1u);
  EXPECT_FALSE(find_block(updated->at("ingress"), "ssh"));
  EXPECT_EQ(cloud_rules(gid_, "ingressrule").size(), 2u);
}

TEST_F(SecurityGroupRulesTest, CreateRefusals) {
  // A group that does not exist: the not-found error, nothing stored, nothing authorized.
  auto missing = apply(kRules, Value::null(type_of(kRules)),
                       config(kRules, {{"security_group", Value::of_string("nope")},
                                       {"ingress", blocks({web_block()})}}));
  EXPECT_NE(missing.error.find("not found"), std::string::npos) << missing.error;
  EXPECT_NE(missing.error.find("431"), std::string::npos) << missing.error;
  EXPECT_TRUE(missing.state.is_null());
  EXPECT_TRUE(authorizations().empty());

  // A group named by UUID in an egress block: refused before that block sends anything, after
  // the ingress rules were made. Those stay known to the state, and destroying it revokes them.
  Value byID = block({{"ports", strings({"443"})},
                      {"user_security_group_list", strings({gid_})},
                      {"cidr_list", strings({"0.0.0.0/0"})}});
  auto failed = apply(kRules, Value::null(type_of(kRules)), rules_config({web_block()}, {byID}));
  EXPECT_NE(
      failed.error.find("user_security_group_list must be referenced by name only, got ID \"" +
                        gid_ + "\""),
      std::string::npos)
      << failed.error;
  EXPECT_TRUE(authorizations(true).empty());
  ASSERT_TRUE(failed.state.is_known() && !failed.state.is_null());
  StringList ids = texts_of(failed.state.at("ingress").elements().at(0).at("ids"));
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(cloud_rules(gid_, "ingressrule").size(), 6u);

  auto gone = destroy(kRules, failed.state);
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  EXPECT_TRUE(cloud_rules(gid_, "ingressrule").empty());
}

// An update that fails part way leaves a state that still knows every rule it made and every
// rule it did not manage to revoke; the next applies finish the work and leave no stray rule.
TEST_F(SecurityGroupRulesTest, FailedAuthorizationKeepsWhatWasMade) {
  Value before = block({{"description", Value::of_string("a")},
                        {"ports", strings({"22"})},
                        {"cidr_list", strings({"10.0.0.0/8"})}});
  Value outBefore = block({{"description", Value::of_string("out")},
                           {"ports", strings({"443"})},
                           {"cidr_list", strings({"0.0.0.0/0"})}});
  auto state = create(kRules, rules_config({before}, {outBefore}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  const StringList outIDs = texts_of(state->at("egress").elements().at(0).at("ids"));

  // The second rule of the new block exists already (made outside): its authorization makes
  // nothing, and the look-up that would take it over fails (the group's look-up before the
  // first authorization passes), which fails the update after the first rule was made.
  const StringList cidrs = set_order({"10.0.0.0/8", "172.16.0.0/12"});
  const std::string outside = authorize(gid_, false, "tcp", 80, 80, cidrs[1]);
  Value after = block({{"description", Value::of_string("b")},
                       {"ports", strings({"80"})},
                       {"cidr_list", strings(cidrs)}});
  Value outAfter = block({{"description", Value::of_string("out2")},
                          {"ports", strings({"8443"})},
                          {"cidr_list", strings({"0.0.0.0/0"})}});
  auto cfg = rules_config({after}, {outAfter});
  cloud_.clear_requests();
  cloud_.pass_next("listSecurityGroups", 1);
  cloud_.fail_next("listSecurityGroups", 1, 401, 0, "refused");
  auto failed = apply(kRules, *state, cfg);
  EXPECT_NE(failed.error.find("one ingress rule (tcp ports 80-80 from " + cidrs[1] +
                              ") was supposed to be updated, but the answer held none"),
            std::string::npos)
      << failed.error;
  EXPECT_EQ(failed.error.find('{'), std::string::npos) << "no internal structure";
  ASSERT_TRUE(failed.state.is_known() && !failed.state.is_null());

  // Ingress: the old block is revoked and gone; the new one holds the rule it got, and shows
  // only what it got, so that it differs from its configuration.
  const Value& ingress = failed.state.at("ingress");
  ASSERT_EQ(ingress.elements().size(), 1u);
  const Value& b = ingress.elements()[0];
  StringList ids = texts_of(b.at("ids"));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(ids[0].ends_with("_tcp_" + cidrs[0] + "_80-80")) << ids[0];
  EXPECT_EQ(texts_of(b.at("cidr_list")), StringList{cidrs[0]});
  // Egress was not reached: the state still holds the old block and its rule.
  const Value& egress = failed.state.at("egress");
  ASSERT_EQ(egress.elements().size(), 1u);
  EXPECT_EQ(str(egress.elements()[0], "description"), "out");
  EXPECT_EQ(texts_of(egress.elements()[0].at("ids")), outIDs);
  EXPECT_TRUE(authorizations(true).empty());

  // Once the outside rule is gone, the next apply completes the change.
  ASSERT_TRUE(cloud_.remove_security_group_rule(outside));
  auto fixed = change(kRules, failed.state, cfg);
  ASSERT_TRUE(fixed.ok()) << fixed.error().message();
  EXPECT_EQ(cloud_rules(gid_, "ingressrule").size(), 2u);
  EXPECT_EQ(texts_of(fixed->at("ingress").elements().at(0).at("ids")).size(), 2u);
  sim::json eg = cloud_rules(gid_, "egressrule");
  ASSERT_EQ(eg.size(), 1u);
  EXPECT_EQ(eg[0]["startport"], 8443);

  ASSERT_TRUE(destroy(kRules, *fixed).ok());
  EXPECT_TRUE(cloud_rules(gid_, "ingressrule").empty());
  EXPECT_TRUE(cloud_rules(gid_, "egressrule").empty());
}

TEST_F(SecurityGroupRulesTest, FailedRevocationKeepsWhatIsLeft) {
  const StringList cidrs = {"10.0.0.0/8", "172.16.0.0/12"};
  Value before = block({{"description", Value::of_string("a")},
                        {"ports", strings({"22"})},
                        {"cidr_list", strings(cidrs)}});
  auto state = create(kRules, rules_config({before}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  StringList ids = texts_of(state->at("ingress").elements().at(0).at("ids"));
  ASSERT_EQ(ids.size(), 2u);

  // Revocations go in id-text order; the second is refused, after the first succeeded: its rule
  // is gone already, but the group's look-up that would confirm it fails.
  ASSERT_TRUE(cloud_.remove_security_group_rule(ids[1].substr(0, 36)));
  cloud_.fail_next("listSecurityGroups", 1, 401, 0, "refused");
  Value after = block({{"description", Value::of_string("b")},
                       {"ports", strings({"22"})},
                       {"cidr_list", strings({"10.0.0.0/8"})}});
  auto cfg = rules_config({after});
  cloud_.clear_requests();
  auto failed = apply(kRules, *state, cfg);
  EXPECT_NE(failed.error.find("Unable to find ingress rule"), std::string::npos) << failed.error;
  ASSERT_TRUE(failed.state.is_known() && !failed.state.is_null());
  auto old = find_block(failed.state.at("ingress"), "a");
  ASSERT_TRUE(old) << "the old block still holds a rule it did not revoke";
  EXPECT_EQ(texts_of(old->at("ids")), StringList{ids[1]});
  EXPECT_TRUE(authorizations().empty()) << "nothing was authorized after the failure";

  // The refresh drops the id of the rule that is gone; the next apply makes the new block.
  auto refreshed = read(kRules, failed.state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  auto fixed = change(kRules, *refreshed, cfg);
  ASSERT_TRUE(fixed.ok()) << fixed.error().message();
  sim::json rules = cloud_rules(gid_, "ingressrule");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["cidr"], "10.0.0.0/8");
  EXPECT_EQ(rules[0]["description"], "b");
}

// An authorize the cloud carried out but answered unreadably: the rule it made is found in the
// group (as asked, and not there before) and kept; a rule like it that existed before (the
// authorize answered by a proxy's page, the cloud doing nothing) is never taken.
TEST_F(SecurityGroupRulesTest, AnAuthorizeAnsweredUnreadablyKeepsTheRuleItMade) {
  auto single = [&](const char* type) {
    return config(kRule, {{"type", Value::of_string(type)},
                          {"security_group", Value::of_string("target")},
                          {"cidr", Value::of_string("192.0.2.0/24")},
                          {"protocol", Value::of_string("UDP")},
                          {"start_port", Value::of_int(53)},
                          {"end_port", Value::of_int(53)}});
  };
  const Value ssh = block({{"description", Value::of_string("ssh")},
                           {"ports", strings({"22"})},
                           {"cidr_list", strings({"10.0.0.0/8"})}});
  const Value dns = block({{"description", Value::of_string("dns")},
                           {"protocol", Value::of_string("UDP")},
                           {"ports", strings({"53"})},
                           {"cidr_list", strings({"192.0.2.0/24"})}});
  struct Case {
    const char* name;
    const char* type;
    bool egress;
    Value cfg;
    bool update;  // the rule set exists (with its ssh block) and gains the block
  };
  const Case cases[] = {
      {"ingress rule", kRule, false, single("INGRESS"), false},
      {"egress rule", kRule, true, single("EGRESS"), false},
      {"rule set created", kRules, true, rules_config({ssh}, {dns}), false},
      {"rule set updated", kRules, true, rules_config({ssh}, {dns}), true},
      {"rule set updated, ingress", kRules, false, rules_config({ssh, dns}), true},
  };
  // The ids of the rules a state names in the case's direction.
  auto kept = [](const Case& c, const Value& state) {
    StringList ids;
    if (state.is_null()) return ids;
    if (std::string(c.type) == kRule) return StringList{state.at("id").as_string()};
    for (const auto& b : state.at(c.egress ? "egress" : "ingress").elements())
      for (const auto& id : texts_of(b.at("ids"))) ids.push_back(id.substr(0, 36));
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* list = c.egress ? "egressrule" : "ingressrule";
    const char* command =
        c.egress ? "authorizeSecurityGroupEgress" : "authorizeSecurityGroupIngress";
    auto prior = [&]() -> Value {
      if (!c.update) return Value::null(type_of(c.type));
      auto made = create(kRules, rules_config({ssh}));
      EXPECT_TRUE(made.ok()) << made.error().message();
      return made.ok() ? *made : Value::null(type_of(c.type));
    };
    Value from = prior();
    cloud_.rewrite_next(command, 1, [](sim::json& body) { body = "garbled"; });
    auto applied = apply(c.type, from, c.cfg);
    cloud_.clear_faults();
    EXPECT_NE(applied.error.find("may have received " + std::string(command)), std::string::npos)
        << applied.error;
    ASSERT_TRUE(applied.state.is_known() && !applied.state.is_null())
        << "the rule the cloud made must stay in the state";
    EXPECT_EQ(kept(c, applied.state), cloud_rule_ids(gid_, list));
    ASSERT_TRUE(destroy(c.type, applied.state).ok());
    EXPECT_TRUE(cloud_rules(gid_, "ingressrule").empty());
    EXPECT_TRUE(cloud_rules(gid_, "egressrule").empty());

    const std::string outside = authorize(gid_, c.egress, "udp", 53, 53, "192.0.2.0/24");
    from = prior();
    cloud_.html_next(command, 1, 502);
    auto again = apply(c.type, from, c.cfg);
    cloud_.clear_faults();
    EXPECT_NE(again.error.find("may have received " + std::string(command)), std::string::npos)
        << again.error;
    const StringList ids = kept(c, again.state);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), outside), ids.end())
        << "a rule that existed before is never taken";
    if (!again.state.is_null()) {
      ASSERT_TRUE(destroy(c.type, again.state).ok());
    }
    ASSERT_TRUE(cloud_.remove_security_group_rule(outside));
  }
}

// ---- answers holding several rules ----------------------------------------------------------

// The authorize answer gets a copy of its rule under another id (`twin`), or the rule `other` of
// the group beside it.
std::function<void(sim::json&)> addToAnswer(const char* list, sim::json extra, bool twin) {
  return [list, extra, twin](sim::json& body) {
    sim::json& rules = body.begin().value()["jobresult"]["securitygroup"][list];
    sim::json add = twin ? rules.at(0) : extra;
    if (twin) add["ruleid"] = "0b3e5c2a-7d41-4f6e-9a8b-1c2d3e4f5a6b";
    rules.push_back(add);
  };
}

TEST_F(SecurityGroupRulesTest, AnAnswerWithSeveralRulesKeepsTheOneMadeOrTracksThemAll) {
  // A rule of the group that is not the one asked for, answered beside the new one: the one
  // made is kept, the other is neither adopted nor touched.
  const std::string outside = authorize(gid_, false, "tcp", 443, 443, "0.0.0.0/0");
  const sim::json other = cloud_rules(gid_, "ingressrule").at(0);
  Value ssh = block({{"description", Value::of_string("ssh")},
                     {"ports", strings({"22"})},
                     {"cidr_list", strings({"10.0.0.0/8"})}});
  cloud_.rewrite_next("authorizeSecurityGroupIngress", 1, addToAnswer("ingressrule", other, false));
  auto kept = create(kRules, rules_config({ssh}));
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  StringList ids = texts_of(kept->at("ingress").elements().at(0).at("ids"));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(ids[0].ends_with("_tcp_10.0.0.0/8_22-22")) << ids[0];
  ASSERT_TRUE(destroy(kRules, *kept).ok());
  EXPECT_EQ(cloud_rule_ids(gid_, "ingressrule"), StringList{outside});

  // Two rules exactly as asked: which one is this block's cannot be told, so both are kept
  // and the create fails; the destroy of the tainted object revokes them.
  cloud_.rewrite_next("authorizeSecurityGroupIngress", 1,
                      addToAnswer("ingressrule", sim::json(), true));
  auto both = apply(kRules, Value::null(type_of(kRules)), rules_config({ssh}));
  EXPECT_NE(both.error.find("asked for one rule, but its answer holds 2 rules"), std::string::npos)
      << both.error;
  EXPECT_NE(both.error.find("more than one as asked"), std::string::npos) << both.error;
  ASSERT_TRUE(both.state.is_known() && !both.state.is_null());
  EXPECT_EQ(texts_of(both.state.at("ingress").elements().at(0).at("ids")).size(), 2u);
  ASSERT_TRUE(destroy(kRules, both.state).ok());
  EXPECT_EQ(cloud_rule_ids(gid_, "ingressrule"), StringList{outside});

  // The single rule: the one made among others is kept; two like it fail and one is kept.
  auto single = [&] {
    return config(kRule, {{"type", Value::of_string("INGRESS")},
                          {"security_group", Value::of_string("target")},
                          {"cidr", Value::of_string("10.0.0.0/8")},
                          {"start_port", Value::of_int(22)},
                          {"end_port", Value::of_int(22)}});
  };
  cloud_.rewrite_next("authorizeSecurityGroupIngress", 1, addToAnswer("ingressrule", other, false));
  auto one = create(kRule, single());
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_NE(one->at("id").as_string(), outside);
  ASSERT_TRUE(destroy(kRule, *one).ok());
  cloud_.rewrite_next("authorizeSecurityGroupIngress", 1,
                      addToAnswer("ingressrule", sim::json(), true));
  auto unclear = apply(kRule, Value::null(type_of(kRule)), single());
  EXPECT_NE(unclear.error.find("more than one as asked"), std::string::npos) << unclear.error;
  ASSERT_TRUE(unclear.state.is_known() && !unclear.state.is_null());
  ASSERT_TRUE(destroy(kRule, unclear.state).ok());
  EXPECT_EQ(cloud_rule_ids(gid_, "ingressrule"), StringList{outside});
}

}  // namespace
}  // namespace vantora::e2e
