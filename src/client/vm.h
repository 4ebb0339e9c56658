// Compute instances: the records the API returns for an instance, its interfaces, volumes,
// templates and sizes, and the commands that deploy, run, change and destroy instances.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/affinity.h"
#include "client/client.h"
#include "client/list_command.h"
#include "client/security_group.h"
#include "client/tags.h"

namespace vantora::client {

// The records below return these commands from ListRequest, while the commands need the records
// complete for their responses. Declaring the commands first breaks that circle; a function
// declaration may name a type that is still incomplete.
struct ListVirtualMachines;
struct ListVolumes;
struct ListTemplates;
struct ListServiceOfferings;
// Its definition comes through client/network.h, included at the end of this header, when Nic is
// already complete.
struct ListNics;

// A secondary IPv4 address of an interface.
struct NicSecondaryIP {
  // Identifiers are optional throughout these records, because a default UUID is sixteen zero
  // bytes and would look like a value the API had sent.
  std::optional<client::UUID> ID;
  // A plain net::IP rather than an optional one, so an absent address shows only as the type's
  // default value.
  net::IP IPAddress;
  std::optional<client::UUID> NetworkID;
  // The interface that carries this address; ID above identifies the address entry itself.
  std::optional<client::UUID> NicID;
  std::optional<client::UUID> VirtualMachineID;

  // Each entry gives the member's name, its wire name with options after a comma, and a pointer to
  // the member. A table like this has to follow the data members it points to, because a static
  // initializer in a class body cannot see later declarations. When a member is added or renamed,
  // its entry has to change with it.
  static constexpr auto fields = std::tuple{
      field("ID", "id,omitempty", &NicSecondaryIP::ID),
      field("IPAddress", "ipaddress,omitempty", &NicSecondaryIP::IPAddress),
      field("NetworkID", "networkid,omitempty", &NicSecondaryIP::NetworkID),
      field("NicID", "nicid,omitempty", &NicSecondaryIP::NicID),
      field("VirtualMachineID", "virtualmachineid,omitempty", &NicSecondaryIP::VirtualMachineID),
  };
};

// A PTR record of an interface or a public address.
struct ReverseDNS {
  // The name the record points to; the addresses and ids below say what it belongs to.
  std::string DomainName;
  // IPv6 and IPv4 addresses have separate members and separate wire names, so a reader has to look
  // at both.
  net::IP IP6Address;
  net::IP IPAddress;
  // Optional because the record may belong to a public address instead, which is named by
  // PublicIPID.
  std::optional<client::UUID> NicID;
  std::optional<client::UUID> PublicIPID;
  std::optional<client::UUID> VirtualMachineID;

  static constexpr auto fields = std::tuple{
      field("DomainName", "domainname,omitempty", &ReverseDNS::DomainName),
      field("IP6Address", "ip6address,omitempty", &ReverseDNS::IP6Address),
      field("IPAddress", "ipaddress,omitempty", &ReverseDNS::IPAddress),
      field("NicID", "nicid,omitempty", &ReverseDNS::NicID),
      field("PublicIPID", "publicipid,omitempty", &ReverseDNS::PublicIPID),
      field("VirtualMachineID", "virtualmachineid,omitempty", &ReverseDNS::VirtualMachineID),
  };
};

// A network interface of an instance.
struct Nic {
  std::string BroadcastURI;
  // A UUID here, while Volume::DeviceID is an integer and PCIDevice::DeviceID a string, although
  // all three use the wire name "deviceid".
  std::optional<client::UUID> DeviceID;
  net::IP Gateway;
  // Compared by VirtualMachine::NicByID; an interface without an ID is never found that way.
  std::optional<client::UUID> ID;
  net::IP IP6Address;
  // Optional, unlike the neighbouring addresses, so a missing IPv6 range can be told from one that
  // was sent.
  std::optional<client::CIDR> IP6CIDR;
  net::IP IP6Gateway;
  // The address that VirtualMachine::IP returns and that VirtualMachine::ListRequest filters by
  // when this is the default interface.
  net::IP IPAddress;
  // Read by VirtualMachine::DefaultNic. Nothing here forces a single default; if two interfaces
  // carry the flag, the earlier one in the list is used.
  bool IsDefault = false;
  std::string IsolationURI;
  // Qualified with client:: because the member bears the name of its own type. The same pattern
  // recurs below for ReverseDNS, Nic, AffinityGroup and SecurityGroup; without the prefix the name
  // would mean two things inside the class.
  client::MACAddress MACAddress;
  net::IP Netmask;
  // Compared by VirtualMachine::NicByNetworkID. Unset never matches.
  std::optional<client::UUID> NetworkID;
  std::string NetworkName;
  // An interface can have several PTR records, so this is a list and may be empty.
  std::vector<client::ReverseDNS> ReverseDNS;
  // Further IPv4 addresses besides IPAddress; IP and DefaultNic do not look at them.
  std::vector<client::NicSecondaryIP> SecondaryIP;
  std::string TrafficType;
  // VirtualMachine::NicsByType compares this text exactly, including case.
  std::string Type;
  // The stored value is whatever the API sent and may be unset. The copies handed out by
  // NicsByType, NicByNetworkID and NicByID have it replaced by the ID of the instance, so that
  // ListRequest on such a copy has an instance to filter by.
  std::optional<client::UUID> VirtualMachineID;

  // All entries carry omitempty. IsDefault is a plain bool, so a false flag and a missing one look
  // the same after reading.
  static constexpr auto fields = std::tuple{
      field("BroadcastURI", "broadcasturi,omitempty", &Nic::BroadcastURI),
      field("DeviceID", "deviceid,omitempty", &Nic::DeviceID),
      field("Gateway", "gateway,omitempty", &Nic::Gateway),
      field("ID", "id,omitempty", &Nic::ID),
      field("IP6Address", "ip6address,omitempty", &Nic::IP6Address),
      field("IP6CIDR", "ip6cidr,omitempty", &Nic::IP6CIDR),
      field("IP6Gateway", "ip6gateway,omitempty", &Nic::IP6Gateway),
      field("IPAddress", "ipaddress,omitempty", &Nic::IPAddress),
      field("IsDefault", "isdefault,omitempty", &Nic::IsDefault),
      field("IsolationURI", "isolationuri,omitempty", &Nic::IsolationURI),
      field("MACAddress", "macaddress,omitempty", &Nic::MACAddress),
      field("Netmask", "netmask,omitempty", &Nic::Netmask),
      field("NetworkID", "networkid,omitempty", &Nic::NetworkID),
      field("NetworkName", "networkname,omitempty", &Nic::NetworkName),
      field("ReverseDNS", "reversedns,omitempty", &Nic::ReverseDNS),
      field("SecondaryIP", "secondaryip,omitempty", &Nic::SecondaryIP),
      field("TrafficType", "traffictype,omitempty", &Nic::TrafficType),
      field("Type", "type,omitempty", &Nic::Type),
      field("VirtualMachineID", "virtualmachineid,omitempty", &Nic::VirtualMachineID),
  };

  // Listable: a ListNics with VirtualMachineID, NicID (the ID) and NetworkID (network.h).
  Result<ListNics> ListRequest() const;
};

// A PCI device attached to an instance, as listed in VirtualMachine::PCIDevices. Vendor and device
// are described by text, not by UUID.
struct PCIDevice {
  std::string PCIVendorName;
  // Kept as text, so no numeric form is assumed.
  std::string DeviceID;
  // Zero is also the initial value, so an exhausted capacity and one that was not sent cannot be
  // told apart.
  int64_t RemainingCapacity = 0;
  int64_t MaxCapacity = 0;
  std::string PCIVendorID;
  std::string PCIDeviceName;

