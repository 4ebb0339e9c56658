/*
 * Attaches an additional address to an instance's default interface and finds that attachment
 * again, either from the stored compute_id and nic_id or, after an import, from the id alone.
 * Create stores the id, compute_id and nic_id, because the read that follows starts from them.
 * Read, delete and exists go through lookUpSecondaryIP, which gives lookUpObject two routes:
 * getSecondaryIP and listedSecondaryIP. Both routes decide with attachmentOn, so they apply the
 * same test to an interface.
 */
#include "provider/resource_secondary_ipaddress.h"

#include <chrono>
#include <string>

#include "client/ip.h"
#include "client/network.h"
#include "client/response.h"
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
constexpr const char* kSecondaryIPType = "vantora_secondary_ipaddress";

using Found = std::optional<client::NicSecondaryIP>;

// The attachment of `address` to `nic` of the instance `vmID`, when `nic` is the instance's
// default interface and holds that secondary address.
Found attachmentOn(const client::Nic& nic, const std::string& address,
                   const std::optional<client::UUID>& vmID) {
  if (!nic.IsDefault) return Found();
  for (const auto& s : nic.SecondaryIP) {
    // The comparison is between texts, so `address` has to be spelled the way IPAddress.String()
    // writes it. Entries without an address are skipped and cannot match an empty `address`.
    if (s.IPAddress.empty() || s.IPAddress.String() != address) continue;
    // The entry itself gives only its id and address; the interface, network and instance are
    // added from outside. The id is what a delete sends, the rest is what
    // resourceSecondaryIPAddressApply stores.
    client::NicSecondaryIP out;
    out.ID = s.ID;
    out.IPAddress = s.IPAddress;
    out.NicID = nic.ID;
    out.NetworkID = nic.NetworkID;
    out.VirtualMachineID = vmID;
    return out;
  }
  return Found();
}

// Builds the handle's id, the same form the import branches take apart. A UUID in text holds no
// underscore, so cutting at the first one gives back both the interface id and the address.
std::string secondaryID(const client::NicSecondaryIP& s) {
  return strprintf("%s_%s", s.NicID ? s.NicID->String() : "", s.IPAddress.String());
}

// The cloud's answer to listing the interfaces of an instance that was destroyed.
bool instanceGone(const Error& err) {
  // Both the code and the exact text have to match. An internal error alone may be some other
  // failure, and taking it for a destroyed instance would report a live attachment as gone.
  const auto* resp = errors::as<client::ErrorResponse>(err);
  return resp && resp->ErrorCode == client::ErrorCode::InternalError &&
         resp->ErrorText == "Virtual machine id does not exist";
}
}  // namespace

framework::Resource resourceSecondaryIPAddress() {
  using framework::TypeString;
  framework::Resource r;
  r.schema = {
      {"compute_id",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .equal = framework::same_ignoring_case}},
      {"ip_address",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .validator = ValidateIPv4String,
        .equal = framework::same_ip_address}},
      {"nic_id", {.type = TypeString, .computed = true}},
      {"network_id", {.type = TypeString, .computed = true}},
  };
  r.create = resourceSecondaryIPAddressCreate;
  r.read = resourceSecondaryIPAddressRead;
  r.remove = resourceSecondaryIPAddressDelete;
  r.exists = resourceSecondaryIPAddressExists;
  r.importer = framework::passthrough_import;
  r.timeouts = {.create = 5min, .read = 5min, .remove = 5min};
  return r;
}

