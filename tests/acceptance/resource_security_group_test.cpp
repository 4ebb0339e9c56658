// vantora_security_group and vantora_security_group_rules through the real host.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "acceptance/harness.h"
#include "acceptance/security_group_fixture.h"

namespace vantora::acc {
namespace {

// The web group's rule set: ssh and a web port range from two prefixes and from the lb group,
// and https out.
std::string ruleSet(const std::string& webPorts) {
  return std::string(kGroups) + R"(
resource "vantora_security_group_rules" "web" {
  security_group_id = vantora_security_group.web.id

  ingress {
    description              = "ssh and web"
    protocol                 = "TCP"
    ports                    = ["22", ")" +
         webPorts + R"("]
    cidr_list                = ["10.0.0.0/8", "192.168.0.0/16"]
    user_security_group_list = [vantora_security_group.lb.name]
  }

  egress {
    description = "https out"
    protocol    = "TCP"
    ports       = ["443"]
    cidr_list   = ["0.0.0.0/0"]
  }
}
)";
}

// The ingress rule ids of the web group in the cloud, sorted.
std::vector<std::string> cloudRules(Env& env, const char* list) {
  std::vector<std::string> out;
  env.cloud.with_model([&](sim::Model& m) {
    if (sim::json* sg = m.ifind("securitygroups", "name", "acc-web"))
      for (const auto& r : (*sg)[list]) out.push_back(r["ruleid"]);
  });
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AccSecurityGroup, RuleSetChangedRevokedOutsideAndGroupImported) {
  const std::string rules = "vantora_security_group_rules.web";
  const std::string web = "vantora_security_group.web";
  auto id = std::make_shared<std::string>();       // the rule set's id
  auto revoked = std::make_shared<std::string>();  // a rule revoked outside
  Case c;
  c.steps = {
      {.config = ruleSet("80-90"),
       .checks = {match(rules, "id", "^[0-9]+$"), pair(rules, "security_group_id", web, "id"),
                  equal(rules, "security_group", "acc-web"), equal(rules, "ingress.#", "1"),
                  equal(rules, "ingress.0.ids.#", "6"), equal(rules, "ingress.0.ports.#", "2"),
                  equal(rules, "egress.0.ids.#", "1"),
                  match(rules, "egress.0.ids.0", "_tcp_0\\.0\\.0\\.0/0_443-443$")},
       .name = "a group with a rule set"},
      {.config = ruleSet("8000-8080"),
       .before =
           [id](Env& env) {
             *id = env.state.id("vantora_security_group_rules.web");
             EXPECT_EQ(cloudRules(env, "ingressrule").size(), 6u);
           },
       .checks = {equal(rules, "ingress.0.ids.#", "6"), func([id](const State& s) {
                    if (s.id("vantora_security_group_rules.web") != *id)
                      return std::string("the rule set was replaced, not updated");
                    auto ids = s.at("vantora_security_group_rules.web", "ingress.0.ids");
                    if (!ids) return std::string("no ids");
                    for (const auto& e : *ids)
                      if (e.get<std::string>().find("80-90") != std::string::npos)
                        return "an old rule is still listed: " + e.get<std::string>();
                    return std::string();
                  })},
       .name = "a port range changed in place"},
      {.before =
           [revoked](Env& env) {
             auto ids = cloudRules(env, "ingressrule");
             ASSERT_EQ(ids.size(), 6u);
             *revoked = ids[0];
             ASSERT_TRUE(env.cloud.remove_security_group_rule(*revoked));
           },
       .checks = {equal(rules, "ingress.0.ids.#", "6"), equal(rules, "ingress.0.ports.#", "2"),
                  func([revoked](const State& s) {
                    auto ids = s.at("vantora_security_group_rules.web", "ingress.0.ids");
                    if (!ids) return std::string("no ids");
                    for (const auto& e : *ids)
                      if (e.get<std::string>().rfind(*revoked, 0) == 0)
                        return "the revoked rule is still listed: " + e.get<std::string>();
                    return std::string();
                  })},
       .name = "a rule revoked outside is made again"},
      {.before =
           [](Env& env) {
             EXPECT_EQ(cloudRules(env, "ingressrule").size(), 6u);
             EXPECT_EQ(cloudRules(env, "egressrule").size(), 1u);
           },
       .import = web,
       .name = "the group imported with its rules"},
      {.import = web, .import_id = "acc-web", .name = "the group imported by name"},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
