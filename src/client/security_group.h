// Security groups, their rules and the commands that manage them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/list_command.h"

namespace vantora::client {

struct ListSecurityGroups;

namespace detail {
struct IngressDirection {
  static constexpr std::string_view name = "IngressRule";
};
struct EgressDirection {
  static constexpr std::string_view name = "EgressRule";
};
}  // namespace detail

// A firewall rule of a group: the same fields in both directions, written once with two names,
// IngressRule (towards the members of the group) and EgressRule (traffic leaving them). The
// names stay apart in messages, and a rule converts to the other direction with static_cast.
template <class Direction>
struct SecurityGroupRule {
  std::optional<client::CIDR> CIDR;
  std::string Description;
  uint16_t EndPort = 0;
  uint8_t IcmpCode = 0;
  uint8_t IcmpType = 0;
  std::string Protocol;
  std::optional<client::UUID> RuleID;
  std::string SecurityGroupName;
  uint16_t StartPort = 0;

  static constexpr std::string_view type_name = Direction::name;
  static constexpr auto fields = std::tuple{
      field("CIDR", "cidr,omitempty", &SecurityGroupRule::CIDR),
      field("Description", "description,omitempty", &SecurityGroupRule::Description),
      field("EndPort", "endport,omitempty", &SecurityGroupRule::EndPort),
      field("IcmpCode", "icmpcode,omitempty", &SecurityGroupRule::IcmpCode),
      field("IcmpType", "icmptype,omitempty", &SecurityGroupRule::IcmpType),
      field("Protocol", "protocol,omitempty", &SecurityGroupRule::Protocol),
      field("RuleID", "ruleid,omitempty", &SecurityGroupRule::RuleID),
      field("SecurityGroupName", "securitygroupname,omitempty",
            &SecurityGroupRule::SecurityGroupName),
      field("StartPort", "startport,omitempty", &SecurityGroupRule::StartPort),
  };

  template <class Other>
  explicit operator SecurityGroupRule<Other>() const {
    return {CIDR,     Description, EndPort,           IcmpCode, IcmpType,
            Protocol, RuleID,      SecurityGroupName, StartPort};
  }
};
using IngressRule = SecurityGroupRule<detail::IngressDirection>;
using EgressRule = SecurityGroupRule<detail::EgressDirection>;

// A reference to another security group inside a rule command.
struct UserSecurityGroup {
  std::string Group;

  static constexpr auto fields = std::tuple{
      field("Group", "group,omitempty", &UserSecurityGroup::Group),
  };

  std::string String() const { return Group; }
};

struct SecurityGroup {
  std::string Account;
  std::string Description;
  std::vector<client::EgressRule> EgressRule;
  std::optional<client::UUID> ID;
  std::vector<client::IngressRule> IngressRule;
  std::string Name;

  static constexpr auto fields = std::tuple{
      field("Account", "account,omitempty", &SecurityGroup::Account),
      field("Description", "description,omitempty", &SecurityGroup::Description),
      field("EgressRule", "egressrule,omitempty", &SecurityGroup::EgressRule),
      field("ID", "id,omitempty", &SecurityGroup::ID),
      field("IngressRule", "ingressrule,omitempty", &SecurityGroup::IngressRule),
      field("Name", "name,omitempty", &SecurityGroup::Name),
  };

  // A reference to this group for rule commands (by name).
  client::UserSecurityGroup UserSecurityGroup() const;
  // Listable: a ListSecurityGroups by ID and name (both empty: every group of the account).
  Result<ListSecurityGroups> ListRequest() const;
  // Deletable: deletes by ID when there is one, else by Name.
  Error Delete(const Context& ctx, const Client& client) const;
  // The rule with this id: the ingress rule if one matches, else the egress rule; at most one
  // of the two is set. The references point into this record.
  std::pair<const client::IngressRule*, const client::EgressRule*> RuleByID(
      const UUID& ruleID) const;
  std::pair<client::IngressRule*, client::EgressRule*> RuleByID(const UUID& ruleID);
};

struct CreateSecurityGroup {
  std::string Name;
  std::string Description;

