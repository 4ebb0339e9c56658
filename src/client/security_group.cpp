// Behaviour of the security group records and commands.
#include "client/security_group.h"

#include "client/delete_command.h"
#include "core/text.h"

namespace vantora::client {

namespace {

// Copies field by field between the two command types, which declare the same members. A field
// added to both must be added here too, or it silently takes its default in the converted command.
template <class To, class From>
To convert_authorize(const From& c) {
  return To{.CIDRList = c.CIDRList,
            .Description = c.Description,
            .EndPort = c.EndPort,
            .IcmpCode = c.IcmpCode,
            .IcmpType = c.IcmpType,
            .Protocol = c.Protocol,
            .SecurityGroupID = c.SecurityGroupID,
            .SecurityGroupName = c.SecurityGroupName,
            .StartPort = c.StartPort,
            .UserSecurityGroupList = c.UserSecurityGroupList};
}

// Returns a pointer into the vector, valid until the vector reallocates; rules without an id are
// skipped.
template <class Rule>
Rule* find_rule(std::vector<Rule>& rules, const UUID& id) {
  for (auto& r : rules)
    if (r.RuleID && r.RuleID->Equal(id)) return &r;
  return nullptr;
}

}  // namespace

AuthorizeSecurityGroupIngress::operator AuthorizeSecurityGroupEgress() const {
  return convert_authorize<AuthorizeSecurityGroupEgress>(*this);
}
AuthorizeSecurityGroupEgress::operator AuthorizeSecurityGroupIngress() const {
  return convert_authorize<AuthorizeSecurityGroupIngress>(*this);
}

Error SecurityGroup::Delete(const Context& ctx, const Client& client) const {
  return delete_by_id_or_name<DeleteSecurityGroup>(
      ctx, client, ID, Name, "a SecurityGroup may only be deleted using ID or Name");
}

std::pair<client::IngressRule*, client::EgressRule*> SecurityGroup::RuleByID(const UUID& ruleID) {
  if (auto* in = find_rule(IngressRule, ruleID)) return {in, nullptr};
  return {nullptr, find_rule(EgressRule, ruleID)};
}

std::pair<const client::IngressRule*, const client::EgressRule*> SecurityGroup::RuleByID(
    const UUID& ruleID) const {
  // Casting const away is sound because the other overload only searches; the result becomes
  // pointers to const again.
  auto [in, eg] = const_cast<SecurityGroup*>(this)->RuleByID(ruleID);
  return {in, eg};
}

Error AuthorizeSecurityGroupIngress::onBeforeSend(Values& params) const {
  const std::string protocol = lower(Protocol);
  // A prefix test on the lower-cased name, so "ICMPv6" matches as well as "icmp".
  if (protocol.rfind("icmp", 0) == 0) {
    params.Set("icmpcode", std::to_string(IcmpCode));
    params.Set("icmptype", std::to_string(IcmpType));
  }
  // A zero start is left out as empty by its "omitempty" declaration, so the range 0 to 1024 needs
  // it set here. With both ports 0 nothing is added.
  if (EndPort != 0 && StartPort == 0) params.Set("startport", "0");
  return {};
}

Error AuthorizeSecurityGroupEgress::onBeforeSend(Values& params) const {
  // The converted command is a temporary copy, but params is passed by reference, so the settings
  // reach the caller.
  return static_cast<AuthorizeSecurityGroupIngress>(*this).onBeforeSend(params);
}

}  // namespace vantora::client
