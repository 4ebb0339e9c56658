#include "provider/resource_security_group_rule.h"

#include <chrono>
#include <utility>

#include "client/cidr.h"
#include "client/security_group.h"
#include "client/uuid.h"
#include "core/strprintf.h"
#include "framework/equality.h"
#include "framework/log.h"
#include "framework/resource_data.h"
#include "framework/validators.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/security_group_rule_helpers.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;

namespace {
constexpr const char* kRuleType = "vantora_security_group_rule";

// The outcome of the rule search: the group holding the rule with the handle's id, and the rule
// (an egress rule converted), or nothing.
struct FoundRule {
  // Stays false when the search ran to its end without a match, which is a normal result and
  // distinct from an error.
  bool found = false;
  bool egress = false;
  client::SecurityGroup group;
  client::IngressRule rule;
};

// Pages through the groups the handle names (every group of the account when it names none)
// until one holds a rule whose id is the handle's id; egress rules are looked at first.
Result<FoundRule> searchRule(ResourceData& d, const Context& ctx, const client::Client& c) {
  auto query = inferSecurityGroup(d);
  if (!query) return query.error();
  const std::string id = d.id();
  FoundRule out;
  Error failure;
  c.PaginateWithContext(
      ctx, *query, [&](const client::SecurityGroup* group, const Error& err) -> bool {
        if (err) {
          failure = err;
          return false;
        }
        if (!group) {
          failure = Error(strprintf("type SecurityGroup was expected got %s", "<nil>"));
          return false;
        }
        for (auto& [egress, rule] : groupRules(*group)) {
          if (rule.RuleID && rule.RuleID->String() == id) {
            out = {true, egress, *group, std::move(rule)};
            return false;
          }
        }
        return true;
      });
  if (failure) return failure;
  return out;
}

// The rule search as the rule's own look-up (lookUpObject): a rule no group holds reads as not
// found.
Result<FoundRule> fetchRule(ResourceData& d, const Context& ctx, const client::Client& c) {
  return lookUpObject(
      ctx,
      [&]() -> Result<FoundRule> {
        auto found = searchRule(d, ctx, c);
        if (!found || found->found) return found;
        return client::NotFoundError(strprintf("no security group holds the rule %s", d.id()));
      },
      [&]() -> Result<std::optional<FoundRule>> {
        // Every group of the account searched, not only the one the handle names.
        const std::string id = d.id();
        std::optional<FoundRule> out;
        auto group =
            searchAll(ctx, c, client::SecurityGroup{}, [&](const client::SecurityGroup& g) {
              for (auto& [egress, rule] : groupRules(g))
                if (rule.RuleID && rule.RuleID->String() == id) {
                  out = FoundRule{true, egress, g, std::move(rule)};
                  return true;
                }
              return false;
            });
        if (!group) return group.error();
        return out;
      });
}

// The admitted group's id for a rule whose source is a group, which the rule's answer names
// but does not give the id of: kept when the state already holds an id for a group of that name
// (create sets it), else the group of that name looked up (one request, at the read after an
// import). A group of that name that no longer exists leaves the id null.
Error resolveUserGroupID(ResourceData& d, const Context& ctx, const client::Client& c,
                         const client::IngressRule& rule) {
  if (rule.CIDR || rule.SecurityGroupName.empty()) return Error();
  if (d.get_if_set("user_security_group_id").second &&
      framework::same_ignoring_case(d.get("user_security_group").as_string(),
                                    rule.SecurityGroupName))
    return Error();
  auto group = getSecurityGroup(ctx, c, rule.SecurityGroupName);
  if (!group) {
    if (!isNotFound(group.error())) return group.error();
    return d.set("user_security_group_id", framework::Data());
  }
  return d.set("user_security_group_id",
               group->ID ? framework::Data(group->ID->String()) : framework::Data());
}

// What a rule needs to be authorized, decided by its configuration alone: ports exactly for
// TCP and UDP, a range from 1 to 65535 that does not end below its start, and a source.
void checkRule(ResourceData& d, framework::Diagnostics& diags) {
  if (d.known("protocol")) {
    std::string protocol = d.get("protocol").as_string();
    if (protocol.empty()) protocol = "TCP";  // the default
    auto [start, has_start] = d.get_if_exists("start_port");
    auto [end, has_end] = d.get_if_exists("end_port");
    const bool known = d.known("start_port") && d.known("end_port");
    if (known && protocolHasPorts(protocol)) {
      if (!has_start)
        diags.errors.push_back(
            Error(strprintf("a %s rule needs start_port", upper(protocol)))
                .with_detail("start_port alone opens one port; with end_port, the range.")
                .at("start_port"));
      else if (start.as_int() == 0)
        diags.errors.push_back(
            Error("port 0 cannot be opened: ports are 1 to 65535").at("start_port"));
      if (has_end && end.as_int() == 0)
        diags.errors.push_back(
            Error("port 0 cannot be opened: ports are 1 to 65535").at("end_port"));
      else if (has_start && has_end && end.as_int() < start.as_int())
        diags.errors.push_back(
            Error(strprintf("end_port %d is below start_port %d", end.as_int(), start.as_int()))
                .at("end_port"));
    } else if (known && (has_start || has_end)) {
      diags.errors.push_back(
          Error(strprintf("%s rules take no ports", storedProtocol(protocol)))
              .with_detail("Only TCP and UDP rules open ports; ICMP rules take icmp_type and "
                           "icmp_code, the other protocols cover all their traffic.")
              .at(has_start ? "start_port" : "end_port"));
    }
  }
  const char* sources[] = {"cidr", "user_security_group", "user_security_group_id"};
  bool any = false, all_known = true;
  for (const char* key : sources) {
    all_known = all_known && d.known(key);
    any = any || d.get_if_set(key).second;
  }
  if (all_known && !any)
    diags.errors.push_back(
        Error("a rule needs a source")
            .with_detail("Give cidr (the addresses it lets in or out), or the security group it "
                         "lets in by user_security_group (name) or user_security_group_id.")
            .at("cidr"));
}
}  // namespace

