#include <chrono>

#include "client/affinity.h"
#include "client/uuid.h"
#include "core/gofmt.h"
#include "framework/hashed_set.h"
#include "framework/log.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/resources.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;

namespace {
constexpr const char* kAffinityType = "vantora_affinity";
constexpr const char* kDefaultAffinityType = "host anti-affinity";

std::string label(const ResourceData& d) {
  return resourceIDString(d, kAffinityType);
}

// The group with the handle's id, fetched by id alone.
Result<client::AffinityGroup> fetchGroup(const Context& ctx, const client::Client& c,
                                         const client::UUID& id) {
  client::AffinityGroup query;
  query.ID = id;
  return c.GetWithContext(ctx, query);
}
}  // namespace

framework::Resource resourceAffinity() {
  using framework::TypeSet;
  using framework::TypeString;
  framework::Resource r;
  r.schema = {
      {"name", {.type = TypeString, .required = true, .force_new = true}},
      {"description", {.type = TypeString, .optional = true, .force_new = true}},
      {"type",
       {.type = TypeString, .optional = true, .force_new = true, .default_ = kDefaultAffinityType}},
      {"virtual_machine_ids",
       {.type = TypeSet,
        .computed = true,
        .element = framework::elem(framework::Schema{.type = TypeString}),
        .hash = framework::hash_string}},
  };
  r.create = resourceAffinityCreate;
  r.read = resourceAffinityRead;
  r.remove = resourceAffinityDelete;
  r.exists = resourceAffinityExists;
  r.importer = framework::passthrough_import;
  r.timeouts = {.create = 5min, .read = 5min, .remove = 5min};
  return r;
}

Error resourceAffinityCreate(ResourceData& d, const std::any& meta) {
  framework::log_debug(gofmt("%s: beginning create", label(d)));
  auto ctx = d.timeout_context(Timeout::Create);
  auto client = GetComputeClient(meta);

  client::CreateAffinityGroup req;
  req.Name = d.get("name").as_string();
  req.Description = d.get("description").as_string();
  req.Type = d.get("type").as_string();
  auto group = client->RequestWithContext(ctx, req);
  if (!group) return group.error();

  d.set_id(group->ID ? group->ID->String() : "");
  framework::log_debug(gofmt("%s: create finished successfully", label(d)));
  return resourceAffinityRead(d, meta);
}

Error resourceAffinityRead(ResourceData& d, const std::any& meta) {
  framework::log_debug(gofmt("%s: beginning read", label(d)));
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  auto group = fetchGroup(ctx, *client, *id);
  if (!group) return handleNotFound(d, group.error());

  framework::log_debug(gofmt("%s: read finished successfully", label(d)));
  return resourceAffinityApply(d, *group);
}

Result<bool> resourceAffinityExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  auto group = fetchGroup(ctx, *client, *id);
  if (group) return true;
  if (auto err = handleNotFound(d, group.error())) return err;
  return !d.id().empty();
}

Error resourceAffinityDelete(ResourceData& d, const std::any& meta) {
  framework::log_debug(gofmt("%s: beginning delete", label(d)));
  auto ctx = d.timeout_context(Timeout::Delete);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  client::AffinityGroup group;
  group.ID = *id;
  if (auto err = group.Delete(ctx, *client)) return err;

  framework::log_debug(gofmt("%s: delete finished successfully", label(d)));
  return Error();
}

Error resourceAffinityApply(ResourceData& d, const client::AffinityGroup& group) {
  if (auto err = d.set("name", group.Name)) return err;
  if (auto err = d.set("description", group.Description)) return err;
  if (auto err = d.set("type", group.Type)) return err;
  framework::DataList members;
  for (const auto& id : group.VirtualMachineIDs) members.emplace_back(id.String());
  return d.set("virtual_machine_ids", members);
}

}  // namespace vantora::provider