Error resourceSecondaryIPAddressCreate(ResourceData& d, const std::any& meta) {
  Operation op(d, kSecondaryIPType, Timeout::Create);
  auto client = GetComputeClient(meta);

  auto computeID = client::ParseUUID(d.get("compute_id").as_string());
  if (!computeID) return computeID.error();
  // The request that adds an address takes an interface's id, not an instance's, so the interfaces
  // are listed first to find the default one.
  client::ListNics list;
  list.VirtualMachineID = *computeID;
  auto nics = client->RequestWithContext(op.ctx(), list);
  if (!nics) return nics.error();
  if (nics->Count == 0) return Error(strprintf("The VM has no NIC %v", computeID->String()));
  // Points into the answer held by `nics`, which must therefore outlive the use of defaultNic->ID
  // below.
  const client::Nic* defaultNic = nullptr;
  for (const auto& nic : nics->Nic)
    if (nic.IsDefault) {
      defaultNic = &nic;
      break;
    }
  if (!defaultNic) return Error(strprintf("No default NIC found for %v", computeID->String()));

  auto address = client::net::IP::parse_text(d.get("ip_address").as_string());
  if (!address) return address.error();
  client::AddIPToNic req;
  req.NicID = defaultNic->ID;
  req.IPAddress = *address;
  auto secondary = client->RequestWithContext(op.ctx(), req);
  if (!secondary) return secondary.error();

  // The read below depends on these values: with compute_id set and nic_id empty, getSecondaryIP
  // answers nothing without asking the cloud.
  d.set_id(secondaryID(*secondary));
  if (auto err = d.set("compute_id", computeID->String())) return err;
  if (auto err = d.set("nic_id", secondary->NicID ? secondary->NicID->String() : "")) return err;

  op.succeeded();
  return resourceSecondaryIPAddressRead(d, meta);
}

// Works in two stages: it first settles the instance and the interface filter, from the stored
// attributes or from the import id, then lists the matching interfaces and tests each with
// attachmentOn. An empty result means the attachment is not there; an error means that could not
// be determined. The context is made from the read timeout, even when a delete is the caller.
Result<Found> getSecondaryIP(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  std::string address = d.get("ip_address").as_string();
  const std::string computeText = d.get("compute_id").as_string();
  const std::string nicText = d.get("nic_id").as_string();

  client::UUID vmID;
  client::Nic filter;
  if (!computeText.empty()) {
    auto computeID = client::ParseUUID(computeText);
    if (!computeID) return computeID.error();
    // With no interface id there is nothing to filter by, so this route gives up without a
    // request, and lookUpSecondaryIP turns the empty result into a not-found.
    if (nicText.empty()) return Found();
    auto nicID = client::ParseUUID(nicText);
    if (!nicID) return nicID.error();
    vmID = *computeID;
    filter.ID = *nicID;
    filter.VirtualMachineID = vmID;
  } else {
    // Imported: only "<interface id>_<address>" is known.
    const std::string id = d.id();
    // A UUID in its usual text form has 36 characters, so the separator is found at 36, the
    // interface id is characters 0 to 35 and the address starts at 37.
    const auto sep = id.find('_');
    if (sep == std::string::npos) return Error("import requires <nicid>_<ipaddress>");
    auto nicID = client::ParseUUID(id.substr(0, sep));
    if (!nicID) return nicID.error();
    address = id.substr(sep + 1);
    auto parsed = client::net::IP::Parse(address);
    if (!parsed) return Error(strprintf("not a valid ipaddress, got %q", address));

    // The elastic address is fetched only for its zone, which narrows the instances to page
    // through below.
    client::IPAddress elastic;
    elastic.IPAddress = *parsed;
    elastic.IsElastic = true;
    auto ip = client->GetWithContext(ctx, elastic);
    // A look-up on the way: its not-found says nothing of the attachment.
    if (!ip) return Error(ip.error().message());

    client::ListVirtualMachines vms;
    vms.ZoneID = ip->ZoneID;
    std::optional<client::UUID> holder;
    // Carries a failure out of the callback, whose return value says only whether to go on.
    // Without it a listing that broke off would leave `holder` empty and pass for an attachment
    // that is gone.
    Error pageErr;
    client->PaginateWithContext(ctx, vms, [&](const client::VirtualMachine* vm, const Error& err) {
      if (err) {
        pageErr = err;
        return false;
      }
      if (vm->NicByID(*nicID)) {
        holder = vm->ID;
        return false;
      }
      return true;
    });
    if (pageErr) return pageErr;
    // No instance of the zone holds the interface: the attachment is gone like any other.
    if (!holder) return Found();
    vmID = *holder;
    filter.VirtualMachineID = vmID;
  }

  // With stored attributes the filter names one interface; after an import it names only the
  // instance, so the loop may go through several.
  auto nics = client->ListWithContext(ctx, filter);
  if (!nics) {
    // A destroyed instance answers with an internal error rather than a not-found. Unless it
    // became an empty result here, the look-up would fail instead of reporting the attachment
    // gone.
    if (instanceGone(nics.error())) return Found();
    return nics.error();
  }
  for (const auto& nic : *nics)
    if (auto out = attachmentOn(nic, address, vmID)) return out;
  return Found();
}

