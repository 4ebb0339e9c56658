// TLS contexts that gRPC makes issue no session tickets.
//
// Gain: a TLS 1.3 server sends two session tickets after every handshake by default: each costs
// an encryption and a message, and the host never resumes a session (every start of the plug-in
// has a new certificate and one connection). Measured: 0.4 ms of CPU per start.
// The link points gRPC's calls to SSL_CTX_new here (--wrap, src/CMakeLists.txt); a client
// context is unaffected by the setting.
// Breaks if: gRPC makes its contexts another way than SSL_CTX_new (then this is never called),
// or sets its own number of tickets afterwards. Guard:
// PemReuse.GrpcServesTlsWithTheOfferedMaterialToThePinnedClient and
// PemReuse.TlsContextsIssueNoSessionTickets.
#include "framework/process/tls_contexts.h"

#include <openssl/ssl.h>

#include <atomic>

extern "C" SSL_CTX* __real_SSL_CTX_new(const SSL_METHOD* method);

namespace {
std::atomic<size_t> contexts_made{0};
}  // namespace

extern "C" SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method) {
  SSL_CTX* ctx = __real_SSL_CTX_new(method);
  if (ctx) {
    SSL_CTX_set_num_tickets(ctx, 0);
    ++contexts_made;
  }
  return ctx;
}

namespace vantora::framework::process::tls_contexts {

size_t made() {
  return contexts_made;
}

}  // namespace vantora::framework::process::tls_contexts
