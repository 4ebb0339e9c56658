// What a plan shows is made, or refused at plan time at the attribute's line: refusals of what
// the configuration alone decides (nothing is created), changes that used to be reported done
// without being made (applied, then the plan is empty), and an instance update failing at each
// of its commands (the instance ends Running, the next apply converges).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

// One refused configuration: a resource (valid but for one thing) and the error it must get,
// with the configuration line the host shows for it (" @ " and that line; see Step). The host
// shows no line inside a set of blocks (its members have no address): those errors are shown at
// the resource.
struct Refusal {
  std::string resource;
  std::string error;
};

// Refusals of the validation, grouped into few host runs: the host reports every resource's
// errors of one configuration together.
const std::vector<std::vector<Refusal>> kValidationRefusals = {
    {
        {R"(
resource "vantora_compute" "empty_zone" {
  zone         = ""
  template     = "Vantora Debian 11"
  disk_size    = 10
  key_pair     = "acc-none"
  display_name = "acc-a"
})",
         R"(zone cannot be empty:[^\n]* @ +zone += "")"},
        {R"(
resource "vantora_compute" "no_ip4" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  disk_size    = 10
  key_pair     = "acc-none"
  display_name = "acc-b"
  ip4          = false
})",
         R"(ip4 cannot be false: Every instance has an IPv4 address[^\n]* @ +ip4 += false)"},
        {R"(
resource "vantora_compute" "no_groups" {
  zone            = "lumen-1"
  template        = "Vantora Debian 11"
  disk_size       = 10
  key_pair        = "acc-none"
  display_name    = "acc-c"
  security_groups = []
})",
         R"(at least one Security Group, none found: [^\n]* @ +security_groups += \[\])"},
        {R"(
resource "vantora_compute" "empty_affinity" {
  zone            = "lumen-1"
  template        = "Vantora Debian 11"
  disk_size       = 10
  key_pair        = "acc-none"
  display_name    = "acc-d"
  affinity_groups = [""]
})",
         R"(affinity_groups cannot hold an empty name:[^\n]* @ +affinity_groups += \[""\])"},
        {R"(
resource "vantora_compute" "keyboard" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  disk_size    = 10
  key_pair     = "acc-none"
  display_name = "acc-e"
  keyboard     = "dvorak"
})",
         R"(expected keyboard to be one of [^\n]*got dvorak[^\n]* @ +keyboard += "dvorak")"},
        {R"(
resource "vantora_compute" "state" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  disk_size    = 10
  key_pair     = "acc-none"
  display_name = "acc-f"
  state        = "paused"
})",
         R"(expected state to be one of [^\n]*got paused[^\n]* @ +state += "paused")"},
        {R"(
resource "vantora_affinity" "type" {
  name = "acc-spread"
  type = "anti-affinity"
})",
         R"(expected type to be one of [^\n]*got anti-affinity[^\n]* @ +type += "anti-affinity")"},
    },
    {
        {R"(
resource "vantora_security_group_rules" "tcp_without_ports" {
  security_group = "acc-web"
  ingress {
    protocol  = "TCP"
    cidr_list = ["10.0.0.0/8"]
  }
})",
         R"(a TCP rule block needs ports: )"},
        {R"(
resource "vantora_security_group_rules" "no_source" {
  security_group = "acc-web"
  egress {
    protocol = "udp"
    ports    = ["53"]
  }
})",
         R"(a rule block needs a source: )"},
        {R"(
resource "vantora_security_group_rules" "icmp_with_ports" {
  security_group = "acc-web"
  ingress {
    protocol  = "icmp"
    ports     = ["22"]
    cidr_list = ["10.0.0.0/8"]
  }
})",
         R"(ICMP rule blocks take no ports: )"},
        {R"(
resource "vantora_security_group_rules" "port_zero" {
  security_group = "acc-web"
  ingress {
    ports     = ["0-80"]
    cidr_list = ["10.0.0.0/8"]
  }
})",
         R"(port 0 cannot be opened \(ports "0-80"\))"},
        {R"(
resource "vantora_security_group_rules" "group_by_id" {
  security_group = "acc-web"
  ingress {
    ports                    = ["22"]
    user_security_group_list = ["5b8a54b6-3a41-4c0a-9a55-8a2c2f0e1d11"]
  }
})",
         R"(user_security_group_list must be referenced by name only, got ID )"},
        {R"(
resource "vantora_security_group_rule" "tcp_without_port" {
  security_group = "acc-web"
  type           = "INGRESS"
  protocol       = "tcp"
  cidr           = "10.0.0.0/8"
})",
         R"(a TCP rule needs start_port: )"},
        {R"(
resource "vantora_security_group_rule" "reversed" {
  security_group = "acc-web"
  type           = "INGRESS"
  cidr           = "10.0.0.0/8"
  start_port     = 90
  end_port       = 80
})",
         R"(end_port 80 is below start_port 90:[^\n]* @ +end_port += 80)"},
        {R"(
resource "vantora_security_group_rule" "no_source" {
  security_group = "acc-web"
  type           = "EGRESS"
  start_port     = 443
})",
         R"(a rule needs a source: )"},
    },
    {
        {R"(
resource "vantora_network" "netmask_alone" {
  zone             = "lumen-1"
  name             = "acc-net-a"
  network_offering = "PrivNet"
  netmask          = "255.255.255.0"
})",
         R"(netmask is the mask of a range: it needs start_ip and end_ip: [^\n]* @ +netmask += )"},
        {R"(
resource "vantora_network" "half_range" {
  zone             = "lumen-1"
  name             = "acc-net-b"
  network_offering = "PrivNet"
  start_ip         = "10.1.1.10"
  netmask          = "255.255.255.0"
})",
         R"(start_ip and end_ip must be both specified: )"},
        {R"(
resource "vantora_domain_record" "empty_content" {
  domain      = "acc-zone.example.com"
  name        = "www"
  record_type = "A"
  content     = ""
})",
         R"(a record's content cannot be empty[^\n]* @ +content += "")"},
        {R"(
resource "vantora_domain_record" "ttl_zero" {
  domain      = "acc-zone.example.com"
  name        = "www"
  record_type = "A"
  content     = "192.0.2.1"
  ttl         = 0
})",
         R"(expected ttl to be in the range \(1 - 2147483647\), got 0:[^\n]* @ +ttl += 0)"},
    },
};

