#include "provider/resource_network.h"

#include <chrono>
#include <string>

#include "client/ip.h"
#include "client/network.h"
#include "client/uuid.h"
#include "core/strprintf.h"
#include "core/text.h"
#include "framework/equality.h"
#include "framework/log.h"
#include "framework/resource_data.h"
#include "framework/validators.h"
#include "provider/config.h"
#include "provider/helpers.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;

namespace {
constexpr const char* kNetworkType = "vantora_network";
constexpr const char* kNetworkTagType = "Network";

// The address of a range attribute; the empty text gives no address (the validator has refused
// anything else that is not an address).
Result<client::net::IP> rangeAddress(ResourceData& d, const std::string& key) {
  return client::net::IP::parse_text(d.get(key).as_string());
}

// The network with this id in the zone of the handle's `zone` (in any zone when the handle has
// none: an import), one answer, no paging, looked up with lookUpObject; an answer without it
// reads as not found. The zone's look-up is on the way: its failures are errors, never "gone".
Result<client::Network> fetchNetwork(const Context& ctx, const client::Client& c, ResourceData& d,
                                     const client::UUID& id) {
  client::ListNetworks req;
  req.ID = id;
  // An import knows no zone yet: the id alone names the network then.
  if (const std::string name = d.get("zone").as_string(); !name.empty()) {
    auto zone = getZoneByName(ctx, c, name);
    if (!zone) return Error(zone.error().message());
    req.ZoneID = zone->ID;
  }
  return lookUpObject(
      ctx,
      [&]() -> Result<client::Network> {
        auto resp = c.RequestWithContext(ctx, req);
        if (!resp) return resp.error();
        for (const auto& network : resp->Network)
          if (network.ID && *network.ID == id) return network;
        if (!resp->Network.empty())
          return Error(strprintf("listNetworks answered other networks than %s", id.String()));
        return client::NotFoundError(strprintf("No network found for ID: %s", id.String()));
      },
      [&] {
        // The networks of the same zone, without the id filter.
        client::Network all;
        all.ZoneID = req.ZoneID;
        return searchAll(ctx, c, all,
                         [&](const client::Network& network) { return network.ID == id; });
      });
}
// A range is start_ip, end_ip and netmask together, or none of them: the cloud takes a netmask
// only as the mask of a range.
void checkNetworkRange(ResourceData& d, framework::Diagnostics& diags) {
  if (!d.known("start_ip") || !d.known("end_ip") || !d.known("netmask")) return;
  const bool start = d.get_if_set("start_ip").second, end = d.get_if_set("end_ip").second;
  const bool netmask = d.get_if_set("netmask").second;
  if (start != end)
    diags.errors.push_back(
        Error("start_ip and end_ip must be both specified").at(start ? "end_ip" : "start_ip"));
  else if (start && !netmask)
    diags.errors.push_back(Error("netmask must be specified with start_ip and end_ip")
                               .with_detail("A network's range is start_ip, end_ip and netmask; "
                                            "the netmask cannot be removed while a range is set.")
                               .at("netmask"));
  else if (!start && netmask)
    diags.errors.push_back(Error("netmask is the mask of a range: it needs start_ip and end_ip")
                               .with_detail("Set start_ip and end_ip with it, or remove it.")
                               .at("netmask"));
}

// A range bound can be added or moved in place, not removed: that makes another network.
void checkNetworkChange(ResourceData& d, framework::Diagnostics& diags) {
  if (d.id().empty()) return;
  for (const char* key : {"start_ip", "end_ip"}) {
    if (!d.known(key)) continue;
    auto [o, n] = d.get_change(key);
    if (!o.as_string().empty() && n.as_string().empty())
      diags.errors.push_back(Error(strprintf("the range of a network cannot be removed: %s was %s",
                                             key, o.as_string()))
                                 .with_detail("Replace the network instead: terraform apply "
                                              "-replace=<address>.")
                                 .at(key));
  }
}
}  // namespace