  static constexpr auto fields = std::tuple{
      field("Name", "name", &CreateSecurityGroup::Name),
      field("Description", "description,omitempty", &CreateSecurityGroup::Description),
  };

  static constexpr CommandInfo meta{"createSecurityGroup", "Creates a security group"};
  using Response = client::SecurityGroup;
};

// ID and Name are exclusive.
struct DeleteSecurityGroup {
  std::optional<client::UUID> ID;
  std::string Name;

  static constexpr auto fields = std::tuple{
      field("ID", "id,omitempty", &DeleteSecurityGroup::ID),
      field("Name", "name,omitempty", &DeleteSecurityGroup::Name),
  };

  static constexpr CommandInfo meta{"deleteSecurityGroup", "Deletes security group"};
  using Response = client::BooleanResponse;
};

struct AuthorizeSecurityGroupEgress;

// Answered with a job whose result is the group with its rules.
struct AuthorizeSecurityGroupIngress {
  std::vector<client::CIDR> CIDRList;
  std::string Description;
  uint16_t EndPort = 0;
  uint8_t IcmpCode = 0;
  uint8_t IcmpType = 0;
  std::string Protocol;
  std::optional<client::UUID> SecurityGroupID;
  std::string SecurityGroupName;
  uint16_t StartPort = 0;
  std::vector<client::UserSecurityGroup> UserSecurityGroupList;

  static constexpr auto fields = std::tuple{
      field("CIDRList", "cidrlist,omitempty", &AuthorizeSecurityGroupIngress::CIDRList),
      field("Description", "description,omitempty", &AuthorizeSecurityGroupIngress::Description),
      field("EndPort", "endport,omitempty", &AuthorizeSecurityGroupIngress::EndPort),
      field("IcmpCode", "icmpcode,omitempty", &AuthorizeSecurityGroupIngress::IcmpCode),
      field("IcmpType", "icmptype,omitempty", &AuthorizeSecurityGroupIngress::IcmpType),
      field("Protocol", "protocol,omitempty", &AuthorizeSecurityGroupIngress::Protocol),
      field("SecurityGroupID", "securitygroupid,omitempty",
            &AuthorizeSecurityGroupIngress::SecurityGroupID),
      field("SecurityGroupName", "securitygroupname,omitempty",
            &AuthorizeSecurityGroupIngress::SecurityGroupName),
      field("StartPort", "startport,omitempty", &AuthorizeSecurityGroupIngress::StartPort),
      field("UserSecurityGroupList", "usersecuritygrouplist,omitempty",
            &AuthorizeSecurityGroupIngress::UserSecurityGroupList),
  };

  static constexpr CommandInfo meta{
      "authorizeSecurityGroupIngress",
      "Authorize a particular ingress/egress rule for this security group"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::SecurityGroup;

  // ICMP rules always carry their type and code (0 included); a port range starting at 0
  // carries its start.
  Error onBeforeSend(Values& params) const;

  explicit operator AuthorizeSecurityGroupEgress() const;
};

// The same command for egress rules. It shares the ingress command's meta data; its API name
// comes from `api_name_override`, so that an egress rule is never sent as an ingress rule.
struct AuthorizeSecurityGroupEgress {
  std::vector<client::CIDR> CIDRList;
  std::string Description;
  uint16_t EndPort = 0;
  uint8_t IcmpCode = 0;
  uint8_t IcmpType = 0;
  std::string Protocol;
  std::optional<client::UUID> SecurityGroupID;
  std::string SecurityGroupName;
  uint16_t StartPort = 0;
  std::vector<client::UserSecurityGroup> UserSecurityGroupList;