  static constexpr auto fields = std::tuple{
      field("PCIVendorName", "pcivendorname,omitempty", &PCIDevice::PCIVendorName),
      field("DeviceID", "deviceid,omitempty", &PCIDevice::DeviceID),
      field("RemainingCapacity", "remainingcapacity,omitempty", &PCIDevice::RemainingCapacity),
      field("MaxCapacity", "maxcapacity,omitempty", &PCIDevice::MaxCapacity),
      field("PCIVendorID", "pcivendorid,omitempty", &PCIDevice::PCIVendorID),
      field("PCIDeviceName", "pcidevicename,omitempty", &PCIDevice::PCIDeviceName),
  };
};

// A compute instance as the API returns it; the answer of most instance commands.
struct VirtualMachine {
  // Plain strings and numbers in this record start out empty or zero, and an absent value in the
  // answer leaves no other trace. Only the optional members show whether something was present.
  std::string Account;
  std::optional<client::UUID> AccountID;
  // Full group records rather than ids, whereas DeployVirtualMachine takes groups by id or name.
  std::vector<client::AffinityGroup> AffinityGroup;
  std::optional<client::UUID> ClusterID;
  std::string ClusterName;
  // An integer count, in contrast to CPUUsed, which the record keeps as text.
  int64_t CPUNumber = 0;
  int64_t CPUSpeed = 0;
  // Kept as the text the API sends; code that wants a number has to parse it.
  std::string CPUUsed;
  // A timestamp in text form; it is not parsed here, so comparing two of them compares strings.
  std::string Created;
  // A std::map, so keys are unique and iteration runs in key order, not in the order received.
  std::map<std::string, std::string> Details;
  int64_t DiskIoRead = 0;
  int64_t DiskIoWrite = 0;
  int64_t DiskKbsRead = 0;
  int64_t DiskKbsWrite = 0;
  std::optional<client::UUID> DiskOfferingID;
  std::string DiskOfferingName;
  std::string DisplayName;
  bool ForVirtualNetwork = false;
  // The group's name. ListRequest uses GroupID and not this member.
  std::string Group;
  std::optional<client::UUID> GroupID;
  bool HAEnable = false;
  std::string HostName;
  // The identifier that Delete sends and that the interface lookups stamp into their copies. If it
  // is unset, those copies end up with an unset VirtualMachineID too, even when the stored
  // interface had one.
  std::optional<client::UUID> ID;
  std::string InstanceName;
  std::string IsoDisplayText;
  std::optional<client::UUID> IsoID;
  std::string IsoName;
  // The name of an SSH key pair, matching SSHKeyPair::Name, not key material.
  std::string KeyPair;
  int64_t Memory = 0;
  // Copied into the filter by ListRequest, as ID is, so a request built from a full record carries
  // both.
  std::string Name;
  int64_t NetworkKbsRead = 0;
  int64_t NetworkKbsWrite = 0;
  // Order matters, because DefaultNic and the lookups by id or network take the first match.
  // DefaultNic returns a pointer into this vector, so adding or removing elements invalidates it.
  std::vector<client::Nic> Nic;
  std::optional<client::UUID> OSCategoryID;
  std::string OSCategoryName;
  std::optional<client::UUID> OSTypeID;
  // This string hides the type client::Password inside the struct; that type is the separate
  // answer of getVMPassword and holds an encrypted form.
  std::string Password;
  // A flag of its own: an empty Password does not show that the feature is off.
  bool PasswordEnabled = false;
  std::vector<client::PCIDevice> PCIDevices;
  std::optional<client::UUID> PodID;
  std::string PodName;
  // Text, while interface addresses are net::IP. The IP method does not read it; it takes the
  // address of the default interface.
  std::string PublicIP;
  std::optional<client::UUID> PublicIPID;
  int64_t RootDeviceID = 0;
  std::string RootDeviceType;
  std::vector<client::SecurityGroup> SecurityGroup;
  // Not copied by ListRequest, although the list command has a filter for it. A caller who wants
  // that filter sets it on the returned request.
  std::optional<client::UUID> ServiceOfferingID;
  std::string ServiceOfferingName;
  std::string ServiceState;
  // ListRequest copies it as a filter, so a record read while the instance was running asks for
  // instances in that same state and may not find it after a stop.
  std::string State;
  // Also copied by ListRequest, which narrows the request to the tags this record holds at that
  // moment.
  std::vector<client::ResourceTag> Tags;
  std::string TemplateDisplayText;
  // Used as a filter by ListRequest; the template's name and display text are only descriptive.
  std::optional<client::UUID> TemplateID;
  std::string TemplateName;
  // Used as a filter by ListRequest; ZoneName is not.
  std::optional<client::UUID> ZoneID;
  std::string ZoneName;

  // The wire names are the member names in lower case, and the order of entries follows the
  // members. Some pairs differ only slightly, such as DiskIoRead and DiskKbsRead, so the wire name
  // and the member pointer of an entry have to be changed together.
  static constexpr auto fields = std::tuple{
      field("Account", "account,omitempty", &VirtualMachine::Account),
      field("AccountID", "accountid,omitempty", &VirtualMachine::AccountID),
      field("AffinityGroup", "affinitygroup,omitempty", &VirtualMachine::AffinityGroup),
      field("ClusterID", "clusterid,omitempty", &VirtualMachine::ClusterID),
      field("ClusterName", "clustername,omitempty", &VirtualMachine::ClusterName),
      field("CPUNumber", "cpunumber,omitempty", &VirtualMachine::CPUNumber),
      field("CPUSpeed", "cpuspeed,omitempty", &VirtualMachine::CPUSpeed),
      field("CPUUsed", "cpuused,omitempty", &VirtualMachine::CPUUsed),
      field("Created", "created,omitempty", &VirtualMachine::Created),
      field("Details", "details,omitempty", &VirtualMachine::Details),
      field("DiskIoRead", "diskioread,omitempty", &VirtualMachine::DiskIoRead),
      field("DiskIoWrite", "diskiowrite,omitempty", &VirtualMachine::DiskIoWrite),
      field("DiskKbsRead", "diskkbsread,omitempty", &VirtualMachine::DiskKbsRead),
      field("DiskKbsWrite", "diskkbswrite,omitempty", &VirtualMachine::DiskKbsWrite),
      field("DiskOfferingID", "diskofferingid,omitempty", &VirtualMachine::DiskOfferingID),
      field("DiskOfferingName", "diskofferingname,omitempty", &VirtualMachine::DiskOfferingName),
      field("DisplayName", "displayname,omitempty", &VirtualMachine::DisplayName),
      field("ForVirtualNetwork", "forvirtualnetwork,omitempty", &VirtualMachine::ForVirtualNetwork),
      field("Group", "group,omitempty", &VirtualMachine::Group),
      field("GroupID", "groupid,omitempty", &VirtualMachine::GroupID),
      field("HAEnable", "haenable,omitempty", &VirtualMachine::HAEnable),
      field("HostName", "hostname,omitempty", &VirtualMachine::HostName),
      field("ID", "id,omitempty", &VirtualMachine::ID),
      field("InstanceName", "instancename,omitempty", &VirtualMachine::InstanceName),
      field("IsoDisplayText", "isodisplaytext,omitempty", &VirtualMachine::IsoDisplayText),
      field("IsoID", "isoid,omitempty", &VirtualMachine::IsoID),
      field("IsoName", "isoname,omitempty", &VirtualMachine::IsoName),
      field("KeyPair", "keypair,omitempty", &VirtualMachine::KeyPair),
      field("Memory", "memory,omitempty", &VirtualMachine::Memory),
      field("Name", "name,omitempty", &VirtualMachine::Name),
      field("NetworkKbsRead", "networkkbsread,omitempty", &VirtualMachine::NetworkKbsRead),
      field("NetworkKbsWrite", "networkkbswrite,omitempty", &VirtualMachine::NetworkKbsWrite),
      field("Nic", "nic,omitempty", &VirtualMachine::Nic),
      field("OSCategoryID", "oscategoryid,omitempty", &VirtualMachine::OSCategoryID),
      field("OSCategoryName", "oscategoryname,omitempty", &VirtualMachine::OSCategoryName),
      field("OSTypeID", "ostypeid,omitempty", &VirtualMachine::OSTypeID),
      field("Password", "password,omitempty", &VirtualMachine::Password),
      field("PasswordEnabled", "passwordenabled,omitempty", &VirtualMachine::PasswordEnabled),
      field("PCIDevices", "pcidevices,omitempty", &VirtualMachine::PCIDevices),
      field("PodID", "podid,omitempty", &VirtualMachine::PodID),
      field("PodName", "podname,omitempty", &VirtualMachine::PodName),
      field("PublicIP", "publicip,omitempty", &VirtualMachine::PublicIP),
      field("PublicIPID", "publicipid,omitempty", &VirtualMachine::PublicIPID),
      field("RootDeviceID", "rootdeviceid,omitempty", &VirtualMachine::RootDeviceID),
      field("RootDeviceType", "rootdevicetype,omitempty", &VirtualMachine::RootDeviceType),
      field("SecurityGroup", "securitygroup,omitempty", &VirtualMachine::SecurityGroup),
      field("ServiceOfferingID", "serviceofferingid,omitempty", &VirtualMachine::ServiceOfferingID),
      field("ServiceOfferingName", "serviceofferingname,omitempty",
            &VirtualMachine::ServiceOfferingName),
      field("ServiceState", "servicestate,omitempty", &VirtualMachine::ServiceState),
      field("State", "state,omitempty", &VirtualMachine::State),
      field("Tags", "tags,omitempty", &VirtualMachine::Tags),
      field("TemplateDisplayText", "templatedisplaytext,omitempty",
            &VirtualMachine::TemplateDisplayText),
      field("TemplateID", "templateid,omitempty", &VirtualMachine::TemplateID),
      field("TemplateName", "templatename,omitempty", &VirtualMachine::TemplateName),
      field("ZoneID", "zoneid,omitempty", &VirtualMachine::ZoneID),
      field("ZoneName", "zonename,omitempty", &VirtualMachine::ZoneName),
  };

