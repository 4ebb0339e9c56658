// Network services as network offerings and networks describe them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/encoding.h"

namespace vantora::client {

// One setting of a service. Value is kept as the text given and is not parsed here. The bool has
// no unset state, so false and not given look the same.
struct ServiceCapability {
  bool CanChooseServiceCapability = false;
  std::string Name;
  std::string Value;

  // Ties each member to its key, which is the member's name in lower case; a member without an
  // entry has no key.
  static constexpr auto fields = std::tuple{
      field("CanChooseServiceCapability", "canchooseservicecapability,omitempty",
            &ServiceCapability::CanChooseServiceCapability),
      field("Name", "name,omitempty", &ServiceCapability::Name),
      field("Value", "value,omitempty", &ServiceCapability::Value),
  };
};

// The three ids are optional so that an unset one stays distinct from any UUID. Test them before
// use, since dereferencing an empty std::optional is undefined.
struct ServiceProvider {
  bool CanEnableIndividualService = false;
  std::optional<UUID> DestinationPhysicalNetworkID;
  std::optional<UUID> ID;
  std::string Name;
  std::optional<UUID> PhysicalNetworkID;
  std::vector<std::string> ServiceList;

  static constexpr auto fields = std::tuple{
      field("CanEnableIndividualService", "canenableindividualservice,omitempty",
            &ServiceProvider::CanEnableIndividualService),
      field("DestinationPhysicalNetworkID", "destinationphysicalnetworkid,omitempty",
            &ServiceProvider::DestinationPhysicalNetworkID),
      field("ID", "id,omitempty", &ServiceProvider::ID),
      field("Name", "name,omitempty", &ServiceProvider::Name),
      field("PhysicalNetworkID", "physicalnetworkid,omitempty",
            &ServiceProvider::PhysicalNetworkID),
      field("ServiceList", "servicelist,omitempty", &ServiceProvider::ServiceList),
  };
};

// Holds both records above by value, so copying a Service copies its whole tree.
struct Service {
  std::vector<ServiceCapability> Capability;
  std::string Name;
  std::vector<ServiceProvider> Provider;

  static constexpr auto fields = std::tuple{
      field("Capability", "capability,omitempty", &Service::Capability),
      field("Name", "name,omitempty", &Service::Name),
      field("Provider", "provider,omitempty", &Service::Provider),
  };
};

}  // namespace vantora::client
