// Values users write in another spelling of what the cloud holds (letter case, an id for a name,
// another form of an address or prefix, a domain with a final dot): each applies, the next plan
// is empty, and so is the plan after the resource is forgotten and imported again by its id.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acceptance/harness.h"
#include "core/text.h"

namespace vantora::acc {
namespace {

// A plan keeps the stored spelling where the configuration writes the same value otherwise (after
// an import the stored one is the cloud's); the host notes that for arguments in the legacy style.
const std::vector<std::string> kOtherSpelling = {"does not match config value"};

// The check half of an identity test across two steps. The whole step table is built before the
// first step runs, when the id is not known yet, so the lambda holds the shared pointer and reads
// the string at the moment the check is evaluated. A string captured by value here would still be
// empty then.
auto sameID(std::shared_ptr<std::string> id, std::string address) {
  return func([id, address](const State& s) -> std::string {
    // The result follows the rule for function checks: empty text passes, other text becomes the
    // failure message.
    return s.id(address) == *id ? "" : address + " was replaced";
  });
}
// The recording half, given as a step's before hook. The runner calls the hook ahead of that
// step's apply, while env.state still holds what the last show read, so the stored id is the one
// from the step before. It therefore needs an earlier step that created the resource; paired with
// sameID in the same step it proves an update in place.
auto keepID(std::shared_ptr<std::string> id, std::string address) {
  return [id, address](Env& env) { *id = env.state.id(address); };
}

// The cloud saw only look-ups since the requests were last cleared: the step changed nothing.
void expectOnlyLookUps(Env& env) {
  // An after hook runs once the step's apply, its show and its follow-up plan are done, so the
  // requests of all three are looked at here. An empty list passes, as a step that sent nothing
  // changed nothing.
  for (const auto& r : env.cloud.requests()) {
    // rfind with position 0 is a prefix test, and it minds letter case: "listVirtualMachines"
    // counts as a look-up, "deployVirtualMachine" does not.
    const bool lookUp = r.command.rfind("list", 0) == 0 || r.command.rfind("get", 0) == 0 ||
                        r.command.rfind("query", 0) == 0;
    // EXPECT instead of ASSERT lets the loop go on and name all offending commands. The runner
    // sees the recorded failure after the hook and stops the case.
    EXPECT_TRUE(lookUp) << r.command << " sent by a step that should change nothing";
  }
}
// Used as the before hook of steps that end with expectOnlyLookUps. Without it, the create
// requests of earlier steps would still be in the list and fail a step that changed nothing.
void clearRequests(Env& env) {
  env.cloud.clear_requests();
}

// What the instance needs, created under lower-case names. The instance refers to the key pair and
// groups by literal text in other letter cases, so the host sees no reference between them. The
// data source is there for the second step, which gives the template by its id.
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

// Builds a whole configuration: the dependencies, the instance's fixed arguments, then args, then
// the closing brace. args must be complete argument lines ending in a newline, or the brace would
// land on the last of them. The affinity group is spelled "Acc-Spread" in each configuration made
// here, while the group itself is "acc-spread".
std::string instance(const std::string& args) {
  // depends_on supplies the order that literal names cannot: without it the host could create the
  // instance before its key pair and groups, or destroy them first. In this raw string the "\n" of
  // user_data stays a backslash and an n, which the host's language then reads as a line end.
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

// Creates an instance with values in unusual letter cases, rewrites the same values in yet other
// spellings, and imports it again. The second step must leave the id as it was, which shows that
// no spelling led to a replacement. The last step has no configuration, so the runner applies the
// current one once more on top of the imported state.
TEST(AccEqualValues, Compute) {
  const std::string vm = "vantora_compute.vm";
  // Empty until the second step's before hook fills it. Both lambdas copy the pointer, so writer
  // and reader share one string.
  auto id = std::make_shared<std::string>();
  Case c;
  // The entries are regular expressions searched for in each problem the host logs as tolerated.
  // Without this one, a stored "Medium" beside a written "medium" could fail the step through the
  // host's log even though the plan is empty.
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
             // No step before this one clears the request list, so this counts the deploys since
             // the case began. The ASSERT also guards the deploys[0] below: on another count it
             // leaves the lambda at once.
             auto deploys = env.cloud.requests_for("deployVirtualMachine");
             ASSERT_EQ(deploys.size(), 1u);
             bool us = false;
             // The configuration says "US" and the state check of the same step wants "US" kept,
             // yet the request must carry "us". The state and the request thus hold different
             // spellings of one value, and both are pinned.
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
      // The cloud answers the generated password only encrypted for the key pair: the import
      // keeps that form, with no change planned for it.
      {.checks = {match(vm, "password", "^base64:.+")},
       .name = "after the import, the password is the encrypted one"},
  };
  // Up to here the steps are mere data. They run in order against one cloud and one state, so each
  // builds on what the previous one left.
  run(c);
}

// Three resources are created and then written with names that differ in letter case alone. The
// second configuration stays current for the imports, which have none of their own: after an
// import the state holds the cloud's "acc-spread" while the configuration says "ACC-Spread", and
// the plan must still be empty. The affinity group is imported twice, by the id from the state and
// by its name through import_id.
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

// The rules under test belong to "web"; "lb" is the group that some of them name as the other side
// of the traffic.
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
                    lb = "vantora_security_group_rule.lb",
                    lbid = "vantora_security_group_rule.lbid";
  Case c;
  c.tolerate = kOtherSpelling;
  // Rules that name a group by literal text need depends_on, while those using an expression such
  // as upper(vantora_security_group.web.id) get their order from the reference. The four single
  // rules are imported afterwards; the "set" resource is covered by the apply and the plan after
  // it.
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

resource "vantora_security_group_rule" "lbid" {
  security_group         = vantora_security_group.web.name
  type                   = "INGRESS"
  user_security_group_id = upper(vantora_security_group.lb.id)
  start_port             = 9090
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
                  equal(v4, "description", "ssh from the office"),
                  equal(lbid, "user_security_group", "acc-lb"),
                  func([lbid](const State& s) -> std::string {
                    // The configuration passes the id through upper(), so the state may hold it in
                    // capitals while the group's own id has the cloud's spelling. A pair check
                    // compares exact text and would reject that, hence the comparison without
                    // regard to letter case.
                    return equal_fold(s.text(lbid, "user_security_group_id"),
                                      s.id("vantora_security_group.lb"))
                               ? ""
                               : "the rule by group id holds no id of that group";
                  })},
       .name = "prefixes with host bits and in long form, names in other cases"},
      {.import = v4, .reimport = true, .name = "rule with a description imported by id"},
      {.import = v6, .reimport = true, .name = "IPv6 rule imported by id"},
      {.import = lb, .reimport = true, .name = "rule from a group imported by id"},
      {.import = lbid, .reimport = true, .name = "rule from a group given by id imported by id"},
  };
  run(c);
}