  // The tag resource type, "UserVM".
  std::string ResourceType() const { return "UserVM"; }
  // The first default interface (pointing into Nic), or nullptr.
  const client::Nic* DefaultNic() const;
  // The IPv4 address of the default interface, or nullopt without one.
  std::optional<net::IP> IP() const;
  // Copies of every interface of this type, in order, with VirtualMachineID set to ID.
  std::vector<client::Nic> NicsByType(const std::string& nicType) const;
  // A copy of the first interface on this network, with VirtualMachineID set to ID.
  std::optional<client::Nic> NicByNetworkID(const UUID& networkID) const;
  // A copy of the interface with this id, with VirtualMachineID set to ID.
  std::optional<client::Nic> NicByID(const UUID& nicID) const;

  // Listable: GroupID, ID, Name, State, TemplateID, ZoneID, the default interface's address
  // and the tags.
  Result<ListVirtualMachines> ListRequest() const;
  // Deletable: destroys the instance and waits for the job.
  Error Delete(const Context& ctx, const Client& client) const;
};

// The answer of getVMPassword.
struct Password {
  // The encrypted form, as the getVMPassword command describes it; nothing in this record decrypts
  // it.
  std::string EncryptedPassword;

  // Carries no omitempty, unlike the entries of the instance record.
  static constexpr auto fields = std::tuple{
      field("EncryptedPassword", "encryptedpassword", &Password::EncryptedPassword),
  };
};

// The answer of getVirtualMachineUserData.
struct VirtualMachineUserData {
  // Base64 text as received. Decode leaves it as it is and returns a new string, so it can be
  // called repeatedly; text that is not valid Base64 makes Decode return the error.
  std::string UserData;
  // Says which instance the data belongs to; Decode does not need it.
  std::optional<client::UUID> VirtualMachineID;

  static constexpr auto fields = std::tuple{
      field("UserData", "userdata", &VirtualMachineUserData::UserData),
      field("VirtualMachineID", "virtualmachineid", &VirtualMachineUserData::VirtualMachineID),
  };

  // The user data as text: Base64-decoded, then gunzipped when it is a gzip stream.
  Result<std::string> Decode() const;
};

// A disk as the API returns it. It is the item type of ListVolumesResponse and the final result of
// a ResizeVolume job.
struct Volume {
  std::string Account;
  // Text, not a flag; an empty string is what remains when the answer had no value.
  std::string Attached;
  std::string ChainInfo;
  std::optional<client::UUID> ClusterID;
  std::string ClusterName;
  std::string Created;
  // One of the plain flags: false is also the value when nothing was sent, in contrast to
  // IsExtractable below.
  bool Destroyed = false;
  // An integer whose initial value is zero, so zero does not prove that the API sent a device
  // number.
  int64_t DeviceID = 0;
  // The four disk rate members use mixed-case wire names such as "diskBytesReadRate", while most
  // names in the table are lower case.
  int64_t DiskBytesReadRate = 0;
  int64_t DiskBytesWriteRate = 0;
  int64_t DiskIopsReadRate = 0;
  int64_t DiskIopsWriteRate = 0;
  std::string DiskOfferingDisplayText;
  std::optional<client::UUID> DiskOfferingID;
  std::string DiskOfferingName;
  bool DisplayVolume = false;
  std::string Hypervisor;
  // Left out by ListRequest, so a request built from a volume can match other volumes that share
  // its name, type, instance and zone.
  std::optional<client::UUID> ID;
  // Has three states: unset, false and true. Test that it holds a value before reading it; testing
  // the optional itself tells only whether something was sent.
  std::optional<bool> IsExtractable;
  std::string IsoDisplayText;
  std::optional<client::UUID> IsoID;
  std::string IsoName;
  int64_t MaxIops = 0;
  int64_t MinIops = 0;
  // One of the four members that ListRequest copies. If it is empty, the request is narrowed only
  // by the other three.
  std::string Name;
  std::string Path;
  std::optional<client::UUID> PodID;
  std::string PodName;
  bool QuiesceVM = false;
  std::string ServiceOfferingDisplayText;
  std::optional<client::UUID> ServiceOfferingID;
  std::string ServiceOfferingName;
  // Unsigned here, but Template::Size and ResizeVolume::Size are signed 64-bit, so mixed
  // comparisons convert the signed side: a negative value would become a very large one.
  uint64_t Size = 0;
  std::optional<client::UUID> SnapshotID;
  // State and Status are separate texts with separate wire names; neither is derived from the
  // other here.
  std::string State;
  std::string Status;
  std::string Storage;
  // Identifies the storage, while Storage and StorageType describe it in text.
  std::optional<client::UUID> StorageID;
  std::string StorageType;
  // Not carried over by ListRequest, although ListVolumes has a Tags filter.
  std::vector<client::ResourceTag> Tags;
  std::string TemplateDisplayText;
  std::optional<client::UUID> TemplateID;
  std::string TemplateName;
  // Copied into ListVolumes::Type as it stands, with no check against known values.
  std::string Type;
  // The instance the volume is attached to. An unset value gives a list request without an
  // instance filter, not one for unattached volumes.
  std::optional<client::UUID> VirtualMachineID;
  std::string VMDisplayName;
  std::string VMName;
  // The state of the instance, not of the volume; the volume has State above.
  std::string VMState;
  std::optional<client::UUID> ZoneID;
  std::string ZoneName;

