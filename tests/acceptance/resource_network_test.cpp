// vantora_network through the real host.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

std::string network(const std::string& name, const std::string& range) {
  return R"(
resource "vantora_network" "backend" {
  zone             = "lumen-1"
  network_offering = "PrivNet"
  name             = ")" +
         name + "\"\n" + range + "}\n";
}

TEST(AccNetwork, ManagedRangeChangedInPlaceAndImported) {
  const std::string n = "vantora_network.backend";
  auto first = std::make_shared<std::string>();
  Case c;
  c.steps = {
      {.config = network("acc-backend", ""),
       .checks = {match(n, "id", "^[0-9a-f-]{36}$"), equal(n, "display_text", "acc-backend"),
                  equal(n, "network_offering", "PrivNet"), absent(n, "start_ip")},
       .name = "create without a range"},
      {.config = network("acc-backend",
                         "  start_ip = \"10.0.0.10\"\n  end_ip   = \"10.0.0.250\"\n"
                         "  netmask  = \"255.255.255.0\"\n  tags = { tier = \"backend\" }\n"),
       .before = [first](Env& env) { *first = env.state.id("vantora_network.backend"); },
       .checks = {equal(n, "start_ip", "10.0.0.10"), equal(n, "netmask", "255.255.255.0"),
                  equal(n, "tags.tier", "backend"), func([first](const State& s) {
                    return s.id("vantora_network.backend") == *first ? "" : "replaced";
                  })},
       .name = "a range and tags added in place"},
      // Right after an import the zone is not known; the network is looked up by its id alone.
      {.import = n, .name = "import by id"},
      // Refused at plan time: a netmask without its range, and the removal of the range.
      {.config = network("acc-backend", "  netmask  = \"255.255.255.0\"\n"),
       .expect_error = "netmask is the mask of a range: it needs start_ip and end_ip",
       .name = "a netmask left without its range is refused"},
      {.config = network("acc-backend", ""),
       .expect_error = "the range of a network cannot be removed: (start|end)_ip was 10\\.0\\.0\\.",
       .name = "removing the range is refused"},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
