// The look-up data sources through the real host: objects made by resources are read back by
// data sources under other spellings of their names and by id, the figures of the catalogue and
// an address's health check come through, the pages' examples apply as they stand, the domain's
// token stays sensitive, and a name nothing has or several objects have is an error.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "acceptance/harness.h"
#include "client/vm.h"

namespace vantora::acc {
namespace {

// Drives one Case of six steps against a single simulated cloud. The first four steps are built on
// this configuration, so the objects made in the first step stay in place while later ones add an
// output, add a look-up or change the cloud behind the host. The fifth step swaps in the text
// gathered by pageExamples, and the sixth leaves a lone look-up that must fail. Nearly every
// look-up here takes its key from a resource attribute, which makes the host create the resource
// before reading it; the security group look-up also needs depends_on, because nothing else ties
// it to the rule counted in its ingress list.
const char* kConfig = R"(
resource "vantora_ssh_keypair" "k" {
  name = "Acc-Team"
}

resource "vantora_affinity" "a" {
  name        = "Acc-Web"
  description = "front ends"
}

data "vantora_zone" "z" {
  name = "LUMEN-1"
}

data "vantora_compute_size" "s" {
  name = "medium"
}

data "vantora_ssh_keypair" "k" {
  name = lower(vantora_ssh_keypair.k.name)
}

data "vantora_affinity" "by_name" {
  name = upper(vantora_affinity.a.name)
}

data "vantora_affinity" "by_id" {
  id = vantora_affinity.a.id
}

resource "vantora_security_group" "g" {
  name        = "Acc-Front"
  description = "web"
}

resource "vantora_security_group_rule" "http" {
  security_group_id = vantora_security_group.g.id
  type              = "INGRESS"
  protocol          = "tcp"
  cidr              = "10.0.0.0/8"
  start_port        = 80
  end_port          = 80
}

data "vantora_security_group" "g" {
  name       = lower(vantora_security_group.g.name)
  depends_on = [vantora_security_group_rule.http]
}

resource "vantora_network" "n" {
  zone             = "lumen-1"
  network_offering = "PrivNet"
  name             = "Acc-Backend"
  start_ip         = "10.3.0.10"
  end_ip           = "10.3.0.20"
  netmask          = "255.255.255.0"
  tags = {
    tier = "backend"
  }
}

data "vantora_network" "n" {
  zone = "LUMEN-1"
  name = lower(vantora_network.n.name)
}

resource "vantora_compute" "vm" {
  zone            = "lumen-1"
  template        = "Vantora Ubuntu 22.04 LTS"
  disk_size       = 10
  display_name    = "acc-gateway"
  key_pair        = vantora_ssh_keypair.k.name
  security_groups = [vantora_security_group.g.name]
  affinity_groups = [vantora_affinity.a.name]
  tags = {
    role = "gateway"
  }
}

data "vantora_compute" "by_name" {
  name = upper(vantora_compute.vm.name)
}

data "vantora_compute" "by_id" {
  id = upper(vantora_compute.vm.id)
}

resource "vantora_ipaddress" "hc" {
  zone                     = "lumen-1"
  healthcheck_mode         = "http"
  healthcheck_port         = 8080
  healthcheck_path         = "/health"
  healthcheck_interval     = 10
  healthcheck_timeout      = 3
  healthcheck_strikes_ok   = 2
  healthcheck_strikes_fail = 4
}

data "vantora_ipaddress" "hc" {
  id = vantora_ipaddress.hc.id
}

resource "vantora_domain" "d" {
  name = "acc-lookup.example.com"
}

resource "vantora_domain_record" "api" {
  domain      = vantora_domain.d.name
  name        = "api"
  record_type = "A"
  content     = "192.0.2.5"
  ttl         = 600
}

# Two addresses of one name: a look-up by name and type cannot choose.
resource "vantora_domain_record" "www1" {
  domain      = vantora_domain.d.name
  name        = "www"
  record_type = "A"
  content     = "192.0.2.11"
}

resource "vantora_domain_record" "www2" {
  domain      = vantora_domain.d.name
  name        = "www"
  record_type = "A"
  content     = "192.0.2.12"
}

data "vantora_domain" "d" {
  name = "${upper(vantora_domain.d.name)}."
}

data "vantora_domain_record" "api" {
  domain      = data.vantora_domain.d.name
  name        = upper(vantora_domain_record.api.name)
  record_type = "a"
}

data "vantora_domain_record" "api_by_id" {
  domain = vantora_domain.d.name
  id     = vantora_domain_record.api.id
}

output "fingerprint" {
  value = data.vantora_ssh_keypair.k.fingerprint
}
)";

// The examples of the data sources' pages (examples/data-sources/<type>/data-source.tf, which the
// docs check holds equal to the pages), one after the other.
std::string pageExamples() {
  // Gathers one configuration text out of all the files, so a resource or data source address may
  // occur once across the whole set; the host rejects duplicates. The checks of the fifth step
  // name blocks declared in these files, such as vantora_affinity.shared, and must follow when an
  // example is renamed.
  std::string out;
  // Each entry is the type name without its vantora_ prefix and must match a directory name. The
  // order has no effect on the apply, since the host orders blocks by their references and not by
  // their position in the text.
  for (const char* type : {"zone", "compute_size", "ssh_keypair", "affinity", "security_group",
                           "network", "ipaddress", "compute", "domain", "domain_record"}) {
    // For "zone" this gives examples/data-sources/vantora_zone/data-source.tf below the source
    // directory. Starting from a compiled-in root keeps the test independent of the directory it
    // is run from.
    const std::string path = std::string(VANTORA_SOURCE_DIR) + "/examples/data-sources/vantora_" +
                             type + "/data-source.tf";
    // Opening a file that does not exist throws nothing here; it shows up below as empty text.
    std::ifstream in(path);
    std::stringstream ss;
    // Copies the whole file in one go. When there is nothing to read, no characters are inserted
    // and ss.str() stays empty, which is what the next check relies on.
    ss << in.rdbuf();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function returning a string. The loop also goes on, so one run reports every absent
    // example. This happens while the steps are being built, before run is called.
    EXPECT_FALSE(ss.str().empty()) << path << " is missing";
    // The added newline keeps the closing brace of one file from sharing a line with the first
    // block of the next when a file does not end in a newline.
    out += ss.str() + "\n";
  }
  return out;
}

// A second instance named like vantora_compute.vm, made outside the host (instance names need not
// be unique); its id is kept in `twin` for its removal.
void deployTwin(Env& env, std::string& twin) {
  // Works through the API client and not through a configuration, so the new instance never enters
  // the host's state and the host will not remove it either; removeTwin has to.
  auto c = env.compute_client();
  client::VirtualMachine query;
  // The plain display name from kConfig, which at this point belongs to the one instance the host
  // has made.
  query.Name = "acc-gateway";
  auto vms = c->List(query);
  ASSERT_TRUE(vms) << vms.error().message();
  // Guards the calls to front() below and fixes the starting point: one instance before, two
  // after, which is the count the expected error message quotes. A leftover twin would make this 2
  // and stop here.
  ASSERT_EQ(vms->size(), 1u);
  client::DeployVirtualMachine req;
  req.Name = "acc-gateway";
  // Zone, template and offering are copied from the existing instance because their ids are not
  // known to the test beforehand. Only the shared name matters for the look-up.
  req.ZoneID = vms->front().ZoneID;
  req.TemplateID = vms->front().TemplateID;
  req.ServiceOfferingID = vms->front().ServiceOfferingID;
  auto made = c->Request(req);
  ASSERT_TRUE(made) << made.error().message();
  // Reached only after a successful deployment. An ASSERT that fails above returns from this
  // helper and leaves the string as it was.
  twin = made->ID->String();
}

// Deletes by id, since the name would fit the host's own instance as well. It runs before the
// fifth step applies, so the twin is gone by the time the page examples do their own look-ups.
void removeTwin(Env& env, const std::string& twin) {
  client::VirtualMachine vm;
  // The id was kept as text, and the client's field takes a parsed UUID.
  vm.ID = client::MustParseUUID(twin);
  auto c = env.compute_client();
  // The result of Delete tests true when it carries an error, so false is the successful outcome.
  ASSERT_FALSE(vm.Delete(Context::background(), *c));
}

TEST(AccDataSources, ReadWhatResourcesMade) {
  // Shared between two step callbacks: deployTwin writes the id in the fourth step and removeTwin
  // reads it in the fifth. The lambdas capture by value and the steps are copied into the vector,
  // so a plain string would leave the second callback with its own empty copy.
  auto twin = std::make_shared<std::string>();
  // The "data." prefix tells a look-up from the resource of the same type and label:
  // data.vantora_ssh_keypair.k is read, vantora_ssh_keypair.k is made.
  const std::string k = "data.vantora_ssh_keypair.k", byName = "data.vantora_affinity.by_name",
                    byID = "data.vantora_affinity.by_id", a = "vantora_affinity.a";
  // Ids are made at run time, so where no resource exists to compare with, as for the zone and the
  // size, just the form is checked: lowercase hex in groups of 8-4-4-4-12, anchored at both ends.
  const std::string uuid = "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";
  // by_name is given the name in capitals and by_id the id in capitals, so both look-ups of the
  // instance depend on matching without regard to case.
  const std::string vmByName = "data.vantora_compute.by_name",
                    vmByID = "data.vantora_compute.by_id", vm = "vantora_compute.vm",
                    hc = "data.vantora_ipaddress.hc", domain = "data.vantora_domain.d",
                    api = "data.vantora_domain_record.api",
                    apiByID = "data.vantora_domain_record.api_by_id";
  Case c;
  // The order matters. The second and third steps extend kConfig and fail on the addition alone;
  // the fourth keeps kConfig unchanged, so its error comes from the twin. There the name look-up
  // finds two instances and the message quotes the key as given, ACC-GATEWAY, after upper(). In
  // the third step www1 and www2 share name and type and differ in content, hence the 2 in that
  // message.
  c.steps = {
      {.config = kConfig,
       .checks = {match("data.vantora_zone.z", "id", uuid),
                  match("data.vantora_compute_size.s", "id", uuid),
                  equal("data.vantora_compute_size.s", "processors", "2"),
                  equal("data.vantora_compute_size.s", "memory", "4096"),
                  set("data.vantora_compute_size.s", "speed"),
                  pair(k, "fingerprint", "vantora_ssh_keypair.k", "fingerprint"),
                  equal(k, "id", "Acc-Team"),
                  pair(byName, "id", a, "id"),
                  pair(byID, "name", a, "name"),
                  equal(byName, "description", "front ends"),
                  equal(byID, "type", "host anti-affinity"),
                  equal(byID, "virtual_machine_ids.#", "0"),
                  pair("data.vantora_security_group.g", "id", "vantora_security_group.g", "id"),
                  equal("data.vantora_security_group.g", "description", "web"),
                  equal("data.vantora_security_group.g", "ingress.#", "1"),
                  equal("data.vantora_security_group.g", "egress.#", "0"),
                  pair("data.vantora_security_group.g", "ingress.0.id",
                       "vantora_security_group_rule.http", "id"),
                  pair("data.vantora_network.n", "id", "vantora_network.n", "id"),
                  equal("data.vantora_network.n", "start_ip", "10.3.0.10"),
                  equal("data.vantora_network.n", "netmask", "255.255.255.0"),
                  equal("data.vantora_network.n", "network_offering", "PrivNet"),
                  equal("data.vantora_network.n", "tags.tier", "backend"),
                  elem("data.vantora_security_group.g", "ingress",
                       {{"cidr", "10.0.0.0/8"}, {"start_port", "80"}, {"end_port", "80"}}),
                  pair(vmByName, "id", vm, "id"),
                  pair(vmByID, "name", vm, "name"),
                  equal(vmByName, "zone", "lumen-1"),
                  equal(vmByName, "template", "Vantora Ubuntu 22.04 LTS"),
                  equal(vmByName, "size", "Medium"),
                  equal(vmByName, "state", "Running"),
                  equal(vmByName, "key_pair", "Acc-Team"),
                  pair(vmByID, "ip_address", vm, "ip_address"),
                  set(vmByID, "ip_address"),
                  equal(vmByID, "security_groups.0", "Acc-Front"),
                  pair(vmByID, "security_group_ids.0", "vantora_security_group.g", "id"),
                  equal(vmByID, "affinity_groups.0", "Acc-Web"),
                  equal(vmByID, "tags.role", "gateway"),
                  pair(hc, "ip_address", "vantora_ipaddress.hc", "ip_address"),
                  equal(hc, "healthcheck_mode", "http"),
                  equal(hc, "healthcheck_port", "8080"),
                  equal(hc, "healthcheck_path", "/health"),
                  equal(hc, "healthcheck_interval", "10"),
                  equal(hc, "healthcheck_timeout", "3"),
                  equal(hc, "healthcheck_strikes_ok", "2"),
                  equal(hc, "healthcheck_strikes_fail", "4"),
                  equal(domain, "id", "acc-lookup.example.com"),
                  set(domain, "state"),
                  pair(domain, "token", "vantora_domain.d", "token"),
                  pair(api, "id", "vantora_domain_record.api", "id"),
                  equal(api, "content", "192.0.2.5"),
                  equal(api, "ttl", "600"),
                  equal(api, "hostname", "api.acc-lookup.example.com"),
                  equal(apiByID, "name", "api"),
                  equal(apiByID, "record_type", "A")},
       .name = "other spellings and ids"},
      // The token is sensitive: the host refuses an output of it that does not say so.
      {.config =
           kConfig + std::string("output \"token\" {\n  value = data.vantora_domain.d.token\n}\n"),
       .expect_error = "Output refers to sensitive values",
       .name = "the domain's token is sensitive"},
      {.config = kConfig + std::string(R"(
data "vantora_domain_record" "www" {
  domain      = vantora_domain.d.name
  name        = vantora_domain_record.www1.name
  record_type = "A"
}
)"),
       .expect_error = "2 DNS records match name = \"www\", record_type = \"A\" in domain "
                       "acc-lookup.example.com; add `id` to choose one",
       .name = "several match"},
      {.config = kConfig,
       .before = [twin](Env& env) { deployTwin(env, *twin); },
       .expect_error = "2 compute instances match name = \"ACC-GATEWAY\"; add `id` to choose one",
       .name = "several instances of one name"},
      {.config = pageExamples(),
       .before = [twin](Env& env) { removeTwin(env, *twin); },
       .checks = {equal("data.vantora_compute_size.medium", "memory", "4096"),
                  pair("data.vantora_affinity.web", "id", "vantora_affinity.shared", "id"),
                  set("data.vantora_ssh_keypair.admin", "fingerprint"),
                  elem("data.vantora_security_group.web", "ingress", {{"start_port", "443"}}),
                  equal("data.vantora_network.backend", "end_ip", "10.2.0.250"),
                  pair("data.vantora_ipaddress.front", "id", "vantora_ipaddress.shared", "id"),
                  equal("data.vantora_ipaddress.front", "zone", "lumen-1"),
                  equal("data.vantora_ipaddress.front", "tags.role", "front"),
                  pair("data.vantora_compute.gateway", "id", "vantora_compute.shared", "id"),
                  pair("data.vantora_compute.gateway", "ip_address", "vantora_compute.shared",
                       "ip_address"),
                  equal("data.vantora_domain.shop", "id", "shop.example.com"),
                  equal("vantora_domain_record.shop_www", "hostname", "www.shop.example.com"),
                  equal("data.vantora_domain_record.mx", "content", "mx.post.example.com"),
                  equal("data.vantora_domain_record.mx", "prio", "10"),
                  pair("data.vantora_domain_record.mx", "id", "vantora_domain_record.mx", "id")},
       .name = "the pages' examples"},
      {.config = "data \"vantora_ssh_keypair\" \"gone\" {\n  name = \"acc-nobody\"\n}\n",
       .expect_error = "no SSH key pair matches name = \"acc-nobody\"",
       .name = "nothing matches"},
  };
  // Nothing is applied until here; the statements above only describe the steps, apart from
  // reading the example files.
  run(c);
}

}  // namespace
}  // namespace vantora::acc
