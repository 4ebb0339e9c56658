// The import of vantora_compute: the instance by id or name, then one
// vantora_secondary_ipaddress per secondary address of its default interface and one vantora_nic
// per interface on a private network, in that order.
#pragma once

#include <any>
#include <vector>

#include "core/error.h"
#include "framework/resource_data.h"

namespace vantora::provider {

Result<std::vector<framework::ResourceData>> resourceComputeImport(framework::ResourceData& d,
                                                                   const std::any& meta);

}  // namespace vantora::provider
