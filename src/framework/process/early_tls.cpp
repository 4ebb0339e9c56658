// The mTLS material made on a thread of its own, started before main when a host asks for mTLS.
//
// Gain: OpenSSL's first use (reading its configuration, loading its provider) and the key make
// up most of the time before the handshake with mTLS, and none of it needs gRPC: made on its own
// thread, it overlaps gRPC's, protobuf's and the provider's static initialisation and gRPC's
// start: 1.2 ms sooner at the handshake, 1.7 ms less CPU per start (docs/architecture.md,
// "Process tuning").
// Breaks if: a static initialiser of another file comes to be needed here (this runs before
// them: constructor priority 101), or the material comes to need gRPC. Guard:
// Tuning.MaterialIsStartedBeforeMain.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cstdlib>
#include <utility>

#include "framework/handshake.h"
#include "framework/process/tuning.h"

namespace vantora::framework::process {
namespace {

Result<TlsMaterial> tls_material(const char* client_cert) {
  auto pinned = mtls::certificate_ders(client_cert);
  if (!pinned) return Error("PLUGIN_CLIENT_CERT: " + pinned.error().message());
  // P-256: the host pins the certificate it is handed whatever its curve, and a P-256 key costs
  // a fraction of a P-521 one at every start.
  auto own = mtls::generate_certificate(mtls::Curve::P256);
  if (!own) return own.error();
  return TlsMaterial{std::move(*pinned), std::move(*own)};
}

// The processors other than the one this thread runs on, among those it may use: none on a
// single processor.
bool other_processors(cpu_set_t& others) {
  const int cpu = sched_getcpu();
  if (cpu < 0 || sched_getaffinity(0, sizeof others, &others) != 0) return false;
  CPU_CLR(cpu, &others);
  return CPU_COUNT(&others) > 0;
}

// Started before main when a host runs the plug-in with mTLS, so that the material is made
// while gRPC, protobuf and the provider initialise their static state (a few milliseconds at
// every start). Nothing here relies on another file's static objects.
TlsMaking* early_tls = nullptr;
bool started_early = false;

__attribute__((constructor(101))) void start_tls_early() {
  if (!handshake::started_by_host() || !host_certificate()) return;
  prepare();
  early_tls = new TlsMaking(host_certificate());
  started_early = true;
}

}  // namespace

const char* host_certificate() {
  const char* pem = std::getenv("PLUGIN_CLIENT_CERT");
  return pem && *pem ? pem : nullptr;
}

// Linux starts a new thread on its creator's processor, where it waits until the creator blocks
// or its time slice ends (a millisecond or two, most of the parallelism): the thread is started
// on another processor if there is one. Every signal is blocked in that thread: the serving
// thread reads SIGTERM and the parent-death signal from a signalfd.
TlsMaking::TlsMaking(const char* client_cert) : client_cert_(client_cert) {
  sigset_t blocked, old;
  sigfillset(&blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  cpu_set_t others;
  if (other_processors(others)) pthread_attr_setaffinity_np(&attr, sizeof others, &others);
  started_ = pthread_create(&thread_, &attr, &TlsMaking::run, this) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started_) run(this);  // no thread to be had: made here and now
}

TlsMaking::~TlsMaking() {
  join();
}

Result<TlsMaterial> TlsMaking::take() {
  join();
  return std::move(*material_);
}

void* TlsMaking::run(void* self) {
  auto* making = static_cast<TlsMaking*>(self);
  making->material_.emplace(tls_material(making->client_cert_));
  return nullptr;
}

void TlsMaking::join() {
  if (started_) pthread_join(thread_, nullptr);
  started_ = false;
}

std::unique_ptr<TlsMaking> start_tls_material() {
  // Without TLS there is nothing to make, and no thread (each costs its malloc arena and stack).
  std::unique_ptr<TlsMaking> making(std::exchange(early_tls, nullptr));
  if (!making) {
    prepare();
    if (host_certificate()) making = std::make_unique<TlsMaking>(host_certificate());
  }
  return making;
}

bool tls_started_before_main() {
  return started_early;
}

}  // namespace vantora::framework::process
