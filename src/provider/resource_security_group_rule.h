// vantora_security_group_rule: one ingress or egress rule of a security group. The id is the
// rule's UUID; the rule is found again by searching the rule lists of the group (or of every
// group of the account when the state names none). Every attribute forces a new rule; there is
// no update.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "client/security_group.h"
#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "provider/security_group_rule_helpers.h"

namespace vantora::provider {

framework::Resource resourceSecurityGroupRule();
Error resourceSecurityGroupRuleCreate(framework::ResourceData& d, const std::any& meta);
Error resourceSecurityGroupRuleRead(framework::ResourceData& d, const std::any& meta);
Result<bool> resourceSecurityGroupRuleExists(framework::ResourceData& d, const std::any& meta);
Error resourceSecurityGroupRuleDelete(framework::ResourceData& d, const std::any& meta);
// Copies the rule (an egress rule converted to an ingress one) and its group into the handle.
// `description` and `user_security_group_id` are left as they are.
Error resourceSecurityGroupRuleApply(framework::ResourceData& d, const client::SecurityGroup& group,
                                     const client::IngressRule& rule);

}  // namespace vantora::provider
