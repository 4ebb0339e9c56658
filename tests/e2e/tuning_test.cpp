// Guards of the process tuning (framework/process/) seen from outside the plug-in, as a host
// starts it: they fail when a tuning stops working, for instance after a library upgrade.
// scripts/test.sh --release runs them on the Release plug-in too.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/test_host.h"

namespace vantora::test {
namespace {

// Measured with the tuning in place: 7 on a machine of 15 processors, 20 without the processor
// cap, 9 with gRPC's executor threads. ThreadSanitizer's runtime adds a thread of its own.
#if defined(__SANITIZE_THREAD__)
constexpr long kThreadsAtTheHandshake = 8;
#else
constexpr long kThreadsAtTheHandshake = 7;
#endif
// Names registered only by the plug-ins gRPC's own configuration brings (load-balancing policies).
constexpr const char* kClientPluginNames[] = {"xds_cluster_manager_experimental",
                                              "rls_experimental", "ring_hash_experimental"};

long status_field(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

// The threads at the handshake: gRPC's event engine sized for the two processors it is shown
// (process/processors.cpp), gRPC's executor running on the thread at hand (process/tuning.cpp),
// no health-service thread. Without the cap a machine of many processors shows about one
// event-engine thread per processor; with gRPC's executor threads, two more.
TEST(Tuning, ThreadsAtTheHandshake) {
  TestHost host;
  const long threads = status_field(host.pid(), "Threads");
  EXPECT_GT(threads, 0);
  EXPECT_LE(threads, kThreadsAtTheHandshake);
}

// The serving threads keep to one processor once the start is done (process/tuning.cpp): the
// main thread's affinity is then one processor, wherever this test may run.
TEST(Tuning, ServingThreadsKeepToOneProcessor) {
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) < 2)
    GTEST_SKIP() << "one processor only: nothing to keep to";
  TestHost host;
  cpu_set_t theirs;
  ASSERT_EQ(sched_getaffinity(host.pid(), sizeof theirs, &theirs), 0);
  EXPECT_EQ(CPU_COUNT(&theirs), 1);
}

// gRPC's configuration is the plug-in's own (process/grpc_core_config.cpp): the client-side
// plug-ins it leaves out are not in the program at all.
TEST(Tuning, GrpcClientPluginsAreLeftOut) {
  std::ifstream in(plugin_binary(), std::ios::binary | std::ios::ate);
  ASSERT_TRUE(in) << plugin_binary();
  std::string program(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  ASSERT_TRUE(in.read(program.data(), static_cast<std::streamsize>(program.size())));
  for (const char* name : kClientPluginNames)
    EXPECT_EQ(program.find(name), std::string::npos) << name << " is linked in";
}

}  // namespace
}  // namespace vantora::test