// A step whose configuration holds every resource of the group and whose apply must report
// each one's error (in any order).
Step refusedTogether(const std::vector<Refusal>& group, const std::string& name) {
  Step s;
  std::string lookaheads = "^";
  for (const auto& r : group) {
    s.config += r.resource + "\n";
    lookaheads += "(?=[\\s\\S]*" + r.error + ")";
  }
  s.expect_error = lookaheads;
  s.name = name;
  return s;
}

TEST(AccPlanChecks, ConfigurationsTheCloudCannotTakeAreRefusedAtTheirLine) {
  Case c;
  for (size_t i = 0; i < kValidationRefusals.size(); ++i)
    c.steps.push_back(refusedTogether(kValidationRefusals[i], "refusals " + std::to_string(i)));
  // Refused at plan, once the resource knows it is created: the host name of an instance.
  c.steps.push_back(refusedTogether(
      {{R"(
resource "vantora_compute" "host_name" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  disk_size    = 10
  key_pair     = "acc-none"
  display_name = "a_b"
})",
        R"(at creation time, the `display_name` must match [^\n]*: A host name is [^\n]* @ +)"
        R"(display_name += "a_b")"}},
      "host name"));
  run(c);
}

// Changes that used to be reported done while the cloud kept the old value, and inputs the
// checks accept in another letter case: each is applied, the cloud shows it, the plan is empty.
std::string settled(const std::string& apexName, int prio, int ttl, const std::string& netmask) {
  return R"(
resource "vantora_domain" "zone" {
  name = "acc-zone.example.com"
}

resource "vantora_domain_record" "apex" {
  domain      = vantora_domain.zone.name
  name        = ")" +
         apexName + R"("
  record_type = "MX"
  content     = "mail.acc-zone.example.com"
  prio        = )" +
         std::to_string(prio) + R"(
  ttl         = )" +
         std::to_string(ttl) + R"(
}

resource "vantora_security_group" "web" {
  name = "acc-web"
}

