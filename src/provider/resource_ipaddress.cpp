/*
 * Manages an elastic IP address through the compute client: it associates, looks up, changes and
 * releases the address, with an optional health check and tags. The schema function wires the
 * handlers into the framework. Create and update send their commands and then end in read, which
 * looks the address up again and hands the answer to the apply step that fills the handle. Read,
 * exists and delete share one lookup, and create and update share one routine for copying and
 * checking probe settings. The handle's id carries the state between calls, so create sets it as
 * soon as the address exists.
 */
#include "provider/resource_ipaddress.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "client/ip.h"
#include "client/network.h"
#include "client/uuid.h"
#include "core/strprintf.h"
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
constexpr const char* kIPAddressType = "vantora_ipaddress";
// Passed to both createTags and updateTags, so tags made at creation and tags changed later are
// addressed to the same kind of object.
constexpr const char* kIPAddressTagType = "PublicIpAddress";

// The elastic address the handle's id names (its id, or the address an import gave), looked up
// with lookUpObject.
Result<client::IPAddress> fetchAddress(const Context& ctx, const client::Client& c,
                                       const std::string& id) {
  client::IPAddress query;
  query.IsElastic = true;
  // The UUID form is tried first, then the address form. Text that is neither ends here with an
  // error, before a request is sent.
  if (auto uuid = client::ParseUUID(id)) {
    query.ID = *uuid;
  } else if (auto address = client::net::IP::Parse(id)) {
    query.IPAddress = *address;
  } else {
    return Error(strprintf("%q is neither a valid ID or IP address", id));
  }
  return lookUpObject(ctx, [&] { return c.GetWithContext(ctx, query); });
}

// The probe settings, in the order in which they are checked and reported.
constexpr const char* kProbeAttributes[] = {
    "healthcheck_port",    "healthcheck_path",       "healthcheck_interval",
    "healthcheck_timeout", "healthcheck_strikes_ok", "healthcheck_strikes_fail",
};

// Copies probe attribute `key` into the command's field and, when `check` is on, refuses the
// value that the probe mode cannot work with. The comparison of timeout and interval is the
// caller's (create only).
template <class Command>
Error setProbe(Command& cmd, const std::string& key, const framework::Data& value,
               const std::string& mode, bool check) {
  // The field is written before it is checked, so after an error the command holds the refused
  // value and must not be sent; both callers return at once.
  if (key == "healthcheck_port") {
    cmd.HealthcheckPort = value.as_int();
    if (check && cmd.HealthcheckPort == 0) return Error("healthcheck_port must be specified");
  } else if (key == "healthcheck_path") {
    cmd.HealthcheckPath = value.as_string();
    // The path rule depends on the mode: "http" with an empty path is refused, "tcp" with an empty
    // path passes, and "tcp" with "/status" is refused by the next check.
    if (check && mode == "http" && cmd.HealthcheckPath.empty())
      return Error("healthcheck_path must be specified in \"http\" mode");
    if (check && mode == "tcp" && !cmd.HealthcheckPath.empty())
      return Error("healthcheck_path must not be specified in \"tcp\" mode");
  } else if (key == "healthcheck_interval") {
    cmd.HealthcheckInterval = value.as_int();
    if (check && cmd.HealthcheckInterval == 0)
      return Error("healthcheck_interval must be specified");
  } else if (key == "healthcheck_timeout") {
    cmd.HealthcheckTimeout = value.as_int();
    if (check && cmd.HealthcheckTimeout == 0) return Error("healthcheck_timeout must be specified");
  } else if (key == "healthcheck_strikes_ok") {
    cmd.HealthcheckStrikesOk = value.as_int();
    if (check && cmd.HealthcheckStrikesOk == 0)
      return Error("healthcheck_strikes_ok must be specified");
  } else if (key == "healthcheck_strikes_fail") {
    cmd.HealthcheckStrikesFail = value.as_int();
    if (check && cmd.HealthcheckStrikesFail == 0)
      return Error("healthcheck_strikes_fail must be specified");
  }
  // A key without a branch above also ends here, with no error and nothing copied. A new entry in
  // kProbeAttributes therefore needs its own branch, or its value is silently left out of the
  // command.
  return Error();
}
}  // namespace

