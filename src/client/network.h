// Networking: public (elastic) IP addresses with their health checks, private networks, network
// interfaces and secondary addresses, and the commands that manage them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/list_command.h"
#include "client/network_service.h"
#include "client/tags.h"
#include "client/vm.h"
#include "client/zones.h"

namespace vantora::client {

// Declared ahead because the records below name these types as results of ListRequest. The full
// definitions must come later: each command needs its response type, and each response holds a
// vector of the record itself. The bodies of ListRequest therefore have to stand where the
// commands are complete.
struct ListPublicIPAddresses;
struct ListNetworks;

// The health check of an elastic IP address.
struct Healthcheck {
  // None of these members is optional, so zero and the empty string double as "not set". A zero
  // that was received and a setting that was missing look the same afterwards.
  int64_t Interval = 0;
  std::string Mode;
  std::string Path;
  int64_t Port = 0;
  int64_t StrikesFail = 0;
  int64_t StrikesOk = 0;
  int64_t Timeout = 0;

  // Each entry ties a member name to its wire key, its options and a pointer to the member. The
  // two strike counters use hyphenated keys, so the keys are not simply the lower-case member
  // names. A member added above needs an entry here as well to be part of this table.
  static constexpr auto fields = std::tuple{
      field("Interval", "interval,omitempty", &Healthcheck::Interval),
      field("Mode", "mode,omitempty", &Healthcheck::Mode),
      field("Path", "path,omitempty", &Healthcheck::Path),
      field("Port", "port,omitempty", &Healthcheck::Port),
      field("StrikesFail", "strikes-fail,omitempty", &Healthcheck::StrikesFail),
      field("StrikesOk", "strikes-ok,omitempty", &Healthcheck::StrikesOk),
      field("Timeout", "timeout,omitempty", &Healthcheck::Timeout),
  };
};

// A public IP address.
struct IPAddress {
  std::string Allocated;
  std::string Associated;
  // This is the network ID that ListRequest passes on. The separate NetworkID further down is not
  // used as a filter, and ListPublicIPAddresses has no field for it.
  std::optional<client::UUID> AssociatedNetworkID;
  std::string AssociatedNetworkName;
  // A plain flag cannot tell "false" from "not reported". For that reason ListRequest turns it
  // into a filter only when it is true.
  bool ForVirtualNetwork = false;
  // The member has the same name as its type, so the type is written with its namespace. Inside
  // this struct the bare name means the member; ReverseDNS below follows the same pattern.
  std::optional<client::Healthcheck> Healthcheck;
  std::optional<client::UUID> ID;
  // This member shares the name of the struct itself. C++ allows that only while the struct
  // declares no constructor, so adding one would stop the code from compiling unless the member is
  // renamed.
  net::IP IPAddress;
  bool IsElastic = false;
  bool IsPortable = false;
  bool IsSourceNat = false;
  // Unlike the neighbouring flags this one is optional and keeps three states: absent, false and
  // true. ListRequest does not pass it on, so a caller who wants to filter by it sets it on the
  // command.
  std::optional<bool> IsStaticNat;
  bool IsSystem = false;
  std::optional<client::UUID> NetworkID;
  std::optional<client::UUID> PhysicalNetworkID;
  std::string Purpose;
  std::vector<client::ReverseDNS> ReverseDNS;
  std::string State;
  std::vector<client::ResourceTag> Tags;
  std::string VirtualMachineDisplayName;
  std::optional<client::UUID> VirtualMachineID;
  std::string VirtualMachineName;
  std::optional<client::UUID> VlanID;
  std::string VlanName;
  net::IP VMIPAddress;
  std::optional<client::UUID> ZoneID;
  std::string ZoneName;

