// Process tuning: what the serving program does to its own process so that a host's start of it
// and its calls cost less. Every such setting lives in this folder, each with what it gains and
// what would break it; docs/architecture.md ("Process tuning") lists them with their figures and
// guards. The folder is its own library (vantora_process), linked only into programs that serve
// (the plug-in, the framework's test provider) and into the tests of the tuning itself: some of
// it replaces library functions for the whole program (sysconf, gRPC's core configuration,
// OpenSSL's PEM readers and SSL_CTX_new).
//
// serve_service (framework/server.cpp) calls these in this order.
#pragma once

#include <pthread.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "framework/mtls.h"

namespace vantora::framework::process {

// Before any thread or OpenSSL use: malloc arenas, OpenSSL without its clean-up at exit, and
// OpenSSL's random generator.
void prepare();

// What automatic mTLS needs when the host hands over its certificate (PEM text): the host's
// certificate (as DER), our own key and certificate.
struct TlsMaterial {
  std::vector<std::string> pinned;
  mtls::Certificate own;
};

// The material being made on a thread of its own (see early_tls.cpp).
class TlsMaking {
 public:
  explicit TlsMaking(const char* client_cert);
  ~TlsMaking();
  TlsMaking(const TlsMaking&) = delete;
  TlsMaking& operator=(const TlsMaking&) = delete;

  // Waits for the material.
  Result<TlsMaterial> take();

 private:
  static void* run(void* self);
  void join();

  const char* client_cert_;
  std::optional<Result<TlsMaterial>> material_;
  pthread_t thread_{};
  bool started_ = false;
};

// The host's certificate for mTLS (PLUGIN_CLIENT_CERT), or null when the host asks for none.
const char* host_certificate();

// The making of the mTLS material: the one started before main, or one started now; none when
// the host asks for no TLS. Calls prepare() when nothing was started before main.
std::unique_ptr<TlsMaking> start_tls_material();

// Whether the material was started before main (for its guard test).
bool tls_started_before_main();

// Right after grpc_init: gRPC's executor runs its work on the thread at hand, and Abseil's
// mutexes do not check lock orders.
void after_grpc_init();

// Once the start is done: the serving threads keep to the processor this thread runs on.
void keep_to_one_processor();

// After serving, with the socket removed: ends the process with `rc` at once in builds without
// sanitizers; returns in sanitizer builds, whose checks must see the whole way down.
void end_after_serving(int rc);

}  // namespace vantora::framework::process