framework::Resource resourceIPAddress() {
  using framework::TypeInt;
  using framework::TypeMap;
  using framework::TypeString;
  framework::Resource r;
  // The lower bounds of the numeric settings are all at least 1, which lets setProbe read 0 as
  // "not set". Each validator sees one value alone: interval 5 and timeout 60 both pass here, and
  // create refuses the pair because 60 >= 5.
  r.schema = {
      {"zone",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .validator = ValidateNotEmpty,
        .equal = framework::same_ignoring_case}},
      {"healthcheck_mode",
       {.type = TypeString,
        .optional = true,
        .force_new = true,
        .validator = framework::matches("(?:tcp|http)", "must be either \"tcp\" or \"http\"")}},
      {"healthcheck_port",
       {.type = TypeInt, .optional = true, .validator = framework::int_between(1, 65535)}},
      {"healthcheck_path", {.type = TypeString, .optional = true}},
      {"healthcheck_interval",
       {.type = TypeInt, .optional = true, .validator = framework::int_between(5, 300)}},
      {"healthcheck_timeout",
       {.type = TypeInt, .optional = true, .validator = framework::int_between(2, 60)}},
      {"healthcheck_strikes_ok",
       {.type = TypeInt, .optional = true, .validator = framework::int_between(1, 20)}},
      {"healthcheck_strikes_fail",
       {.type = TypeInt, .optional = true, .validator = framework::int_between(1, 20)}},
      {"ip_address", {.type = TypeString, .computed = true}},
      {"tags", tagsSchema()},
  };
  r.create = resourceIPAddressCreate;
  r.read = resourceIPAddressRead;
  r.update = resourceIPAddressUpdate;
  r.remove = resourceIPAddressDelete;
  r.exists = resourceIPAddressExists;
  // The import text becomes the id as it stands, so it may be an address until the first read
  // replaces it with the UUID.
  r.importer = framework::passthrough_import;
  r.timeouts = {.create = 5min, .read = 5min, .update = 5min, .remove = 5min};
  return r;
}

Error resourceIPAddressCreate(ResourceData& d, const std::any& meta) {
  // This operation's context covers the zone lookup, the association, the tags and the rollback;
  // the closing read opens an operation of its own.
  Operation op(d, kIPAddressType, Timeout::Create);
  auto client = GetComputeClient(meta);

  auto zone = getZoneByName(op.ctx(), *client, d.get("zone").as_string());
  if (!zone) return zone.error();

  client::AssociateIPAddress req;
  req.ZoneID = zone->ID;
  req.HealthcheckMode = d.get("healthcheck_mode").as_string();
  if (req.HealthcheckMode.empty()) {
    // Without a mode there is no probe to configure, so the first probe setting found is reported
    // instead of being dropped.
    for (const char* key : kProbeAttributes)
      if (d.get_if_exists(key).second)
        return Error(strprintf("%q can only be specified with healthcheck_mode", key));
  } else {
    for (const char* key : kProbeAttributes) {
      const std::string name = key;
      if (auto err = setProbe(req, name, d.get(name), req.HealthcheckMode, true)) return err;
      // Relies on healthcheck_interval standing before healthcheck_timeout in kProbeAttributes:
      // the interval is already in the request when the timeout arrives. With interval 10, a
      // timeout of 9 passes and 10 is refused.
      if (name == "healthcheck_timeout" && req.HealthcheckTimeout >= req.HealthcheckInterval)
        return Error("healthcheck_timeout must be lower than healthcheck_interval");
    }
  }

  auto ip = client->RequestWithContext(op.ctx(), req);
  if (!ip) return ip.error();
  // Set before the steps that can still fail, so that an error after this point leaves the host
  // with the id of an address that exists.
  d.set_id(ip->ID ? ip->ID->String() : "");
  if (auto err = d.set("ip_address", ip->IPAddress.String())) return err;

  auto tags = createTags(d, "tags", kIPAddressTagType);
  if (!tags) return tags.error();
  if (*tags) {
    if (auto tagErr = client->BooleanRequestWithContext(op.ctx(), **tags)) {
      // The fresh address goes back to the pool; only if that fails too does the host keep it.
      if (auto err = client->BooleanRequestWithContext(
              op.ctx(), client::DisassociateIPAddress{.ID = ip->ID})) {
        framework::log_warning(strprintf(
            "Failure to create the tags, but the ip address was created. %v", err.message()));
      } else {
        d.set_id("");
      }
      // The tag error is returned whether or not the rollback worked; the id alone tells the host
      // if an address remains.
      return tagErr;
    }
  }

  op.succeeded();
  return resourceIPAddressRead(d, meta);
}

Error resourceIPAddressRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kIPAddressType, Timeout::Read);
  auto client = GetComputeClient(meta);

  auto ip = fetchedOr(d, [&] { return fetchAddress(op.ctx(), *client, d.id()); });
  if (!ip) return handleNotFound(d, ip.error());

  op.succeeded();
  return resourceIPAddressApply(d, *ip);
}

