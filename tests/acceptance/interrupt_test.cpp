// Ctrl-C during an apply, through the real host: what the cloud accepted stays in the state.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPublicKeys[] = {
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMIX+WAZTW5sHdl3giZxXnE38XdF+noJtyoHsRHmXQ12 acc-1",
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKE+8pec/AQyvbLMJ7BnFWaRgbsEwyxw4mQ4x7cXlAUD acc-2",
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINHH8tfcVU2CA3VpAGNwLb5sTNI9pcPUAYvC12hOK1oQ acc-3",
};

// Three key pairs with given public keys (the name is the id) and three affinity groups (the id
// comes with the job's result).
std::string six_objects() {
  std::string out;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    out += "resource \"vantora_ssh_keypair\" \"k" + n + "\" {\n  name       = \"acc-int-k" + n +
           "\"\n  public_key = \"" + kPublicKeys[i] + "\"\n}\n\n";
    out += "resource \"vantora_affinity\" \"g" + n + "\" {\n  name = \"acc-int-g" + n + "\"\n}\n\n";
  }
  return out;
}

// The key pairs (by name) and affinity groups (by id) the cloud holds.
std::set<std::string> cloud_objects(sim::Cloud& cloud) {
  std::set<std::string> out;
  const auto model = cloud.snapshot();
  for (const auto& k : model["sshkeypairs"]) out.insert(k["name"].get<std::string>());
  for (const auto& g : model["affinitygroups"]) out.insert(g["id"].get<std::string>());
  return out;
}

int creates_arrived(sim::Cloud& cloud) {
  return cloud.arrived("registerSSHKeyPair") + cloud.arrived("createAffinityGroup");
}

TEST(AccInterrupt, CtrlCDuringApplyKeepsWhatTheCloudAcceptedAndTheNextApplyReconciles) {
  Case c;
  c.steps = {
      {.config = six_objects(),
       .before =
           [](Env& env) {
             env.cloud.set_latency(1500ms, "registerSSHKeyPair");
             env.cloud.set_latency(1500ms, "createAffinityGroup");
             env.cloud.set_job_delay(1500ms);
           },
       .name = "Ctrl-C once the cloud has accepted creates",
       // Two at a time: when the interrupt comes, some creates are done, some on their way to
       // the cloud and the rest not started.
       .apply_args = {"-parallelism=2"},
       .after =
           [](Env& env) {
             env.cloud.clear_faults();
             env.cloud.set_job_delay(0ms);
             std::set<std::string> tracked;
             for (const auto& a : env.state.addresses()) tracked.insert(env.state.id(a));
             const auto held = cloud_objects(env.cloud);
             EXPECT_GE(held.size(), 3u) << "the creates on their way were carried out";
             EXPECT_LT(held.size(), 6u) << "the interrupt ended the apply early";
             for (const auto& id : held)
               EXPECT_TRUE(tracked.count(id)) << id << " is in the cloud but not in the state";
           },
       .interrupt_when = [](Env& env) { return creates_arrived(env.cloud) >= 3; }},
      {.checks = {func([](const State& s) {
         for (const char* k : {"k1", "k2", "k3"}) {
           const std::string a = std::string("vantora_ssh_keypair.") + k;
           if (s.id(a) != std::string("acc-int-") + k) return a + " is not applied";
         }
         for (const char* g : {"g1", "g2", "g3"}) {
           if (s.id(std::string("vantora_affinity.") + g).empty())
             return std::string("vantora_affinity.") + g + " is not applied";
         }
         return std::string();
       })},
       .name = "the next apply reconciles (no \"already exists\")",
       .after =
           [](Env& env) {
             std::set<std::string> tracked;
             for (const auto& a : env.state.addresses()) tracked.insert(env.state.id(a));
             EXPECT_EQ(cloud_objects(env.cloud), tracked);
           }},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
