// The provider's create callbacks called directly, one after another, against the in-process local
// cloud: key pairs with given public keys and affinity groups, as the apply benchmark makes them.
// Prints the CPU time of the calling thread per callback and per request (the client, signing,
// the HTTP exchange and the decoding of the answers; the local cloud works on threads of its own
// and is not counted). Prints figures; it does not judge them. Under
// `valgrind --tool=callgrind` it gives repeatable instruction counts of the same path.
//
//   bench_callback_bench [--resources N]
#include <openssl/evp.h>
#include <time.h>

#include <any>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/resource_affinity.h"
#include "provider/resource_ssh_keypair.h"
#include "sim/cloud.h"
#include "sim/util.h"

using namespace vantora;

namespace {

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  int resources = 200;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--resources" && i + 1 < argc) {
      resources = std::max(2, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--resources N]\n", argv[0]);
      return 2;
    }
  }
  sim::Cloud cloud;
  if (auto err = cloud.start()) {
    std::fprintf(stderr, "local cloud: %s\n", err.message().c_str());
    return 1;
  }
  provider::BaseConfig cfg;
  cfg.key = cloud.key();
  cfg.secret = cloud.secret();
  cfg.timeout = std::chrono::seconds(60);
  cfg.computeEndpoint = cloud.compute_endpoint();
  cfg.dnsEndpoint = cloud.dns_endpoint();
  const std::any meta = cfg;

  const int keys = resources / 2, groups = resources - keys;
  std::vector<std::string> public_keys;
  for (int i = 0; i < keys; ++i) public_keys.push_back(vantora::bench::ed25519_public_key());

  struct Phase {
    const char* what;
    int count;
    double us = 0;
    size_t requests = 0;
  } phases[] = {{"key pair create", keys}, {"affinity create", groups}};
  for (auto& p : phases) {
    const bool key_pairs = &p == &phases[0];
    cloud.clear_requests();
    double before = thread_cpu_us();
    for (int i = 0; i < p.count; ++i) {
      auto d = framework::new_data_handle(key_pairs ? provider::resourceSSHKeypair()
                                                    : provider::resourceAffinity());
      Error err;
      if (key_pairs) {
        err = d.set("name", "bench-key-" + std::to_string(i));
        if (!err) err = d.set("public_key", public_keys[static_cast<size_t>(i)]);
        if (!err) err = provider::resourceSSHKeypairCreate(d, meta);
      } else {
        err = d.set("name", "bench-group-" + std::to_string(i));
        if (!err) err = d.set("type", "host anti-affinity");
        if (!err) err = provider::resourceAffinityCreate(d, meta);
      }
      if (err) {
        std::fprintf(stderr, "%s %d: %s\n", p.what, i, err.message().c_str());
        return 1;
      }
    }
    p.us = thread_cpu_us() - before;
    p.requests = cloud.requests().size();
  }
  std::printf("%-16s %8s %10s %14s %14s\n", "callback", "calls", "requests", "CPU us/call",
              "CPU us/request");
  for (const auto& p : phases)
    std::printf("%-16s %8d %10zu %14.1f %14.1f\n", p.what, p.count, p.requests, p.us / p.count,
                p.requests ? p.us / static_cast<double>(p.requests) : 0.0);
  return 0;
}
