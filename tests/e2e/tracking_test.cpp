// What the cloud accepted stays tracked: faults around a create (a lost read, a graceful stop
// of the host, a deadline) leave the object in the state the host saves, or say how to adopt it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

using namespace std::chrono_literals;

const char* kAffinity = "vantora_affinity";
const char* kKeypair = "vantora_ssh_keypair";
const char* kDomain = "vantora_domain";

class TrackingTest : public ProviderFixture {
 protected:
  Value cfg(const std::string& type, const std::string& name,
            const char* create_timeout = nullptr) {
    std::map<std::string, Value> attrs{{"name", Value::of_string(name)}};
    if (create_timeout) {
      Type tt = type_of(type).attributes().at("timeouts");
      Value::Map t;
      for (const auto& [op, at] : tt.attributes()) t[op] = Value::null(at);
      t["create"] = Value::of_string(create_timeout);
      attrs["timeouts"] = Value::object(tt, t);
    }
    return config(type, attrs);
  }

  // Waits (without a bound on the machine's speed) until `done` holds.
  template <class F>
  static void wait_until(F done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done());
  }

  std::string cloud_group_id(const std::string& name) {
    std::string id;
    cloud_.with_model([&](sim::Model& m) {
      for (const auto& g : m.coll("affinitygroups"))
        if (g.value("name", "") == name) id = g.value("id", "");
    });
    return id;
  }

  void stop_provider() {
    tfplugin5::Stop::Request req;
    tfplugin5::Stop::Response resp;
    ASSERT_TRUE(host_->call(&tfplugin5::Provider::Stub::Stop, req, &resp).ok());
    EXPECT_EQ(resp.error(), "");
  }
};

TEST_F(TrackingTest, NotFoundOnTheReadAfterCreateKeepsTheIdAsTainted) {
  // The look-up by name before the create, then the read twice: a single not-found answer is
  // asked once more.
  cloud_.fail_next("listAffinityGroups", 3, 431, 4350, "entity does not exist");
  auto applied = apply(kAffinity, Value::null(type_of(kAffinity)), cfg(kAffinity, "g1"));
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_NE(applied->error.find("was not found right after it was written"), std::string::npos)
      << applied->error;
  ASSERT_FALSE(applied->state.is_null()) << "the group must stay in the state";
  EXPECT_EQ(str(applied->state, "id"), cloud_group_id("g1"));

  // The next run reconciles: the refresh finds it, the replacement of the tainted object works.
  auto refreshed = read(kAffinity, applied->state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  ASSERT_TRUE(destroy(kAffinity, *refreshed).ok());
  auto again = create(kAffinity, cfg(kAffinity, "g1"));
  ASSERT_TRUE(again.ok()) << again.error().message();
}

TEST_F(TrackingTest, GracefulStopLetsAnAcceptedCreateFinishAndEndsReads) {
  cloud_.set_job_delay(1500ms);
  Result<Applied> applied = Error("not run");
  std::thread t(
      [&] { applied = apply(kAffinity, Value::null(type_of(kAffinity)), cfg(kAffinity, "g2")); });
  wait_until([&] { return cloud_.requests_for("createAffinityGroup").size() == 1; });
  stop_provider();  // while the client waits for the job
  t.join();
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(applied->error, "");
  ASSERT_FALSE(applied->state.is_null());
  EXPECT_EQ(str(applied->state, "id"), cloud_group_id("g2"));
  EXPECT_EQ(str(applied->state, "name"), "g2") << "the closing read ran too";

  // A read in flight at a stop ends at once, without its answer.
  cloud_.set_latency(5s, "listAffinityGroups");
  const int lists = cloud_.arrived("listAffinityGroups");
  Result<Value> refreshed = Error("not run");
  std::thread r([&] { refreshed = read(kAffinity, applied->state); });
  wait_until([&] { return cloud_.arrived("listAffinityGroups") > lists; });
  stop_provider();
  r.join();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_NE(refreshed.error().message().find("context canceled"), std::string::npos)
      << refreshed.error().message();
  cloud_.clear_faults();
}

TEST_F(TrackingTest, CreatePastItsDeadlineIsTrackedOrSaysHowToImport) {
  // The key pair's name is its id: it is saved (tainted) although the answer never came.
  cloud_.set_latency(2s, "createSSHKeyPair");
  auto applied = apply(kKeypair, Value::null(type_of(kKeypair)), cfg(kKeypair, "k1", "1s"));
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_NE(applied->error.find("may have received createSSHKeyPair"), std::string::npos)
      << applied->error;
  EXPECT_EQ(applied->error.find("signature="), applied->error.find("signature=[MASKED]"))
      << applied->error;
  ASSERT_FALSE(applied->state.is_null());
  EXPECT_EQ(str(applied->state, "id"), "k1");
  wait_until([&] { return cloud_.requests_for("createSSHKeyPair").size() == 1; });
  cloud_.clear_faults();
  // The next apply replaces the tainted key pair: no "already exists".
  ASSERT_TRUE(destroy(kKeypair, applied->state).ok());
  auto again = create(kKeypair, cfg(kKeypair, "k1"));
  ASSERT_TRUE(again.ok()) << again.error().message();
  // A delete of what is gone already succeeds (a create that never happened).
  ASSERT_TRUE(cloud_.remove_ssh_keypair("k1"));
  ASSERT_TRUE(destroy(kKeypair, *again).ok());

  // A group's id comes only with its answer: the error says how to adopt it (the cloud makes
  // the group only after the look-ups for it ended).
  cloud_.set_latency(4s, "createAffinityGroup");
  applied = apply(kAffinity, Value::null(type_of(kAffinity)), cfg(kAffinity, "g3", "1s"));
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_TRUE(applied->state.is_null());
  EXPECT_NE(applied->error.find("terraform import vantora_affinity.<name> <id>"), std::string::npos)
      << applied->error;
  cloud_.clear_faults();

  // Past the deadline while the job runs: the error names the job.
  cloud_.set_job_delay(10s);
  applied = apply(kAffinity, Value::null(type_of(kAffinity)), cfg(kAffinity, "g4", "1s"));
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_NE(applied->error.find("the cloud accepted createAffinityGroup as job "),
            std::string::npos)
      << applied->error;
}

TEST_F(TrackingTest, DomainCreateCutShortKeepsItsName) {
  // The name is the id, in the form the DNS API gives it back.
  cloud_.set_latency(2s, "createDomain");
  auto applied =
      apply(kDomain, Value::null(type_of(kDomain)), cfg(kDomain, "Acc-Cut.example.", "1s"));
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_NE(applied->error.find("saved with id \"acc-cut.example\" and marked tainted"),
            std::string::npos)
      << applied->error;
  ASSERT_FALSE(applied->state.is_null());
  EXPECT_EQ(str(applied->state, "id"), "acc-cut.example");
  wait_until([&] { return cloud_.requests_for("createDomain").size() == 1; });
  cloud_.clear_faults();

  // The next run finds the domain and replaces the tainted one: no "has already been taken".
  auto refreshed = read(kDomain, applied->state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  ASSERT_FALSE(refreshed->is_null()) << "the refresh must find the domain";
  // The cloud's lower-cased answer names the same domain: the name stays as written.
  EXPECT_EQ(str(*refreshed, "name"), "Acc-Cut.example.");
  ASSERT_TRUE(destroy(kDomain, *refreshed).ok());
  auto again = create(kDomain, cfg(kDomain, "Acc-Cut.example."));
  ASSERT_TRUE(again.ok()) << again.error().message();
}

}  // namespace
}  // namespace vantora::e2e