  // Compare names by case when changing this table: the disk rate entries have capitals inside the
  // wire name and the rest do not. The string before the comma is the name; omitempty after it is
  // an option.
  static constexpr auto fields = std::tuple{
      field("Account", "account,omitempty", &Volume::Account),
      field("Attached", "attached,omitempty", &Volume::Attached),
      field("ChainInfo", "chaininfo,omitempty", &Volume::ChainInfo),
      field("ClusterID", "clusterid,omitempty", &Volume::ClusterID),
      field("ClusterName", "clustername,omitempty", &Volume::ClusterName),
      field("Created", "created,omitempty", &Volume::Created),
      field("Destroyed", "destroyed,omitempty", &Volume::Destroyed),
      field("DeviceID", "deviceid,omitempty", &Volume::DeviceID),
      field("DiskBytesReadRate", "diskBytesReadRate,omitempty", &Volume::DiskBytesReadRate),
      field("DiskBytesWriteRate", "diskBytesWriteRate,omitempty", &Volume::DiskBytesWriteRate),
      field("DiskIopsReadRate", "diskIopsReadRate,omitempty", &Volume::DiskIopsReadRate),
      field("DiskIopsWriteRate", "diskIopsWriteRate,omitempty", &Volume::DiskIopsWriteRate),
      field("DiskOfferingDisplayText", "diskofferingdisplaytext,omitempty",
            &Volume::DiskOfferingDisplayText),
      field("DiskOfferingID", "diskofferingid,omitempty", &Volume::DiskOfferingID),
      field("DiskOfferingName", "diskofferingname,omitempty", &Volume::DiskOfferingName),
      field("DisplayVolume", "displayvolume,omitempty", &Volume::DisplayVolume),
      field("Hypervisor", "hypervisor,omitempty", &Volume::Hypervisor),
      field("ID", "id,omitempty", &Volume::ID),
      field("IsExtractable", "isextractable,omitempty", &Volume::IsExtractable),
      field("IsoDisplayText", "isodisplaytext,omitempty", &Volume::IsoDisplayText),
      field("IsoID", "isoid,omitempty", &Volume::IsoID),
      field("IsoName", "isoname,omitempty", &Volume::IsoName),
      field("MaxIops", "maxiops,omitempty", &Volume::MaxIops),
      field("MinIops", "miniops,omitempty", &Volume::MinIops),
      field("Name", "name,omitempty", &Volume::Name),
      field("Path", "path,omitempty", &Volume::Path),
      field("PodID", "podid,omitempty", &Volume::PodID),
      field("PodName", "podname,omitempty", &Volume::PodName),
      field("QuiesceVM", "quiescevm,omitempty", &Volume::QuiesceVM),
      field("ServiceOfferingDisplayText", "serviceofferingdisplaytext,omitempty",
            &Volume::ServiceOfferingDisplayText),
      field("ServiceOfferingID", "serviceofferingid,omitempty", &Volume::ServiceOfferingID),
      field("ServiceOfferingName", "serviceofferingname,omitempty", &Volume::ServiceOfferingName),
      field("Size", "size,omitempty", &Volume::Size),
      field("SnapshotID", "snapshotid,omitempty", &Volume::SnapshotID),
      field("State", "state,omitempty", &Volume::State),
      field("Status", "status,omitempty", &Volume::Status),
      field("Storage", "storage,omitempty", &Volume::Storage),
      field("StorageID", "storageid,omitempty", &Volume::StorageID),
      field("StorageType", "storagetype,omitempty", &Volume::StorageType),
      field("Tags", "tags,omitempty", &Volume::Tags),
      field("TemplateDisplayText", "templatedisplaytext,omitempty", &Volume::TemplateDisplayText),
      field("TemplateID", "templateid,omitempty", &Volume::TemplateID),
      field("TemplateName", "templatename,omitempty", &Volume::TemplateName),
      field("Type", "type,omitempty", &Volume::Type),
      field("VirtualMachineID", "virtualmachineid,omitempty", &Volume::VirtualMachineID),
      field("VMDisplayName", "vmdisplayname,omitempty", &Volume::VMDisplayName),
      field("VMName", "vmname,omitempty", &Volume::VMName),
      field("VMState", "vmstate,omitempty", &Volume::VMState),
      field("ZoneID", "zoneid,omitempty", &Volume::ZoneID),
      field("ZoneName", "zonename,omitempty", &Volume::ZoneName),
  };

  // The tag resource type, "Volume".
  std::string ResourceType() const { return "Volume"; }
  // Listable: Name, Type, VirtualMachineID and ZoneID (not the ID).
  Result<ListVolumes> ListRequest() const;
};

// An image that instances are deployed from. Its ID is what DeployVirtualMachine::TemplateID
// takes, and it is the item type of ListTemplatesResponse.
struct Template {
  std::string Account;
  std::optional<client::UUID> AccountID;
  bool Bootable = false;
  // Kept as text, with no algorithm recorded beside it in this struct.
  std::string Checksum;
  std::string Created;
  // Its wire name is "crossZones" with a capital Z, the one entry of this table that is not all
  // lower case.
  bool CrossZones = false;
  // Free-form key and value pairs; a duplicate key cannot be held, since std::map keeps one value
  // for each key.
  std::map<std::string, std::string> Details;
  std::string DisplayText;
  std::string Format;
  std::optional<client::UUID> HostID;
  std::string HostName;
  std::string Hypervisor;
  // Copied by ListRequest together with Name and ZoneID, so all three narrow the request when set.
  std::optional<client::UUID> ID;
  bool IsDynamicallyScalable = false;
  // A plain bool, unlike Volume::IsExtractable, so false may also mean that the API sent nothing.
  bool IsExtractable = false;
  // Decides the filter in ListRequest: true gives "featured", and false leaves TemplateFilter
  // empty, to be filled in before sending.
  bool IsFeatured = false;
  bool IsPublic = false;
  // Separate from Status, which is text; code that needs a yes or no should not have to interpret
  // that text.
  bool IsReady = false;
  std::string Name;
  // Spelled with a lower-case s here and as OSCategoryID in VirtualMachine; both use the wire name
  // "oscategoryid". The same goes for OsTypeID.
  std::optional<client::UUID> OsCategoryID;
  std::string OsCategoryName;
  std::optional<client::UUID> OsTypeID;
  std::string OsTypeName;
  bool PasswordEnabled = false;
  // Text rather than a flag. ListRequest treats any non-empty content as removed and then sets
  // ShowRemoved to true; empty leaves ShowRemoved unset.
  std::string Removed;
  // Signed, while Volume::Size is unsigned.
  int64_t Size = 0;
  // Refers to another template, in contrast to ID, which names this one.
  std::optional<client::UUID> SourceTemplateID;
  bool SSHKeyEnabled = false;
  std::string Status;
  // Copied whole into the list request, so each tag of the template becomes part of the filter.
  std::vector<client::ResourceTag> Tags;
  std::string TemplateDirectory;
  std::string TemplateTag;
  std::string TemplateType;
  std::string URL;
  // A filter in ListRequest. When it is unset the request names no zone.
  std::optional<client::UUID> ZoneID;
  std::string ZoneName;