framework::Resource resourceSecurityGroupRule() {
  using framework::TypeInt;
  using framework::TypeString;
  framework::Resource r;
  r.schema = {
      {"type",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .validator = framework::one_of({"INGRESS", "EGRESS"}),
        .equal = framework::same_ignoring_case}},
      {"security_group_id", ruleGroupSchema("security_group")},
      {"security_group", ruleGroupSchema("security_group_id")},
      {"description", {.type = TypeString, .optional = true, .force_new = true}},
      {"cidr",
       {.type = TypeString,
        .optional = true,
        .force_new = true,
        .conflicts_with = {"user_security_group"},
        .validator = framework::cidr_network(0, 128),
        .equal = framework::same_ip_prefix}},
      {"protocol",
       {.type = TypeString,
        .optional = true,
        .force_new = true,
        .default_ = "TCP",
        .validator = framework::one_of(supportedProtocols()),
        .equal = framework::same_ignoring_case}},
      {"start_port",
       {.type = TypeInt,
        .optional = true,
        .force_new = true,
        .conflicts_with = {"icmp_type", "icmp_code"},
        .validator = framework::int_between(0, 65535)}},
      // Without end_port the rule opens start_port alone (a range of one port), and the state
      // then holds that port as end_port.
      {"end_port",
       {.type = TypeInt,
        .optional = true,
        .computed = true,
        .force_new = true,
        .conflicts_with = {"icmp_type", "icmp_code"},
        .validator = framework::int_between(0, 65535)}},
      {"icmp_type",
       {.type = TypeInt,
        .optional = true,
        .force_new = true,
        .conflicts_with = {"start_port", "end_port"},
        .validator = framework::int_between(0, 255)}},
      {"icmp_code",
       {.type = TypeInt,
        .optional = true,
        .force_new = true,
        .conflicts_with = {"start_port", "end_port"},
        .validator = framework::int_between(0, 255)}},
      // The admitted group's id: the rule's answer names the group alone, so the id is the one
      // create found, or a look-up of the group by that name (resolveUserGroupID). An import
      // gives the name alone (Schema::twin).
      {"user_security_group_id",
       {.type = TypeString,
        .optional = true,
        .computed = true,
        .force_new = true,
        .conflicts_with = {"cidr", "user_security_group"},
        .equal = framework::same_ignoring_case,
        .twin = "user_security_group"}},
      {"user_security_group",
       {.type = TypeString,
        .optional = true,
        .computed = true,
        .force_new = true,
        .conflicts_with = {"cidr", "user_security_group_id"},
        .equal = framework::same_ignoring_case}},
  };
  r.create = resourceSecurityGroupRuleCreate;
  r.read = resourceSecurityGroupRuleRead;
  r.remove = resourceSecurityGroupRuleDelete;
  r.exists = resourceSecurityGroupRuleExists;
  r.importer = framework::passthrough_import;
  r.timeouts = {.create = 5min, .read = 5min, .remove = 5min};
  r.validate_config = checkRule;
  return r;
}

