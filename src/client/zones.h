// Zones and the zone list command.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/list_command.h"
#include "client/tags.h"

namespace vantora::client {

// Describes zones as plain records and builds the typed request that lists them. A Zone can act as
// its own search template: ListRequest copies its identifying values into a ListZones, whose reply
// type is ListZonesResponse, which holds Zone records again. Each struct pairs its members with
// wire names in a constexpr fields tuple, so a member and its entry must change together.
// Declaration order matters, because Zone names ListZones in a return type before that struct can
// be defined.
struct ListZones;

struct Zone {
  std::string AllocationState;
  std::string Description;
  std::string DhcpProvider;
  std::string DisplayText;
  net::IP DNS1;
  net::IP DNS2;
  std::optional<CIDR> GuestCIDRAddress;
  std::optional<UUID> ID;
  net::IP InternalDNS1;
  net::IP InternalDNS2;
  net::IP IP6DNS1;
  net::IP IP6DNS2;
  // Optional keeps three states apart: unset, false and true. A plain bool would merge the first
  // two.
  std::optional<bool> LocalStorageEnabled;
  std::string Name;
  std::string NetworkType;
  std::map<std::string, std::string> ResourceDetails;
  std::optional<bool> SecurityGroupsEnabled;
  std::vector<ResourceTag> Tags;
  std::string Vlan;
  std::string ZoneToken;

  static constexpr auto fields = std::tuple{
      field("AllocationState", "allocationstate,omitempty", &Zone::AllocationState),
      field("Description", "description,omitempty", &Zone::Description),
      field("DhcpProvider", "dhcpprovider,omitempty", &Zone::DhcpProvider),
      field("DisplayText", "displaytext,omitempty", &Zone::DisplayText),
      field("DNS1", "dns1,omitempty", &Zone::DNS1),
      field("DNS2", "dns2,omitempty", &Zone::DNS2),
      field("GuestCIDRAddress", "guestcidraddress,omitempty", &Zone::GuestCIDRAddress),
      field("ID", "id,omitempty", &Zone::ID),
      field("InternalDNS1", "internaldns1,omitempty", &Zone::InternalDNS1),
      field("InternalDNS2", "internaldns2,omitempty", &Zone::InternalDNS2),
      field("IP6DNS1", "ip6dns1,omitempty", &Zone::IP6DNS1),
      field("IP6DNS2", "ip6dns2,omitempty", &Zone::IP6DNS2),
      field("LocalStorageEnabled", "localstorageenabled,omitempty", &Zone::LocalStorageEnabled),
      field("Name", "name,omitempty", &Zone::Name),
      field("NetworkType", "networktype,omitempty", &Zone::NetworkType),
      field("ResourceDetails", "resourcedetails,omitempty", &Zone::ResourceDetails),
      field("SecurityGroupsEnabled", "securitygroupsenabled,omitempty",
            &Zone::SecurityGroupsEnabled),
      field("Tags", "tags,omitempty", &Zone::Tags),
      field("Vlan", "vlan,omitempty", &Zone::Vlan),
      field("ZoneToken", "zonetoken,omitempty", &Zone::ZoneToken),
  };

  // Listable: a ListZones with ID and Name.
  Result<ListZones> ListRequest() const;
};

struct ListZonesResponse {
  int Count = 0;
  // The member shares its name with the element type, so the type is qualified; an unqualified
  // Zone here would change meaning within the class.
  std::vector<client::Zone> Zone;

  static constexpr auto fields = std::tuple{
      field("Count", "count", &ListZonesResponse::Count),
      field("Zone", "zone", &ListZonesResponse::Zone),
  };
};

// The base takes a pointer to the response's Zone member, so ListZonesResponse must be complete
// before this point.
struct ListZones : ListCommandOps<ListZones, &ListZonesResponse::Zone> {
  std::optional<bool> Available;
  std::optional<UUID> ID;
  std::string Keyword;
  std::string Name;
  // Zero doubles as the unset state for both paging values, so an explicit 0 cannot be told from
  // no choice.
  int Page = 0;
  int PageSize = 0;
  std::optional<bool> ShowCapacities;
  std::vector<ResourceTag> Tags;

  static constexpr CommandInfo meta{"listZones", "Lists zones"};
  static constexpr auto fields = std::tuple{
      field("Available", "available,omitempty", &ListZones::Available),
      field("ID", "id,omitempty", &ListZones::ID),
      field("Keyword", "keyword,omitempty", &ListZones::Keyword),
      field("Name", "name,omitempty", &ListZones::Name),
      field("Page", "page,omitempty", &ListZones::Page),
      field("PageSize", "pagesize,omitempty", &ListZones::PageSize),
      field("ShowCapacities", "showcapacities,omitempty", &ListZones::ShowCapacities),
      field("Tags", "tags,omitempty", &ListZones::Tags),
  };
};

// Defined down here because the body needs ListZones complete; inline lets several sources include
// the header. Only ID and Name carry over: a zone with Name "z1", no ID and a Vlan yields Name
// "z1", an empty ID and defaults elsewhere. If both are empty, the result is an unfiltered
// request, not an error.
inline Result<ListZones> Zone::ListRequest() const {
  ListZones req;
  req.ID = ID;
  req.Name = Name;
  return req;
}

}  // namespace vantora::client
