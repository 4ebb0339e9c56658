// The process settings serve_service applies (tuning.h), each with what it gains and what would
// break it. The figures are in docs/architecture.md, "Process tuning".
#include "framework/process/tuning.h"

#include <absl/synchronization/mutex.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>

#include "framework/process/grpc_internals.h"

namespace vantora::framework::process {

void prepare() {
  // One malloc arena per thread (glibc's default, up to eight per processor) costs each new
  // thread a fresh heap and its first page faults; the plug-in's threads share two (4% less CPU
  // of a host's apply, plan and destroy).
  // Breaks if: the allocator is not glibc's (a sanitizer's, a replacement malloc): then inert.
  // Guard: Tuning.ThreadsShareTwoMallocArenas (on the Release plug-in).
  mallopt(M_ARENA_MAX, 2);
  // Not a gain but a need: no OpenSSL clean-up at exit, since gRPC's threads end during the
  // static destructors that follow it, and a thread ending after that clean-up can no longer
  // free its OpenSSL state.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // OpenSSL's random generator is a Hash_DRBG on SHA-512 instead of its default, a CTR_DRBG on
  // AES-256: both are NIST SP 800-90A generators, seeded the same way from the system, but the
  // default has OpenSSL build its whole table of ciphers on the material's thread before the
  // first random byte, which the digest this one uses does not (measured: 0.6 ms of CPU per
  // start with mTLS). Set before OpenSSL reads its configuration, so that a generator chosen
  // there still wins.
  // Breaks if: OpenSSL renames the generator or its digest parameter (the call then fails and
  // the default stays). Guard: Tuning.RandomGeneratorIsHashDrbgOnSha512.
  RAND_set_DRBG_type(nullptr, "HASH-DRBG", nullptr, nullptr, "SHA512");
}

void after_grpc_init() {
  // gRPC's executor runs two threads of its own (one more for name resolution), and its
  // transport hands them work on the way to every answer: a thread switch or two per call. Its
  // work here is short (nothing to resolve on a Unix socket), so it runs on the thread at hand
  // (2 threads fewer, 8% less CPU of a host's apply, plan and destroy).
  // Breaks if: gRPC drops or changes the executor (grpc_internals.h refuses another version).
  // Guard: Tuning.ThreadsAtTheHandshake.
  grpc_core::Executor::SetThreadingAll(false);
  // Abseil's mutexes (under gRPC's) check every lock order for deadlock cycles in builds that
  // leave the check on, as distributions do: a graph update per lock, visible in any profile.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
}

// The serving threads on one processor, the one this thread runs on. A host's calls come one or
// a few at a time, and each goes from the serving thread to a worker and back and waits on the
// cloud: little work at each hand-over, but a thread woken on another processor wakes that
// processor first (on a virtual machine, through the hypervisor), which costs more than the
// work handed over. Woken on the same processor, a thread runs as soon as the one that woke it
// waits (without it, a host's apply of 200 resources at parallelism 10 cost the plug-in 22% more
// CPU, and was not faster). Set once the start is done (whose material is made in parallel): the
// threads started from here on inherit it.
// Breaks if: the workers were started before this (they would not inherit it). Guard:
// Tuning.ServingThreadsKeepToOneProcessor.
void keep_to_one_processor() {
  int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof one, &one);  // best effort: the default leaves the choice to Linux
}

void end_after_serving(int rc) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Served: the process ends here. What is left to undo (gRPC's server and library, the static
  // objects) only frees memory the exit frees anyway, a millisecond or two of CPU at every stop
  // of the plug-in (measured: 0.8 ms). Breaks if: something still to be written sits in a buffer
  // other than stdio's (flushed here), or a file must be removed at exit (the socket is removed
  // before). Guard: Tuning.ServingEndsWithoutExitHandlers (on the Release plug-in).
  std::fflush(nullptr);
  _exit(rc);
#else
  (void)rc;
#endif
}

}  // namespace vantora::framework::process
