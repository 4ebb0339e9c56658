// The rule-set functions that need no cloud: id texts, port ranges, revocations and the rebuild
// of blocks from the rules their ids find.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "client/cidr.h"
#include "client/uuid.h"
#include "framework/hashed_set.h"
#include "provider/resource_security_group_rules.h"

namespace {

using namespace vantora;
using framework::Data;
using framework::DataMap;
using framework::HashedSet;

constexpr const char* kRuleID = "6c5d1b3e-8f2a-4d7b-9e1c-0a2b3c4d5e6f";

std::shared_ptr<HashedSet> strings(const std::vector<std::string>& items) {
  auto s = std::make_shared<HashedSet>(framework::hash_string);
  for (const auto& i : items) s->add(Data(i));
  return s;
}

std::vector<std::string> members(const Data& d) {
  std::vector<std::string> out;
  if (d.is_set() && d.set())
    for (const auto& e : d.set()->list()) out.push_back(e.as_string());
  std::sort(out.begin(), out.end());
  return out;
}

client::IngressRule rule(const std::string& protocol, uint16_t start, uint16_t end,
                         const std::string& cidr, const std::string& group = "") {
  client::IngressRule r;
  r.RuleID = client::MustParseUUID(kRuleID);
  r.Protocol = protocol;
  r.StartPort = start;
  r.EndPort = end;
  if (!cidr.empty()) r.CIDR = *client::ParseCIDR(cidr);
  r.SecurityGroupName = group;
  return r;
}

TEST(SecurityGroupRules, RuleIDTexts) {
  client::IngressRule icmp = rule("ICMP", 0, 0, "10.0.0.0/8");
  icmp.IcmpType = 8;
  client::IngressRule icmp6 = rule("icmpv6", 0, 0, "::/0");
  icmp6.IcmpType = 128;
  icmp6.IcmpCode = 1;
  const std::string id = kRuleID;
  const std::vector<std::pair<client::IngressRule, std::string>> cases = {
      {rule("tcp", 22, 22, "10.0.0.0/8"), id + "_tcp_10.0.0.0/8_22-22"},
      {rule("TCP", 80, 90, "::/0"), id + "_TCP_::/0_80-90"},
      {rule("udp", 0, 1024, "", "web"), id + "_udp_web_0-1024"},
      {icmp, id + "_icmp_8:0"},
      {icmp6, id + "_icmpv6_128:1"},
  };
  for (const auto& [r, want] : cases) {
    EXPECT_EQ(provider::ingressRuleToID(r), want);
    EXPECT_EQ(provider::egressRuleToID(static_cast<client::EgressRule>(r)), want);
  }
}

TEST(SecurityGroupRules, PortsAndRevocations) {
  auto ports = provider::preparePorts(*strings({"22", "1000-2000", "0-65535"}));
  std::map<uint16_t, uint16_t> got(ports.begin(), ports.end());
  EXPECT_EQ(got, (std::map<uint16_t, uint16_t>{{0, 65535}, {22, 22}, {1000, 2000}}));

  DataMap block;
  const std::string text = std::string(kRuleID) + "_tcp_10.0.0.0/8_22-22";
  block["ids"] = Data(strings({text}));
  auto revokes = provider::ruleToRevoke(block);
  ASSERT_TRUE(revokes.ok());
  ASSERT_EQ(revokes->size(), 1u);
  EXPECT_EQ(revokes->at(text).ID->String(), kRuleID);

  block["ids"] = Data(strings({"not-a-uuid_tcp_10.0.0.0/8_22-22"}));
  EXPECT_FALSE(provider::ruleToRevoke(block).ok());
}

TEST(SecurityGroupRules, ReadRulesRebuildsBlocksFromTheirRules) {
  std::map<std::string, client::IngressRule> cloud;
  auto add = [&](client::IngressRule r, const std::string& uuid) {
    r.RuleID = client::MustParseUUID(uuid);
    const std::string id = provider::ingressRuleToID(r);
    cloud[id] = r;
    return id;
  };
  const std::string https =
      add(rule("tcp", 443, 443, "0.0.0.0/0"), "11111111-1111-4111-8111-111111111111");
  const std::string range =
      add(rule("tcp", 1000, 2000, "0.0.0.0/0"), "22222222-2222-4222-8222-222222222222");
  client::IngressRule ping6 = rule("icmpv6", 0, 0, "::/0");
  ping6.IcmpType = 128;
  const std::string icmp = add(ping6, "33333333-3333-4333-8333-333333333333");
  const std::string gone = "44444444-4444-4444-8444-444444444444_tcp_10.0.0.0/8_22-22";

  auto web = std::make_shared<DataMap>(DataMap{
      {"protocol", Data("TCP")},
      {"ports", Data(strings({"443", "1000-2000"}))},
      {"cidr_list", Data(strings({"0.0.0.0/0"}))},
      {"ids", Data(strings({https, range}))},
  });
  auto ping = std::make_shared<DataMap>(DataMap{
      {"protocol", Data("ICMPv6")},
      {"cidr_list", Data(strings({"::/0"}))},
      {"ids", Data(strings({icmp, gone}))},
  });
  const framework::Resource def = provider::resourceSecurityGroupRules();
  HashedSet set(framework::member_hash(def.schema.at("ingress")));
  set.add(Data(web));
  set.add(Data(ping));

  provider::readRules(set,
                      [&](const std::string& id) -> std::pair<const client::IngressRule*, bool> {
                        auto it = cloud.find(id);
                        if (it == cloud.end()) return {nullptr, false};
                        return {&it->second, true};
                      });
  ASSERT_EQ(set.len(), 2);
  EXPECT_EQ((*web)["protocol"].as_string(), "TCP") << "the cloud's tcp, upper-cased";
  EXPECT_EQ(members((*web)["ports"]), (std::vector<std::string>{"1000-2000", "443"}));
  EXPECT_EQ(members((*web)["ids"]).size(), 2u);
  EXPECT_EQ((*ping)["protocol"].as_string(), "ICMPv6");
  EXPECT_EQ((*ping)["icmp_type"].as_int(), 128);
  EXPECT_EQ(members((*ping)["ids"]), std::vector<std::string>{icmp}) << "a gone rule's id leaves";
  EXPECT_EQ(members((*ping)["cidr_list"]), std::vector<std::string>{"::/0"});

  // One rule of the cross product gone while every value still shows: the ports are emptied.
  const std::string other =
      add(rule("tcp", 443, 443, "10.0.0.0/8"), "55555555-5555-4555-8555-555555555555");
  auto wide = std::make_shared<DataMap>(DataMap{
      {"protocol", Data("TCP")},
      {"ports", Data(strings({"443", "1000-2000"}))},
      {"cidr_list", Data(strings({"0.0.0.0/0", "10.0.0.0/8"}))},
      {"ids", Data(strings({https, range, other}))},
  });
  HashedSet one(set.hash_func());
  one.add(Data(wide));
  provider::readRules(one,
                      [&](const std::string& id) -> std::pair<const client::IngressRule*, bool> {
                        auto it = cloud.find(id);
                        if (it == cloud.end()) return {nullptr, false};
                        return {&it->second, true};
                      });
  EXPECT_TRUE(members((*wide)["ports"]).empty()) << "three of four rules found";
  EXPECT_EQ(members((*wide)["cidr_list"]).size(), 2u);
}

}  // namespace
