// vantora_compute and the vantora_compute_template data source through the real host.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

// Drives an instance and its template data source through configurations built as text, and judges
// each change by the id and attributes in the state and by the commands the simulated cloud
// received. The first test is an ordered chain in which a before hook can also count what the
// previous step sent. The second expects a bad display name to be refused. The last makes four
// commands fail in turn, and after each failure applies the same configuration again to see it
// converge.
const char* kVM = "vantora_compute.vm";
const char* kByName = "data.vantora_compute_template.ubuntu";
const char* kByID = "data.vantora_compute_template.same";

// A key pair, a security group and an affinity group, and an instance using them by name,
// its template found by the data source.
std::string instance(const std::string& size, int disk, const std::string& state,
                     const std::string& tags, const std::string& extra = "") {
  // The data source asks for the template in lower case while the checks expect "Vantora Ubuntu
  // 22.04 LTS", so the lookup has to ignore case. In this raw string the \n of user_data stays a
  // backslash and an n, which the host's language turns into a line break.
  std::string cfg = R"(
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
  zone = "lumen-1"
  name = "vantora ubuntu 22.04 lts"
}

resource "vantora_compute" "vm" {
  zone            = "lumen-1"
  template        = data.vantora_compute_template.ubuntu.name
  display_name    = "acc-vm"
  key_pair        = vantora_ssh_keypair.k.name
  security_groups = [vantora_security_group.web.name]
  affinity_groups = [vantora_affinity.spread.name]
  user_data       = "#cloud-config\npackages:\n  - nginx\n"
)";
  cfg += "  size            = \"" + size + "\"\n";
  cfg += "  disk_size       = " + std::to_string(disk) + "\n";
  // An empty state leaves the attribute out altogether; the first two steps do so and still expect
  // Running.
  if (!state.empty()) cfg += "  state           = \"" + state + "\"\n";
  // The tags go in unquoted, as a map literal such as { env = "prod" }. This line also closes the
  // resource, so extra has to consist of whole blocks.
  cfg += "  tags            = " + tags + "\n}\n";
  return cfg + extra;
}

// The number of requests of `command` the cloud received since it last forgot them.
size_t sent(Env& env, const std::string& command) {
  return env.cloud.requests_for(command).size();
}