  // Each entry is marked omitempty, including the flags, so false and absent are not kept apart in
  // this record.
  static constexpr auto fields = std::tuple{
      field("Account", "account,omitempty", &Template::Account),
      field("AccountID", "accountid,omitempty", &Template::AccountID),
      field("Bootable", "bootable,omitempty", &Template::Bootable),
      field("Checksum", "checksum,omitempty", &Template::Checksum),
      field("Created", "created,omitempty", &Template::Created),
      field("CrossZones", "crossZones,omitempty", &Template::CrossZones),
      field("Details", "details,omitempty", &Template::Details),
      field("DisplayText", "displaytext,omitempty", &Template::DisplayText),
      field("Format", "format,omitempty", &Template::Format),
      field("HostID", "hostid,omitempty", &Template::HostID),
      field("HostName", "hostname,omitempty", &Template::HostName),
      field("Hypervisor", "hypervisor,omitempty", &Template::Hypervisor),
      field("ID", "id,omitempty", &Template::ID),
      field("IsDynamicallyScalable", "isdynamicallyscalable,omitempty",
            &Template::IsDynamicallyScalable),
      field("IsExtractable", "isextractable,omitempty", &Template::IsExtractable),
      field("IsFeatured", "isfeatured,omitempty", &Template::IsFeatured),
      field("IsPublic", "ispublic,omitempty", &Template::IsPublic),
      field("IsReady", "isready,omitempty", &Template::IsReady),
      field("Name", "name,omitempty", &Template::Name),
      field("OsCategoryID", "oscategoryid,omitempty", &Template::OsCategoryID),
      field("OsCategoryName", "oscategoryname,omitempty", &Template::OsCategoryName),
      field("OsTypeID", "ostypeid,omitempty", &Template::OsTypeID),
      field("OsTypeName", "ostypename,omitempty", &Template::OsTypeName),
      field("PasswordEnabled", "passwordenabled,omitempty", &Template::PasswordEnabled),
      field("Removed", "removed,omitempty", &Template::Removed),
      field("Size", "size,omitempty", &Template::Size),
      field("SourceTemplateID", "sourcetemplateid,omitempty", &Template::SourceTemplateID),
      field("SSHKeyEnabled", "sshkeyenabled,omitempty", &Template::SSHKeyEnabled),
      field("Status", "status,omitempty", &Template::Status),
      field("Tags", "tags,omitempty", &Template::Tags),
      field("TemplateDirectory", "templatedirectory,omitempty", &Template::TemplateDirectory),
      field("TemplateTag", "templatetag,omitempty", &Template::TemplateTag),
      field("TemplateType", "templatetype,omitempty", &Template::TemplateType),
      field("URL", "url,omitempty", &Template::URL),
      field("ZoneID", "zoneid,omitempty", &Template::ZoneID),
      field("ZoneName", "zonename,omitempty", &Template::ZoneName),
  };

  // The tag resource type, "Template".
  std::string ResourceType() const { return "Template"; }
  // Listable: ID, Name, ZoneID, the tags; "featured" for a featured template, removed
  // templates included when Removed is set.
  Result<ListTemplates> ListRequest() const;
};

// An instance size.
struct ServiceOffering {
  // False by default like the other flags here, so a flag the API left out reads as false.
  bool Authorized = false;
  int64_t CPUNumber = 0;
  int64_t CPUSpeed = 0;
  std::string Created;
  bool DefaultUse = false;
  std::string DeploymentPlanner;
  int64_t DiskBytesReadRate = 0;
  int64_t DiskBytesWriteRate = 0;
  int64_t DiskIopsReadRate = 0;
  int64_t DiskIopsWriteRate = 0;
  // Spelled with a lower-case t, unlike Template::DisplayText; both share the wire name
  // "displaytext".
  std::string Displaytext;
  // A single string, as Tags is below; neither is split into parts here.
  std::string HostTags;
  int64_t HypervisorSnapshotReserve = 0;
  // The value that DeployVirtualMachine and ScaleVirtualMachine take as ServiceOfferingID. Its
  // entry is the only one in this table without omitempty.
  std::optional<client::UUID> ID;
  // Separate from IsCustomizedIops: one flag does not imply the other in this record.
  bool IsCustomized = false;
  bool IsCustomizedIops = false;
  // ListRequest passes on only a true value. The filter is optional, so copying false as well
  // would turn "not marked" into a request for non-system offerings.
  bool IsSystem = false;
  bool IsVolatile = false;
  bool LimitCPUUse = false;
  int64_t MaxIops = 0;
  // Zero is the initial value as well, so a zero does not show whether a size was sent.
  int64_t Memory = 0;
  int64_t MinIops = 0;
  std::string Name;
  int64_t NetworkRate = 0;
  bool OfferHA = false;
  bool Restricted = false;
  // Named in full, where the other records call their map Details.
  std::map<std::string, std::string> ServiceOfferingDetails;
  std::string StorageType;
  // Copied as a filter; empty leaves the request without a system type.
  std::string SystemVMType;
  // Plain text here, not the list of ResourceTag that instances, volumes and templates carry.
  // ListServiceOfferings has no tag filter, so ListRequest does not use it.
  std::string Tags;

  // The disk rate entries again use mixed-case wire names, the same ones as in Volume.
  static constexpr auto fields = std::tuple{
      field("Authorized", "authorized,omitempty", &ServiceOffering::Authorized),
      field("CPUNumber", "cpunumber,omitempty", &ServiceOffering::CPUNumber),
      field("CPUSpeed", "cpuspeed,omitempty", &ServiceOffering::CPUSpeed),
      field("Created", "created,omitempty", &ServiceOffering::Created),
      field("DefaultUse", "defaultuse,omitempty", &ServiceOffering::DefaultUse),
      field("DeploymentPlanner", "deploymentplanner,omitempty",
            &ServiceOffering::DeploymentPlanner),
      field("DiskBytesReadRate", "diskBytesReadRate,omitempty",
            &ServiceOffering::DiskBytesReadRate),
      field("DiskBytesWriteRate", "diskBytesWriteRate,omitempty",
            &ServiceOffering::DiskBytesWriteRate),
      field("DiskIopsReadRate", "diskIopsReadRate,omitempty", &ServiceOffering::DiskIopsReadRate),
      field("DiskIopsWriteRate", "diskIopsWriteRate,omitempty",
            &ServiceOffering::DiskIopsWriteRate),
      field("Displaytext", "displaytext,omitempty", &ServiceOffering::Displaytext),
      field("HostTags", "hosttags,omitempty", &ServiceOffering::HostTags),
      field("HypervisorSnapshotReserve", "hypervisorsnapshotreserve,omitempty",
            &ServiceOffering::HypervisorSnapshotReserve),
      field("ID", "id", &ServiceOffering::ID),
      field("IsCustomized", "iscustomized,omitempty", &ServiceOffering::IsCustomized),
      field("IsCustomizedIops", "iscustomizediops,omitempty", &ServiceOffering::IsCustomizedIops),
      field("IsSystem", "issystem,omitempty", &ServiceOffering::IsSystem),
      field("IsVolatile", "isvolatile,omitempty", &ServiceOffering::IsVolatile),
      field("LimitCPUUse", "limitcpuuse,omitempty", &ServiceOffering::LimitCPUUse),
      field("MaxIops", "maxiops,omitempty", &ServiceOffering::MaxIops),
      field("Memory", "memory,omitempty", &ServiceOffering::Memory),
      field("MinIops", "miniops,omitempty", &ServiceOffering::MinIops),
      field("Name", "name,omitempty", &ServiceOffering::Name),
      field("NetworkRate", "networkrate,omitempty", &ServiceOffering::NetworkRate),
      field("OfferHA", "offerha,omitempty", &ServiceOffering::OfferHA),
      field("Restricted", "restricted,omitempty", &ServiceOffering::Restricted),
      field("ServiceOfferingDetails", "serviceofferingdetails,omitempty",
            &ServiceOffering::ServiceOfferingDetails),
      field("StorageType", "storagetype,omitempty", &ServiceOffering::StorageType),
      field("SystemVMType", "systemvmtype,omitempty", &ServiceOffering::SystemVMType),
      field("Tags", "tags,omitempty", &ServiceOffering::Tags),
  };

