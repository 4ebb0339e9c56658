// Guards of the process tuning (framework/process/) seen from outside the plug-in, as a host
// starts it: they fail when a tuning stops working, for instance after a library upgrade.
// scripts/test.sh --release runs them on the Release plug-in too.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Whether the child runs under a sanitizer's runtime, whose allocator replaces glibc's and whose
// builds return from serving (process/tuning.cpp): then the two guards below have nothing to see.
bool sanitized(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line))
    if (line.find("/libasan.so") != std::string::npos ||
        line.find("/libtsan.so") != std::string::npos)
      return true;
  return false;
}

// glibc's malloc arenas besides the main one, from the child's mappings: each is a heap of 64 MiB
// reserved at an address aligned to its size, read-write as far as it is used and inaccessible
// after that.
int malloc_heaps(pid_t pid) {
  constexpr unsigned long kHeap = 64ul << 20;
  struct Mapping {
    unsigned long start, end;
    std::string perms, path;
  };
  std::vector<Mapping> maps;
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Mapping m;
    std::string range, offset, device, inode;
    fields >> range >> m.perms >> offset >> device >> inode >> m.path;
    m.start = std::stoul(range, nullptr, 16);
    m.end = std::stoul(range.substr(range.find('-') + 1), nullptr, 16);
    maps.push_back(m);
  }
  int heaps = 0;
  for (size_t i = 0; i + 1 < maps.size(); ++i) {
    const Mapping &used = maps[i], &rest = maps[i + 1];
    if (used.start % kHeap == 0 && used.perms == "rw-p" && used.path.empty() &&
        rest.start == used.end && rest.perms == "---p" && rest.path.empty() &&
        rest.end == used.start + kHeap)
      ++heaps;
  }
  return heaps;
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

// The plug-in's threads share two malloc arenas (process/tuning.cpp, `mallopt`): after calls
// served on several threads at once, glibc shows one heap besides its main arena. Without the
// setting each thread that allocates gets an arena of its own (up to eight per processor).
TEST(Tuning, ThreadsShareTwoMallocArenas) {
  TestHost host;
  if (sanitized(host.pid())) GTEST_SKIP() << "a sanitizer's allocator: the setting is inert";
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&host] {
      for (int j = 0; j < 3; ++j) {
        tfplugin5::GetProviderSchema::Response resp;
        EXPECT_TRUE(host.call(&tfplugin5::Provider::Stub::GetSchema,
                              tfplugin5::GetProviderSchema::Request(), &resp)
                        .ok());
      }
    });
  for (auto& t : callers) t.join();
  const int heaps = malloc_heaps(host.pid());
  EXPECT_LE(heaps, 1) << heaps << " heaps besides the main arena";
}

// After serving, the plug-in ends with `_exit` (process/tuning.cpp): neither its static
// destructors nor any exit handler run. tests/release/exit_probe.c, preloaded, notes its load and,
// only if exit handlers run, that they did.
TEST(Tuning, ServingEndsWithoutExitHandlers) {
  {
    TestHost probe;
    if (sanitized(probe.pid())) GTEST_SKIP() << "sanitizer builds return from serving";
  }
  char path[] = "/tmp/vantora-exit-probe-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  TestHostOptions options;
  options.env["LD_PRELOAD"] = VANTORA_EXIT_PROBE;
  options.env["VANTORA_EXIT_PROBE"] = path;
  {
    TestHost host(options);
    std::optional<int> status = host.shutdown();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
  std::ifstream in(path);
  std::string noted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  EXPECT_EQ(noted, "loaded\n");
}

}  // namespace
}  // namespace vantora::test
