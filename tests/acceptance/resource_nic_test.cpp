// vantora_nic through the real host, with the import of the instance it belongs to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

const std::string vm = "vantora_compute.vm";
const std::string nic = "vantora_nic.backend";
const std::string net = "vantora_network.backend";

// An instance with a NIC on a managed private network, at `address` when given.
std::string attached(const std::string& address) {
  std::string cfg = R"(
resource "vantora_ssh_keypair" "k" {
  name = "acc-key"
}

resource "vantora_network" "backend" {
  zone             = "lumen-1"
  network_offering = "PrivNet"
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
  compute_id = vantora_compute.vm.id
  network_id = vantora_network.backend.id
)";
  if (!address.empty()) cfg += "  ip_address = \"" + address + "\"\n";
  return cfg + "}\n";
}

TEST(AccNIC, FixedAddressChangedInPlaceAndImported) {
  auto first = std::make_shared<std::string>();
  Case c;
  c.steps = {
      {.config = attached("10.0.0.20"),
       .checks = {match(nic, "id", "^[0-9a-f-]{36}$"), pair(nic, "compute_id", vm, "id"),
                  pair(nic, "network_id", net, "id"), equal(nic, "ip_address", "10.0.0.20"),
                  equal(nic, "netmask", "255.255.255.0"),
                  match(nic, "mac_address", "^([0-9a-f]{2}:){5}[0-9a-f]{2}$")},
       .name = "a NIC at a fixed address"},
      {.import = nic, .name = "import the NIC by its id"},
      // The instance's import finds the NIC too; the host takes the instance alone.
      {.import = vm, .import_ignore = kInstanceNotImported, .name = "import the instance by id"},
      {.import = vm,
       .import_id = "acc-vm",
       .import_ignore = kInstanceNotImported,
       .name = "import the instance by name"},
      {.config = attached("10.0.0.30"),
       .before =
           [first](Env& env) {
             *first = env.state.id(nic);
             env.cloud.clear_requests();
           },
       .checks = {equal(nic, "ip_address", "10.0.0.30"), func([first](const State& s) {
                    return s.id(nic) == *first ? "" : "the NIC was replaced";
                  })},
       .name = "the address changed in place",
       .after =
           [](Env& env) {
             auto updates = env.cloud.requests_for("updateVmNicIp");
             ASSERT_EQ(updates.size(), 1u);
             EXPECT_EQ(updates[0].param("ipaddress"), "10.0.0.30");
             EXPECT_TRUE(env.cloud.requests_for("removeNicFromVirtualMachine").empty());
           }},
      {.config = attached(""),
       .checks = {equal(nic, "ip_address", "10.0.0.30")},
       .name = "the address left out keeps the one the NIC has"},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