  // Here each wire key is the member name in lower case, and each entry carries omitempty. The
  // string is what fixes the wire format, so a member can be renamed without changing it as long
  // as its key stays as it is.
  static constexpr auto fields = std::tuple{
      field("Allocated", "allocated,omitempty", &IPAddress::Allocated),
      field("Associated", "associated,omitempty", &IPAddress::Associated),
      field("AssociatedNetworkID", "associatednetworkid,omitempty",
            &IPAddress::AssociatedNetworkID),
      field("AssociatedNetworkName", "associatednetworkname,omitempty",
            &IPAddress::AssociatedNetworkName),
      field("ForVirtualNetwork", "forvirtualnetwork,omitempty", &IPAddress::ForVirtualNetwork),
      field("Healthcheck", "healthcheck,omitempty", &IPAddress::Healthcheck),
      field("ID", "id,omitempty", &IPAddress::ID),
      field("IPAddress", "ipaddress,omitempty", &IPAddress::IPAddress),
      field("IsElastic", "iselastic,omitempty", &IPAddress::IsElastic),
      field("IsPortable", "isportable,omitempty", &IPAddress::IsPortable),
      field("IsSourceNat", "issourcenat,omitempty", &IPAddress::IsSourceNat),
      field("IsStaticNat", "isstaticnat,omitempty", &IPAddress::IsStaticNat),
      field("IsSystem", "issystem,omitempty", &IPAddress::IsSystem),
      field("NetworkID", "networkid,omitempty", &IPAddress::NetworkID),
      field("PhysicalNetworkID", "physicalnetworkid,omitempty", &IPAddress::PhysicalNetworkID),
      field("Purpose", "purpose,omitempty", &IPAddress::Purpose),
      field("ReverseDNS", "reversedns,omitempty", &IPAddress::ReverseDNS),
      field("State", "state,omitempty", &IPAddress::State),
      field("Tags", "tags,omitempty", &IPAddress::Tags),
      field("VirtualMachineDisplayName", "virtualmachinedisplayname,omitempty",
            &IPAddress::VirtualMachineDisplayName),
      field("VirtualMachineID", "virtualmachineid,omitempty", &IPAddress::VirtualMachineID),
      field("VirtualMachineName", "virtualmachinename,omitempty", &IPAddress::VirtualMachineName),
      field("VlanID", "vlanid,omitempty", &IPAddress::VlanID),
      field("VlanName", "vlanname,omitempty", &IPAddress::VlanName),
      field("VMIPAddress", "vmipaddress,omitempty", &IPAddress::VMIPAddress),
      field("ZoneID", "zoneid,omitempty", &IPAddress::ZoneID),
      field("ZoneName", "zonename,omitempty", &IPAddress::ZoneName),
  };

  // The tag resource type, "PublicIpAddress".
  std::string ResourceType() const { return "PublicIpAddress"; }
  // Listable: AssociatedNetworkID, ID, IPAddress, PhysicalNetworkID, VlanID, ZoneID, and the
  // flags IsElastic, IsSourceNat, ForVirtualNetwork only when true.
  Result<ListPublicIPAddresses> ListRequest() const;
  // Deletable: disassociates the address by ID.
  Error Delete(const Context& ctx, const Client& client) const;
};

// A network as the API describes it. CreateNetwork returns this record directly, UpdateNetwork
// yields it as the result of its job, and ListNetworks returns a vector of it. Unlike IPAddress it
// has no Delete method; removing a network means sending DeleteNetwork with its ID.
struct Network {
  std::string Account;
  std::optional<client::UUID> AccountID;
  std::string BroadcastDomainType;
  std::string BroadcastURI;
  // Together with RestartRequired this is one of the two flags ListRequest forwards, and only when
  // true. The other flags of the record, such as IsSystem, never reach the request.
  bool CanUseForDeploy = false;
  // From here on the bare name CIDR means this member inside the struct. The later IP6CIDR and
  // NetworkCIDR therefore also need the namespace in front of the type.
  std::optional<client::CIDR> CIDR;
  std::string DisplayText;
  net::IP DNS1;
  net::IP DNS2;
  net::IP EndIP;
  net::IP Gateway;
  std::optional<client::UUID> ID;
  std::optional<client::CIDR> IP6CIDR;
  net::IP IP6Gateway;
  bool IsDefault = false;
  bool IsPersistent = false;
  bool IsSystem = false;
  std::string Name;
  net::IP Netmask;
  std::optional<client::CIDR> NetworkCIDR;
  std::string NetworkDomain;
  std::string NetworkOfferingAvailability;
  bool NetworkOfferingConserveMode = false;
  std::string NetworkOfferingDisplayText;
  std::optional<client::UUID> NetworkOfferingID;
  std::string NetworkOfferingName;
  std::optional<client::UUID> PhysicalNetworkID;
  std::string Related;
  std::string ReservedIPRange;
  bool RestartRequired = false;
  // The element type is the same one ListNetworks takes in SupportedServices, but ListRequest does
  // not copy the services over. A caller who wants to filter by service fills that field on the
  // command.
  std::vector<client::Service> Service;
  bool SpecifyIPRanges = false;
  net::IP StartIP;
  std::string State;
  // The wire key in the table has the same spelling as this member. If the member is ever renamed,
  // the key string must be left alone to keep the wire format unchanged.
  bool StrechedL2Subnet = false;
  bool SubdomainAccess = false;
  std::vector<client::ResourceTag> Tags;
  std::string TrafficType;
  std::string Type;
  std::string Vlan;
  std::optional<client::UUID> ZoneID;
  std::string ZoneName;
  std::vector<client::Zone> ZonesNetworkSpans;

