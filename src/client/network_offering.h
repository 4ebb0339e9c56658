// Network offerings and their list command.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/list_command.h"
#include "client/network_service.h"

namespace vantora::client {

// Declared early so that NetworkOffering can name it as a result. The command depends on the
// response, which holds a vector of offerings, so the definition cannot come first.
struct ListNetworkOfferings;

// An offering as the API reports it, which also serves as a template for a search: ListRequest
// turns some of its members into filters.
struct NetworkOffering {
  std::string Availability;
  bool ConserveMode = false;
  std::string Created;
  // Free key and value pairs. A std::map holds one value per key and iterates in key order, so the
  // order of arrival is not kept.
  std::map<std::string, std::string> Details;
  std::string DisplayText;
  bool EgressDefaultPolicy = false;
  std::string GuestIPType;
  std::optional<UUID> ID;
  bool IsDefault = false;
  bool IsPersistent = false;
  // Zero is also the default, so a reported zero and a missing value cannot be told apart. The
  // same goes for NetworkRate.
  int MaxConnections = 0;
  std::string Name;
  int NetworkRate = 0;
  // The bare name Service means this member inside the struct, hence the namespace on the type.
  std::vector<client::Service> Service;
  std::optional<UUID> ServiceOfferingID;
  bool SpecifyIPRanges = false;
  bool SpecifyVlan = false;
  std::string State;
  bool SupportsStrechedL2Subnet = false;
  // A single string here, unlike the vector of ResourceTag that Network carries under the same
  // name. It is not copied by ListRequest.
  std::string Tags;
  std::string TrafficType;

  // Each key is the member name in lower case, including the spelling of
  // "supportsstrechedl2subnet", which must survive any rename of the member.
  static constexpr auto fields = std::tuple{
      field("Availability", "availability,omitempty", &NetworkOffering::Availability),
      field("ConserveMode", "conservemode,omitempty", &NetworkOffering::ConserveMode),
      field("Created", "created,omitempty", &NetworkOffering::Created),
      field("Details", "details,omitempty", &NetworkOffering::Details),
      field("DisplayText", "displaytext,omitempty", &NetworkOffering::DisplayText),
      field("EgressDefaultPolicy", "egressdefaultpolicy,omitempty",
            &NetworkOffering::EgressDefaultPolicy),
      field("GuestIPType", "guestiptype,omitempty", &NetworkOffering::GuestIPType),
      field("ID", "id,omitempty", &NetworkOffering::ID),
      field("IsDefault", "isdefault,omitempty", &NetworkOffering::IsDefault),
      field("IsPersistent", "ispersistent,omitempty", &NetworkOffering::IsPersistent),
      field("MaxConnections", "maxconnections,omitempty", &NetworkOffering::MaxConnections),
      field("Name", "name,omitempty", &NetworkOffering::Name),
      field("NetworkRate", "networkrate,omitempty", &NetworkOffering::NetworkRate),
      field("Service", "service,omitempty", &NetworkOffering::Service),
      field("ServiceOfferingID", "serviceofferingid,omitempty",
            &NetworkOffering::ServiceOfferingID),
      field("SpecifyIPRanges", "specifyipranges,omitempty", &NetworkOffering::SpecifyIPRanges),
      field("SpecifyVlan", "specifyvlan,omitempty", &NetworkOffering::SpecifyVlan),
      field("State", "state,omitempty", &NetworkOffering::State),
      field("SupportsStrechedL2Subnet", "supportsstrechedl2subnet,omitempty",
            &NetworkOffering::SupportsStrechedL2Subnet),
      field("Tags", "tags,omitempty", &NetworkOffering::Tags),
      field("TrafficType", "traffictype,omitempty", &NetworkOffering::TrafficType),
  };

  // Listable: a ListNetworkOfferings with Availability, ID, Name, State and TrafficType.
  Result<ListNetworkOfferings> ListRequest() const;
};

// Neither key is marked omitempty, in contrast to the list responses for networks and addresses.
struct ListNetworkOfferingsResponse {
  int Count = 0;
  // The command's base class takes a pointer to this member, so a rename has to be carried over
  // there.
  std::vector<client::NetworkOffering> NetworkOffering;