// The address and the network lie in different zones, both written in another letter case. The
// imports pass just the id from the state, so the network of the second zone has to be found
// without its zone being named in the import.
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

// The record takes its domain from vantora_domain.d.name, so the capitals and the final dot travel
// on to the record. The domain keeps "Acc-Caps.Example.ORG." as written, while the record's
// hostname must come out as "mail.acc-caps.example.org": the record's name, a dot, and the domain
// in small letters without the final dot.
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

// One of every importable type, made by the host, then forgotten and brought back by import
// blocks with `plan -generate-config-out`: the generated configuration applies as it is and plans
// nothing more (pairs that name the same thing twice, a group by name and by id, give one member).
const char* kEveryImportable = R"(
resource "vantora_ssh_keypair" "k" {
  name = "acc-key"
}

resource "vantora_security_group" "web" {
  name = "acc-web"
}

resource "vantora_security_group" "lb" {
  name = "acc-lb"
}

resource "vantora_affinity" "spread" {
  name = "acc-spread"
}

resource "vantora_compute" "vm" {
  zone               = "lumen-1"
  template           = "Vantora Debian 11"
  display_name       = "acc-vm"
  size               = "Mini"
  disk_size          = 10
  key_pair           = vantora_ssh_keypair.k.name
  security_group_ids = [vantora_security_group.web.id]
  affinity_groups    = [vantora_affinity.spread.name]
}

resource "vantora_security_group_rule" "cidr" {
  security_group = vantora_security_group.web.name
  type           = "INGRESS"
  cidr           = "10.1.0.0/16"
  start_port     = 22
  description    = "ssh"
}