  // As with IPAddress, the keys are the lower-case member names and each entry is omitempty. An
  // entry joins a name, a key and a member pointer that the compiler does not compare with each
  // other, so a copied line needs all three changed.
  static constexpr auto fields = std::tuple{
      field("Account", "account,omitempty", &Network::Account),
      field("AccountID", "accountid,omitempty", &Network::AccountID),
      field("BroadcastDomainType", "broadcastdomaintype,omitempty", &Network::BroadcastDomainType),
      field("BroadcastURI", "broadcasturi,omitempty", &Network::BroadcastURI),
      field("CanUseForDeploy", "canusefordeploy,omitempty", &Network::CanUseForDeploy),
      field("CIDR", "cidr,omitempty", &Network::CIDR),
      field("DisplayText", "displaytext,omitempty", &Network::DisplayText),
      field("DNS1", "dns1,omitempty", &Network::DNS1),
      field("DNS2", "dns2,omitempty", &Network::DNS2),
      field("EndIP", "endip,omitempty", &Network::EndIP),
      field("Gateway", "gateway,omitempty", &Network::Gateway),
      field("ID", "id,omitempty", &Network::ID),
      field("IP6CIDR", "ip6cidr,omitempty", &Network::IP6CIDR),
      field("IP6Gateway", "ip6gateway,omitempty", &Network::IP6Gateway),
      field("IsDefault", "isdefault,omitempty", &Network::IsDefault),
      field("IsPersistent", "ispersistent,omitempty", &Network::IsPersistent),
      field("IsSystem", "issystem,omitempty", &Network::IsSystem),
      field("Name", "name,omitempty", &Network::Name),
      field("Netmask", "netmask,omitempty", &Network::Netmask),
      field("NetworkCIDR", "networkcidr,omitempty", &Network::NetworkCIDR),
      field("NetworkDomain", "networkdomain,omitempty", &Network::NetworkDomain),
      field("NetworkOfferingAvailability", "networkofferingavailability,omitempty",
            &Network::NetworkOfferingAvailability),
      field("NetworkOfferingConserveMode", "networkofferingconservemode,omitempty",
            &Network::NetworkOfferingConserveMode),
      field("NetworkOfferingDisplayText", "networkofferingdisplaytext,omitempty",
            &Network::NetworkOfferingDisplayText),
      field("NetworkOfferingID", "networkofferingid,omitempty", &Network::NetworkOfferingID),
      field("NetworkOfferingName", "networkofferingname,omitempty", &Network::NetworkOfferingName),
      field("PhysicalNetworkID", "physicalnetworkid,omitempty", &Network::PhysicalNetworkID),
      field("Related", "related,omitempty", &Network::Related),
      field("ReservedIPRange", "reservediprange,omitempty", &Network::ReservedIPRange),
      field("RestartRequired", "restartrequired,omitempty", &Network::RestartRequired),
      field("Service", "service,omitempty", &Network::Service),
      field("SpecifyIPRanges", "specifyipranges,omitempty", &Network::SpecifyIPRanges),
      field("StartIP", "startip,omitempty", &Network::StartIP),
      field("State", "state,omitempty", &Network::State),
      field("StrechedL2Subnet", "strechedl2subnet,omitempty", &Network::StrechedL2Subnet),
      field("SubdomainAccess", "subdomainaccess,omitempty", &Network::SubdomainAccess),
      field("Tags", "tags,omitempty", &Network::Tags),
      field("TrafficType", "traffictype,omitempty", &Network::TrafficType),
      field("Type", "type,omitempty", &Network::Type),
      field("Vlan", "vlan,omitempty", &Network::Vlan),
      field("ZoneID", "zoneid,omitempty", &Network::ZoneID),
      field("ZoneName", "zonename,omitempty", &Network::ZoneName),
      field("ZonesNetworkSpans", "zonesnetworkspans,omitempty", &Network::ZonesNetworkSpans),
  };

