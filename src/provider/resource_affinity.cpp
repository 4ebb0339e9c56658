/*
 * Manages affinity groups through the cloud's compute API: create, read, existence check, import
 * and delete. The id in ResourceData ties the steps together: create and import store the group's
 * UUID there, and the other operations parse it and look the group up or delete it by that id
 * alone. Create ends by running the read, which copies the cloud's answer into state through
 * resourceAffinityApply, so the state holds what the cloud reports and not what was configured.
 */
#include <chrono>
#include <string>
#include <vector>

#include "client/affinity.h"
#include "client/uuid.h"
#include "core/strprintf.h"
#include "framework/equality.h"
#include "framework/hashed_set.h"
#include "framework/log.h"
#include "framework/resource_data.h"
#include "framework/validators.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/resource_affinity.h"
#include "provider/spelling.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;

namespace {
// Must equal the key under which provider.cpp registers resourceAffinity().
constexpr const char* kAffinityType = "vantora_affinity";
constexpr const char* kDefaultAffinityType = "host anti-affinity";
// Serves both the validator and cloudSpelling, so a type added here is accepted and sent in this
// spelling. The vector is built at program start, so a static initialiser in another file could
// still find it empty.
const std::vector<std::string> kAffinityGroupTypes = {"host anti-affinity", "host affinity"};

// The group with the handle's id, looked up by id alone (lookUpObject).
Result<client::AffinityGroup> fetchGroup(const Context& ctx, const client::Client& c,
                                         const client::UUID& id) {
  client::AffinityGroup query;
  query.ID = id;
  return lookUpObject(ctx, [&] { return c.GetWithContext(ctx, query); });
}
}  // namespace

framework::Resource resourceAffinity() {
  using framework::TypeSet;
  using framework::TypeString;
  framework::Resource r;
  // "name" and "type" compare ignoring case, so changing "Web" to "web" does not replace the
  // group. "description" has no such comparison. A new configurable attribute needs force_new as
  // well, since no update function is set.
  r.schema = {
      {"name",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .equal = framework::same_ignoring_case}},
      {"description", {.type = TypeString, .optional = true, .force_new = true}},
      // The cloud knows these two types, in this spelling (sent so, whatever the case written).
      {"type",
       {.type = TypeString,
        .optional = true,
        .force_new = true,
        .default_ = kDefaultAffinityType,
        .validator = framework::one_of(kAffinityGroupTypes, true),
        .equal = framework::same_ignoring_case}},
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
  r.importer = resourceAffinityImport;
  // The read limit also bounds the existence check and the import, which take their contexts from
  // Timeout::Read.
  r.timeouts = {.create = 5min, .read = 5min, .remove = 5min};
  return r;
}

Error resourceAffinityCreate(ResourceData& d, const std::any& meta) {
  // Holds the context that bounds the requests below. An early error return leaves the operation
  // without succeeded().
  Operation op(d, kAffinityType, Timeout::Create);
  auto client = GetComputeClient(meta);

  client::CreateAffinityGroup req;
  req.Name = d.get("name").as_string();
  req.Description = d.get("description").as_string();
  req.Type = cloudSpelling(d.get("type").as_string(), kAffinityGroupTypes);
  // The groups of this name (names are unique in the account): an answer that cannot be read
  // leaves the new one to be found.
  client::AffinityGroup named;
  named.Name = req.Name;
  // Takes the context as a parameter, so a later search need not use the one the failed request
  // ran under.
  auto find = [&](const Context& ctx) { return idsNamed(ctx, *client, named); };
  // Has to run before the request, or the new group would be counted among the earlier ones.
  auto before = find(op.ctx());
  // True only when the search worked and found nothing. A failed search gives false, just as one
  // existing id does, because it does not prove that the name was free.
  const bool noneBefore = before && before->empty();
  auto group = client->RequestWithContext(op.ctx(), req);
  if (!group) return adoptUnfinished(d, group.error(), noneBefore, find);

  // Set before the read, which finds the group through d.id().
  d.set_id(group->ID ? group->ID->String() : "");
  // The creation counts as done before the read, which opens an operation of its own with the read
  // timeout.
  op.succeeded();
  return resourceAffinityRead(d, meta);
}

Error resourceAffinityRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kAffinityType, Timeout::Read);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  auto group = fetchedOr(d, [&] { return fetchGroup(op.ctx(), *client, *id); });
  // A failed lookup goes through handleNotFound, while an id that does not parse is returned as a
  // plain error above.
  if (!group) return handleNotFound(d, group.error());

  op.succeeded();
  return resourceAffinityApply(d, *group);
}

Result<std::vector<ResourceData>> resourceAffinityImport(ResourceData& d, const std::any& meta) {
  // An id is kept as it is (read fills the rest); a name is looked up.
  if (client::ParseUUID(d.id())) return std::vector<ResourceData>{d};
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);
  client::AffinityGroup query;
  // Here d.id() still holds the text given to the import, which did not parse as a UUID and is
  // therefore taken as a name.
  query.Name = d.id();
  auto group = client->GetWithContext(ctx, query);
  if (!group) return group.error();
  if (!group->ID) return Error(strprintf("affinity group %q has no id", d.id()));
  // Replaces the name with the UUID, because read, exists and delete all parse the id as one.
  d.set_id(group->ID->String());
  return std::vector<ResourceData>{d};
}

Result<bool> resourceAffinityExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  // An id that is not a UUID is an error, not an answer of "does not exist".
  if (!id) return id.error();
  return existsFrom(d, fetchGroup(ctx, *client, *id));
}

Error resourceAffinityDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kAffinityType, Timeout::Delete);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  client::AffinityGroup group;
  group.ID = *id;
  // The delete request is sent first, while the arguments are evaluated. The lookup is passed as a
  // function, so finishDelete can decide whether to ask for the group by id afterwards.
  return op.finishDelete(group.Delete(op.ctx(), *client),
                         [&] { return fetchGroup(op.ctx(), *client, *id); });
}

// Stops at the first attribute that cannot be set, leaving those set before it in place.
Error resourceAffinityApply(ResourceData& d, const client::AffinityGroup& group) {
  if (auto err = d.set("name", group.Name)) return err;
  if (auto err = d.set("description", group.Description)) return err;
  if (auto err = d.set("type", group.Type)) return err;
  // The schema's elements are strings, so the UUIDs are turned into text. A group without members
  // stores an empty list, which replaces earlier members.
  framework::DataList members;
  for (const auto& id : group.VirtualMachineIDs) members.emplace_back(id.String());
  return d.set("virtual_machine_ids", members);
}

}  // namespace vantora::provider
