// The provider configuration the provider tests run their callbacks with.
#pragma once

#include <chrono>

#include "provider/config.h"
#include "sim/cloud.h"

namespace vantora::provider {

// The key, secret and endpoints of the in-process local cloud, and a 60-second timeout.
inline BaseConfig localCloudConfig(const sim::Cloud& cloud) {
  BaseConfig cfg;
  cfg.key = cloud.key();
  cfg.secret = cloud.secret();
  cfg.timeout = std::chrono::seconds(60);
  cfg.computeEndpoint = cloud.compute_endpoint();
  cfg.dnsEndpoint = cloud.dns_endpoint();
  return cfg;
}

}  // namespace vantora::provider
