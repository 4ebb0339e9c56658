// vantora_secondary_ipaddress: an elastic IP address attached to an instance as a secondary
// address of its default interface. The id is "<interface id>_<address>", which is also the
// import id; every configurable attribute replaces the attachment.
#pragma once

#include <any>
#include <optional>

#include "client/vm.h"
#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource resourceSecondaryIPAddress();
Error resourceSecondaryIPAddressCreate(framework::ResourceData& d, const std::any& meta);
Error resourceSecondaryIPAddressRead(framework::ResourceData& d, const std::any& meta);
Error resourceSecondaryIPAddressDelete(framework::ResourceData& d, const std::any& meta);
Result<bool> resourceSecondaryIPAddressExists(framework::ResourceData& d, const std::any& meta);
// The attachment the handle describes, or nothing when the instance, its default interface or
// the address on it is gone. With `compute_id` empty (right after an import) the instance is
// found from the id alone.
Result<std::optional<client::NicSecondaryIP>> getSecondaryIP(framework::ResourceData& d,
                                                             const std::any& meta);
// Needs no client: the instance import fills fresh handles with it.
Error resourceSecondaryIPAddressApply(framework::ResourceData& d,
                                      const client::NicSecondaryIP& secondary);

}  // namespace vantora::provider
