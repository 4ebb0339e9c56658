// vantora_secondary_ipaddress through the real host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

const std::string vm = "vantora_compute.vm";
const std::string eip = "vantora_ipaddress.extra";
const std::string sec = "vantora_secondary_ipaddress.extra";

// An instance and an elastic address, attached to it when `attach`.
std::string instance(bool attach) {
  std::string cfg = R"(
resource "vantora_ssh_keypair" "k" {
  name = "acc-key"
}

resource "vantora_compute" "vm" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  display_name = "acc-vm"
  size         = "Mini"
  disk_size    = 10
  key_pair     = vantora_ssh_keypair.k.name
}

resource "vantora_ipaddress" "extra" {
  zone = "lumen-1"
}
)";
  if (attach)
    cfg += R"(
resource "vantora_secondary_ipaddress" "extra" {
  compute_id = vantora_compute.vm.id
  ip_address = vantora_ipaddress.extra.ip_address
}
)";
  return cfg;
}

// The secondary addresses the cloud holds on the instance's NICs.
size_t secondaries(Env& env) {
  size_t n = 0;
  env.cloud.with_model([&](sim::Model& m) {
    for (const auto& v : m.coll("virtualmachines"))
      for (const auto& nic : v["nics"]) n += nic["secondaryip"].size();
  });
  return n;
}

TEST(AccSecondaryIPAddress, AttachedImportedAndDetached) {
  Case c;
  c.steps = {
      {.config = instance(true),
       .checks = {pair(sec, "compute_id", vm, "id"), pair(sec, "ip_address", eip, "ip_address"),
                  match(sec, "nic_id", "^[0-9a-f-]{36}$"),
                  match(sec, "network_id", "^[0-9a-f-]{36}$"), func([](const State& s) {
                    const std::string want =
                        s.text(sec, "nic_id") + "_" + s.text(sec, "ip_address");
                    return s.id(sec) == want ? "" : "id " + s.id(sec) + ", not " + want;
                  })},
       .name = "an elastic address attached to an instance",
       .after = [](Env& env) { EXPECT_EQ(secondaries(env), 1u); }},
      {.import = sec, .name = "import by <nic id>_<address>"},
      // The instance's import finds the address too; the host takes the instance alone.
      {.import = vm, .import_ignore = kInstanceNotImported, .name = "import the instance"},
      {.config = instance(false),
       .checks = {no_resource(sec), set(eip, "ip_address")},
       .name = "removed from the configuration: detached",
       .after =
           [](Env& env) {
             EXPECT_EQ(env.cloud.requests_for("removeIpFromNic").size(), 1u);
             EXPECT_EQ(secondaries(env), 0u);
           }},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
