// Whole-process figures of the plug-in as a host experiences them: time from exec to the
// handshake line (with automatic mTLS, as hosts use it) and the threads running then, memory
// (RSS, and PSS: shared library pages count by their share) once the schema has been served,
// and the GetSchema round trip. Prints figures; it does not judge them.
//
//   bench_startup_bench [runs] [plugin binary]
//
// Build with -DCMAKE_BUILD_TYPE=Release (and without sanitizers) for meaningful numbers.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "support/test_host.h"

using vantora::test::TestHost;
using vantora::test::TestHostOptions;

namespace {

double ms(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
  double median, p90, min, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
  };
  return {at(0.5), at(0.9), v.front(), v.back()};
}

// A field of /proc/<pid>/status in kB.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

// The proportional set size from /proc/<pid>/smaps_rollup in kB.
long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  return -1;
}

struct Startups {
  std::vector<double> wall;     // exec to handshake
  std::vector<double> cpu;      // CPU time of a whole start, handshake and shutdown
  std::vector<double> threads;  // right after the handshake
};
Startups startups(const std::string& binary, int runs, bool mtls) {
  Startups out;
  for (int i = 0; i < runs; ++i) {
    TestHost host({.binary = binary, .mtls = mtls, .expect_clean_exit = false});
    out.wall.push_back(ms(host.startup_time()));
    out.threads.push_back(static_cast<double>(status_kb(host.pid(), "Threads")));
    host.shutdown();
    out.cpu.push_back(ms(host.cpu_time()));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  std::string binary = argc > 2 ? argv[2] : vantora::test::plugin_binary();
  try {
    startups(binary, 2, true);  // warm the page cache

    for (bool mtls : {true, false}) {
      Startups st = startups(binary, runs, mtls);
      Stats w = stats(st.wall), c = stats(st.cpu);
      std::printf(
          "exec to handshake, %-8s median %.2f ms  p90 %.2f  min %.2f  max %.2f  (%d runs)\n",
          mtls ? "mTLS:" : "no mTLS:", w.median, w.p90, w.min, w.max, runs);
      std::printf("  CPU time of start + handshake + shutdown: median %.2f ms  min %.2f\n",
                  c.median, c.min);
      Stats t = stats(st.threads);
      std::printf("  threads at the handshake: median %.0f  max %.0f\n", t.median, t.max);
    }

    TestHost host({.binary = binary, .expect_clean_exit = false});
    tfplugin5::GetProviderSchema::Request req;
    tfplugin5::GetProviderSchema::Response resp;
    auto first_start = std::chrono::steady_clock::now();
    grpc::Status s = host.call(&tfplugin5::Provider::Stub::GetSchema, req, &resp);
    double first = ms(std::chrono::steady_clock::now() - first_start);
    if (!s.ok()) {
      std::fprintf(stderr, "GetSchema failed: %s\n", s.error_message().c_str());
      return 1;
    }
    long hwm = status_kb(host.pid(), "VmHWM"), rss = status_kb(host.pid(), "VmRSS");
    std::printf(
        "peak RSS after GetSchema:   %.1f MB (VmHWM %ld kB, VmRSS %ld kB, %zu bytes of schema)\n",
        static_cast<double>(hwm) / 1024.0, hwm, rss, resp.ByteSizeLong());
    // File-backed pages are mostly shared library code, shared with every other process that maps
    // the same libraries; anonymous pages are the plug-in's own.
    std::printf(
        "  of which anonymous %ld kB, file-backed %ld kB; proportional share (Pss) %ld kB; %ld "
        "threads\n",
        status_kb(host.pid(), "RssAnon"), status_kb(host.pid(), "RssFile"), pss_kb(host.pid()),
        status_kb(host.pid(), "Threads"));
    std::printf("  largest resident mappings:\n");
    auto maps = vantora::bench::smaps_by_mapping(host.pid(), "Rss");
    for (size_t i = 0; i < maps.size() && i < 8; ++i)
      std::printf("    %7ld kB  %s\n", maps[i].first, maps[i].second.c_str());

    std::vector<double> rtt;
    for (int i = 0; i < 10 * runs; ++i) {
      tfplugin5::GetProviderSchema::Response r;
      auto t0 = std::chrono::steady_clock::now();
      host.call(&tfplugin5::Provider::Stub::GetSchema, req, &r);
      rtt.push_back(ms(std::chrono::steady_clock::now() - t0));
    }
    Stats rt = stats(rtt);
    std::printf(
        "GetSchema round trip:       median %.3f ms  p90 %.3f  min %.3f  (first call incl. TLS "
        "connect %.2f ms; %d calls)\n",
        rt.median, rt.p90, rt.min, first, 10 * runs);
    std::printf("peak RSS after %d more calls: %.1f MB\n", 10 * runs,
                static_cast<double>(status_kb(host.pid(), "VmHWM")) / 1024.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