  // The tag resource type, "Network".
  std::string ResourceType() const { return "Network"; }
  // Listable: ID, PhysicalNetworkID, TrafficType, Type, ZoneID, the name as keyword, and the
  // flags CanUseForDeploy, RestartRequired only when true.
  Result<ListNetworks> ListRequest() const;
};

// Answered with a job whose result is the new address.
struct AssociateIPAddress {
  // The health check is spread over flat members here instead of a nested Healthcheck. The prefix
  // exists only in the member names: HealthcheckStrikesFail is keyed "strikes-fail", the same key
  // the nested record uses.
  int64_t HealthcheckInterval = 0;
  std::string HealthcheckMode;
  std::string HealthcheckPath;
  int64_t HealthcheckPort = 0;
  int64_t HealthcheckStrikesFail = 0;
  int64_t HealthcheckStrikesOk = 0;
  int64_t HealthcheckTimeout = 0;
  // The key is marked omitempty, so this type does not insist on a zone. CreateNetwork differs:
  // its zone key has no such mark.
  std::optional<client::UUID> ZoneID;

  // All entries are omitempty, so a command with just ZoneID set carries "zoneid" and no health
  // check settings at all.
  static constexpr auto fields = std::tuple{
      field("HealthcheckInterval", "interval,omitempty", &AssociateIPAddress::HealthcheckInterval),
      field("HealthcheckMode", "mode,omitempty", &AssociateIPAddress::HealthcheckMode),
      field("HealthcheckPath", "path,omitempty", &AssociateIPAddress::HealthcheckPath),
      field("HealthcheckPort", "port,omitempty", &AssociateIPAddress::HealthcheckPort),
      field("HealthcheckStrikesFail", "strikes-fail,omitempty",
            &AssociateIPAddress::HealthcheckStrikesFail),
      field("HealthcheckStrikesOk", "strikes-ok,omitempty",
            &AssociateIPAddress::HealthcheckStrikesOk),
      field("HealthcheckTimeout", "timeout,omitempty", &AssociateIPAddress::HealthcheckTimeout),
      field("ZoneID", "zoneid,omitempty", &AssociateIPAddress::ZoneID),
  };

  // The command name is spelled out because it cannot be derived from the type name: the API
  // writes "Ip" where the type writes "IP".
  static constexpr CommandInfo meta{"associateIpAddress",
                                    "Acquires and associates a public IP to an account."};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::IPAddress;
};

// The command behind IPAddress::Delete. It is answered with a job, and the job ends in a
// BooleanResponse, so the released address is not returned as a record.
struct DisassociateIPAddress {
  // IPAddress::Delete fills this by designated initializer, which works only for an aggregate.
  // Adding a constructor to this struct would break that call.
  std::optional<client::UUID> ID;

  // The key lacks omitempty, which sets it apart from optional parameters. IPAddress::Delete makes
  // sure the ID is present; code that builds the command directly has to do so itself.
  static constexpr auto fields = std::tuple{
      field("ID", "id", &DisassociateIPAddress::ID),
  };

  static constexpr CommandInfo meta{"disassociateIpAddress",
                                    "Disassociates an ip address from the account."};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::BooleanResponse;
};

// Changes the health check of an existing address. It has the same seven settings and keys as
// AssociateIPAddress but is aimed by ID instead of by zone, so a new setting usually has to be
// added to both commands and to Healthcheck.
struct UpdateIPAddress {
  // Zero and the empty string count as "not given" under omitempty. With HealthcheckPort = 0 the
  // request has no "port" key; it does not ask for port 0.
  int64_t HealthcheckInterval = 0;
  std::string HealthcheckMode;
  std::string HealthcheckPath;
  int64_t HealthcheckPort = 0;
  int64_t HealthcheckStrikesFail = 0;
  int64_t HealthcheckStrikesOk = 0;
  int64_t HealthcheckTimeout = 0;
  std::optional<client::UUID> ID;

  // Only "id" is without omitempty, since the address to change must be named while each setting
  // may be left out.
  static constexpr auto fields = std::tuple{
      field("HealthcheckInterval", "interval,omitempty", &UpdateIPAddress::HealthcheckInterval),
      field("HealthcheckMode", "mode,omitempty", &UpdateIPAddress::HealthcheckMode),
      field("HealthcheckPath", "path,omitempty", &UpdateIPAddress::HealthcheckPath),
      field("HealthcheckPort", "port,omitempty", &UpdateIPAddress::HealthcheckPort),
      field("HealthcheckStrikesFail", "strikes-fail,omitempty",
            &UpdateIPAddress::HealthcheckStrikesFail),
      field("HealthcheckStrikesOk", "strikes-ok,omitempty", &UpdateIPAddress::HealthcheckStrikesOk),
      field("HealthcheckTimeout", "timeout,omitempty", &UpdateIPAddress::HealthcheckTimeout),
      field("ID", "id", &UpdateIPAddress::ID),
  };

