// TLS contexts that gRPC makes issue no session tickets, and one of them can be made ahead.
//
// A TLS 1.3 server sends two session tickets after every handshake by default: each costs an
// encryption and a message, and the host never resumes a session (every start of the plug-in has
// a new certificate and one connection). The link points gRPC's calls to SSL_CTX_new here
// (--wrap, src/CMakeLists.txt); a client context is unaffected by the setting.
#include "framework/tls_contexts.h"

#include <openssl/ssl.h>

#include <atomic>

extern "C" SSL_CTX* __real_SSL_CTX_new(const SSL_METHOD* method);

namespace {

// Made for TLS_method (the one gRPC's contexts use), untouched until gRPC takes it.
std::atomic<SSL_CTX*> ahead{nullptr};

SSL_CTX* new_context(const SSL_METHOD* method) {
  SSL_CTX* ctx = __real_SSL_CTX_new(method);
  if (ctx) SSL_CTX_set_num_tickets(ctx, 0);
  return ctx;
}

}  // namespace

extern "C" SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method) {
  if (method == TLS_method())
    if (SSL_CTX* made = ahead.exchange(nullptr)) return made;
  return new_context(method);
}

namespace vantora::framework::tls_contexts {

void make_ahead() {
  SSL_CTX_free(ahead.exchange(new_context(TLS_method())));
}

bool made_ahead() {
  return ahead.load() != nullptr;
}

void discard_ahead() {
  SSL_CTX_free(ahead.exchange(nullptr));
}

}  // namespace vantora::framework::tls_contexts
