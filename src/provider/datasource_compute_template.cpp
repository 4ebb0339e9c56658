#include "provider/datasource_compute_template.h"

#include "client/uuid.h"
#include "client/vm.h"
#include "core/strprintf.h"
#include "framework/equality.h"
#include "framework/validators.h"
#include "provider/config.h"
#include "provider/helpers.h"

namespace vantora::provider {

using framework::ResourceData;
using framework::Timeout;

framework::Resource datasourceComputeTemplate() {
  using framework::TypeString;
  framework::Resource r;
  r.schema = {
      {"zone", zoneArgument()},
      {"name",
       {.type = TypeString,
        .optional = true,
        .conflicts_with = {"id"},
        .equal = framework::same_ignoring_case}},
      {"id",
       {.type = TypeString,
        .optional = true,
        .conflicts_with = {"name"},
        .equal = framework::same_ignoring_case}},
      {"filter",
       {.type = TypeString,
        .optional = true,
        .default_ = "featured",
        .validator = framework::matches("(?:featured|community|mine)",
                                        "must be either \"featured\", \"community\" or \"mine\"")}},
      {"username", {.type = TypeString, .computed = true}},
  };
  r.read = datasourceComputeTemplateRead;
  return r;
}

Error datasourceComputeTemplateRead(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Create);
  auto client = GetComputeClient(meta);

  auto zone = getZoneByName(ctx, *client, d.get("zone").as_string());
  if (!zone) return zone.error();

  client::ListTemplates req;
  req.TemplateFilter = d.get("filter").as_string();
  // The configuration says "mine" where the request needs "self"; "featured" and "community" pass
  // through unchanged.
  if (req.TemplateFilter == "mine") req.TemplateFilter = "self";
  req.ZoneID = zone->ID;

  auto [name, hasName] = d.get_if_set("name");
  auto [id, hasID] = d.get_if_set("id");
  // The schema makes name and id optional and mutually exclusive, so a configuration with neither
  // has to be stopped here; the request would have nothing to narrow it to one template.
  if (!hasName && !hasID) return Error("either name or id must be specified");
  req.Name = name.as_string();
  // An empty id text is skipped rather than parsed, which leaves the search to the name.
  if (const std::string text = id.as_string(); !text.empty()) {
    auto parsed = client::ParseUUID(text);
    if (!parsed) return Error(strprintf("invalid value for id: %s", parsed.error().message()));
    req.ID = *parsed;
  }

  auto templates = client->RequestWithContext(ctx, req);
  if (!templates)
    return Error(strprintf("templates list query failed: %s", templates.error().message()));
  if (templates->Template.empty()) return Error("template not found");

  // If several templates match, the first one listed wins. The empty check above makes front()
  // valid.
  const client::Template& t = templates->Template.front();
  const std::string templateID = t.ID ? t.ID->String() : std::string();
  d.set_id(templateID);
  // Both attributes are written back, so a lookup by name also yields the id and a lookup by id
  // the name.
  if (auto err = d.set("id", templateID)) return err;
  if (auto err = d.set("name", t.Name)) return err;
  if (auto it = t.Details.find("username"); it != t.Details.end())
    if (auto err = d.set("username", it->second)) return err;
  return Error();
}

}  // namespace vantora::provider