  static constexpr CommandInfo meta{"updateIpAddress", "Updates an IP address"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::IPAddress;
};

// One answer to ListPublicIPAddresses. The vector has a singular name because it follows the wire
// key "publicipaddress", and the command refers to it by member pointer, so renaming it means
// changing the base class argument below too.
struct ListPublicIPAddressesResponse {
  // Read from the answer under its own key. Nothing in this struct ties it to the size of the
  // vector, so use the vector's own size when walking the items.
  int Count = 0;
  std::vector<client::IPAddress> PublicIPAddress;

  static constexpr auto fields = std::tuple{
      field("Count", "count,omitempty", &ListPublicIPAddressesResponse::Count),
      field("PublicIPAddress", "publicipaddress,omitempty",
            &ListPublicIPAddressesResponse::PublicIPAddress),
  };
};

// The command hands itself and a pointer to the response's vector to its base class. That
// pointer's type names both the response struct and the item type, which is why the response must
// be defined first.
struct ListPublicIPAddresses
    : ListCommandOps<ListPublicIPAddresses, &ListPublicIPAddressesResponse::PublicIPAddress> {
  // The flags are optional so that a caller can leave a filter out, ask for true or ask for false.
  // IPAddress::ListRequest uses only the first two of these states.
  std::optional<bool> AllocatedOnly;
  std::optional<client::UUID> AssociatedNetworkID;
  std::optional<bool> ForLoadBalancing;
  std::optional<bool> ForVirtualNetwork;
  std::optional<client::UUID> ID;
  net::IP IPAddress;
  std::optional<bool> IsElastic;
  std::optional<bool> IsSourceNat;
  std::optional<bool> IsStaticNat;
  std::string Keyword;
  // Zero means no page was chosen, and omitempty then keeps the key out of the request.
  // IPAddress::ListRequest leaves both paging fields at zero.
  int Page = 0;
  int PageSize = 0;
  std::optional<client::UUID> PhysicalNetworkID;
  std::vector<client::ResourceTag> Tags;
  std::optional<client::UUID> VlanID;
  std::optional<client::UUID> ZoneID;

  static constexpr auto fields = std::tuple{
      field("AllocatedOnly", "allocatedonly,omitempty", &ListPublicIPAddresses::AllocatedOnly),
      field("AssociatedNetworkID", "associatednetworkid,omitempty",
            &ListPublicIPAddresses::AssociatedNetworkID),
      field("ForLoadBalancing", "forloadbalancing,omitempty",
            &ListPublicIPAddresses::ForLoadBalancing),
      field("ForVirtualNetwork", "forvirtualnetwork,omitempty",
            &ListPublicIPAddresses::ForVirtualNetwork),
      field("ID", "id,omitempty", &ListPublicIPAddresses::ID),
      field("IPAddress", "ipaddress,omitempty", &ListPublicIPAddresses::IPAddress),
      field("IsElastic", "iselastic,omitempty", &ListPublicIPAddresses::IsElastic),
      field("IsSourceNat", "issourcenat,omitempty", &ListPublicIPAddresses::IsSourceNat),
      field("IsStaticNat", "isstaticnat,omitempty", &ListPublicIPAddresses::IsStaticNat),
      field("Keyword", "keyword,omitempty", &ListPublicIPAddresses::Keyword),
      field("Page", "page,omitempty", &ListPublicIPAddresses::Page),
      field("PageSize", "pagesize,omitempty", &ListPublicIPAddresses::PageSize),
      field("PhysicalNetworkID", "physicalnetworkid,omitempty",
            &ListPublicIPAddresses::PhysicalNetworkID),
      field("Tags", "tags,omitempty", &ListPublicIPAddresses::Tags),
      field("VlanID", "vlanid,omitempty", &ListPublicIPAddresses::VlanID),
      field("ZoneID", "zoneid,omitempty", &ListPublicIPAddresses::ZoneID),
  };

  static constexpr CommandInfo meta{"listPublicIpAddresses", "Lists all public ip addresses"};
};

// The one command here that changes something without going through a job: Response is the network
// itself and there is no AsyncResponse. UpdateNetwork and DeleteNetwork both answer with an
// AsyncJobResult first.
struct CreateNetwork {
  // Marked omitempty in the table, yet still sent when empty, because onBeforeSend adds the key
  // back. The same holds for Name; no other member gets this treatment.
  std::string DisplayText;
  // The IPv4 range is described by StartIP, EndIP, Gateway and Netmask, the IPv6 range by
  // StartIpv6, EndIpv6, IP6Gateway and IP6CIDR. This struct does not check that the parts of a
  // range fit together.
  net::IP EndIP;
  net::IP EndIpv6;
  net::IP Gateway;
  std::optional<client::CIDR> IP6CIDR;
  net::IP IP6Gateway;
  std::string IsolatedPVlan;
  std::string Name;
  net::IP Netmask;
  std::string NetworkDomain;
  std::optional<client::UUID> NetworkOfferingID;
  std::optional<client::UUID> PhysicalNetworkID;
  net::IP StartIP;
  net::IP StartIpv6;
  std::string Vlan;
  std::optional<client::UUID> ZoneID;

