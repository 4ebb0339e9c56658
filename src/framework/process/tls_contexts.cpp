// TLS contexts that gRPC makes issue no session tickets, and one of them can be made ahead.
//
// Gain: a TLS 1.3 server sends two session tickets after every handshake by default: each costs
// an encryption and a message, and the host never resumes a session (every start of the plug-in
// has a new certificate and one connection); measured, 0.4 ms of CPU per start. The server's
// context made ahead on the main thread while the mTLS material is being made on its own (see
// serve_service) brings the handshake 0.4 ms sooner. The link points gRPC's calls to SSL_CTX_new
// here (--wrap, src/CMakeLists.txt); a client context is unaffected by the setting.
// Breaks if: gRPC makes its contexts another way than SSL_CTX_new (then this is never called),
// asks for another method than TLS_method (the context made ahead is then never taken), or sets
// its own number of tickets afterwards. Guards:
// PemReuse.GrpcServesTlsWithTheOfferedMaterialToThePinnedClient (gRPC takes the context made
// ahead) and PemReuse.TlsContextsIssueNoSessionTicketsAndOneIsMadeAhead.
#include "framework/process/tls_contexts.h"

#include <openssl/ssl.h>

#include <atomic>

extern "C" SSL_CTX* __real_SSL_CTX_new(const SSL_METHOD* method);

namespace {

// Made for TLS_method (the one gRPC's contexts use), untouched until gRPC takes it.
std::atomic<SSL_CTX*> ahead{nullptr};
std::atomic<size_t> contexts_made{0};

SSL_CTX* new_context(const SSL_METHOD* method) {
  SSL_CTX* ctx = __real_SSL_CTX_new(method);
  if (ctx) {
    SSL_CTX_set_num_tickets(ctx, 0);
    ++contexts_made;
  }
  return ctx;
}

}  // namespace

extern "C" SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method) {
  if (method == TLS_method())
    if (SSL_CTX* made = ahead.exchange(nullptr)) return made;
  return new_context(method);
}

namespace vantora::framework::process::tls_contexts {

void make_ahead() {
  SSL_CTX_free(ahead.exchange(new_context(TLS_method())));
}

bool made_ahead() {
  return ahead.load() != nullptr;
}

void discard_ahead() {
  SSL_CTX_free(ahead.exchange(nullptr));
}

size_t made() {
  return contexts_made;
}

}  // namespace vantora::framework::process::tls_contexts
