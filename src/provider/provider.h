// The provider definition.
#pragma once

#include "framework/schema.h"

namespace vantora::provider {

// The cloud's public API endpoints: one HTTPS host, compute under /compute, DNS under /dns.
inline constexpr const char* kDefaultComputeEndpoint = "https://api.vantora.cloud/compute";
inline constexpr const char* kDefaultDNSEndpoint = "https://api.vantora.cloud/dns";

// The provider factory: configuration schema, data-source and resource tables, configure callback.
framework::Provider Provider();

}  // namespace vantora::provider
