// Values users write in another spelling of what the cloud holds (letter case, an id for a name,
// another form of an address or prefix, a domain with a final dot): each applies, the next plan
// is empty, and so is the plan after the resource is forgotten and imported again by its id.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

// A plan keeps the stored spelling where the configuration writes the same value otherwise (after
// an import the stored one is the cloud's); the host notes that for arguments in the legacy style.
const std::vector<std::string> kOtherSpelling = {"does not match config value"};

auto sameID(std::shared_ptr<std::string> id, std::string address) {
  return func([id, address](const State& s) -> std::string {
    return s.id(address) == *id ? "" : address + " was replaced";
  });
}
auto keepID(std::shared_ptr<std::string> id, std::string address) {
  return [id, address](Env& env) { *id = env.state.id(address); };
}

const char* kComputeDeps = R"(
resource "vantora_ssh_keypair" "k" {
  name = "acc-key"
}

resource "vantora_security_group" "web" {
  name = "acc-web"
}

resource "vantora_affinity" "spread" {
  name = "acc-spread"
}

data "vantora_compute_template" "ubuntu" {
  zone = "LUMEN-1"
  name = "vantora ubuntu 22.04 LTS"
}
)";

std::string instance(const std::string& args) {
  return std::string(kComputeDeps) + R"(
resource "vantora_compute" "vm" {
  display_name    = "acc-vm"
  disk_size       = 10
  keyboard        = "US"
  user_data       = "#cloud-config\n"
  affinity_groups = ["Acc-Spread"]
  depends_on      = [vantora_ssh_keypair.k, vantora_security_group.web, vantora_affinity.spread]
)" + args +
         "}\n";
}

TEST(AccEqualValues, Compute) {
  const std::string vm = "vantora_compute.vm";
  auto id = std::make_shared<std::string>();
  Case c;
  c.tolerate = kOtherSpelling;
  c.steps = {
      {.config = instance(R"(
  zone            = "LUMEN-1"
  template        = "VANTORA UBUNTU 22.04 LTS"
  size            = "medium"
  key_pair        = "ACC-KEY"
  security_groups = ["ACC-WEB"]
  state           = "running"
)"),
       .checks = {equal(vm, "zone", "LUMEN-1"), equal(vm, "template", "VANTORA UBUNTU 22.04 LTS"),
                  equal(vm, "size", "medium"), equal(vm, "state", "running"),
                  equal(vm, "keyboard", "US"), equal(vm, "security_groups.0", "ACC-WEB")},
       .name = "names and choices in other letter cases",
       .after =
           [](Env& env) {
             auto deploys = env.cloud.requests_for("deployVirtualMachine");
             ASSERT_EQ(deploys.size(), 1u);
             bool us = false;
             for (const auto& [k, v] : deploys[0].params) us = us || (k == "keyboard" && v == "us");
             EXPECT_TRUE(us) << "the cloud's spelling of the keyboard is sent";
           }},
      // The template by id (the data source's), the base64 form of the same user data, the
      // group by another spelling: the same instance.
      {.config = instance(R"(
  zone            = "Lumen-1"
  template        = data.vantora_compute_template.ubuntu.id
  size            = "MEDIUM"
  key_pair        = "acc-key"
  security_groups = ["Acc-Web"]
  state           = "Running"
)"),
       .before = keepID(id, vm),
       .checks = {sameID(id, vm)},
       .name = "the template by its id, other spellings again"},
      {.import = vm, .reimport = true, .name = "forgotten and imported by id"},
  };
  run(c);
}

TEST(AccEqualValues, GroupsAndKeyPairNamedInAnotherCase) {
  const std::string a = "vantora_affinity.a", k = "vantora_ssh_keypair.k",
                    g = "vantora_security_group.g";
  Case c;
  c.tolerate = kOtherSpelling;
  c.steps = {
      {.config = R"(
resource "vantora_affinity" "a" {
  name = "acc-spread"
  type = "HOST ANTI-AFFINITY"
}

resource "vantora_ssh_keypair" "k" {
  name = "acc-key"
}

resource "vantora_security_group" "g" {
  name = "acc-web"
}
)",
       .checks = {equal(a, "type", "HOST ANTI-AFFINITY")},
       .name = "created"},
      {.config = R"(
resource "vantora_affinity" "a" {
  name = "ACC-Spread"
  type = "host anti-affinity"
}

resource "vantora_ssh_keypair" "k" {
  name = "Acc-Key"
}

resource "vantora_security_group" "g" {
  name = "ACC-WEB"
}
)",
       .name = "the same names in other letter cases"},
      {.import = a, .reimport = true, .name = "affinity group imported by id"},
      {.import = a,
       .import_id = "acc-spread",
       .reimport = true,
       .name = "affinity group imported by name"},
      {.import = k, .reimport = true, .name = "key pair imported by name"},
      {.import = g, .reimport = true, .name = "security group imported by id"},
  };
  run(c);
}

