// The provider definition.
#pragma once

#include <map>
#include <string>

#include "framework/schema.h"

namespace vantora::provider {

// The cloud's public API endpoints: one HTTPS host, compute under /compute, DNS under /dns.
inline constexpr const char* kDefaultComputeEndpoint = "https://api.vantora.cloud/compute";
inline constexpr const char* kDefaultDNSEndpoint = "https://api.vantora.cloud/dns";

// The provider factory: configuration schema, data-source and resource tables, configure callback.
framework::Provider Provider();

// What the interim configure callback hands on as `meta`: the configuration values as given,
// defaults applied. Replaced by the real configuration once it exists.
struct ProviderSettings {
  std::map<std::string, std::string> strings;  // key, secret, config, region, *_endpoint
  double timeout = 0;
  bool gzip_user_data = false;
};

}  // namespace vantora::provider
