// The TLS contexts gRPC makes issue no session tickets (tls_contexts.cpp).
#pragma once

#include <cstddef>

namespace vantora::framework::process::tls_contexts {

// How many contexts were made through the link's wrapper (for its guard test).
size_t made();

}  // namespace vantora::framework::process::tls_contexts
