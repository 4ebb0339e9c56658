#include "provider/resource_compute_import.h"

#include <string>

#include "client/uuid.h"
#include "client/vm.h"
#include "core/strprintf.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/resource_nic.h"
#include "provider/resource_secondary_ipaddress.h"

namespace vantora::provider {

using framework::ResourceData;
using framework::Timeout;

Result<std::vector<ResourceData>> resourceComputeImport(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  const std::string given = d.id();
  client::VirtualMachine query;
  if (auto id = client::ParseUUID(given)) {
    query.ID = *id;
  } else {
    query.Name = given;
  }
  auto vm = client->GetWithContext(ctx, query);
  if (!vm) {
    if (!isNotFound(vm.error())) return vm.error();
    return Error(strprintf("Failure to import the compute resource: %s", given));
  }

  const std::string vmID = vm->ID ? vm->ID->String() : "";
  d.set_id(vmID);
  const client::Nic* defaultNic = vm->DefaultNic();
  if (!defaultNic) return Error(strprintf("VM %v has no default NIC", given));

  std::vector<ResourceData> out{d};
  for (const auto& entry : defaultNic->SecondaryIP) {
    ResourceData s = framework::new_data_handle(resourceSecondaryIPAddress());
    s.set_resource_type("vantora_secondary_ipaddress");
    if (auto err = s.set("compute_id", vmID)) return err;
    client::NicSecondaryIP secondary = entry;
    secondary.NicID = defaultNic->ID;
    secondary.NetworkID = defaultNic->NetworkID;
    if (auto err = resourceSecondaryIPAddressApply(s, secondary)) return err;
    out.push_back(s);
  }
  for (const auto& nic : vm->NicsByType("Isolated")) {
    ResourceData n = framework::new_data_handle(resourceNIC());
    n.set_resource_type("vantora_nic");
    if (auto err = resourceNICApply(n, nic)) return err;
    out.push_back(n);
  }
  return out;
}

}  // namespace vantora::provider