  // "networkofferingid" and "zoneid" are the two keys without omitempty; the other entries may be
  // left out. Putting omitempty on "name" or "displaytext" is harmless only because onBeforeSend
  // restores them.
  static constexpr auto fields = std::tuple{
      field("DisplayText", "displaytext,omitempty", &CreateNetwork::DisplayText),
      field("EndIP", "endip,omitempty", &CreateNetwork::EndIP),
      field("EndIpv6", "endipv6,omitempty", &CreateNetwork::EndIpv6),
      field("Gateway", "gateway,omitempty", &CreateNetwork::Gateway),
      field("IP6CIDR", "ip6cidr,omitempty", &CreateNetwork::IP6CIDR),
      field("IP6Gateway", "ip6gateway,omitempty", &CreateNetwork::IP6Gateway),
      field("IsolatedPVlan", "isolatedpvlan,omitempty", &CreateNetwork::IsolatedPVlan),
      field("Name", "name,omitempty", &CreateNetwork::Name),
      field("Netmask", "netmask,omitempty", &CreateNetwork::Netmask),
      field("NetworkDomain", "networkdomain,omitempty", &CreateNetwork::NetworkDomain),
      field("NetworkOfferingID", "networkofferingid", &CreateNetwork::NetworkOfferingID),
      field("PhysicalNetworkID", "physicalnetworkid,omitempty", &CreateNetwork::PhysicalNetworkID),
      field("StartIP", "startip,omitempty", &CreateNetwork::StartIP),
      field("StartIpv6", "startipv6,omitempty", &CreateNetwork::StartIpv6),
      field("Vlan", "vlan,omitempty", &CreateNetwork::Vlan),
      field("ZoneID", "zoneid", &CreateNetwork::ZoneID),
  };

  static constexpr CommandInfo meta{"createNetwork", "Creates a network"};
  using Response = client::Network;

  // The query always carries "name" and "displaytext", empty when not set.
  Error onBeforeSend(Values& params) const;
};

// Changes an existing network through a job that ends in the updated record. There is no
// onBeforeSend here, so an empty Name or DisplayText is simply left out, whereas CreateNetwork
// sends both even when empty.
struct UpdateNetwork {
  // Optional, so that leaving the question open differs from answering it with false.
  std::optional<bool> ChangeCIDR;
  std::string DisplayText;
  net::IP EndIP;
  std::optional<client::CIDR> GuestVMCIDR;
  std::optional<client::UUID> ID;
  std::string Name;
  net::IP Netmask;
  std::string NetworkDomain;
  std::optional<client::UUID> NetworkOfferingID;
  net::IP StartIP;

  // Only "id" lacks omitempty. The offering, which CreateNetwork lists without that mark, may be
  // omitted here when it is not part of the change.
  static constexpr auto fields = std::tuple{
      field("ChangeCIDR", "changecidr,omitempty", &UpdateNetwork::ChangeCIDR),
      field("DisplayText", "displaytext,omitempty", &UpdateNetwork::DisplayText),
      field("EndIP", "endip,omitempty", &UpdateNetwork::EndIP),
      field("GuestVMCIDR", "guestvmcidr,omitempty", &UpdateNetwork::GuestVMCIDR),
      field("ID", "id", &UpdateNetwork::ID),
      field("Name", "name,omitempty", &UpdateNetwork::Name),
      field("Netmask", "netmask,omitempty", &UpdateNetwork::Netmask),
      field("NetworkDomain", "networkdomain,omitempty", &UpdateNetwork::NetworkDomain),
      field("NetworkOfferingID", "networkofferingid,omitempty", &UpdateNetwork::NetworkOfferingID),
      field("StartIP", "startip,omitempty", &UpdateNetwork::StartIP),
  };

  static constexpr CommandInfo meta{"updateNetwork", "Updates a network"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::Network;
};

// Removes the network named by ID. The first answer is a job, so a successful send does not yet
// mean the network is gone; the outcome is the job's BooleanResponse.
struct DeleteNetwork {
  std::optional<client::UUID> ID;
  // Left unset, the "forced" key is omitted and the choice stays with the server.
  std::optional<bool> Forced;

