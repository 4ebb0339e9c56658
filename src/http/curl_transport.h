// The libcurl transport behind default_transport(), for callers that need their own instance
// (for example one that trusts a private certificate authority in tests).
#pragma once

#include <memory>
#include <string>

#include "http/http.h"

namespace vantora::http {

struct CurlOptions {
  // Extra trust anchors (PEM file); empty means the system's store. Certificate and host name
  // verification are always on, whatever this holds.
  std::string ca_file;
  // Most idle handles (and with them their open connections) kept for reuse.
  size_t max_idle = 16;
};

// A new transport with its own connection pool; safe for concurrent use.
std::shared_ptr<Transport> curl_transport(CurlOptions options = {});

}  // namespace vantora::http
