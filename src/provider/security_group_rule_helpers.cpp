/*
 * Turns a resource's group fields into a group lookup, and sends, recognises and revokes single
 * firewall rules in either direction. Egress rules are converted to the ingress record on the way
 * in, so one comparison, ruleAsRequested, serves both directions. authorizeRule uses it to pick
 * the created rule out of an answer, and ruleMadeUnfinished uses it to find that rule in the group
 * when the answer was lost. The second path needs the group as it was looked up before the
 * authorize was sent. No state is kept between calls apart from the constant protocol list.
 */
#include "provider/security_group_rule_helpers.h"

#include <map>
#include <set>

#include "framework/equality.h"
#include "provider/helpers.h"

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

// A known id wins and the name is then not read. An id that does not parse is returned as an
// error, so no lookup is sent for it.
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

// Only the field whose `other` is "security_group", that is `security_group_id`, gets a twin; the
// name field gets an empty one.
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

// "icmpv6" is first raised to "ICMPV6", then the "V6" at position 4 is replaced, giving "ICMPv6";
// "tcp" has no "V6" and stays "TCP".
std::string storedProtocol(const std::string& protocol) {
  std::string out = upper(protocol);
  for (size_t at = out.find("V6"); at != std::string::npos; at = out.find("V6", at + 2))
    out.replace(at, 2, "v6");
  return out;
}

// For protocols with neither ports nor ICMP fields, such as GRE, only protocol and source are
// compared. A request with no source, or with more than one, matches no rule.
bool ruleAsRequested(const client::AuthorizeSecurityGroupIngress& req,
                     const client::IngressRule& rule) {
  if (!equal_fold(rule.Protocol, req.Protocol)) return false;
  if (protocolIsICMP(req.Protocol)) {
    if (rule.IcmpType != req.IcmpType || rule.IcmpCode != req.IcmpCode) return false;
  } else if (protocolHasPorts(req.Protocol)) {
    if (rule.StartPort != req.StartPort || rule.EndPort != req.EndPort) return false;
  }
  if (req.CIDRList.size() == 1 && req.UserSecurityGroupList.empty())
    return rule.CIDR &&
           framework::same_ip_prefix(rule.CIDR->String(), req.CIDRList.front().String());
  if (req.UserSecurityGroupList.size() == 1 && req.CIDRList.empty())
    return !rule.CIDR && framework::same_ignoring_case(rule.SecurityGroupName,
                                                       req.UserSecurityGroupList.front().Group);
  return false;
}

Result<AuthorizeAnswer> authorizeRule(const Context& ctx, const client::Client& c, bool egress,
                                      const client::AuthorizeSecurityGroupIngress& req) {
  AuthorizeAnswer out;
  if (egress) {
    auto answer = c.RequestWithContext(ctx, static_cast<client::AuthorizeSecurityGroupEgress>(req));
    if (!answer) return answer.error();
    for (const auto& rule : answer->EgressRule)
      out.rules.push_back(static_cast<client::IngressRule>(rule));
  } else {
    auto answer = c.RequestWithContext(ctx, req);
    if (!answer) return answer.error();
    out.rules = std::move(answer->IngressRule);
  }
  // A lone rule is taken as the one made without comparing it to the request.
  if (out.rules.size() == 1) {
    out.made = out.rules.front();
    return out;
  }
  size_t like = 0;
  for (const auto& rule : out.rules)
    if (ruleAsRequested(req, rule)) {
      ++like;
      out.made = rule;
    }
  // An empty answer leaves both `made` and `unclear` unset, so callers must handle that case
  // themselves.
  if (like == 1 || out.rules.empty()) return out;
  // The loop leaves the last match in `made`. With three rules of which two match, `like` is 2 and
  // that match must be dropped, since it can't be told from the other.
  out.made.reset();
  std::string ids;
  for (const auto& rule : out.rules)
    ids += (ids.empty() ? "" : ", ") + (rule.RuleID ? rule.RuleID->String() : std::string("?"));
  out.unclear =
      Error(strprintf("%s asked for one rule, but its answer holds %d rules (%s), %s as asked",
                      egress ? "authorizeSecurityGroupEgress" : "authorizeSecurityGroupIngress",
                      out.rules.size(), ids, like == 0 ? "none of them" : "more than one"));
  return out;
}

std::optional<client::IngressRule> ruleMadeUnfinished(
    const Context& ctx, const client::Client& c, const Error& err, bool egress,
    const client::AuthorizeSecurityGroupIngress& req, const client::SecurityGroup& before) {
  // Ids present beforehand are excluded below, so an identical older rule is not mistaken for the
  // new one.
  std::set<std::string> old;
  for (const auto& [e, rule] : groupRules(before))
    if (rule.RuleID) old.insert(rule.RuleID->String());
  client::SecurityGroup query;
  // The id is preferred, from the request first and then from the earlier lookup; the name serves
  // only when neither has one.
  query.ID = req.SecurityGroupID ? req.SecurityGroupID : before.ID;
  if (!query.ID) query.Name = before.Name;
  std::map<std::string, client::IngressRule> seen;
  auto id = findUnfinished(ctx, err, [&](const Context& at) -> Result<std::vector<std::string>> {
    auto now = c.GetWithContext(at, query);
    if (!now) return now.error();
    std::vector<std::string> ids;
    for (auto& [e, rule] : groupRules(*now)) {
      if (e != egress || !rule.RuleID || old.count(rule.RuleID->String()) ||
          !ruleAsRequested(req, rule))
        continue;
      ids.push_back(rule.RuleID->String());
      // The rule is kept by id because the search hands back only an id. The key comes from `ids`,
      // as `rule` is moved from here.
      seen[ids.back()] = std::move(rule);
    }
    return ids;
  });
  if (!id) return std::nullopt;
  return seen[*id];
}

// Each direction has its own command, so `egress` must be the direction the rule was created with.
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
