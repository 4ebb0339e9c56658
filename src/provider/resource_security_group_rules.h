// vantora_security_group_rules: many rules of one security group written as `ingress` and
// `egress` blocks. A block stands for the cross product of its port ranges (or its one ICMP type
// and code) with its prefixes and with its named groups; the cloud knows only the single rules,
// so each block keeps in its computed `ids` an id text per rule it created:
//   "<rule uuid>_<protocol>_<prefix or group name>_<start>-<end>"   (ports)
//   "<rule uuid>_<icmp or icmpv6>_<type>:<code>"                      (ICMP)
// Refresh rebuilds each block from the rules its ids still find; an update replaces whole blocks
// (revokes every rule of an old block, authorizes every rule of a new one). The resource id is a
// pseudo-random number; the group is found through `security_group_id` or `security_group`.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/security_group.h"
#include "core/context.h"
#include "core/error.h"
#include "framework/data.h"
#include "framework/hashed_set.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource resourceSecurityGroupRules();
Error resourceSecurityGroupRulesCreate(framework::ResourceData& d, const std::any& meta);
Error resourceSecurityGroupRulesRead(framework::ResourceData& d, const std::any& meta);
Error resourceSecurityGroupRulesUpdate(framework::ResourceData& d, const std::any& meta);
Error resourceSecurityGroupRulesDelete(framework::ResourceData& d, const std::any& meta);

// The authorize requests of one block (no group id yet): every prefix request (port ranges in
// list order, prefixes within each), then every group request. An ICMP block makes one base
// request, any other protocol one per port range; a block without ports makes none. Groups are
// named only by name ("user_security_group_list must be referenced by name only, got ID %q")
// and each is looked up. Egress blocks send the same records as egress commands.
Result<std::vector<client::AuthorizeSecurityGroupIngress>> ruleToAuthorize(
    const Context& ctx, const client::Client& c, const framework::DataMap& block);
// "22" -> (22, 22), "80-90" -> (80, 90), in the set's list order (elements already validated).
std::vector<std::pair<uint16_t, uint16_t>> preparePorts(const framework::HashedSet& ports);
// The id texts of a block's `ids`, each with the rule UUID it begins with.
Result<std::map<std::string, client::RevokeSecurityGroupIngress>> ruleToRevoke(
    const framework::DataMap& block);
std::string ingressRuleToID(const client::IngressRule& rule);
std::string egressRuleToID(const client::EgressRule& rule);

// Finds the rule of an id text.
using fetchRuleFunc =
    std::function<std::pair<const client::IngressRule*, bool>(const std::string&)>;
// Rebuilds every block of the set in place from the rules its ids still find: ids of rules that
// are gone leave `ids`, the sets are rebuilt from the rules found, and a block that still shows
// all its values but misses a rule of its cross product gets empty `ports`, so that it differs
// from its configuration and the next update re-creates it.
void readRules(framework::HashedSet& blocks, const fetchRuleFunc& fetch);

}  // namespace vantora::provider