  static constexpr auto fields = std::tuple{
      field("CIDRList", "cidrlist,omitempty", &AuthorizeSecurityGroupEgress::CIDRList),
      field("Description", "description,omitempty", &AuthorizeSecurityGroupEgress::Description),
      field("EndPort", "endport,omitempty", &AuthorizeSecurityGroupEgress::EndPort),
      field("IcmpCode", "icmpcode,omitempty", &AuthorizeSecurityGroupEgress::IcmpCode),
      field("IcmpType", "icmptype,omitempty", &AuthorizeSecurityGroupEgress::IcmpType),
      field("Protocol", "protocol,omitempty", &AuthorizeSecurityGroupEgress::Protocol),
      field("SecurityGroupID", "securitygroupid,omitempty",
            &AuthorizeSecurityGroupEgress::SecurityGroupID),
      field("SecurityGroupName", "securitygroupname,omitempty",
            &AuthorizeSecurityGroupEgress::SecurityGroupName),
      field("StartPort", "startport,omitempty", &AuthorizeSecurityGroupEgress::StartPort),
      field("UserSecurityGroupList", "usersecuritygrouplist,omitempty",
            &AuthorizeSecurityGroupEgress::UserSecurityGroupList),
  };

  static constexpr CommandInfo meta = AuthorizeSecurityGroupIngress::meta;
  static constexpr std::string_view api_name_override = "authorizeSecurityGroupEgress";
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::SecurityGroup;

  // The ingress command's hook, run on an ingress copy of this command.
  Error onBeforeSend(Values& params) const;

  explicit operator AuthorizeSecurityGroupIngress() const;
};

struct RevokeSecurityGroupIngress {
  std::optional<client::UUID> ID;

  static constexpr auto fields = std::tuple{
      field("ID", "id", &RevokeSecurityGroupIngress::ID),
  };

  static constexpr CommandInfo meta{"revokeSecurityGroupIngress",
                                    "Deletes a particular ingress rule from this security group"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::BooleanResponse;
};

struct RevokeSecurityGroupEgress {
  std::optional<client::UUID> ID;

  static constexpr auto fields = std::tuple{
      field("ID", "id", &RevokeSecurityGroupEgress::ID),
  };

  static constexpr CommandInfo meta{"revokeSecurityGroupEgress",
                                    "Deletes a particular egress rule from this security group"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::BooleanResponse;
};

struct ListSecurityGroupsResponse {
  int Count = 0;
  std::vector<client::SecurityGroup> SecurityGroup;

  static constexpr auto fields = std::tuple{
      field("Count", "count,omitempty", &ListSecurityGroupsResponse::Count),
      field("SecurityGroup", "securitygroup,omitempty", &ListSecurityGroupsResponse::SecurityGroup),
  };
};

struct ListSecurityGroups
    : ListCommandOps<ListSecurityGroups, &ListSecurityGroupsResponse::SecurityGroup> {
  std::optional<client::UUID> ID;
  std::string Keyword;
  int Page = 0;
  int PageSize = 0;
  std::string SecurityGroupName;
  std::optional<client::UUID> VirtualMachineID;

  static constexpr auto fields = std::tuple{
      field("ID", "id,omitempty", &ListSecurityGroups::ID),
      field("Keyword", "keyword,omitempty", &ListSecurityGroups::Keyword),
      field("Page", "page,omitempty", &ListSecurityGroups::Page),
      field("PageSize", "pagesize,omitempty", &ListSecurityGroups::PageSize),
      field("SecurityGroupName", "securitygroupname,omitempty",
            &ListSecurityGroups::SecurityGroupName),
      field("VirtualMachineID", "virtualmachineid,omitempty",
            &ListSecurityGroups::VirtualMachineID),
  };

  static constexpr CommandInfo meta{"listSecurityGroups", "Lists security groups"};
};

inline Result<ListSecurityGroups> SecurityGroup::ListRequest() const {
  ListSecurityGroups req;
  req.ID = ID;
  req.SecurityGroupName = Name;
  return req;
}

inline client::UserSecurityGroup SecurityGroup::UserSecurityGroup() const {
  return client::UserSecurityGroup{.Group = Name};
}

}  // namespace vantora::client