  static constexpr auto fields = std::tuple{
      field("ID", "id", &DeleteNetwork::ID),
      field("Forced", "forced,omitempty", &DeleteNetwork::Forced),
  };

  static constexpr CommandInfo meta{"deleteNetwork", "Deletes a network"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::BooleanResponse;
};

// The vector is called Network like its element type, which is why the type is written
// client::Network. ListNetworks points its base class at this member to find the items.
struct ListNetworksResponse {
  int Count = 0;
  std::vector<client::Network> Network;

  static constexpr auto fields = std::tuple{
      field("Count", "count,omitempty", &ListNetworksResponse::Count),
      field("Network", "network,omitempty", &ListNetworksResponse::Network),
  };
};

// Defined after Network and its response because the base class argument needs the response's
// member. This is also the first place where the result type of Network::ListRequest is complete.
struct ListNetworks : ListCommandOps<ListNetworks, &ListNetworksResponse::Network> {
  // A caller can set this to false to ask for networks that cannot be used for deployment.
  // Network::ListRequest never does so, since a false flag in the record may only mean that
  // nothing was reported.
  std::optional<bool> CanUseForDeploy;
  std::optional<client::UUID> ID;
  // Not filled by Network::ListRequest, even if the record says it is a system network.
  // SpecifyIPRanges, SupportedServices and Tags are likewise left for the caller to set.
  std::optional<bool> IsSystem;
  std::string Keyword;
  int Page = 0;
  int PageSize = 0;
  std::optional<client::UUID> PhysicalNetworkID;
  std::optional<bool> RestartRequired;
  std::optional<bool> SpecifyIPRanges;
  std::vector<client::Service> SupportedServices;
  std::vector<client::ResourceTag> Tags;
  std::string TrafficType;
  std::string Type;
  std::optional<client::UUID> ZoneID;

  // Each filter is omitempty, so a default-constructed command sends none of them.
  static constexpr auto fields = std::tuple{
      field("CanUseForDeploy", "canusefordeploy,omitempty", &ListNetworks::CanUseForDeploy),
      field("ID", "id,omitempty", &ListNetworks::ID),
      field("IsSystem", "issystem,omitempty", &ListNetworks::IsSystem),
      field("Keyword", "keyword,omitempty", &ListNetworks::Keyword),
      field("Page", "page,omitempty", &ListNetworks::Page),
      field("PageSize", "pagesize,omitempty", &ListNetworks::PageSize),
      field("PhysicalNetworkID", "physicalnetworkid,omitempty", &ListNetworks::PhysicalNetworkID),
      field("RestartRequired", "restartrequired,omitempty", &ListNetworks::RestartRequired),
      field("SpecifyIPRanges", "specifyipranges,omitempty", &ListNetworks::SpecifyIPRanges),
      field("SupportedServices", "supportedservices,omitempty", &ListNetworks::SupportedServices),
      field("Tags", "tags,omitempty", &ListNetworks::Tags),
      field("TrafficType", "traffictype,omitempty", &ListNetworks::TrafficType),
      field("Type", "type,omitempty", &ListNetworks::Type),
      field("ZoneID", "zoneid,omitempty", &ListNetworks::ZoneID),
  };

  static constexpr CommandInfo meta{"listNetworks", "Lists all available networks."};
};

// Answered under "addiptovmnicresponse" by some API versions (parseResponse's alias table).
struct AddIPToNic {
  // Names the interface that receives the address. RemoveIPFromNic works differently and takes
  // only the ID of the secondary address, not the interface.
  std::optional<client::UUID> NicID;
  net::IP IPAddress;

  // "ipaddress" is omitempty while "nicid" is not: without an address the request names just the
  // interface.
  static constexpr auto fields = std::tuple{
      field("NicID", "nicid", &AddIPToNic::NicID),
      field("IPAddress", "ipaddress,omitempty", &AddIPToNic::IPAddress),
  };

  static constexpr CommandInfo meta{"addIpToNic", "Assigns secondary IP to NIC"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::NicSecondaryIP;
};

// ID is the secondary address's id.
struct RemoveIPFromNic {
  // The job answers with a BooleanResponse, where AddIPToNic yields the secondary address record.
  std::optional<client::UUID> ID;

  static constexpr auto fields = std::tuple{
      field("ID", "id", &RemoveIPFromNic::ID),
  };

  static constexpr CommandInfo meta{"removeIpFromNic", "Removes secondary IP from the NIC."};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::BooleanResponse;
};

// Answered under "activateip6nicresponse" by some API versions (parseResponse's alias table).
struct ActivateIP6 {
  // The only parameter: the command offers no way to request a particular IPv6 address. The job's
  // result is the whole interface record.
  std::optional<client::UUID> NicID;

