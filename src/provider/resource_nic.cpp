/*
 * Attaches an extra interface to an instance, reads it back, changes its address and detaches it,
 * with the interface's UUID kept as the handle's id. Create and update both end in the read, so
 * the stored attributes come from the cloud's answer rather than from the configuration. The read
 * parses that id, which is why create has to set it first, and hands the interface to
 * resourceNICApply for storing. Read, exists and the delete's confirmation look the interface up
 * through fetchNic, so they share one notion of what is gone.
 */
#include "provider/resource_nic.h"

#include <chrono>
#include <string>

#include "client/ip.h"
#include "client/network.h"
#include "client/uuid.h"
#include "client/vm.h"
#include "core/strprintf.h"
#include "framework/equality.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/helpers.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;

namespace {
constexpr const char* kNICType = "vantora_nic";

// The interface with this id, looked up by id alone (lookUpObject).
Result<client::Nic> fetchNic(const Context& ctx, const client::Client& c, const client::UUID& id) {
  client::Nic query;
  query.ID = id;
  return lookUpObject(ctx, [&] { return c.GetWithContext(ctx, query); });
}
}  // namespace

framework::Resource resourceNIC() {
  using framework::TypeString;
  framework::Resource r;
  // The two ids compare without regard to case, so a UUID typed in capitals does not force a
  // replacement. ip_address is optional and computed: left out, it takes the address read back
  // from the interface. It has no force_new, which is what leaves its changes to
  // resourceNICUpdate.
  r.schema = {
      {"compute_id",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .equal = framework::same_ignoring_case}},
      {"network_id",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .equal = framework::same_ignoring_case}},
      {"ip_address",
       {.type = TypeString,
        .optional = true,
        .computed = true,
        .validator = ValidateIPv4String,
        .equal = framework::same_ip_address}},
      {"netmask", {.type = TypeString, .computed = true}},
      {"gateway", {.type = TypeString, .computed = true}},
      {"mac_address", {.type = TypeString, .computed = true}},
  };
  r.create = resourceNICCreate;
  r.read = resourceNICRead;
  r.update = resourceNICUpdate;
  r.remove = resourceNICDelete;
  r.exists = resourceNICExists;
  // Imported by the interface's id alone: read finds the interface, its instance and network.
  r.importer = framework::passthrough_import;
  r.timeouts = {.create = 5min, .read = 5min, .update = 5min, .remove = 5min};
  return r;
}

Error resourceNICCreate(ResourceData& d, const std::any& meta) {
  Operation op(d, kNICType, Timeout::Create);
  auto client = GetComputeClient(meta);

  client::AddNicToVirtualMachine req;
  if (auto [value, set] = d.get_if_set("ip_address"); set) {
    auto address = client::net::IP::parse_text(value.as_string());
    if (!address) return address.error();
    req.IPAddress = *address;
  }
  auto networkID = client::ParseUUID(d.get("network_id").as_string());
  if (!networkID) return networkID.error();
  auto computeID = client::ParseUUID(d.get("compute_id").as_string());
  if (!computeID) return computeID.error();
  req.NetworkID = *networkID;
  req.VirtualMachineID = *computeID;

  auto vm = client->RequestWithContext(op.ctx(), req);
  if (!vm) return vm.error();
  // The request answers with the instance, so the new interface is picked out by the network it
  // was asked for. One without an id counts as a failure, since the handle could not be looked up
  // again.
  auto nic = vm->NicByNetworkID(*networkID);
  if (!nic || !nic->ID)
    return Error(strprintf("NIC addition didn't create a NIC for Network %s", networkID->String()));
  d.set_id(nic->ID->String());

  // Marked done before the read, which opens an Operation of its own under the read timeout; an
  // error of that read is still returned.
  op.succeeded();
  return resourceNICRead(d, meta);
}

Error resourceNICRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kNICType, Timeout::Read);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  auto nic = fetchedOr(d, [&] { return fetchNic(op.ctx(), *client, *id); });
  if (!nic) return handleNotFound(d, nic.error());

  op.succeeded();
  return resourceNICApply(d, *nic);
}

Error resourceNICUpdate(ResourceData& d, const std::any& meta) {
  Operation op(d, kNICType, Timeout::Update);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  if (d.has_change("ip_address")) {
    // An address left out of the configuration keeps the one the interface has.
    auto [o, n] = d.get_change("ip_address");
    if (!n.as_string().empty()) {
      auto address = client::net::IP::parse_text(n.as_string());
      if (!address) return address.error();
      client::UpdateVMNicIP req;
      req.NicID = *id;
      req.IPAddress = *address;
      auto vm = client->RequestWithContext(op.ctx(), req);
      if (!vm) return vm.error();
    }
  }

  op.succeeded();
  return resourceNICRead(d, meta);
}

Error resourceNICDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kNICType, Timeout::Delete);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  // The request needs the instance's id, while the network's id only serves to check the answer.
  // Both are parsed before anything is sent, so a malformed one stops the delete with the
  // interface still attached.
  auto computeID = client::ParseUUID(d.get("compute_id").as_string());
  if (!computeID) return computeID.error();
  auto networkID = client::ParseUUID(d.get("network_id").as_string());
  if (!networkID) return networkID.error();

  client::RemoveNicFromVirtualMachine req;
  req.NicID = *id;
  req.VirtualMachineID = *computeID;
  auto vm = client->RequestWithContext(op.ctx(), req);
  // An interface removed already is done once its own look-up confirms it is gone.
  if (!vm) return op.finishDelete(vm.error(), [&] { return fetchNic(op.ctx(), *client, *id); });
  // The answer is the instance again: an interface still listed on this network means the removal
  // did not take effect, even though the request itself succeeded.
  if (vm->NicByNetworkID(*networkID))
    return Error(
        strprintf("failed to remove NIC %s from instance %s", d.id(), computeID->String()));

  op.succeeded();
  return Error();
}

Result<bool> resourceNICExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  // A malformed id is reported as an error, not as an interface that does not exist.
  if (!id) return id.error();
  return existsFrom(d, fetchNic(ctx, *client, *id));
}

Error resourceNICApply(ResourceData& d, const client::Nic& nic) {
  // Ids the cloud left out are stored as empty strings. The first attribute that cannot be set
  // ends the function, with the id and the attributes before it already written.
  d.set_id(nic.ID ? nic.ID->String() : "");
  if (auto err = d.set("compute_id", nic.VirtualMachineID ? nic.VirtualMachineID->String() : ""))
    return err;
  if (auto err = d.set("network_id", nic.NetworkID ? nic.NetworkID->String() : "")) return err;
  if (auto err = d.set("mac_address", nic.MACAddress.String())) return err;
  if (auto err = d.set("ip_address", nic.IPAddress.String())) return err;
  if (auto err = d.set("netmask", nic.Netmask.String())) return err;
  return d.set("gateway", nic.Gateway.String());
}

}  // namespace vantora::provider