Error resourceSecurityGroupRuleCreate(ResourceData& d, const std::any& meta) {
  Operation op(d, kRuleType, Timeout::Create);
  auto client = GetComputeClient(meta);

  auto group = fetchRuleGroup(d, op.ctx(), *client);
  if (!group) return group.error();

  std::vector<client::CIDR> cidrs;
  std::vector<client::UserSecurityGroup> groups;
  if (auto [cidr, set] = d.get_if_set("cidr"); set) {
    auto parsed = client::ParseCIDR(cidr.as_string());
    if (!parsed) return parsed.error();
    cidrs.push_back(*parsed);
  } else {
    const std::string otherID = d.get("user_security_group_id").as_string();
    const std::string otherName = d.get("user_security_group").as_string();
    if (otherID.empty() && otherName.empty())
      return Error("No CIDR, User Security Group ID or Name were provided");
    client::SecurityGroup other;
    other.Name = otherName;
    if (!otherID.empty()) {
      auto parsed = client::ParseUUID(otherID);
      if (!parsed) return parsed.error();
      other.ID = *parsed;
    }
    auto found = client->GetWithContext(op.ctx(), other);
    if (!found) return found.error();
    groups.push_back(found->UserSecurityGroup());
    if (found->ID)
      if (auto err = d.set("user_security_group_id", found->ID->String())) return err;
  }

  client::AuthorizeSecurityGroupIngress req;
  req.SecurityGroupID = group->ID;
  req.CIDRList = std::move(cidrs);
  req.UserSecurityGroupList = std::move(groups);
  req.Description = d.get("description").as_string();
  // In the cloud's spelling (lower case), whatever the configuration's letter case.
  req.Protocol = lower(d.get("protocol").as_string());
  req.StartPort = static_cast<uint16_t>(d.get("start_port").as_int());
  auto [end, has_end] = d.get_if_exists("end_port");
  req.EndPort = has_end ? static_cast<uint16_t>(end.as_int()) : req.StartPort;
  req.IcmpType = static_cast<uint8_t>(d.get("icmp_type").as_int());
  req.IcmpCode = static_cast<uint8_t>(d.get("icmp_code").as_int());

  const std::string type = upper(d.get("type").as_string());
  const bool egress = type == "EGRESS";
  auto created = authorizeRule(op.ctx(), *client, egress, req);
  if (!created) {
    // An authorize whose answer never came may have made the rule: the one like it that the
    // group did not hold before is kept (the framework saves it tainted).
    auto made = ruleMadeUnfinished(d.timeout_context(Timeout::Read), *client, created.error(),
                                   egress, req, *group);
    if (made) {
      (void)d.set("type", type);
      (void)resourceSecurityGroupRuleApply(d, *group, *made);
    }
    return created.error();
  }
  if (auto err = d.set("type", type)) return err;
  if (created->unclear) {
    // Rules were made, but which one is this resource's is not clear: the first is kept
    // (tainted, so the next apply replaces it) and the error names them all.
    const auto& first = created->rules.front();
    d.set_id(first.RuleID ? first.RuleID->String() : "");
    if (Error err = resourceSecurityGroupRuleApply(d, *group, first)) return err;
    return Error(
        strprintf("%s; the rule %s is kept in the state (tainted: the next apply "
                  "replaces it)",
                  created->unclear.message(), d.id()));
  }
  if (!created->made) return Error("no security group rules were created, aborting");

  const client::IngressRule& rule = *created->made;
  if (!egress) {
    // The id is the rule's: set it first so that the success line names it.
    d.set_id(rule.RuleID ? rule.RuleID->String() : "");
    op.succeeded();
  }
  return resourceSecurityGroupRuleApply(d, *group, rule);
}

Error resourceSecurityGroupRuleRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kRuleType, Timeout::Read);
  auto client = GetComputeClient(meta);

  auto found = fetchedOr(d, [&] { return fetchRule(d, op.ctx(), *client); });
  if (!found) {
    if (auto err = handleNotFound(d, found.error())) return err;
    op.succeeded();
    return Error();
  }
  (void)d.set("type", found->egress ? "EGRESS" : "INGRESS");
  if (auto err = resolveUserGroupID(d, op.ctx(), *client, found->rule)) return err;
  return resourceSecurityGroupRuleApply(d, found->group, found->rule);
}

Result<bool> resourceSecurityGroupRuleExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  return existsFrom(d, fetchRule(d, ctx, *client));
}

Error resourceSecurityGroupRuleDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kRuleType, Timeout::Delete);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  return op.finishDelete(
      revokeRule(op.ctx(), *client, equal_fold(d.get("type").as_string(), "EGRESS"), *id),
      [&] { return fetchRule(d, op.ctx(), *client); });
}

Error resourceSecurityGroupRuleApply(ResourceData& d, const client::SecurityGroup& group,
                                     const client::IngressRule& rule) {
  d.set_id(rule.RuleID ? rule.RuleID->String() : "");
  // A rule has one source, a prefix or a group; the other stays null.
  const framework::Data none;
  if (auto err = d.set("cidr", rule.CIDR ? framework::Data(rule.CIDR->String()) : none)) return err;
  if (rule.CIDR)
    if (auto err = d.set("user_security_group_id", none)) return err;
  if (auto err = d.set("icmp_type", static_cast<int>(rule.IcmpType))) return err;
  if (auto err = d.set("icmp_code", static_cast<int>(rule.IcmpCode))) return err;
  if (auto err = d.set("start_port", static_cast<int>(rule.StartPort))) return err;
  if (auto err = d.set("end_port", static_cast<int>(rule.EndPort))) return err;
  if (auto err = d.set("protocol", storedProtocol(rule.Protocol))) return err;
  if (auto err = d.set("description", rule.Description)) return err;
  if (auto err =
          d.set("user_security_group",
                rule.SecurityGroupName.empty() ? none : framework::Data(rule.SecurityGroupName)))
    return err;
  if (auto err = d.set("security_group_id", group.ID ? group.ID->String() : "")) return err;
  return d.set("security_group", group.Name);
}

}  // namespace vantora::provider
