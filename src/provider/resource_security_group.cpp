/*
 * Creates, reads, deletes and imports a security group, with the group's UUID as the handle's id.
 * Create ends in the read, and both the read and the import store the group through
 * resourceSecurityGroupApply. The import also turns the group's egress and ingress rules into
 * handles of the rule type, returned after the group's own. Read, exists and the delete's
 * confirmation share fetchGroup, whereas the import queries directly because it also accepts a
 * name.
 */
#include "provider/resource_security_group.h"

#include <chrono>

#include "client/security_group.h"
#include "client/uuid.h"
#include "framework/equality.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/resource_security_group_rule.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;

namespace {
constexpr const char* kGroupType = "vantora_security_group";
constexpr const char* kRuleType = "vantora_security_group_rule";

// The group with this id, looked up by id alone (lookUpObject).
Result<client::SecurityGroup> fetchGroup(const Context& ctx, const client::Client& c,
                                         const client::UUID& id) {
  client::SecurityGroup query;
  query.ID = id;
  return lookUpObject(ctx, [&] { return c.GetWithContext(ctx, query); });
}

// A rule resource for an imported rule of `group`.
Result<ResourceData> importedRule(const framework::Resource& ruleResource,
                                  const client::SecurityGroup& group,
                                  const client::IngressRule& rule, const char* type) {
  // The rule arrives as an IngressRule whichever way it points, so its direction has to come from
  // `type`. The resource type is set by hand as well, to tell the handle apart from the group's in
  // the import's result.
  ResourceData h = framework::new_data_handle(ruleResource);
  h.set_resource_type(kRuleType);
  (void)h.set("type", type);
  if (auto err = resourceSecurityGroupRuleApply(h, group, rule)) return err;
  return h;
}
}  // namespace

framework::Resource resourceSecurityGroup() {
  using framework::TypeMap;
  using framework::TypeString;
  framework::Resource r;
  // All three attributes force a replacement, in keeping with the absence of an update function
  // below. The tags entry carries only a removal message, and resourceSecurityGroupApply does not
  // write it.
  r.schema = {
      {"name",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .equal = framework::same_ignoring_case}},
      {"description", {.type = TypeString, .optional = true, .force_new = true}},
      {"tags",
       {.type = TypeMap,
        .optional = true,
        .force_new = true,
        .removed = "Tags cannot be set on security groups for the time being"}},
  };
  r.create = resourceSecurityGroupCreate;
  r.read = resourceSecurityGroupRead;
  r.remove = resourceSecurityGroupDelete;
  r.exists = resourceSecurityGroupExists;
  r.importer = resourceSecurityGroupImport;
  // The rule resources the import finds are named to the user (the host cannot take them from
  // the import of a group); each is imported by its id.
  r.import_own_type_only = true;
  r.timeouts = {.create = 5min, .read = 5min, .remove = 5min};
  return r;
}

Error resourceSecurityGroupCreate(ResourceData& d, const std::any& meta) {
  Operation op(d, kGroupType, Timeout::Create);
  auto client = GetComputeClient(meta);

  client::CreateSecurityGroup req;
  req.Name = d.get("name").as_string();
  req.Description = d.get("description").as_string();
  // The groups of this name (names are unique in the account): an answer that cannot be read
  // leaves the new one to be found.
  client::SecurityGroup named;
  named.Name = req.Name;
  auto find = [&](const Context& ctx) { return idsNamed(ctx, *client, named); };
  // Has to run before the request: only when the name was free beforehand can a group found under
  // it afterwards be taken for the one this request made. If a group named web exists already, or
  // this listing fails, noneBefore is false.
  auto before = find(op.ctx());
  const bool noneBefore = before && before->empty();
  auto group = client->RequestWithContext(op.ctx(), req);
  // A failed request may still have created the group, so the error goes to adoptUnfinished
  // together with the search and the flag, instead of being returned directly.
  if (!group) return adoptUnfinished(d, group.error(), noneBefore, find);

  d.set_id(group->ID ? group->ID->String() : "");
  op.succeeded();
  return resourceSecurityGroupRead(d, meta);
}

Error resourceSecurityGroupRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kGroupType, Timeout::Read);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  auto group = fetchedOr(d, [&] { return fetchGroup(op.ctx(), *client, *id); });
  if (!group) return handleNotFound(d, group.error());

  op.succeeded();
  return resourceSecurityGroupApply(d, *group);
}

Result<bool> resourceSecurityGroupExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  // An id that is no UUID gives an error rather than the answer that the group does not exist.
  if (!id) return id.error();
  return existsFrom(d, fetchGroup(ctx, *client, *id));
}

Error resourceSecurityGroupDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kGroupType, Timeout::Delete);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  // The request is sent while the arguments are evaluated; the look-up is passed as a function, so
  // it can run only afterwards and sees the state the request left.
  return op.finishDelete(
      client->BooleanRequestWithContext(op.ctx(), client::DeleteSecurityGroup{.ID = *id}),
      [&] { return fetchGroup(op.ctx(), *client, *id); });
}

Result<std::vector<ResourceData>> resourceSecurityGroupImport(ResourceData& d,
                                                              const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  client::SecurityGroup query;
  // An id that parses as a UUID is searched as one, and other text, such as default, is taken as a
  // name. A group whose name itself looks like a UUID can therefore be imported only by its id.
  if (auto id = client::ParseUUID(d.id()))
    query.ID = *id;
  else
    query.Name = d.id();
  auto group = client->GetWithContext(ctx, query);
  if (!group) return group.error();
  // Must come before `d` is copied into the result below: after an import by name, this is what
  // replaces the name with the group's UUID as the id.
  if (auto err = resourceSecurityGroupApply(d, *group)) return err;

  std::vector<ResourceData> out{d};
  const framework::Resource ruleResource = resourceSecurityGroupRule();
  // A rule that cannot be converted ends the whole import with its error, and the handles gathered
  // so far are dropped.
  for (const auto& rule : group->EgressRule) {
    auto h = importedRule(ruleResource, *group, static_cast<client::IngressRule>(rule), "EGRESS");
    if (!h) return h.error();
    out.push_back(*h);
  }
  for (const auto& rule : group->IngressRule) {
    auto h = importedRule(ruleResource, *group, rule, "INGRESS");
    if (!h) return h.error();
    out.push_back(*h);
  }
  return out;
}

Error resourceSecurityGroupApply(ResourceData& d, const client::SecurityGroup& group) {
  // Replaces the id with the one in the cloud's answer, or with an empty string when the group
  // carries none.
  d.set_id(group.ID ? group.ID->String() : "");
  if (auto err = d.set("name", group.Name)) return err;
  return d.set("description", group.Description);
}

}  // namespace vantora::provider
