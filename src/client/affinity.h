// Affinity groups and their commands.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"
#include "client/list_command.h"

namespace vantora::client {

// Declared early because AffinityGroup::ListRequest names it as its result. The body of that
// method waits until the end of the header, where the command is a complete type.
struct ListAffinityGroups;

// A named group of instances the cloud places by the rule of its type.
struct AffinityGroup {
  std::string Account;
  std::string Description;
  // Empty when the ID is unknown, which leaves Name to identify the group in Delete and
  // ListRequest.
  std::optional<client::UUID> ID;
  std::string Name;
  std::string Type;
  std::vector<client::UUID> VirtualMachineIDs;

  static constexpr auto fields = std::tuple{
      field("Account", "account,omitempty", &AffinityGroup::Account),
      field("Description", "description,omitempty", &AffinityGroup::Description),
      field("ID", "id,omitempty", &AffinityGroup::ID),
      field("Name", "name,omitempty", &AffinityGroup::Name),
      field("Type", "type,omitempty", &AffinityGroup::Type),
      field("VirtualMachineIDs", "virtualmachineIds,omitempty", &AffinityGroup::VirtualMachineIDs),
  };

  // Listable: a ListAffinityGroups with ID and Name.
  Result<ListAffinityGroups> ListRequest() const;
  // Deletable: deletes by ID when there is one, else by Name.
  Error Delete(const Context& ctx, const Client& client) const;
};

// Answered with a job whose result is the new group.
struct CreateAffinityGroup {
  std::string Description;
  std::string Name;
  std::string Type;

  // Type is the one key without omitempty. Name has it, which is why onBeforeSend puts an empty
  // name back into the parameters.
  static constexpr auto fields = std::tuple{
      field("Description", "description,omitempty", &CreateAffinityGroup::Description),
      field("Name", "name,omitempty", &CreateAffinityGroup::Name),
      field("Type", "type", &CreateAffinityGroup::Type),
  };

  // The name starts with none of list, get or query, so changesState counts the command as a
  // change; the same holds for deleteAffinityGroup.
  static constexpr CommandInfo meta{"createAffinityGroup",
                                    "Creates an affinity/anti-affinity group"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::AffinityGroup;

  // The query always carries "name", empty when the group has none.
  Error onBeforeSend(Values& params) const;
};

// ID and Name are exclusive.
struct DeleteAffinityGroup {
  std::optional<client::UUID> ID;
  std::string Name;

  static constexpr auto fields = std::tuple{
      field("ID", "id,omitempty", &DeleteAffinityGroup::ID),
      field("Name", "name,omitempty", &DeleteAffinityGroup::Name),
  };

  static constexpr CommandInfo meta{"deleteAffinityGroup", "Deletes affinity group"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::BooleanResponse;
};

struct ListAffinityGroupsResponse {
  int Count = 0;
  // The member bears the name of its element type, so the type is written client::AffinityGroup;
  // the bare name would mean two things within this struct, which C++ forbids.
  std::vector<client::AffinityGroup> AffinityGroup;

  static constexpr auto fields = std::tuple{
      field("Count", "count", &ListAffinityGroupsResponse::Count),
      field("AffinityGroup", "affinitygroup", &ListAffinityGroupsResponse::AffinityGroup),
  };
};

// The base takes this type and a pointer to the answer's vector, which tells it where the items of
// a page are.
struct ListAffinityGroups
    : ListCommandOps<ListAffinityGroups, &ListAffinityGroupsResponse::AffinityGroup> {
  std::optional<client::UUID> ID;
  std::string Keyword;
  std::string Name;
  // Zero stands for not set: omitempty keeps it out of the query.
  int Page = 0;
  int PageSize = 0;
  std::string Type;
  std::optional<client::UUID> VirtualMachineID;

  static constexpr auto fields = std::tuple{
      field("ID", "id,omitempty", &ListAffinityGroups::ID),
      field("Keyword", "keyword,omitempty", &ListAffinityGroups::Keyword),
      field("Name", "name,omitempty", &ListAffinityGroups::Name),
      field("Page", "page,omitempty", &ListAffinityGroups::Page),
      field("PageSize", "pagesize,omitempty", &ListAffinityGroups::PageSize),
      field("Type", "type,omitempty", &ListAffinityGroups::Type),
      field("VirtualMachineID", "virtualmachineid,omitempty",
            &ListAffinityGroups::VirtualMachineID),
  };

  static constexpr CommandInfo meta{"listAffinityGroups", "Lists affinity groups"};
};

// Copies only ID and Name, so Type and Description do not narrow the search. A group named "web"
// without an ID gives a command with just that name; one with neither gives an unfiltered list.
inline Result<ListAffinityGroups> AffinityGroup::ListRequest() const {
  ListAffinityGroups req;
  req.ID = ID;
  req.Name = Name;
  return req;
}

}  // namespace vantora::client
