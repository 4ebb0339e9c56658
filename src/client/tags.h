// Resource tags and the tag commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/list_command.h"

namespace vantora::client {

// Needed by the declaration of ResourceTag::ListRequest; the definition follows ListTagsResponse,
// which in turn needs a complete ResourceTag.
struct ListTags;

// One key and value attached to one resource. The same type serves as the item of ListTagsResponse
// and as the element of Tags in the tag commands and in several list commands.
struct ResourceTag {
  std::string Account;
  std::string Customer;
  std::string Key;
  // Optional, because a default UUID is sixteen zero bytes and could not be told from a real
  // identifier.
  std::optional<UUID> ResourceID;
  std::string ResourceType;
  std::string Value;

  static constexpr auto fields = std::tuple{
      field("Account", "account,omitempty", &ResourceTag::Account),
      field("Customer", "customer,omitempty", &ResourceTag::Customer),
      field("Key", "key,omitempty", &ResourceTag::Key),
      field("ResourceID", "resourceid,omitempty", &ResourceTag::ResourceID),
      field("ResourceType", "resourcetype,omitempty", &ResourceTag::ResourceType),
      field("Value", "value,omitempty", &ResourceTag::Value),
  };

  // Listable: a ListTags with Customer, Key, ResourceID, ResourceType and Value.
  Result<ListTags> ListRequest() const;
};

// Answered with a job whose result is a success flag.
struct CreateTags {
  // One command covers several resources, but ResourceType is a single value, so the resources in
  // one request share a type.
  std::vector<UUID> ResourceIDs;
  std::string ResourceType;
  // Full ResourceTag records are used for what the API describes as key and value pairs.
  std::vector<ResourceTag> Tags;
  // The only entry of this command marked omitempty.
  std::string Customer;

  static constexpr CommandInfo meta{"createTags", "Creates resource tag(s)"};
  static constexpr auto fields = std::tuple{
      field("ResourceIDs", "resourceids", &CreateTags::ResourceIDs,
            "list of resources to create the tags for"),
      field("ResourceType", "resourcetype", &CreateTags::ResourceType, "type of the resource"),
      field("Tags", "tags", &CreateTags::Tags, "Map of tags (key/value pairs)"),
      field("Customer", "customer,omitempty", &CreateTags::Customer,
            "identifies client specific tag"),
  };
  using Response = AsyncJobResult;
  using AsyncResponse = BooleanResponse;
};

// Like CreateTags, answered with a job that yields a success flag, but without a Customer member.
struct DeleteTags {
  std::vector<UUID> ResourceIDs;
  std::string ResourceType;
  std::vector<ResourceTag> Tags;

  static constexpr CommandInfo meta{"deleteTags", "Deleting resource tag(s)"};
  // Tags is marked omitempty here and not in CreateTags, so a deletion may be sent without naming
  // tags.
  static constexpr auto fields = std::tuple{
      field("ResourceIDs", "resourceids", &DeleteTags::ResourceIDs),
      field("ResourceType", "resourcetype", &DeleteTags::ResourceType),
      field("Tags", "tags,omitempty", &DeleteTags::Tags),
  };
  using Response = AsyncJobResult;
  using AsyncResponse = BooleanResponse;
};

struct ListTagsResponse {
  int Count = 0;
  // Holds the items that ListTags points at through its second template argument.
  std::vector<ResourceTag> Tag;

  static constexpr auto fields = std::tuple{
      field("Count", "count", &ListTagsResponse::Count),
      field("Tag", "tag", &ListTagsResponse::Tag),
  };
};

// Filters match the members of ResourceTag except Account, with Keyword and paging added.
struct ListTags : ListCommandOps<ListTags, &ListTagsResponse::Tag> {
  std::string Customer;
  std::string Key;
  std::string Keyword;
  // Zero stands for unset, as the omitempty mark on the entry below shows; the same goes for
  // PageSize.
  int Page = 0;
  int PageSize = 0;
  std::optional<UUID> ResourceID;
  std::string ResourceType;
  std::string Value;

  static constexpr CommandInfo meta{"listTags", "List resource tag(s)"};
  static constexpr auto fields = std::tuple{
      field("Customer", "customer,omitempty", &ListTags::Customer),
      field("Key", "key,omitempty", &ListTags::Key),
      field("Keyword", "keyword,omitempty", &ListTags::Keyword),
      field("Page", "page,omitempty", &ListTags::Page),
      field("PageSize", "pagesize,omitempty", &ListTags::PageSize),
      field("ResourceID", "resourceid,omitempty", &ListTags::ResourceID),
      field("ResourceType", "resourcetype,omitempty", &ListTags::ResourceType),
      field("Value", "value,omitempty", &ListTags::Value),
  };
};

// Account is left behind because ListTags has no such filter. An unset ResourceID stays unset, so
// a tag holding only Key "env" gives a request filtered by that key alone.
inline Result<ListTags> ResourceTag::ListRequest() const {
  ListTags req;
  req.Customer = Customer;
  req.Key = Key;
  req.ResourceID = ResourceID;
  req.ResourceType = ResourceType;
  req.Value = Value;
  return req;
}

}  // namespace vantora::client
