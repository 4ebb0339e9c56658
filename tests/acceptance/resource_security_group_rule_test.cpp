// vantora_security_group_rule through the real host.
#include <gtest/gtest.h>

#include <string>

#include "acceptance/harness.h"
#include "acceptance/security_group_fixture.h"

namespace vantora::acc {
namespace {

TEST(AccSecurityGroupRule, ByGroupNameAndById) {
  const std::string ssh = "vantora_security_group_rule.ssh";
  const std::string ping = "vantora_security_group_rule.ping";
  const std::string out = "vantora_security_group_rule.to_lb";
  Case c;
  c.steps = {
      {.config = std::string(kGroups) + R"(
resource "vantora_security_group_rule" "ssh" {
  security_group = vantora_security_group.web.name
  type           = "INGRESS"
  protocol       = "TCP"
  cidr           = "10.0.0.0/8"
  start_port     = 22
  end_port       = 22
}

resource "vantora_security_group_rule" "ping" {
  security_group_id = vantora_security_group.web.id
  type              = "INGRESS"
  protocol          = "ICMP"
  cidr              = "0.0.0.0/0"
  icmp_type         = 8
  icmp_code         = 0
}

resource "vantora_security_group_rule" "dns" {
  security_group = vantora_security_group.web.name
  type           = "egress"
  protocol       = "udp"
  cidr           = "0.0.0.0/0"
  start_port     = 53
  end_port       = 53
}

resource "vantora_security_group_rule" "to_lb" {
  security_group      = vantora_security_group.web.name
  type                = "EGRESS"
  user_security_group = vantora_security_group.lb.name
  start_port          = 8080
  end_port            = 8081
}
)",
       .checks = {match(ssh, "id", "^[0-9a-f-]{36}$"),
                  pair(ssh, "security_group_id", "vantora_security_group.web", "id"),
                  equal(ssh, "protocol", "TCP"), absent(ssh, "user_security_group"),
                  equal(ping, "security_group", "acc-web"), equal(ping, "icmp_type", "8"),
                  equal(ping, "protocol", "ICMP"), equal(out, "type", "EGRESS"),
                  equal(out, "user_security_group", "acc-lb"), absent(out, "cidr"),
                  equal("vantora_security_group_rule.dns", "type", "egress"),
                  equal("vantora_security_group_rule.dns", "protocol", "udp"),

                  func([](const State& s) {
                    return s.id("vantora_security_group_rule.ssh") ==
                                   s.id("vantora_security_group_rule.ping")
                               ? "two rules share an id"
                               : "";
                  })},
       .name = "single rules by group name and by group id, one written in lower case"},
      {.import = ssh, .import_ignore = kRuleNotImported, .name = "a rule imported by its id"},
      {.import = out,
       .import_ignore = kRuleNotImported,
       .name = "an egress rule imported by its id"},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
