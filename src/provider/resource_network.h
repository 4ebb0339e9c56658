// vantora_network: a private network of a zone made from a network offering, managed (with an
// address range: start, end and netmask) or not (the id is its UUID). The zone replaces it;
// name, display text, range and tags change in place.
#pragma once

#include <any>

#include "client/network.h"
#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource resourceNetwork();
Error resourceNetworkCreate(framework::ResourceData& d, const std::any& meta);
Error resourceNetworkRead(framework::ResourceData& d, const std::any& meta);
Error resourceNetworkUpdate(framework::ResourceData& d, const std::any& meta);
Error resourceNetworkDelete(framework::ResourceData& d, const std::any& meta);
Result<bool> resourceNetworkExists(framework::ResourceData& d, const std::any& meta);
Error resourceNetworkApply(framework::ResourceData& d, const client::Network& network);

}  // namespace vantora::provider