framework::Resource resourceNetwork() {
  using framework::TypeMap;
  using framework::TypeString;
  framework::Resource r;
  auto address = [] {
    return framework::Schema{.type = TypeString,
                             .optional = true,
                             .validator = framework::single_ip(),
                             .equal = framework::same_ip_address};
  };
  r.schema = {
      {"zone",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .validator = ValidateNotEmpty,
        .equal = framework::same_ignoring_case}},
      // The cloud cannot move a network to another offering: a new one replaces it.
      {"network_offering",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .equal = framework::same_ignoring_case}},
      {"name", {.type = TypeString, .required = true}},
      {"display_text", {.type = TypeString, .optional = true, .computed = true}},
      {"start_ip", address()},
      {"end_ip", address()},
      {"netmask", address()},
      {"tags", tagsSchema()},
  };
  r.create = resourceNetworkCreate;
  r.read = resourceNetworkRead;
  r.update = resourceNetworkUpdate;
  r.remove = resourceNetworkDelete;
  r.exists = resourceNetworkExists;
  r.importer = framework::passthrough_import;
  r.timeouts = {.create = 5min, .read = 5min, .update = 5min, .remove = 5min};
  r.validate_config = checkNetworkRange;
  r.check_plan = checkNetworkChange;
  return r;
}

Error resourceNetworkCreate(ResourceData& d, const std::any& meta) {
  Operation op(d, kNetworkType, Timeout::Create);
  auto client = GetComputeClient(meta);

  const std::string name = d.get("name").as_string();
  const std::string displayText = d.get("display_text").as_string();
  auto zone = getZoneByName(op.ctx(), *client, d.get("zone").as_string());
  if (!zone) return zone.error();
  auto offering =
      getNetworkOfferingByName(op.ctx(), *client, d.get("network_offering").as_string());
  if (!offering) return offering.error();

  auto start = rangeAddress(d, "start_ip");
  if (!start) return start.error();
  auto end = rangeAddress(d, "end_ip");
  if (!end) return end.error();
  auto netmask = rangeAddress(d, "netmask");
  if (!netmask) return netmask.error();
  if (start->empty() != end->empty()) return Error("start_ip and end_ip must be both specified");
  if (!start->empty() && netmask->empty())
    return Error("netmask must be specified with start_ip and end_ip");

  client::CreateNetwork req;
  req.Name = name;
  req.DisplayText = displayText.empty() ? name : displayText;
  req.NetworkOfferingID = offering->ID;
  req.ZoneID = zone->ID;
  req.StartIP = *start;
  req.EndIP = *end;
  req.Netmask = *netmask;
  // The networks of this name in the zone: an answer that cannot be read leaves the new one to
  // be found among them.
  client::Network named;
  named.Name = name;
  named.ZoneID = zone->ID;
  auto find = [&](const Context& ctx) { return idsNamed(ctx, *client, named); };
  auto before = find(op.ctx());
  const bool noneBefore = before && before->empty();
  auto network = client->RequestWithContext(op.ctx(), req);
  if (!network) return adoptUnfinished(d, network.error(), noneBefore, find);
  d.set_id(network->ID ? network->ID->String() : "");

  auto tags = createTags(d, "tags", kNetworkTagType);
  if (!tags) return tags.error();
  if (*tags) {
    if (auto tagErr = client->BooleanRequestWithContext(op.ctx(), **tags)) {
      // The fresh network is deleted again; only if that fails too does the host keep it.
      if (auto err = client->BooleanRequestWithContext(op.ctx(),
                                                       client::DeleteNetwork{.ID = network->ID})) {
        framework::log_warning(strprintf(
            "Failure to create the tags, but the network was created. %v", err.message()));
      } else {
        d.set_id("");
      }
      return tagErr;
    }
  }

  op.succeeded();
  return resourceNetworkRead(d, meta);
}

Error resourceNetworkRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kNetworkType, Timeout::Read);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  auto network = fetchedOr(d, [&] { return fetchNetwork(op.ctx(), *client, d, *id); });
  if (!network) return handleNotFound(d, network.error());

  op.succeeded();
  return resourceNetworkApply(d, *network);
}

