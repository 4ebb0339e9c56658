// vantora_nic: an extra network interface of an instance on a private network, optionally at a
// fixed address of the network's range (the id is the interface's UUID). The instance and the
// network replace it; the fixed address changes in place. A NIC is imported by the interface's
// id; vantora_compute's import names the NICs of its instance with those ids.
#pragma once

#include <any>

#include "client/vm.h"
#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource resourceNIC();
Error resourceNICCreate(framework::ResourceData& d, const std::any& meta);
Error resourceNICRead(framework::ResourceData& d, const std::any& meta);
Error resourceNICUpdate(framework::ResourceData& d, const std::any& meta);
Error resourceNICDelete(framework::ResourceData& d, const std::any& meta);
Result<bool> resourceNICExists(framework::ResourceData& d, const std::any& meta);
// Needs no client: the instance import fills fresh handles with it.
Error resourceNICApply(framework::ResourceData& d, const client::Nic& nic);

}  // namespace vantora::provider