Error resourceIPAddressUpdate(ResourceData& d, const std::any& meta) {
  Operation op(d, kIPAddressType, Timeout::Update);
  auto client = GetComputeClient(meta);

  // Partial mode stays on through every early return below and is switched off once all commands
  // have succeeded.
  d.partial(true);

  std::vector<partialCommand> commands;
  auto tagCommands = updateTags(d, "tags", kIPAddressTagType);
  if (!tagCommands) return tagCommands.error();
  // The tags are committed once every tag command succeeded.
  if (!tagCommands->empty())
    commands.push_back({"tags", {}, [&, tcs = *tagCommands] {
                          for (const auto& tc : tcs)
                            if (auto err = sendTagCommand(op.ctx(), *client, tc)) return err;
                          return Error();
                        }});

  // The mode is never sent: changing it replaces the address.
  client::UpdateIPAddress req;
  // Collects the names of the changed settings, which go with the probe command as the attributes
  // it covers. Settings without a change are not copied into the request.
  std::vector<std::string> changed;
  auto [modeValue, hasMode] = d.get_if_set("healthcheck_mode");
  const std::string mode = modeValue.as_string();
  for (const char* key : kProbeAttributes) {
    if (!d.has_change(key)) continue;
    changed.emplace_back(key);
    // The presence of a mode doubles as the check switch. With a mode set, removing
    // healthcheck_port gives 0 and is refused; without one the value is copied unchecked.
    if (auto err = setProbe(req, key, d.get(key), mode, hasMode)) return err;
  }
  if (!changed.empty()) {
    auto id = client::ParseUUID(d.id());
    if (!id) return id.error();
    req.ID = *id;
    // The request is captured by value, complete with its ID. The answer's content is not used,
    // since the closing read fetches the address again.
    commands.push_back({"", changed, [&, req] {
                          auto ip = client->RequestWithContext(op.ctx(), req);
                          return ip ? Error() : ip.error();
                        }});
  }
  // Nothing has been sent before this call, so a refused probe value or an unreadable id above
  // leaves the tags untouched too. The tag command is queued ahead of the probe command.
  if (auto err = sendPartialCommands(d, commands)) return err;

  d.partial(false);
  op.succeeded();
  return resourceIPAddressRead(d, meta);
}

Error resourceIPAddressDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kIPAddressType, Timeout::Delete);
  auto client = GetComputeClient(meta);

  // Unlike the lookup, delete takes just a UUID. An address given at import has been replaced by
  // then if a read succeeded, because apply stores the UUID.
  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  client::IPAddress ip;
  ip.ID = *id;
  return op.finishDelete(ip.Delete(op.ctx(), *client),
                         [&] { return fetchAddress(op.ctx(), *client, d.id()); });
}

Result<bool> resourceIPAddressExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  // An import by address: read accepts it, so the refresh that follows must find it too.
  return existsFrom(d, fetchAddress(ctx, *client, d.id()));
}

Error resourceIPAddressApply(ResourceData& d, const client::IPAddress& ip) {
  // Replaces an address used as the import id with the UUID that update and delete parse. An
  // answer without an ID empties the id.
  d.set_id(ip.ID ? ip.ID->String() : "");
  if (auto err = d.set("ip_address", ip.IPAddress.String())) return err;
  if (auto err = d.set("zone", ip.ZoneName)) return err;
  if (ip.Healthcheck) {
    const client::Healthcheck& hc = *ip.Healthcheck;
    if (auto err = d.set("healthcheck_mode", hc.Mode)) return err;
    if (auto err = d.set("healthcheck_port", hc.Port)) return err;
    if (auto err = d.set("healthcheck_path", hc.Path)) return err;
    if (auto err = d.set("healthcheck_interval", hc.Interval)) return err;
    if (auto err = d.set("healthcheck_timeout", hc.Timeout)) return err;
    if (auto err = d.set("healthcheck_strikes_ok", hc.StrikesOk)) return err;
    if (auto err = d.set("healthcheck_strikes_fail", hc.StrikesFail)) return err;
  }
  // Built anew from the answer, so a tag gone from the cloud also leaves the handle, and no tags
  // gives an empty map. If a key came twice, the later value would win.
  framework::DataMap tags;
  for (const auto& t : ip.Tags) tags[t.Key] = t.Value;
  return d.set("tags", tags);
}

}  // namespace vantora::provider