namespace {
// The second route to an attachment (lookUpObject): every instance listed, searched for the
// default interface of the handle's interface id holding the address.
Result<Found> listedSecondaryIP(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);
  std::string nicText = d.get("nic_id").as_string();
  std::string address = d.get("ip_address").as_string();
  // One missing half is enough to take both from the id, so the interface and the address come
  // from the same source.
  if (nicText.empty() || address.empty()) {
    // Imported: "<interface id>_<address>".
    const std::string id = d.id();
    const auto sep = id.find('_');
    if (sep == std::string::npos) return Error("import requires <nicid>_<ipaddress>");
    nicText = id.substr(0, sep);
    address = id.substr(sep + 1);
  }
  auto nicID = client::ParseUUID(nicText);
  if (!nicID) return nicID.error();
  // Filled in by the predicate, because searchAll returns the matching instance while the caller
  // wants the attachment. An instance that has the interface but not the address does not count as
  // a match.
  Found out;
  auto vm =
      searchAll(ctx, *client, client::VirtualMachine{}, [&](const client::VirtualMachine& vm) {
        auto nic = vm.NicByID(*nicID);
        if (!nic) return false;
        out = attachmentOn(*nic, address, vm.ID);
        return out.has_value();
      });
  if (!vm) return vm.error();
  return out;
}

// getSecondaryIP as the attachment's own look-up (lookUpObject): an attachment it does not
// find reads as not found.
Result<client::NicSecondaryIP> lookUpSecondaryIP(ResourceData& d, const std::any& meta) {
  return lookUpObject(
      d.timeout_context(Timeout::Read),
      [&]() -> Result<client::NicSecondaryIP> {
        // getSecondaryIP reports a missing attachment as a successful empty result, while the
        // look-up has to signal it as an error; real errors pass through unchanged.
        auto found = getSecondaryIP(d, meta);
        if (!found) return found.error();
        if (*found) return **found;
        return client::NotFoundError(strprintf("the secondary address %s was not found", d.id()));
      },
      [&] { return listedSecondaryIP(d, meta); });
}
}  // namespace

Error resourceSecondaryIPAddressRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kSecondaryIPType, Timeout::Read);

  auto found = fetchedOr(d, [&] { return lookUpSecondaryIP(d, meta); });
  if (!found) {
    // When handleNotFound returns no error, the read goes on to count as succeeded, without
    // applying anything to the handle.
    if (auto err = handleNotFound(d, found.error())) return err;
  } else if (auto err = resourceSecondaryIPAddressApply(d, *found)) {
    return err;
  }

  op.succeeded();
  return Error();
}

Error resourceSecondaryIPAddressDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kSecondaryIPType, Timeout::Delete);
  auto client = GetComputeClient(meta);

  // The removal needs the id of the secondary address entry, which the handle does not store, so
  // the attachment is looked up before anything is sent.
  auto found = lookUpSecondaryIP(d, meta);
  if (!found) return op.finish(found.error());  // confirmed gone: nothing left to detach
  return op.finishDelete(
      client->BooleanRequestWithContext(op.ctx(), client::RemoveIPFromNic{.ID = found->ID}),
      [&] { return lookUpSecondaryIP(d, meta); });
}

Result<bool> resourceSecondaryIPAddressExists(ResourceData& d, const std::any& meta) {
  return existsFrom(d, lookUpSecondaryIP(d, meta));
}

Error resourceSecondaryIPAddressApply(ResourceData& d, const client::NicSecondaryIP& secondary) {
  d.set_id(secondaryID(secondary));
  // A record without an instance leaves the stored compute_id alone; writing an empty one would
  // make getSecondaryIP treat the handle as freshly imported.
  if (secondary.VirtualMachineID) {
    if (auto err = d.set("compute_id", secondary.VirtualMachineID->String())) return err;
  }
  if (auto err = d.set("ip_address", secondary.IPAddress.String())) return err;
  if (auto err = d.set("network_id", secondary.NetworkID ? secondary.NetworkID->String() : ""))
    return err;
  return d.set("nic_id", secondary.NicID ? secondary.NicID->String() : "");
}

}  // namespace vantora::provider