  static constexpr auto fields = std::tuple{
      field("NicID", "nicid", &ActivateIP6::NicID),
  };

  static constexpr CommandInfo meta{"activateIp6", "Activate the IPv6 on the VM's nic"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::Nic;
};

// The vector is keyed "nic" and named like its element type, so the type needs its namespace here
// too.
struct ListNicsResponse {
  int Count = 0;
  std::vector<client::Nic> Nic;

  static constexpr auto fields = std::tuple{
      field("Count", "count,omitempty", &ListNicsResponse::Count),
      field("Nic", "nic,omitempty", &ListNicsResponse::Nic),
  };
};

// Lists interfaces by machine, network or interface ID. It is also the request that
// Nic::ListRequest builds at the end of this header.
struct ListNics : ListCommandOps<ListNics, &ListNicsResponse::Nic> {
  std::string Keyword;
  std::optional<client::UUID> NetworkID;
  std::optional<client::UUID> NicID;
  int Page = 0;
  int PageSize = 0;
  std::optional<client::UUID> VirtualMachineID;

  // Even "virtualmachineid" is omitempty, so the command can be built without naming a machine.
  static constexpr auto fields = std::tuple{
      field("Keyword", "keyword,omitempty", &ListNics::Keyword),
      field("NetworkID", "networkid,omitempty", &ListNics::NetworkID),
      field("NicID", "nicid,omitempty", &ListNics::NicID),
      field("Page", "page,omitempty", &ListNics::Page),
      field("PageSize", "pagesize,omitempty", &ListNics::PageSize),
      field("VirtualMachineID", "virtualmachineid,omitempty", &ListNics::VirtualMachineID),
  };

  static constexpr CommandInfo meta{"listNics", "list the vm nics  IP to NIC"};
};

// IPAddress is a fixed address inside the network's range.
struct AddNicToVirtualMachine {
  // Both the network and the machine are listed without omitempty; only the address may be left
  // out. The job returns the virtual machine, so the new interface has to be looked up in that
  // record.
  std::optional<client::UUID> NetworkID;
  std::optional<client::UUID> VirtualMachineID;
  net::IP IPAddress;

  static constexpr auto fields = std::tuple{
      field("NetworkID", "networkid", &AddNicToVirtualMachine::NetworkID),
      field("VirtualMachineID", "virtualmachineid", &AddNicToVirtualMachine::VirtualMachineID),
      field("IPAddress", "ipaddress,omitempty", &AddNicToVirtualMachine::IPAddress),
  };

  static constexpr CommandInfo meta{"addNicToVirtualMachine",
                                    "Adds VM to specified network by creating a NIC"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::VirtualMachine;
};

// Takes the interface ID, not the network ID that AddNicToVirtualMachine uses, and needs the
// machine's ID next to it. The job again returns the virtual machine.
struct RemoveNicFromVirtualMachine {
  std::optional<client::UUID> NicID;
  std::optional<client::UUID> VirtualMachineID;

  static constexpr auto fields = std::tuple{
      field("NicID", "nicid", &RemoveNicFromVirtualMachine::NicID),
      field("VirtualMachineID", "virtualmachineid", &RemoveNicFromVirtualMachine::VirtualMachineID),
  };

  static constexpr CommandInfo meta{"removeNicFromVirtualMachine",
                                    "Removes VM from specified network by deleting a NIC"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::VirtualMachine;
};

// Without IPAddress the interface's fixed lease is removed.
struct UpdateVMNicIP {
  // An empty address is dropped by omitempty, leaving "nicid" alone in the request. That absence
  // is the signal to remove the lease, so taking omitempty off this key would change what the
  // command means.
  net::IP IPAddress;
  std::optional<client::UUID> NicID;

  static constexpr auto fields = std::tuple{
      field("IPAddress", "ipaddress,omitempty", &UpdateVMNicIP::IPAddress),
      field("NicID", "nicid", &UpdateVMNicIP::NicID),
  };

  static constexpr CommandInfo meta{"updateVmNicIp", "Update the default Ip of a VM Nic"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::VirtualMachine;
};

// Written here because ListNics is complete only at this point, and inline because a header may be
// included by several source files. The record's ID becomes the NicID filter; unset IDs stay
// unset, so a Nic with just an ID gives a request filtered by "nicid" alone.
inline Result<ListNics> Nic::ListRequest() const {
  ListNics req;
  req.VirtualMachineID = VirtualMachineID;
  req.NicID = ID;
  req.NetworkID = NetworkID;
  return req;
}

}  // namespace vantora::client
