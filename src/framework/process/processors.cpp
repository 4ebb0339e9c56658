// gRPC is shown at most two processors.
//
// Gain: gRPC sizes its event-engine thread pool by the number of processors (one thread per
// core, all started at once) and its executor's limit likewise; a plug-in answers a handful of
// calls at a time. Measured (docs/architecture.md, "Process tuning"): 7 threads at the handshake
// instead of 20 on 15 processors, 0.7 ms less CPU per start, 4% less CPU of a host's apply.
// Breaks if: gRPC asks another function than glibc's sysconf (std::thread::hardware_concurrency
// goes to get_nprocs, which this does not cap), or gRPC starts sizing its pools another way. Guard:
// the e2e test Tuning.ThreadsAtTheHandshake.
//
// Every other question goes to glibc unchanged. The definition takes the place of glibc's in the
// whole program, which is why this room is linked into serving programs only.
#include <unistd.h>

namespace {
constexpr long kProcessorsShown = 2;
}  // namespace

// Not instrumented by ThreadSanitizer: its runtime calls sysconf while it starts, before an
// instrumented function may run.
extern "C" long __sysconf(int name) noexcept;
extern "C" __attribute__((no_sanitize("thread"))) long sysconf(int name) noexcept {
  long v = __sysconf(name);
  if ((name == _SC_NPROCESSORS_CONF || name == _SC_NPROCESSORS_ONLN) && v > kProcessorsShown)
    return kProcessorsShown;
  return v;
}