resource "vantora_security_group_rule" "group" {
  security_group_id   = vantora_security_group.web.id
  type                = "EGRESS"
  protocol            = "UDP"
  user_security_group = vantora_security_group.lb.name
  start_port          = 53
  end_port            = 53
}

resource "vantora_ipaddress" "extra" {
  zone = "lumen-1"
}

resource "vantora_secondary_ipaddress" "extra" {
  compute_id = vantora_compute.vm.id
  ip_address = vantora_ipaddress.extra.ip_address
}

resource "vantora_network" "backend" {
  zone             = "lumen-1"
  network_offering = "PrivNet"
  name             = "acc-backend"
  start_ip         = "10.0.0.10"
  end_ip           = "10.0.0.250"
  netmask          = "255.255.255.0"
}

resource "vantora_nic" "backend" {
  compute_id = vantora_compute.vm.id
  network_id = vantora_network.backend.id
}

resource "vantora_domain" "d" {
  name = "acc-generated.example.org"
}

resource "vantora_domain_record" "www" {
  domain      = vantora_domain.d.name
  name        = "www"
  record_type = "A"
  content     = "192.0.2.10"
}
)";

TEST(AccEqualValues, GeneratedConfigurationOfEveryImportableTypeApplies) {
  // This list must name all resources of kEveryImportable. One left out would stay in the state
  // while the second step's configuration no longer declares it, so the host would plan to destroy
  // it and expectOnlyLookUps would fail.
  const std::vector<std::string> all = {"vantora_ssh_keypair.k",
                                        "vantora_security_group.web",
                                        "vantora_security_group.lb",
                                        "vantora_affinity.spread",
                                        "vantora_compute.vm",
                                        "vantora_security_group_rule.cidr",
                                        "vantora_security_group_rule.group",
                                        "vantora_ipaddress.extra",
                                        "vantora_secondary_ipaddress.extra",
                                        "vantora_network.backend",
                                        "vantora_nic.backend",
                                        "vantora_domain.d",
                                        "vantora_domain_record.www"};
  Case c;
  c.tolerate = kOtherSpelling;
  // The second step's configuration is a lone comment because an empty one would make the runner
  // keep the first. The entries of generated_matches are regular expressions: " +=" there means
  // one or more spaces before an equals sign, as the generated file aligns them, and the brackets
  // are escaped to be taken literally.
  c.steps = {
      {.config = kEveryImportable, .name = "made by the host"},
      {.config = "# every resource comes from the import blocks and the generated file\n",
       .before = clearRequests,
       .generate_config = true,
       .generated_matches = {"resource \"vantora_compute\" \"vm\"",
                             "security_groups += \\[\"acc-web\"\\]", "security_group_ids += null",
                             "user_security_group += \"acc-lb\"", "user_security_group_id += null",
                             "resource \"vantora_domain_record\" \"www\""},
       .forget = all,
       .name = "forgotten, imported by import blocks with a generated configuration",
       .after = expectOnlyLookUps},
      // The generated file has values but no references: the first configuration again, for
      // the destroy's order, and it matches what was imported.
      {.config = kEveryImportable,
       .before = clearRequests,
       .name = "the first configuration again",
       .after = expectOnlyLookUps},
  };
  run(c);
}

