// What the single rule (vantora_security_group_rule) and the rule set
// (vantora_security_group_rules) share: the group a resource names, the protocols, the spelling
// of protocols in state, authorizing and revoking one rule in either direction, and the rules of
// a group with their direction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/security_group.h"
#include "client/uuid.h"
#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

// The protocols a rule (and a block of a rule set) may name, in the order messages list them.
const std::vector<std::string>& supportedProtocols();

// The group a rule resource names: by `security_group_id` when it has a known value (parsed as
// a UUID), else by `security_group`, else neither (a get of it is not narrowed).
Result<client::SecurityGroup> inferSecurityGroup(framework::ResourceData& d);

// The group itself (GetWithContext of inferSecurityGroup): a group that does not exist is the
// API's not-found answer.
Result<client::SecurityGroup> fetchRuleGroup(framework::ResourceData& d, const Context& ctx,
                                             const client::Client& c);

// The schema of `security_group_id` (with `other` "security_group") and of `security_group`
// (with `other` "security_group_id"): optional, computed, forcing a new resource, and conflicting
// with the other one.
framework::Schema ruleGroupSchema(const char* other);

// Whether rules of the protocol (any letter case) open ports: TCP and UDP. ICMP rules take a
// type and a code instead, the other protocols (AH, ESP, GRE, IPIP, ALL) neither.
bool protocolHasPorts(const std::string& protocol);
// ICMP or ICMPv6, in any letter case.
bool protocolIsICMP(const std::string& protocol);

// A protocol as state holds it: upper case, but "v6" as in "ICMPv6" ("icmpv6" and "ICMPV6", as
// the API may write it, become "ICMPv6").
std::string storedProtocol(const std::string& protocol);

// Whether `rule` is the rule `req` asks for: the same protocol (any letter case), the same ICMP
// type and code or port range, and the request's one source (a prefix in any spelling, or a
// group's name in any letter case).
bool ruleAsRequested(const client::AuthorizeSecurityGroupIngress& req,
                     const client::IngressRule& rule);
// What an authorize answer holds: every rule of the answer (egress rules converted), and the one
// the request made: the answer's only rule, or among several the only one as requested. When the
// answer holds rules but `made` is empty, the cloud made rules it cannot be told which of:
// `unclear` is the error that names them all, for the caller to track them and fail.
struct AuthorizeAnswer {
  std::vector<client::IngressRule> rules;
  std::optional<client::IngressRule> made;
  Error unclear;
};
// Sends `req` as an ingress command, or with `egress` as the egress command of the same record.
Result<AuthorizeAnswer> authorizeRule(const Context& ctx, const client::Client& c, bool egress,
                                      const client::AuthorizeSecurityGroupIngress& req);
// After an authorize of `req` whose outcome is unknown (`err` carries an UnfinishedCommand
// without id): the one rule as requested, in that direction, that the group holds now and did
// not hold `before` (the group as looked up before the authorize), looked up with `ctx`
// (findUnfinished). Nothing when there is none or several, or for any other error: a rule that
// existed before is never taken.
std::optional<client::IngressRule> ruleMadeUnfinished(
    const Context& ctx, const client::Client& c, const Error& err, bool egress,
    const client::AuthorizeSecurityGroupIngress& req, const client::SecurityGroup& before);
// Revokes the rule `id` of the given direction.
Error revokeRule(const Context& ctx, const client::Client& c, bool egress,
                 const std::optional<client::UUID>& id);

// A rule of a group with its direction (an egress rule converted to an ingress one).
struct GroupRule {
  bool egress = false;
  client::IngressRule rule;
};
// Every rule of the group: the egress rules first, then the ingress rules, each in list order.
std::vector<GroupRule> groupRules(const client::SecurityGroup& group);

}  // namespace vantora::provider