  // Listable: ID, Name, SystemVMType, and IsSystem when true.
  Result<ListServiceOfferings> ListRequest() const;
};

// Answered with a job whose result is the new instance.
struct DeployVirtualMachine {
  // Groups by id. Filling this and AffinityGroupNames together makes onBeforeSend return an error;
  // leaving both empty is accepted.
  std::vector<client::UUID> AffinityGroupIDs;
  // Groups by name, the alternative to AffinityGroupIDs. The two lists are not merged or compared,
  // so even ids and names of the same groups are refused together.
  std::vector<std::string> AffinityGroupNames;
  std::map<std::string, std::string> Details;
  // Marked omitempty, unlike ServiceOfferingID and TemplateID, so a deployment may go without a
  // disk offering.
  std::optional<client::UUID> DiskOfferingID;
  std::string DisplayName;
  std::string Group;
  // Optional, so that an explicit false differs from no choice at all. A plain bool could not
  // express that with omitempty.
  std::optional<bool> IP4;
  std::optional<bool> IP6;
  // Addresses requested for the new instance; they are independent of the IP4 and IP6 flags, and
  // onBeforeSend does not compare them.
  net::IP IP6Address;
  net::IP IPAddress;
  std::string Keyboard;
  // The name of a key pair, as held in SSHKeyPair::Name.
  std::string KeyPair;
  std::string Name;
  // A list, so an instance can be attached to several networks at once; an empty one is left out.
  std::vector<client::UUID> NetworkIDs;
  // Zero means not given, by way of omitempty. Size further down is another member with its own
  // wire name, so the two must not be swapped.
  int64_t RootDiskSize = 0;
  // Excludes SecurityGroupNames in the same way as the affinity lists exclude each other. This
  // pair is checked after the affinity pair, so a request that breaks both rules reports the
  // affinity groups first.
  std::vector<client::UUID> SecurityGroupIDs;
  std::vector<std::string> SecurityGroupNames;
  // With TemplateID and ZoneID, one of the three entries without omitempty. They are still
  // optional in C++, and onBeforeSend does not test them, so the caller has to fill them in.
  std::optional<client::UUID> ServiceOfferingID;
  int64_t Size = 0;
  // Unset leaves the choice to the API, whose description says that the instance is started
  // automatically; false has to be set explicitly to ask for something else.
  std::optional<bool> StartVM;
  std::optional<client::UUID> TemplateID;
  // VirtualMachineUserData::Decode expects Base64 when the data is read back, optionally
  // gzip-compressed beneath it. Nothing in this struct encodes the text.
  std::string UserData;
  std::optional<client::UUID> ZoneID;

  // onBeforeSend checks only the two pairs of group lists; the rest of the request rests on what
  // the caller puts in these members.
  static constexpr auto fields = std::tuple{
      field("AffinityGroupIDs", "affinitygroupids,omitempty",
            &DeployVirtualMachine::AffinityGroupIDs),
      field("AffinityGroupNames", "affinitygroupnames,omitempty",
            &DeployVirtualMachine::AffinityGroupNames),
      field("Details", "details,omitempty", &DeployVirtualMachine::Details),
      field("DiskOfferingID", "diskofferingid,omitempty", &DeployVirtualMachine::DiskOfferingID),
      field("DisplayName", "displayname,omitempty", &DeployVirtualMachine::DisplayName),
      field("Group", "group,omitempty", &DeployVirtualMachine::Group),
      field("IP4", "ip4,omitempty", &DeployVirtualMachine::IP4),
      field("IP6", "ip6,omitempty", &DeployVirtualMachine::IP6),
      field("IP6Address", "ip6address,omitempty", &DeployVirtualMachine::IP6Address),
      field("IPAddress", "ipaddress,omitempty", &DeployVirtualMachine::IPAddress),
      field("Keyboard", "keyboard,omitempty", &DeployVirtualMachine::Keyboard),
      field("KeyPair", "keypair,omitempty", &DeployVirtualMachine::KeyPair),
      field("Name", "name,omitempty", &DeployVirtualMachine::Name),
      field("NetworkIDs", "networkids,omitempty", &DeployVirtualMachine::NetworkIDs),
      field("RootDiskSize", "rootdisksize,omitempty", &DeployVirtualMachine::RootDiskSize),
      field("SecurityGroupIDs", "securitygroupids,omitempty",
            &DeployVirtualMachine::SecurityGroupIDs),
      field("SecurityGroupNames", "securitygroupnames,omitempty",
            &DeployVirtualMachine::SecurityGroupNames),
      field("ServiceOfferingID", "serviceofferingid", &DeployVirtualMachine::ServiceOfferingID),
      field("Size", "size,omitempty", &DeployVirtualMachine::Size),
      field("StartVM", "startvm,omitempty", &DeployVirtualMachine::StartVM),
      field("TemplateID", "templateid", &DeployVirtualMachine::TemplateID),
      field("UserData", "userdata,omitempty", &DeployVirtualMachine::UserData),
      field("ZoneID", "zoneid", &DeployVirtualMachine::ZoneID),
  };

  // The first string is the command name that goes with this struct and the second its
  // description. Response is the immediate answer, a job, and AsyncResponse the type of the job's
  // result.
  static constexpr CommandInfo meta{"deployVirtualMachine",
                                    "Creates and automatically starts a virtual machine based on "
                                    "a service offering, disk offering, and template."};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::VirtualMachine;

  // Affinity groups and security groups are each given either by id or by name.
  Error onBeforeSend(Values& params) const;
};

// Answered with a job that ends in the instance record, so the caller gets the state after the
// start from the job result and not from the first answer.
struct StartVirtualMachine {
  std::optional<client::UUID> ID;
  // Text with omitempty: an empty string means an ordinary start without a profile.
  std::string RescueProfile;

  // ID has no omitempty although the member is optional; set it before sending.
  static constexpr auto fields = std::tuple{
      field("ID", "id", &StartVirtualMachine::ID),
      field("RescueProfile", "rescueprofile,omitempty", &StartVirtualMachine::RescueProfile),
  };

  static constexpr CommandInfo meta{"startVirtualMachine", "Starts a virtual machine."};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::VirtualMachine;
};

// Follows the same job pattern as StartVirtualMachine, with the instance as the result.
struct StopVirtualMachine {
  std::optional<client::UUID> ID;
  // Unset, false and true stay distinct, so a caller can leave the choice to the API.
  std::optional<bool> Forced;

  static constexpr auto fields = std::tuple{
      field("ID", "id", &StopVirtualMachine::ID),
      field("Forced", "forced,omitempty", &StopVirtualMachine::Forced),
  };

  static constexpr CommandInfo meta{"stopVirtualMachine", "Stops a virtual machine."};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::VirtualMachine;
};

// VirtualMachine::Delete builds it as DestroyVirtualMachine{.ID = ID}. That needs an aggregate
// with a member named ID, so adding a constructor or renaming the member breaks that call.
struct DestroyVirtualMachine {
  std::optional<client::UUID> ID;

  static constexpr auto fields = std::tuple{
      field("ID", "id", &DestroyVirtualMachine::ID),
  };