TEST(AccCompute, CreateResizeStopRetagAndFindTheTemplate) {
  auto id = std::make_shared<std::string>();
  // Usable from the second step on: until that step's before hook stores the id, the string is
  // empty and a real id would not match it.
  auto sameInstance = func([id](const State& s) -> std::string {
    return s.id(kVM) == *id ? "" : "the instance was replaced: " + s.id(kVM);
  });
  Case c;
  c.steps = {
      {.config = instance("Medium", 10, "", R"({ env = "acc", role = "web" })"),
       .checks = {match(kVM, "id", "^[0-9a-f-]{36}$"), equal(kVM, "state", "Running"),
                  equal(kVM, "name", "acc-vm"), equal(kVM, "template", "Vantora Ubuntu 22.04 LTS"),
                  equal(kVM, "disk_size", "10"), equal(kVM, "size", "Medium"),
                  equal(kVM, "username", "ubuntu"), set(kVM, "ip_address"), set(kVM, "password"),
                  equal(kVM, "security_groups.#", "1"), equal(kVM, "security_groups.0", "acc-web"),
                  equal(kVM, "affinity_groups.0", "acc-spread"), equal(kVM, "tags.env", "acc"),
                  equal(kVM, "tags.%", "2"), equal(kVM, "user_data_base64", "false"),
                  equal(kVM, "user_data", "#cloud-config\npackages:\n  - nginx\n"),
                  equal(kByName, "name", "Vantora Ubuntu 22.04 LTS"),
                  equal(kByName, "username", "ubuntu"), pair(kByName, "id", kByName, "id")},
       .name = "create with key pair, groups by name, user data and tags"},
      {.config = instance("Broad", 20, "", R"({ env = "acc", role = "web" })"),
       .before =
           [id](Env& env) {
             *id = env.state.id(kVM);
             // Forgets the creation's commands, so that the counts read by the next hook cover the
             // resize alone.
             env.cloud.clear_requests();
           },
       .checks = {sameInstance, equal(kVM, "disk_size", "20"), equal(kVM, "size", "Broad"),
                  equal(kVM, "state", "Running")},
       .name = "grow the disk and change the size in place"},
      {.config = instance("Broad", 20, "Stopped", R"({ env = "acc", role = "web" })"),
       .before =
           [](Env& env) {
             // These counts belong to the step before: growing the disk from 10 to 20 and going
             // from Medium to Broad must share one stop and one start, not restart once for each
             // change.
             EXPECT_EQ(sent(env, "stopVirtualMachine"), 1u) << "one restart";
             EXPECT_EQ(sent(env, "startVirtualMachine"), 1u) << "one restart";
             EXPECT_EQ(sent(env, "resizeVolume"), 1u);
             EXPECT_EQ(sent(env, "scaleVirtualMachine"), 1u);
             // Without this the stop counted above would still be there for the next hook, which
             // would find two stops instead of one.
             env.cloud.clear_requests();
           },
       .checks = {sameInstance, equal(kVM, "state", "Stopped")},
       .name = "stop through state"},
      {.config = instance("Broad", 20, "Stopped", R"({ env = "prod" })", R"(
data "vantora_compute_template" "same" {
  zone = "lumen-1"
  id   = data.vantora_compute_template.ubuntu.id
}
)"),
       .before =
           [](Env& env) {
             // Counts the step that set the state to Stopped. The tag change has not been applied
             // yet when this hook runs, so its commands are not covered here.
             EXPECT_EQ(sent(env, "stopVirtualMachine"), 1u);
             EXPECT_EQ(sent(env, "startVirtualMachine"), 0u) << "stays stopped";
           },
       .checks = {sameInstance, equal(kVM, "tags.%", "1"), equal(kVM, "tags.env", "prod"),
                  equal(kVM, "state", "Stopped"), pair(kByID, "id", kByName, "id"),
                  equal(kByID, "name", "Vantora Ubuntu 22.04 LTS")},
       .name = "change tags; the template found again by id"},
  };
  run(c);
}

TEST(AccCompute, DisplayNameThatIsNoHostNameIsRefused) {
  // The configuration does not create the key pair it names either, so the expected message also
  // shows that the display name is what gets reported.
  Case c;
  c.steps = {
      {.config = R"(
resource "vantora_compute" "vm" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  disk_size    = 10
  key_pair     = "acc-none"
  display_name = "acc_vm"
}
)",
       .expect_error = "at creation time, the `display_name` must match a value compatible with "
                       "the `hostname` \\(alpha-numeric and hyphens",
       .name = "underscore in the display name"},
  };
  run(c);
}

// An update of a running vantora_compute that stops and starts it, failing at each of its
// commands in turn (stop, update, scale job, start job): after every failure the instance is
// Running again, and the next apply makes the change and plans nothing more.
namespace update_faults {

// Inside this namespace kVM and instance hide the outer ones of the same name, so the steps below
// use the smaller configuration.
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
  // Looks in the cloud's model rather than the host's state, which need not show what a failed
  // apply left behind. If no machine has the name, the result is empty and the comparison with
  // Running fails.
  env.cloud.with_model([&](sim::Model& m) {
    for (const auto& vm : m.coll("virtualmachines"))
      if (vm.value("displayname", "") == "acc-vm") out = vm.value("state", "");
  });
  return out;
}

TEST(AccComputeUpdateFaults, EachFailingCommandLeavesTheInstanceRunning) {
  auto running = [](Env& env) { EXPECT_EQ(cloudState(env), "Running") << "after the failure"; };
  // Each row has to differ from the one before, or there would be no update to fail. Starting from
  // v1 Medium, the first two rows change the user data, the third only the size, so that a scale
  // is needed, and the last changes both.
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
    // Copied into the hook, which runs in run(c), after the loop variable is gone.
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
    // The configuration that just failed, applied again. The before hook looks at the cloud first,
    // so the instance must already be Running through the failed update's own doing and not thanks
    // to this apply.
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

}  // namespace update_faults

}  // namespace
}  // namespace vantora::acc
