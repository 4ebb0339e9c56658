// Long-running cases, label `long` (ctest -L long); the default test run leaves them out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "support/test_host.h"

namespace vantora::test {
namespace {

using namespace std::chrono_literals;

// A host may keep its plug-in for a whole run, minutes without a call: the plug-in waits for it.
TEST(IdleHost, PluginUnderALiveHostStillServesAfterAMinuteWithoutCalls) {
  TestHost host({.stand_in_host = true});
  tfplugin5::GetProviderSchema::Request req;
  tfplugin5::GetProviderSchema::Response resp;
  ASSERT_TRUE(host.call(&tfplugin5::Provider::Stub::GetSchema, req, &resp).ok());
  std::this_thread::sleep_for(65s);
  ASSERT_TRUE(host.running()) << host.stderr_text();
  int status = 0;
  ASSERT_TRUE(host.health_check("plugin", &status).ok());
  EXPECT_EQ(status, 1);
  resp.Clear();
  ASSERT_TRUE(host.call(&tfplugin5::Provider::Stub::GetSchema, req, &resp).ok());
  EXPECT_GT(resp.resource_schemas_size(), 0);
}

}  // namespace
}  // namespace vantora::test