Error resourceNetworkUpdate(ResourceData& d, const std::any& meta) {
  Operation op(d, kNetworkType, Timeout::Update);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();

  // A range bound can be added or moved in place, not removed: that makes another network.
  if (d.has_change("start_ip") || d.has_change("end_ip")) {
    // Each bound is judged alone. An old value that was empty is skipped, so adding a range
    // passes; an old value replaced by another passes too; only a filled value that becomes empty
    // stops the update. This runs before any request, so a refused change leaves the cloud
    // untouched.
    for (const char* key : {"start_ip", "end_ip"}) {
      auto [o, n] = d.get_change(key);
      if (o.as_string().empty()) continue;
      if (n.as_string().empty())
        return Error(
            strprintf("[ERROR] new value of %q cannot be empty. old value was %s. The "
                      "resource must be recreated instead",
                      key, o.as_string()));
    }
  }

  // The request carries the name, text and range as they now stand in the handle, whether or not
  // each of them changed.
  client::UpdateNetwork req;
  req.ID = *id;
  req.Name = d.get("name").as_string();
  req.DisplayText = d.get("display_text").as_string();
  auto start = rangeAddress(d, "start_ip");
  if (!start) return start.error();
  auto end = rangeAddress(d, "end_ip");
  if (!end) return end.error();
  auto netmask = rangeAddress(d, "netmask");
  if (!netmask) return netmask.error();
  req.StartIP = *start;
  req.EndIP = *end;
  req.Netmask = *netmask;

  auto tagCommands = updateTags(d, "tags", kNetworkTagType);
  if (!tagCommands) return tagCommands.error();
  // The tag commands go out one by one, ahead of the network request. The first failure ends the
  // update, so the network request isn't sent, but commands that already went through stay
  // applied.
  for (const auto& tc : *tagCommands)
    if (auto err = sendTagCommand(op.ctx(), *client, tc)) return err;
  auto network = client->RequestWithContext(op.ctx(), req);
  if (!network) return network.error();

  op.succeeded();
  return resourceNetworkRead(d, meta);
}

Error resourceNetworkDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kNetworkType, Timeout::Delete);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  return op.finishDelete(
      client->BooleanRequestWithContext(op.ctx(), client::DeleteNetwork{.ID = *id}),
      [&] { return fetchNetwork(op.ctx(), *client, d, *id); });
}

Result<bool> resourceNetworkExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  return existsFrom(d, fetchNetwork(ctx, *client, d, *id));
}

Error resourceNetworkApply(ResourceData& d, const client::Network& network) {
  d.set_id(network.ID ? network.ID->String() : "");
  if (auto err = d.set("name", network.Name)) return err;
  if (auto err = d.set("display_text", network.DisplayText)) return err;
  if (auto err = d.set("network_offering", network.NetworkOfferingName)) return err;
  // The zone and offering are stored by name, in the form the configuration uses. The zone name is
  // also what the next listing resolves, so storing an id here would break later reads.
  if (auto err = d.set("zone", network.ZoneName)) return err;
  // The range is stored whole or not at all. A network that reports a start and an end but no
  // netmask gets three empty texts, which also wipes values left from an earlier state.
  if (!network.StartIP.empty() && !network.EndIP.empty() && !network.Netmask.empty()) {
    if (auto err = d.set("start_ip", network.StartIP.String())) return err;
    if (auto err = d.set("end_ip", network.EndIP.String())) return err;
    if (auto err = d.set("netmask", network.Netmask.String())) return err;
  } else {
    // Plain strings of known attributes: these writes cannot fail.
    (void)d.set("start_ip", "");
    (void)d.set("end_ip", "");
    (void)d.set("netmask", "");
  }
  // The map is built afresh from the answer, so tags removed in the cloud vanish from the state
  // and a network without tags stores an empty map. If a key came twice, the later value would
  // win.
  framework::DataMap tags;
  for (const auto& t : network.Tags) tags[t.Key] = t.Value;
  return d.set("tags", tags);
}

}  // namespace vantora::provider