// Import blocks with a configuration that names the groups by id: the import changes nothing.
TEST(AccEqualValues, ImportBlocksWithGroupsGivenByIdChangeNothing) {
  // One text serves both applies, so the second differs from the first just by the import blocks
  // that the runner appends for the forgotten addresses. The instance's security group id goes
  // through upper(), its affinity group id does not, so both spellings meet the import.
  const std::string config = R"(
resource "vantora_ssh_keypair" "k" {
  name = "acc-key"
}

resource "vantora_security_group" "web" {
  name = "acc-web"
}

resource "vantora_affinity" "spread" {
  name = "acc-spread"
}

resource "vantora_compute" "vm" {
  zone               = "lumen-1"
  template           = "Vantora Debian 11"
  display_name       = "acc-vm"
  size               = "Mini"
  disk_size          = 10
  key_pair           = vantora_ssh_keypair.k.name
  security_group_ids = [upper(vantora_security_group.web.id)]
  affinity_group_ids = [vantora_affinity.spread.id]
}

resource "vantora_security_group" "lb" {
  name = "acc-lb"
}

resource "vantora_security_group_rule" "ssh" {
  security_group_id = vantora_security_group.web.id
  type              = "INGRESS"
  cidr              = "10.1.0.0/16"
  start_port        = 22
}

resource "vantora_security_group_rule" "from_lb" {
  security_group_id      = vantora_security_group.web.id
  type                   = "INGRESS"
  user_security_group_id = vantora_security_group.lb.id
  start_port             = 8443
}
)";
  Case c;
  c.tolerate = kOtherSpelling;
  // The second step forgets the instance and the two rules. Groups, key pair and affinity group
  // stay in the state, so the references still give the ids the imported resources were made with.
  // Clearing the requests first makes the hook judge the import, the apply and the plan of this
  // step alone.
  c.steps = {
      {.config = config, .name = "made with the groups given by id"},
      {.config = config,
       .before = clearRequests,
       .forget = {"vantora_compute.vm", "vantora_security_group_rule.ssh",
                  "vantora_security_group_rule.from_lb"},
       .name = "forgotten and imported by import blocks",
       .after = expectOnlyLookUps},
      {.import = "vantora_compute.vm", .reimport = true, .name = "the instance imported by id"},
      {.import = "vantora_security_group_rule.ssh",
       .reimport = true,
       .name = "the rule imported by id"},
      {.import = "vantora_security_group_rule.from_lb",
       .reimport = true,
       .name = "the rule from a group given by id imported by id"},
  };
  run(c);
}

// Interfaces and secondary addresses whose instance and network are given by ids in capitals.
TEST(AccEqualValues, NICAndSecondaryAddressWithIdsInCapitals) {
  const std::string nic = "vantora_nic.backend", sec = "vantora_secondary_ipaddress.extra";
  Case c;
  c.tolerate = kOtherSpelling;
  // The pattern for compute_id allows digits, capital A to F and hyphens over 36 characters, the
  // length of a UUID: 32 hexadecimal digits and 4 hyphens. A state that had gone back to small
  // letters would not match, so the check shows that the written form is kept. The references
  // inside upper() still give the host its order.
  c.steps = {
      {.config = R"(
resource "vantora_ssh_keypair" "k" {
  name = "acc-key"
}

resource "vantora_network" "backend" {
  zone             = "LUMEN-1"
  network_offering = "privnet"
  name             = "acc-backend"
  start_ip         = "10.0.0.10"
  end_ip           = "10.0.0.250"
  netmask          = "255.255.255.0"
}

resource "vantora_compute" "vm" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  display_name = "acc-vm"
  size         = "Mini"
  disk_size    = 10
  key_pair     = vantora_ssh_keypair.k.name
}

resource "vantora_nic" "backend" {
  compute_id = upper(vantora_compute.vm.id)
  network_id = upper(vantora_network.backend.id)
  ip_address = "10.0.0.20"
}

resource "vantora_ipaddress" "extra" {
  zone = "Lumen-1"
}

resource "vantora_secondary_ipaddress" "extra" {
  compute_id = upper(vantora_compute.vm.id)
  ip_address = vantora_ipaddress.extra.ip_address
}
)",
       .checks = {match(nic, "compute_id", "^[0-9A-F-]{36}$"),
                  equal(nic, "ip_address", "10.0.0.20"),
                  match(sec, "compute_id", "^[0-9A-F-]{36}$")},
       .name = "ids in capitals"},
      {.import = nic, .reimport = true, .name = "the NIC imported by id"},
      {.import = sec, .reimport = true, .name = "the secondary address imported by id"},
  };
  run(c);
}

