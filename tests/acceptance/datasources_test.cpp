// The look-up data sources through the real host: objects made by resources are read back by
// data sources under other spellings of their names and by id, the figures of the catalogue
// come through, the pages' examples apply as they stand, and a name nothing has is an error.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

// Runs three configurations in turn through one Case: this one, the examples cut out of the
// Markdown pages, and a single look-up that must fail. The look-ups take their keys from resource
// attributes, passed through lower() or upper() in places, so the host makes the resource first
// and the data source must match a different spelling. The zone and the size have no resource here
// and are found by literal names. Checks then compare what a look-up returned with the resource it
// should have found, or with the literal values written here.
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

output "fingerprint" {
  value = data.vantora_ssh_keypair.k.fingerprint
}
)";

// The example configurations of the data sources' pages, one after the other.
std::string pageExamples() {
  // All examples end up in one configuration, so their block addresses must not collide from page
  // to page.
  std::string out;
  for (const char* page : {"zone", "compute_size", "ssh_keypair", "affinity", "security_group",
                           "network", "ipaddress"}) {
    // For "zone" this opens docs/data-sources/zone.md below the source directory. A page that
    // cannot be opened yields empty text and is reported below as having no example.
    std::ifstream in(std::string(VANTORA_SOURCE_DIR) + "/docs/data-sources/" + page + ".md");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // Finds the first fenced hcl block; later blocks on the same page are not used.
    const auto start = text.find("```hcl\n");
    EXPECT_NE(start, std::string::npos) << page << " has no example";
    // EXPECT records the failure but does not leave the loop body. Without this line start + 7
    // would wrap round from npos to 6 and text that is no example would be cut out.
    if (start == std::string::npos) continue;
    // The opening fence with its newline is 7 characters long, so the search starts behind it and
    // cannot find the opening fence again.
    const auto end = text.find("```", start + 7);
    // Takes the text strictly between the fences: with start 100 and end 180 it is 73 characters
    // from 107. The extra newline separates it from the next page's example.
    out += text.substr(start + 7, end - start - 7) + "\n";
  }
  return out;
}

TEST(AccDataSources, ReadWhatResourcesMade) {
  // Addresses with "data." name look-ups; the one without it is the resource they are compared
  // with.
  const std::string k = "data.vantora_ssh_keypair.k", byName = "data.vantora_affinity.by_name",
                    byID = "data.vantora_affinity.by_id", a = "vantora_affinity.a";
  // The zone and size ids are not known beforehand, so only their shape is matched.
  const std::string uuid = "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";
  Case c;
  // The second step replaces the configuration as a whole, so the objects of kConfig drop out of
  // it and the pages' own resources, such as vantora_affinity.shared, take their place.
  // pageExamples is called while this list is built, so a page without an example is reported
  // before any step runs.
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
                       {{"cidr", "10.0.0.0/8"}, {"start_port", "80"}, {"end_port", "80"}})},
       .name = "other spellings and ids"},
      {.config = pageExamples(),
       .checks = {equal("data.vantora_compute_size.medium", "memory", "4096"),
                  pair("data.vantora_affinity.web", "id", "vantora_affinity.shared", "id"),
                  set("data.vantora_ssh_keypair.admin", "fingerprint"),
                  elem("data.vantora_security_group.web", "ingress", {{"start_port", "443"}}),
                  equal("data.vantora_network.backend", "end_ip", "10.2.0.250"),
                  pair("data.vantora_ipaddress.front", "id", "vantora_ipaddress.shared", "id"),
                  equal("data.vantora_ipaddress.front", "zone", "lumen-1"),
                  equal("data.vantora_ipaddress.front", "tags.role", "front")},
       .name = "the pages' examples"},
      {.config = "data \"vantora_ssh_keypair\" \"gone\" {\n  name = \"acc-nobody\"\n}\n",
       .expect_error = "no SSH key pair matches name = \"acc-nobody\"",
       .name = "nothing matches"},
  };
  // Carries out the steps in the order listed.
  run(c);
}

}  // namespace
}  // namespace vantora::acc