  // The job's result is an instance record, which VirtualMachine::Delete throws away after
  // checking for an error.
  static constexpr CommandInfo meta{"destroyVirtualMachine", "Destroys a virtual machine."};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::VirtualMachine;
};

// Unlike start, stop, destroy and scale, this is answered directly with the instance record and
// has no AsyncResponse.
struct UpdateVirtualMachine {
  std::optional<client::UUID> ID;
  // With omitempty on the entry, an empty map counts as not given, so this command as declared
  // does not express clearing all details.
  std::map<std::string, std::string> Details;
  std::string DisplayName;
  std::string Group;
  // The empty string likewise stands for no change, as it does for DisplayName, Group and
  // UserData.
  std::string Name;
  // Groups can be given only by id here; there is no counterpart by name as in
  // DeployVirtualMachine, and so no check before sending.
  std::vector<client::UUID> SecurityGroupIDs;
  std::string UserData;

  // Only ID lacks omitempty: it selects the instance, and the other entries are the changes.
  static constexpr auto fields = std::tuple{
      field("ID", "id", &UpdateVirtualMachine::ID),
      field("Details", "details,omitempty", &UpdateVirtualMachine::Details),
      field("DisplayName", "displayname,omitempty", &UpdateVirtualMachine::DisplayName),
      field("Group", "group,omitempty", &UpdateVirtualMachine::Group),
      field("Name", "name,omitempty", &UpdateVirtualMachine::Name),
      field("SecurityGroupIDs", "securitygroupids,omitempty",
            &UpdateVirtualMachine::SecurityGroupIDs),
      field("UserData", "userdata,omitempty", &UpdateVirtualMachine::UserData),
  };

  static constexpr CommandInfo meta{
      "updateVirtualMachine",
      "Updates properties of a virtual machine. The VM has to be stopped and restarted for the "
      "new properties to take effect. UpdateVirtualMachine does not first check whether the VM "
      "is stopped. Therefore, stop the VM manually before issuing this call."};
  using Response = client::VirtualMachine;
};

// Moves an instance to another size. The job yields only a success flag, so the changed instance
// has to be fetched separately, for example with ListVirtualMachines.
struct ScaleVirtualMachine {
  std::optional<client::UUID> ID;
  // The new offering, not the current one. ListServiceOfferings with VirtualMachineID set asks for
  // the candidates.
  std::optional<client::UUID> ServiceOfferingID;
  std::map<std::string, std::string> Details;

  static constexpr auto fields = std::tuple{
      field("ID", "id", &ScaleVirtualMachine::ID),
      field("ServiceOfferingID", "serviceofferingid", &ScaleVirtualMachine::ServiceOfferingID),
      field("Details", "details,omitempty", &ScaleVirtualMachine::Details),
  };

  static constexpr CommandInfo meta{"scaleVirtualMachine",
                                    "Scales the virtual machine to a new service offering."};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::BooleanResponse;
};

// Answered directly with client::Password, without a job.
struct GetVMPassword {
  std::optional<client::UUID> ID;

  static constexpr auto fields = std::tuple{
      field("ID", "id", &GetVMPassword::ID),
  };

  static constexpr CommandInfo meta{"getVMPassword", "Returns an encrypted password for the VM"};
  using Response = client::Password;
};

// Answered directly. Call Decode on the response to get readable text, because UserData arrives
// encoded.
struct GetVirtualMachineUserData {
  // This command names the instance through "virtualmachineid", while the other instance commands
  // in this header use "id".
  std::optional<client::UUID> VirtualMachineID;

  static constexpr auto fields = std::tuple{
      field("VirtualMachineID", "virtualmachineid", &GetVirtualMachineUserData::VirtualMachineID),
  };

  static constexpr CommandInfo meta{"getVirtualMachineUserData",
                                    "Returns user data associated with the VM"};
  using Response = client::VirtualMachineUserData;
};

// Size is the new size in GB, larger than the current one.
struct ResizeVolume {
  // The volume to resize, not the instance it is attached to.
  std::optional<client::UUID> ID;
  // Marked omitempty like Size, so either can be given without the other as far as this struct is
  // concerned.
  std::optional<client::UUID> DiskOfferingID;
  int64_t Size = 0;

  // A zero Size counts as not given. To ask for 50 GB, set Size to 50; no unit conversion takes
  // place in this struct.
  static constexpr auto fields = std::tuple{
      field("ID", "id", &ResizeVolume::ID),
      field("DiskOfferingID", "diskofferingid,omitempty", &ResizeVolume::DiskOfferingID),
      field("Size", "size,omitempty", &ResizeVolume::Size),
  };

  static constexpr CommandInfo meta{"resizeVolume", "Resizes a volume"};
  using Response = client::AsyncJobResult;
  using AsyncResponse = client::Volume;
};

// The wrapper around one listing answer. The other list responses in this header have the same
// shape: a count and a vector whose wire name is the singular record name.
struct ListVirtualMachinesResponse {
  // A separate number from the API; nothing here keeps it equal to the length of the vector, so
  // loop over the vector.
  int Count = 0;
  // ListVirtualMachines passes a pointer to this member as a template argument, so renaming it
  // means changing that command too.
  std::vector<client::VirtualMachine> VirtualMachine;

  static constexpr auto fields = std::tuple{
      field("Count", "count", &ListVirtualMachinesResponse::Count),
      field("VirtualMachine", "virtualmachine", &ListVirtualMachinesResponse::VirtualMachine),
  };
};

// Passes its own type and the items member to ListCommandOps. The response has to be complete
// here, because the argument takes the address of one of its members; it also identifies the
// response type, so no Response alias is declared in this struct.
struct ListVirtualMachines
    : ListCommandOps<ListVirtualMachines, &ListVirtualMachinesResponse::VirtualMachine> {
  std::optional<client::UUID> AffinityGroupID;
  // A list of names, unlike the key and value maps called Details in the records, so the two
  // cannot be assigned to each other.
  std::vector<std::string> Details;
  // Optional as a filter, though the record has a plain bool: unset means either kind, while false
  // asks for one of them.
  std::optional<bool> ForVirtualNetwork;
  std::optional<client::UUID> GroupID;
  // Selects one instance, while IDs takes several. VirtualMachine::ListRequest fills only this
  // one.
  std::optional<client::UUID> ID;
  std::vector<client::UUID> IDs;
  // VirtualMachine::ListRequest fills it from the default interface, so the addresses of other
  // interfaces are not used.
  net::IP IPAddress;
  std::optional<client::UUID> IsoID;
  // Not derived from any record; ListRequest leaves it empty for the caller.
  std::string Keyword;
  std::string Name;
  std::optional<client::UUID> NetworkID;
  // Zero means no page chosen, because the entry is marked omitempty. PageSize works the same way,
  // and the other list commands repeat this pair.
  int Page = 0;
  int PageSize = 0;
  // The member is spelled ServiceOfferindID, but its wire name is "serviceofferingid". Code that
  // sets the filter has to use the member's spelling.
  std::optional<client::UUID> ServiceOfferindID;
  // Compared by the API as text; copying it from an old record can exclude an instance that has
  // since changed state.
  std::string State;
  std::vector<client::ResourceTag> Tags;
  std::optional<client::UUID> TemplateID;
  std::optional<client::UUID> ZoneID;

  // All filters are marked omitempty, so a default-constructed command is an unfiltered listing.
  static constexpr auto fields = std::tuple{
      field("AffinityGroupID", "affinitygroupid,omitempty", &ListVirtualMachines::AffinityGroupID),
      field("Details", "details,omitempty", &ListVirtualMachines::Details),
      field("ForVirtualNetwork", "forvirtualnetwork,omitempty",
            &ListVirtualMachines::ForVirtualNetwork),
      field("GroupID", "groupid,omitempty", &ListVirtualMachines::GroupID),
      field("ID", "id,omitempty", &ListVirtualMachines::ID),
      field("IDs", "ids,omitempty", &ListVirtualMachines::IDs),
      field("IPAddress", "ipaddress,omitempty", &ListVirtualMachines::IPAddress),
      field("IsoID", "isoid,omitempty", &ListVirtualMachines::IsoID),
      field("Keyword", "keyword,omitempty", &ListVirtualMachines::Keyword),
      field("Name", "name,omitempty", &ListVirtualMachines::Name),
      field("NetworkID", "networkid,omitempty", &ListVirtualMachines::NetworkID),
      field("Page", "page,omitempty", &ListVirtualMachines::Page),
      field("PageSize", "pagesize,omitempty", &ListVirtualMachines::PageSize),
      field("ServiceOfferindID", "serviceofferingid,omitempty",
            &ListVirtualMachines::ServiceOfferindID),
      field("State", "state,omitempty", &ListVirtualMachines::State),
      field("Tags", "tags,omitempty", &ListVirtualMachines::Tags),
      field("TemplateID", "templateid,omitempty", &ListVirtualMachines::TemplateID),
      field("ZoneID", "zoneid,omitempty", &ListVirtualMachines::ZoneID),
  };

  static constexpr CommandInfo meta{"listVirtualMachines",
                                    "List the virtual machines owned by the account."};
};

struct ListVolumesResponse {
  int Count = 0;
  // The items that ListVolumes points at; the prefix separates the record type from the member of
  // the same name.
  std::vector<client::Volume> Volume;