// Record names in capitals, an IPv6 address in long form, a target with a final dot.
TEST(AccEqualValues, RecordNamesAndContentInOtherSpellings) {
  const std::string www = "vantora_domain_record.www", v6 = "vantora_domain_record.v6",
                    alias = "vantora_domain_record.alias";
  Case c;
  c.tolerate = kOtherSpelling;
  // "2001:0DB8:0000:0000::0001" is the long form of 2001:db8::1, and the alias points at the "www"
  // record with capitals and a final dot. The apex record has an empty name and gives its domain
  // as literal text, so it needs depends_on. The four imports then plan against these spellings.
  c.steps = {
      {.config = R"(
resource "vantora_domain" "d" {
  name = "acc-records.example.org"
}

resource "vantora_domain_record" "www" {
  domain      = vantora_domain.d.name
  name        = "WWW"
  record_type = "A"
  content     = "192.0.2.10"
}

resource "vantora_domain_record" "v6" {
  domain      = vantora_domain.d.name
  name        = "V6"
  record_type = "aaaa"
  content     = "2001:0DB8:0000:0000::0001"
}

resource "vantora_domain_record" "alias" {
  domain      = vantora_domain.d.name
  name        = "Alias"
  record_type = "CNAME"
  content     = "WWW.Acc-Records.Example.ORG."
}

resource "vantora_domain_record" "apex" {
  domain      = "ACC-RECORDS.example.org."
  name        = ""
  record_type = "TXT"
  content     = "Hello World"
  depends_on  = [vantora_domain.d]
}
)",
       .checks = {equal(www, "name", "WWW"), equal(v6, "content", "2001:0DB8:0000:0000::0001"),
                  equal(alias, "content", "WWW.Acc-Records.Example.ORG.")},
       .name = "names and contents in other spellings"},
      {.import = www, .reimport = true, .name = "the A record imported by id"},
      {.import = v6, .reimport = true, .name = "the AAAA record imported by id"},
      {.import = alias, .reimport = true, .name = "the CNAME record imported by id"},
      {.import = "vantora_domain_record.apex",
       .reimport = true,
       .name = "the apex record imported by id"},
  };
  run(c);
}

// The ids answered for new groups reach outputs at the apply that changes the groups: the plan
// has them unknown (not their old values), so the next plan shows no change to outputs.
std::string groupsAndOutputs(const std::string& security, const std::string& affinity) {
  // security and affinity go between the brackets as they are, so they must be quoted names
  // separated by commas: "\"acc-db\", \"ACC-WEB\"" gives ["acc-db", "ACC-WEB"]. The names are
  // literals, so depends_on lists all four groups, used or not, and the instance is created after
  // and destroyed before them.
  return R"(
resource "vantora_ssh_keypair" "k" {
  name = "acc-key"
}

resource "vantora_security_group" "web" {
  name = "acc-web"
}

resource "vantora_security_group" "db" {
  name = "acc-db"
}

resource "vantora_affinity" "a" {
  name = "acc-a"
}

resource "vantora_affinity" "b" {
  name = "acc-b"
}

resource "vantora_compute" "vm" {
  zone            = "lumen-1"
  template        = "Vantora Debian 11"
  display_name    = "acc-vm"
  size            = "Mini"
  disk_size       = 10
  key_pair        = vantora_ssh_keypair.k.name
  security_groups = [)" +
         security +
         R"(]
  affinity_groups = [)" +
         affinity + R"(]
  depends_on      = [vantora_security_group.web, vantora_security_group.db, vantora_affinity.a, vantora_affinity.b]
}

output "security_group_ids" {
  value = vantora_compute.vm.security_group_ids
}

output "affinity_group_ids" {
  value = vantora_compute.vm.affinity_group_ids
}
)";
}

// The outputs copy the instance's computed group ids. Had a plan shown the old ids as known, the
// outputs would have been stored with them and the runner's plan after the apply would show a
// change, failing the step.
TEST(AccPlansPredict, GroupIdsOfNewGroupsReachOutputsAtOnce) {
  const std::string vm = "vantora_compute.vm";
  auto id = std::make_shared<std::string>();
  Case c;
  c.tolerate = kOtherSpelling;
  // The second step swaps one security group for another and must keep the instance's id. The
  // third changes the affinity group, which makes a new instance, so it has no sameID check. Index
  // 0 is used where the list has a single member; the third step's two security groups are not
  // checked by position.
  c.steps = {
      {.config = groupsAndOutputs("\"acc-web\"", "\"acc-a\""), .name = "made"},
      {.config = groupsAndOutputs("\"acc-db\"", "\"acc-a\""),
       .before = keepID(id, vm),
       .checks = {sameID(id, vm),
                  pair(vm, "security_group_ids.0", "vantora_security_group.db", "id")},
       .name = "another security group, changed in place"},
      {.config = groupsAndOutputs("\"acc-db\", \"ACC-WEB\"", "\"acc-b\""),
       .checks = {pair(vm, "affinity_group_ids.0", "vantora_affinity.b", "id")},
       .name = "another affinity group (a new instance), and one more security group"},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
