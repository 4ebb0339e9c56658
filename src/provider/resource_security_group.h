// vantora_security_group: a security group (the id is its UUID) with its name and description.
// Its rules belong to vantora_security_group_rule and vantora_security_group_rules; importing a
// group also imports each of its rules as a vantora_security_group_rule. Every attribute forces
// a new group; there is no update.
#pragma once

#include <any>
#include <vector>

#include "client/security_group.h"
#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource resourceSecurityGroup();
Error resourceSecurityGroupCreate(framework::ResourceData& d, const std::any& meta);
Error resourceSecurityGroupRead(framework::ResourceData& d, const std::any& meta);
Result<bool> resourceSecurityGroupExists(framework::ResourceData& d, const std::any& meta);
Error resourceSecurityGroupDelete(framework::ResourceData& d, const std::any& meta);
// The imported id is the group's UUID or its name. The result is the group, then one rule
// resource per egress rule, then one per ingress rule, in the cloud's order.
Result<std::vector<framework::ResourceData>> resourceSecurityGroupImport(framework::ResourceData& d,
                                                                         const std::any& meta);
Error resourceSecurityGroupApply(framework::ResourceData& d, const client::SecurityGroup& group);

}  // namespace vantora::provider
