// The TLS contexts gRPC makes issue no session tickets, and one of them can be made ahead
// (tls_contexts.cpp).
#pragma once

#include <cstddef>

namespace vantora::framework::process::tls_contexts {

// Makes the next context gRPC asks for now, on a thread that would otherwise wait: a context
// costs its making a table of cipher suites and signature algorithms. Nothing else may be doing
// so at the same time.
void make_ahead();

// Whether a context made ahead is waiting to be taken.
bool made_ahead();

// Frees a context made ahead that gRPC did not take.
void discard_ahead();

// How many contexts were made through the link's wrapper (for its guard test).
size_t made();

}  // namespace vantora::framework::process::tls_contexts