  static constexpr auto fields = std::tuple{
      field("Count", "count", &ListNetworkOfferingsResponse::Count),
      field("NetworkOffering", "networkoffering", &ListNetworkOfferingsResponse::NetworkOffering),
  };
};

// Passes itself and the response's vector to the base class, which learns the response and item
// types from the member pointer.
struct ListNetworkOfferings
    : ListCommandOps<ListNetworkOfferings, &ListNetworkOfferingsResponse::NetworkOffering> {
  std::string Availability;
  std::string DisplayText;
  std::string GuestIPType;
  std::optional<UUID> ID;
  // Optional flags separate "do not filter" from an explicit false. The record's plain flags lack
  // that distinction, and ListRequest does not copy them.
  std::optional<bool> IsDefault;
  std::optional<bool> IsTagged;
  std::string Keyword;
  std::string Name;
  std::optional<UUID> NetworkID;
  // Zero leaves the page out of the request under omitempty, and PageSize behaves the same way.
  int Page = 0;
  int PageSize = 0;
  std::optional<bool> SourceNATSupported;
  std::optional<bool> SpecifyIPRanges;
  std::optional<bool> SpecifyVlan;
  std::string State;
  std::vector<client::Service> SupportedServices;
  std::string Tags;
  std::string TrafficType;
  std::optional<UUID> ZoneID;

  static constexpr CommandInfo meta{"listNetworkOfferings",
                                    "Lists all available network offerings."};
  // Each entry is omitempty, so only the filters that were set are sent.
  static constexpr auto fields = std::tuple{
      field("Availability", "availability,omitempty", &ListNetworkOfferings::Availability),
      field("DisplayText", "displaytext,omitempty", &ListNetworkOfferings::DisplayText),
      field("GuestIPType", "guestiptype,omitempty", &ListNetworkOfferings::GuestIPType),
      field("ID", "id,omitempty", &ListNetworkOfferings::ID),
      field("IsDefault", "isdefault,omitempty", &ListNetworkOfferings::IsDefault),
      field("IsTagged", "istagged,omitempty", &ListNetworkOfferings::IsTagged),
      field("Keyword", "keyword,omitempty", &ListNetworkOfferings::Keyword),
      field("Name", "name,omitempty", &ListNetworkOfferings::Name),
      field("NetworkID", "networkid,omitempty", &ListNetworkOfferings::NetworkID),
      field("Page", "page,omitempty", &ListNetworkOfferings::Page),
      field("PageSize", "pagesize,omitempty", &ListNetworkOfferings::PageSize),
      field("SourceNATSupported", "sourcenatsupported,omitempty",
            &ListNetworkOfferings::SourceNATSupported),
      field("SpecifyIPRanges", "specifyipranges,omitempty", &ListNetworkOfferings::SpecifyIPRanges),
      field("SpecifyVlan", "specifyvlan,omitempty", &ListNetworkOfferings::SpecifyVlan),
      field("State", "state,omitempty", &ListNetworkOfferings::State),
      field("SupportedServices", "supportedservices,omitempty",
            &ListNetworkOfferings::SupportedServices),
      field("Tags", "tags,omitempty", &ListNetworkOfferings::Tags),
      field("TrafficType", "traffictype,omitempty", &ListNetworkOfferings::TrafficType),
      field("ZoneID", "zoneid,omitempty", &ListNetworkOfferings::ZoneID),
  };
};

// Inline because it is defined in a header, and placed last because it needs the complete command.
// Empty strings and an unset ID are copied as they are and then omitted: an offering with only
// State set to "Enabled" gives a request with "state" as its single filter.
inline Result<ListNetworkOfferings> NetworkOffering::ListRequest() const {
  ListNetworkOfferings req;
  req.Availability = Availability;
  req.ID = ID;
  // Goes to the command's own Name filter, while Network::ListRequest has to use Keyword.
  req.Name = Name;
  req.State = State;
  req.TrafficType = TrafficType;
  return req;
}

}  // namespace vantora::client
