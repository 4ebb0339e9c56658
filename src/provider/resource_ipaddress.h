// vantora_ipaddress: an elastic IP address of a zone, optionally with a health check (the id is
// its UUID; read also accepts the address itself). Probe settings and tags change in place; the
// zone and the probe mode replace the address.
#pragma once

#include <any>

#include "client/network.h"
#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource resourceIPAddress();
Error resourceIPAddressCreate(framework::ResourceData& d, const std::any& meta);
Error resourceIPAddressRead(framework::ResourceData& d, const std::any& meta);
Error resourceIPAddressUpdate(framework::ResourceData& d, const std::any& meta);
Error resourceIPAddressDelete(framework::ResourceData& d, const std::any& meta);
Result<bool> resourceIPAddressExists(framework::ResourceData& d, const std::any& meta);
Error resourceIPAddressApply(framework::ResourceData& d, const client::IPAddress& ip);

}  // namespace vantora::provider
