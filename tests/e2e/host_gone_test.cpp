// A plug-in whose host ends without shutting it down (killed, crashed) ends by itself: what the
// cloud accepted is seen through first, the socket and its directory go, and the exit status
// says that it did not end normally. While its host lives, the plug-in keeps serving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

using namespace std::chrono_literals;

const char* kAffinity = "vantora_affinity";

class HostGoneTest : public ProviderFixture {
 protected:
  void host_options(test::TestHostOptions& o) override {
    o.stand_in_host = true;
    o.expect_clean_exit = false;  // each case says how the plug-in must end
  }

  // Waits (without a bound on the machine's speed) until `done` holds.
  template <class F>
  static void wait_until(F done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done());
  }

  // The plug-in ends on its own once its host is gone: a non-zero exit status, no sanitizer
  // report, no socket left behind.
  void expect_ended_by_itself() {
    auto status = host_->wait_exit(120s);
    ASSERT_TRUE(status) << "the plug-in outlived its host; stderr:\n" << host_->stderr_text();
    const std::string err = host_->stderr_text();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
        << "wait status " << *status << "; stderr:\n"
        << err;
    EXPECT_NE(err.find("the host (process "), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
    const std::filesystem::path socket = host_->handshake().address;
    EXPECT_FALSE(std::filesystem::exists(socket)) << socket;
    EXPECT_FALSE(std::filesystem::exists(socket.parent_path())) << socket.parent_path();
  }

  std::string cloud_group_id(const std::string& name) {
    std::string id;
    cloud_.with_model([&](sim::Model& m) {
      for (const auto& g : m.coll("affinitygroups"))
        if (g.value("name", "") == name) id = g.value("id", "");
    });
    return id;
  }
};

TEST_F(HostGoneTest, IdlePluginEndsWithItsHost) {
  host_->kill_host();
  expect_ended_by_itself();
}

TEST_F(HostGoneTest, CreateTheCloudAcceptedIsSeenThroughBeforeThePluginEnds) {
  cloud_.set_job_delay(5s);  // the closing read comes 6 s after the create at the earliest
  Value cfg = config(kAffinity, {{"name", Value::of_string("g-orphaned")}});
  std::thread t([&] { (void)apply(kAffinity, Value::null(type_of(kAffinity)), cfg); });
  wait_until([&] { return cloud_.requests_for("createAffinityGroup").size() == 1; });
  // The look-ups by id: those of the read that closes a create (the one by name comes before).
  auto reads = [&] {
    int n = 0;
    for (const auto& r : cloud_.requests_for("listAffinityGroups")) n += r.has("id");
    return n;
  };
  ASSERT_EQ(reads(), 0);
  host_->kill_host();  // while the plug-in waits for the job
  expect_ended_by_itself();
  t.join();
  // The plug-in polled the job to its end and ran the read that closes a create.
  EXPECT_NE(cloud_group_id("g-orphaned"), "");
  EXPECT_GE(reads(), 1);
}

TEST_F(HostGoneTest, HangUpWhileTheHostRunsIsNotItsEnd) {
  // A terminal's hang-up reaches the plug-in too; its host lives on, and so does the plug-in.
  host_->send_signal(SIGHUP);
  std::this_thread::sleep_for(200ms);  // lets the signal be read before the calls below
  tfplugin5::GetProviderSchema::Request req;
  tfplugin5::GetProviderSchema::Response resp;
  ASSERT_TRUE(host_->call(&tfplugin5::Provider::Stub::GetSchema, req, &resp).ok());
  auto status = host_->shutdown();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "wait status " << *status << "; stderr:\n"
      << host_->stderr_text();
}

}  // namespace
}  // namespace vantora::e2e