resource "vantora_security_group_rules" "web" {
  security_group = vantora_security_group.web.name
  ingress {
    protocol  = "icmp"
    icmp_type = 8
    cidr_list = ["10.0.0.0/8"]
  }
  ingress {
    protocol  = "ALL"
    cidr_list = ["192.168.0.0/16"]
  }
  egress {
    protocol  = "gre"
    cidr_list = ["0.0.0.0/0"]
  }
}

resource "vantora_security_group_rule" "ssh" {
  security_group = vantora_security_group.web.name
  type           = "ingress"
  protocol       = "tcp"
  cidr           = "10.0.0.0/8"
  start_port     = 22
}

resource "vantora_network" "net" {
  zone             = "lumen-1"
  name             = "acc-net"
  network_offering = "privnet"
  start_ip         = "10.1.1.10"
  end_ip           = "10.1.1.20"
  netmask          = ")" +
         netmask + R"("
}

resource "vantora_ssh_keypair" "k" {
  name = "acc-key"
}

resource "vantora_compute" "stopped" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  disk_size    = 10
  key_pair     = vantora_ssh_keypair.k.name
  display_name = "acc-stopped"
  state        = "stopped"
  keyboard     = "FR"
}
)";
}

// The texts of one field of the account's collection `coll` whose `key` is `value`.
std::string cloudField(Env& env, const std::string& coll, const std::string& key,
                       const std::string& value, const std::string& field) {
  std::string out;
  env.cloud.with_model([&](sim::Model& m) {
    for (const auto& o : m.coll(coll.c_str()))
      if (o.value(key, "") == value) out = o.contains(field) ? o[field].dump() : "";
  });
  return out;
}

// Every block of a rule set attribute tracks at least one rule.
Check everyBlockHasRules(const std::string& address, const std::string& attr) {
  return func([=](const State& s) -> std::string {
    auto blocks = s.at(address, attr);
    if (!blocks || blocks->empty()) return attr + ": no blocks";
    for (const auto& b : *blocks)
      if (!b.contains("ids") || b["ids"].empty()) return attr + " block without rules: " + b.dump();
    return "";
  });
}

TEST(AccPlanChecks, ClearedAndOtherlySpelledValuesAreAppliedAndSettle) {
  const std::string apex = "vantora_domain_record.apex", rules = "vantora_security_group_rules.web";
  const std::string rule = "vantora_security_group_rule.ssh", vm = "vantora_compute.stopped";
  Case c;
  c.steps = {
      {.config = settled("mail", 10, 3600, "255.255.255.0"),
       .checks = {everyBlockHasRules(rules, "ingress"), everyBlockHasRules(rules, "egress"),
                  acc::equal(rule, "start_port", "22"), acc::equal(rule, "end_port", "22"),
                  acc::equal(vm, "state", "stopped"),
                  acc::equal(apex, "hostname", "mail.acc-zone.example.com")},
       .name = "create: ICMP in lower case, protocols without ports, one port, lower-case state",
       .after =
           [](Env& env) {
             EXPECT_EQ(cloudField(env, "virtualmachines", "displayname", "acc-stopped", "state"),
                       "\"Stopped\"")
                 << "state = \"stopped\" deploys a stopped instance";
             EXPECT_EQ(cloudField(env, "virtualmachines", "displayname", "acc-stopped", "keyboard"),
                       "\"fr\"");
           }},
      {.config = settled("", 0, 60, "255.255.255.128"),
       .checks = {acc::equal(apex, "name", ""), acc::equal(apex, "prio", "0"),
                  acc::equal(apex, "ttl", "60"),
                  acc::equal(apex, "hostname", "acc-zone.example.com"),
                  acc::equal("vantora_network.net", "netmask", "255.255.255.128")},
       .name = "the record moves to the apex with priority 0; the netmask changes",
       .after =
           [](Env& env) {
             EXPECT_EQ(cloudField(env, "networks", "name", "acc-net", "netmask"),
                       "\"255.255.255.128\"");
           }},
      // The import of an empty id names no object (an importer would take the first one listed).
      {.import = "vantora_ssh_keypair.k",
       .import_id_from = [](const State&) { return std::string(); },
       .expect_import_error = "import id is empty|[Ii][Dd] cannot be empty",
       .name = "empty import id"},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