const char* kGroups = R"(
resource "vantora_security_group" "web" {
  name = "acc-web"
}

resource "vantora_security_group" "lb" {
  name = "acc-lb"
}
)";

TEST(AccEqualValues, SecurityGroupRulesWithPrefixesInOtherForms) {
  const std::string v4 = "vantora_security_group_rule.v4", v6 = "vantora_security_group_rule.v6",
                    lb = "vantora_security_group_rule.lb";
  Case c;
  c.tolerate = kOtherSpelling;
  c.steps = {
      {.config = std::string(kGroups) + R"(
resource "vantora_security_group_rule" "v4" {
  security_group = "ACC-WEB"
  type           = "ingress"
  protocol       = "tcp"
  cidr           = "10.1.2.3/8"
  start_port     = 22
  end_port       = 22
  description    = "ssh from the office"
  depends_on     = [vantora_security_group.web]
}

resource "vantora_security_group_rule" "v6" {
  security_group_id = upper(vantora_security_group.web.id)
  type              = "INGRESS"
  cidr              = "2001:0DB8:0000::/48"
  start_port        = 443
  end_port          = 443
}

resource "vantora_security_group_rule" "lb" {
  security_group      = vantora_security_group.web.name
  type                = "Egress"
  user_security_group = "Acc-LB"
  start_port          = 8080
  end_port            = 8080
  depends_on          = [vantora_security_group.lb]
}

resource "vantora_security_group_rules" "set" {
  security_group = "Acc-Web"
  depends_on     = [vantora_security_group.web, vantora_security_group.lb]

  ingress {
    protocol                 = "udp"
    ports                    = ["53"]
    cidr_list                = ["192.168.7.1/16", "2001:DB8:0:0::/32"]
    user_security_group_list = ["ACC-LB"]
  }
}
)",
       .checks = {equal(v4, "cidr", "10.1.2.3/8"), equal(v6, "cidr", "2001:0DB8:0000::/48"),
                  equal(v4, "description", "ssh from the office")},
       .name = "prefixes with host bits and in long form, names in other cases"},
      {.import = v4, .reimport = true, .name = "rule with a description imported by id"},
      {.import = v6, .reimport = true, .name = "IPv6 rule imported by id"},
      {.import = lb, .reimport = true, .name = "rule from a group imported by id"},
  };
  run(c);
}

TEST(AccEqualValues, AddressAndNetworkInAnotherZoneSpelling) {
  const std::string ip = "vantora_ipaddress.ip", net = "vantora_network.net";
  Case c;
  c.tolerate = kOtherSpelling;
  c.steps = {
      {.config = R"(
resource "vantora_ipaddress" "ip" {
  zone = "LUMEN-1"
}

resource "vantora_network" "net" {
  zone             = "Lumen-2"
  network_offering = "privnet"
  name             = "acc-net"
  start_ip         = "10.0.0.10"
  end_ip           = "10.0.0.250"
  netmask          = "255.255.255.0"
}
)",
       .checks = {equal(ip, "zone", "LUMEN-1"), equal(net, "zone", "Lumen-2"),
                  equal(net, "network_offering", "privnet")},
       .name = "zones and offering in other letter cases"},
      {.import = ip, .reimport = true, .name = "address imported by id"},
      {.import = net, .reimport = true, .name = "network of the second zone imported by id"},
  };
  run(c);
}

TEST(AccEqualValues, DomainWithCapitalsAndAFinalDotAndItsRecord) {
  const std::string dom = "vantora_domain.d", mx = "vantora_domain_record.mx";
  Case c;
  c.tolerate = kOtherSpelling;
  c.steps = {
      {.config = R"(
resource "vantora_domain" "d" {
  name = "Acc-Caps.Example.ORG."
}

resource "vantora_domain_record" "mx" {
  domain      = vantora_domain.d.name
  name        = "mail"
  record_type = "mx"
  content     = "mx.example.net"
  prio        = 10
}
)",
       .checks = {equal(dom, "name", "Acc-Caps.Example.ORG."), equal(mx, "record_type", "mx"),
                  equal(mx, "hostname", "mail.acc-caps.example.org")},
       .name = "a record in a domain written with capitals and a final dot"},
      {.import = dom, .reimport = true, .name = "domain imported by its name"},
      {.import = mx, .reimport = true, .name = "record imported by id"},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
