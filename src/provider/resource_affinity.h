// vantora_affinity: an affinity group (the id is its UUID). Every attribute forces a new
// resource; there is no update.
#pragma once

#include <any>

#include "client/affinity.h"
#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource resourceAffinity();
Error resourceAffinityCreate(framework::ResourceData& d, const std::any& meta);
Error resourceAffinityRead(framework::ResourceData& d, const std::any& meta);
Result<bool> resourceAffinityExists(framework::ResourceData& d, const std::any& meta);
// Import by the group's id or by its name.
Result<std::vector<framework::ResourceData>> resourceAffinityImport(framework::ResourceData& d,
                                                                    const std::any& meta);
Error resourceAffinityDelete(framework::ResourceData& d, const std::any& meta);
Error resourceAffinityApply(framework::ResourceData& d, const client::AffinityGroup& group);

}  // namespace vantora::provider
