// Fifty resources applied with ten callbacks in flight at once through the real protocol, as a
// host with its default parallelism does: every create lands, every state is right, and the
// destroys clean the account (the ThreadSanitizer build runs this for data races).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

class ParallelTest : public ProviderFixture {};

TEST_F(ParallelTest, FiftyResourcesWithTenCallbacksInFlight) {
  constexpr int kResources = 50, kWorkers = 10;
  std::vector<Value> states(kResources);
  std::vector<std::string> failures;
  std::mutex mu;
  std::atomic<int> next{0};
  auto run = [&](auto&& step) {
    next = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&] {
        for (int i; (i = next++) < kResources;) {
          Error err = step(i);
          if (err) {
            std::lock_guard<std::mutex> l(mu);
            failures.push_back(std::to_string(i) + ": " + err.message());
          }
        }
      });
    for (auto& t : workers) t.join();
  };
  auto type = [](int i) { return i % 2 ? "vantora_affinity" : "vantora_ssh_keypair"; };
  auto name = [](int i) { return "p" + std::to_string(i); };

  run([&](int i) -> Error {
    auto s = create(type(i), config(type(i), {{"name", Value::of_string(name(i))}}));
    if (!s) return s.error();
    states[i] = *s;
    if (str(*s, "name") != name(i)) return Error("wrong name " + str(*s, "name"));
    return Error();
  });
  ASSERT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(cloud_.requests_for("createSSHKeyPair").size(), 25u);
  EXPECT_EQ(cloud_.requests_for("createAffinityGroup").size(), 25u);

  run([&](int i) -> Error {
    auto r = read(type(i), states[i]);
    if (!r) return r.error();
    if (str(*r, "id") != str(states[i], "id")) return Error("refresh changed the id");
    auto gone = destroy(type(i), *r);
    return gone ? Error() : gone.error();
  });
  ASSERT_TRUE(failures.empty()) << failures.front();
  auto model = cloud_.snapshot();
  EXPECT_TRUE(model["sshkeypairs"].empty());
  EXPECT_TRUE(model["affinitygroups"].empty());
}

}  // namespace
}  // namespace vantora::e2e
