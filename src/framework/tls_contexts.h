// The TLS contexts gRPC makes (tls_contexts.cpp).
#pragma once

namespace vantora::framework::tls_contexts {

// Makes the next context gRPC asks for now, on a thread that would otherwise wait: a context
// costs its making a table of cipher suites and signature algorithms. Nothing else may be doing
// so at the same time.
void make_ahead();

// Whether a context made ahead is waiting to be taken.
bool made_ahead();

// Frees a context made ahead that gRPC did not take.
void discard_ahead();

}  // namespace vantora::framework::tls_contexts
