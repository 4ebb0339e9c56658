// TLS contexts that gRPC makes issue no session tickets.
//
// A TLS 1.3 server sends two session tickets after every handshake by default: each costs an
// encryption and a message, and the host never resumes a session (every start of the plug-in has
// a new certificate and one connection). The link points gRPC's calls to SSL_CTX_new here
// (--wrap, src/CMakeLists.txt); a client context is unaffected by the setting.
#include <openssl/ssl.h>

extern "C" {
SSL_CTX* __real_SSL_CTX_new(const SSL_METHOD* method);

SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method) {
  SSL_CTX* ctx = __real_SSL_CTX_new(method);
  if (ctx) SSL_CTX_set_num_tickets(ctx, 0);
  return ctx;
}
}