  static constexpr auto fields = std::tuple{
      field("Count", "count", &ListVolumesResponse::Count),
      field("Volume", "volume", &ListVolumesResponse::Volume),
  };
};

// Volume::ListRequest fills Name, Type, VirtualMachineID and ZoneID; the other filters stay at
// their defaults.
struct ListVolumes : ListCommandOps<ListVolumes, &ListVolumesResponse::Volume> {
  std::optional<client::UUID> DiskOfferingID;
  // Set this by hand to find one exact volume, since Volume::ListRequest does not.
  std::optional<client::UUID> ID;
  std::string Keyword;
  std::string Name;
  int Page = 0;
  int PageSize = 0;
  // Volume::ListRequest leaves it empty even when the volume has tags.
  std::vector<client::ResourceTag> Tags;
  std::string Type;
  std::optional<client::UUID> VirtualMachineID;
  std::optional<client::UUID> ZoneID;

  static constexpr auto fields = std::tuple{
      field("DiskOfferingID", "diskofferingid,omitempty", &ListVolumes::DiskOfferingID),
      field("ID", "id,omitempty", &ListVolumes::ID),
      field("Keyword", "keyword,omitempty", &ListVolumes::Keyword),
      field("Name", "name,omitempty", &ListVolumes::Name),
      field("Page", "page,omitempty", &ListVolumes::Page),
      field("PageSize", "pagesize,omitempty", &ListVolumes::PageSize),
      field("Tags", "tags,omitempty", &ListVolumes::Tags),
      field("Type", "type,omitempty", &ListVolumes::Type),
      field("VirtualMachineID", "virtualmachineid,omitempty", &ListVolumes::VirtualMachineID),
      field("ZoneID", "zoneid,omitempty", &ListVolumes::ZoneID),
  };

  static constexpr CommandInfo meta{"listVolumes", "Lists all volumes."};
};

struct ListTemplatesResponse {
  int Count = 0;
  // Holds Template records; ListTemplates refers to this member by address.
  std::vector<client::Template> Template;

  static constexpr auto fields = std::tuple{
      field("Count", "count", &ListTemplatesResponse::Count),
      field("Template", "template", &ListTemplatesResponse::Template),
  };
};

// TemplateFilter is one of "featured", "self", "selfexecutable", "sharedexecutable",
// "executable" and "community".
struct ListTemplates : ListCommandOps<ListTemplates, &ListTemplatesResponse::Template> {
  // The only entry of this command without omitempty. Template::ListRequest sets it just for
  // featured templates, so for others the caller picks a value before sending.
  std::string TemplateFilter;
  std::optional<client::UUID> ID;
  std::string Keyword;
  std::string Name;
  int Page = 0;
  int PageSize = 0;
  // Template::ListRequest sets true for a template with a removal text and otherwise leaves it
  // unset; it does not set false.
  std::optional<bool> ShowRemoved;
  // Filled from the template's own tags by Template::ListRequest.
  std::vector<client::ResourceTag> Tags;
  std::optional<client::UUID> ZoneID;

  static constexpr auto fields = std::tuple{
      field("TemplateFilter", "templatefilter", &ListTemplates::TemplateFilter),
      field("ID", "id,omitempty", &ListTemplates::ID),
      field("Keyword", "keyword,omitempty", &ListTemplates::Keyword),
      field("Name", "name,omitempty", &ListTemplates::Name),
      field("Page", "page,omitempty", &ListTemplates::Page),
      field("PageSize", "pagesize,omitempty", &ListTemplates::PageSize),
      field("ShowRemoved", "showremoved,omitempty", &ListTemplates::ShowRemoved),
      field("Tags", "tags,omitempty", &ListTemplates::Tags),
      field("ZoneID", "zoneid,omitempty", &ListTemplates::ZoneID),
  };

  static constexpr CommandInfo meta{"listTemplates",
                                    "List all public, private, and privileged templates."};
};

struct ListServiceOfferingsResponse {
  int Count = 0;
  // Holds the offerings; ListServiceOfferings passes its address as the second template argument.
  std::vector<client::ServiceOffering> ServiceOffering;

  static constexpr auto fields = std::tuple{
      field("Count", "count", &ListServiceOfferingsResponse::Count),
      field("ServiceOffering", "serviceoffering", &ListServiceOfferingsResponse::ServiceOffering),
  };
};

// SystemVMType is one of "consoleproxy", "secondarystoragevm" and "domainrouter";
// VirtualMachineID asks for the offerings that instance can be changed to.
struct ListServiceOfferings
    : ListCommandOps<ListServiceOfferings, &ListServiceOfferingsResponse::ServiceOffering> {
  std::optional<client::UUID> ID;
  // Three states: ServiceOffering::ListRequest uses only unset and true, but a caller can set
  // false to ask for ordinary offerings.
  std::optional<bool> IsSystem;
  std::string Keyword;
  std::string Name;
  int Page = 0;
  int PageSize = 0;
  // ServiceOffering::ListRequest does not fill this, even for a restricted offering.
  std::optional<bool> Restricted;
  std::string SystemVMType;
  // Has no counterpart in the ServiceOffering record, so the caller has to set it.
  std::optional<client::UUID> VirtualMachineID;

  // Every filter may be absent. A request made from an offering with just a Name carries that name
  // and nothing else.
  static constexpr auto fields = std::tuple{
      field("ID", "id,omitempty", &ListServiceOfferings::ID),
      field("IsSystem", "issystem,omitempty", &ListServiceOfferings::IsSystem),
      field("Keyword", "keyword,omitempty", &ListServiceOfferings::Keyword),
      field("Name", "name,omitempty", &ListServiceOfferings::Name),
      field("Page", "page,omitempty", &ListServiceOfferings::Page),
      field("PageSize", "pagesize,omitempty", &ListServiceOfferings::PageSize),
      field("Restricted", "restricted,omitempty", &ListServiceOfferings::Restricted),
      field("SystemVMType", "systemvmtype,omitempty", &ListServiceOfferings::SystemVMType),
      field("VirtualMachineID", "virtualmachineid,omitempty",
            &ListServiceOfferings::VirtualMachineID),
  };

  static constexpr CommandInfo meta{"listServiceOfferings",
                                    "Lists all available service offerings."};
};

}  // namespace vantora::client

// The interface list command, so that Nic is Listable wherever Nic is known.
#include "client/network.h"
