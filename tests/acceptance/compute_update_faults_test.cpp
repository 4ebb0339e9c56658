// An update of a running vantora_compute that stops and starts it, failing at each of its
// commands in turn (stop, update, scale job, start job): after every failure the instance is
// Running again, and the next apply makes the change and plans nothing more.
#include <gtest/gtest.h>

#include <string>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

const char* kVM = "vantora_compute.vm";

std::string instance(const std::string& userData, const std::string& size) {
  return R"(
resource "vantora_ssh_keypair" "k" {
  name = "acc-key"
}

resource "vantora_compute" "vm" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  disk_size    = 10
  key_pair     = vantora_ssh_keypair.k.name
  display_name = "acc-vm"
  size         = ")" +
         size + R"("
  user_data    = ")" +
         userData + R"("
}
)";
}

// The instance's state in the cloud.
std::string cloudState(Env& env) {
  std::string out;
  env.cloud.with_model([&](sim::Model& m) {
    for (const auto& vm : m.coll("virtualmachines"))
      if (vm.value("displayname", "") == "acc-vm") out = vm.value("state", "");
  });
  return out;
}

TEST(AccComputeUpdateFaults, EachFailingCommandLeavesTheInstanceRunning) {
  auto running = [](Env& env) { EXPECT_EQ(cloudState(env), "Running") << "after the failure"; };
  struct Fault {
    const char* command;
    bool job;  // the command's job fails (else its answer)
    std::string user_data, size;
  } faults[] = {
      {"stopVirtualMachine", false, "v2", "Medium"},
      {"updateVirtualMachine", false, "v3", "Medium"},
      {"scaleVirtualMachine", true, "v3", "Broad"},
      {"startVirtualMachine", true, "v4", "Medium"},
  };
  Case c;
  c.steps.push_back({.config = instance("v1", "Medium"),
                     .checks = {acc::equal(kVM, "state", "Running")},
                     .name = "create"});
  for (const auto& f : faults) {
    const std::string command = f.command;
    const bool job = f.job;
    c.steps.push_back({.config = instance(f.user_data, f.size),
                       .before =
                           [command, job](Env& env) {
                             if (job)
                               env.cloud.fail_jobs(command, 1, 530, "acc fault in " + command);
                             else
                               env.cloud.fail_next(command, 1, 530, 9999,
                                                   "acc fault in " + command);
                           },
                       .expect_error = "acc fault in " + command,
                       .name = command + " fails"});
    c.steps.push_back(
        {.config = instance(f.user_data, f.size),
         .before = running,
         .checks = {acc::equal(kVM, "state", "Running"), acc::equal(kVM, "user_data", f.user_data),
                    acc::equal(kVM, "size", f.size)},
         .name = "the next apply after " + command + " converges",
         .after = running});
  }
  run(c);
}

}  // namespace
}  // namespace vantora::acc
