#include "provider/security_group_rule_helpers.h"

#include "framework/equality.h"

namespace vantora::provider {

const std::vector<std::string>& supportedProtocols() {
  static const std::vector<std::string> protocols = {"TCP", "UDP", "ICMP", "ICMPv6", "AH",
                                                     "ESP", "GRE", "IPIP", "ALL"};
  return protocols;
}

bool protocolHasPorts(const std::string& protocol) {
  return equal_fold(protocol, "TCP") || equal_fold(protocol, "UDP");
}

bool protocolIsICMP(const std::string& protocol) {
  return equal_fold(protocol, "ICMP") || equal_fold(protocol, "ICMPv6");
}

Result<client::SecurityGroup> inferSecurityGroup(framework::ResourceData& d) {
  client::SecurityGroup group;
  if (auto [id, known] = d.get_if_exists("security_group_id"); known) {
    auto parsed = client::ParseUUID(id.as_string());
    if (!parsed) return parsed.error();
    group.ID = *parsed;
    return group;
  }
  if (auto [name, known] = d.get_if_exists("security_group"); known) {
    group.Name = name.as_string();
  }
  return group;
}

Result<client::SecurityGroup> fetchRuleGroup(framework::ResourceData& d, const Context& ctx,
                                             const client::Client& c) {
  auto query = inferSecurityGroup(d);
  if (!query) return query.error();
  return c.GetWithContext(ctx, *query);
}

framework::Schema ruleGroupSchema(const char* other) {
  // A group's name or id: the cloud matches both ignoring letter case.
  return {.type = framework::TypeString,
          .optional = true,
          .computed = true,
          .force_new = true,
          .conflicts_with = {other},
          .equal = framework::same_ignoring_case,
          // An import gives the name alone (Schema::twin).
          .twin = std::string_view(other) == "security_group" ? other : ""};
}

std::string storedProtocol(const std::string& protocol) {
  std::string out = upper(protocol);
  for (size_t at = out.find("V6"); at != std::string::npos; at = out.find("V6", at + 2))
    out.replace(at, 2, "v6");
  return out;
}

Result<std::optional<client::IngressRule>> authorizeRule(
    const Context& ctx, const client::Client& c, bool egress,
    const client::AuthorizeSecurityGroupIngress& req) {
  std::optional<client::IngressRule> created;
  if (egress) {
    auto answer = c.RequestWithContext(ctx, static_cast<client::AuthorizeSecurityGroupEgress>(req));
    if (!answer) return answer.error();
    if (answer->EgressRule.size() == 1)
      created = static_cast<client::IngressRule>(answer->EgressRule.front());
  } else {
    auto answer = c.RequestWithContext(ctx, req);
    if (!answer) return answer.error();
    if (answer->IngressRule.size() == 1) created = answer->IngressRule.front();
  }
  return created;
}

Error revokeRule(const Context& ctx, const client::Client& c, bool egress,
                 const std::optional<client::UUID>& id) {
  if (egress) return c.BooleanRequestWithContext(ctx, client::RevokeSecurityGroupEgress{.ID = id});
  return c.BooleanRequestWithContext(ctx, client::RevokeSecurityGroupIngress{.ID = id});
}

std::vector<GroupRule> groupRules(const client::SecurityGroup& group) {
  std::vector<GroupRule> out;
  for (const auto& rule : group.EgressRule)
    out.push_back({true, static_cast<client::IngressRule>(rule)});
  for (const auto& rule : group.IngressRule) out.push_back({false, rule});
  return out;
}

}  // namespace vantora::provider
