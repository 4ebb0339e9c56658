// Behaviour of the network records and commands.
#include "client/network.h"

namespace vantora::client {

Result<ListPublicIPAddresses> IPAddress::ListRequest() const {
  ListPublicIPAddresses req;
  req.AssociatedNetworkID = AssociatedNetworkID;
  req.ID = ID;
  req.IPAddress = this->IPAddress;
  req.PhysicalNetworkID = PhysicalNetworkID;
  req.VlanID = VlanID;
  req.ZoneID = ZoneID;
  // A false flag stays unset, so it does not narrow the list to addresses lacking the property.
  if (IsElastic) req.IsElastic = true;
  if (IsSourceNat) req.IsSourceNat = true;
  if (ForVirtualNetwork) req.ForVirtualNetwork = true;
  return req;
}

Error IPAddress::Delete(const Context& ctx, const Client& client) const {
  // Checked before anything is sent, because the ID is the only thing that tells the command which
  // address to release.
  if (!ID) return Error("an IPAddress may only be deleted using ID");
  return client.BooleanRequestWithContext(ctx, DisassociateIPAddress{.ID = ID});
}

Result<ListNetworks> Network::ListRequest() const {
  ListNetworks req;
  req.ID = ID;
  // ListNetworks has no name filter, so the name travels as the keyword.
  req.Keyword = Name;
  req.PhysicalNetworkID = PhysicalNetworkID;
  req.TrafficType = TrafficType;
  req.Type = Type;
  req.ZoneID = ZoneID;
  if (CanUseForDeploy) req.CanUseForDeploy = true;
  if (RestartRequired) req.RestartRequired = true;
  return req;
}

Error CreateNetwork::onBeforeSend(Values& params) const {
  // The field table marks both keys omitempty, so an empty value has to be put into the query
  // here.
  if (Name.empty()) params.Set("name", "");
  if (DisplayText.empty()) params.Set("displaytext", "");
  return {};
}

}  // namespace vantora::client
