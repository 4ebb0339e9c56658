#include <chrono>
#include <string>

#include "client/affinity.h"
#include "client/network.h"
#include "client/security_group.h"
#include "client/sshkey.h"
#include "client/uuid.h"
#include "client/vm.h"
#include "client/zones.h"
#include "core/strprintf.h"
#include "framework/equality.h"
#include "framework/hashed_set.h"
#include "framework/validators.h"
#include "provider/config.h"
#include "provider/datasources.h"
#include "provider/helpers.h"
#include "provider/resource_affinity.h"
#include "provider/resource_ipaddress.h"
#include "provider/resource_network.h"
#include "provider/resource_security_group.h"
#include "provider/resource_security_group_rule.h"
#include "provider/resource_ssh_keypair.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;
using framework::TypeInt;
using framework::TypeList;
using framework::TypeSet;
using framework::TypeString;

namespace {

// The filter by name every data source here has; the cloud matches names without regard to case.
framework::Schema nameFilter(const char* description, bool required) {
  return {.type = TypeString,
          .optional = !required,
          .required = required,
          .computed = !required,
          .description = description,
          .conflicts_with = required ? std::vector<std::string>{} : std::vector<std::string>{"id"},
          .validator = ValidateNotEmpty,
          .equal = framework::same_ignoring_case};
}

// The filter by id, beside `name`.
framework::Schema idFilter(const char* description) {
  return {.type = TypeString,
          .optional = true,
          .computed = true,
          .description = description,
          .conflicts_with = {"name"},
          .validator = ValidateNotEmpty,
          .equal = framework::same_ignoring_case};
}

framework::Schema computedText(const char* description) {
  return {.type = TypeString, .computed = true, .description = description};
}

// The id or name filter that is set (one of them must be), in a query of `id`/`name` members,
// and the text of the filters for messages.
template <class Q>
Error idOrName(ResourceData& d, Q& query, std::string& given) {
  auto [name, hasName] = d.get_if_set("name");
  auto [id, hasID] = d.get_if_set("id");
  if (!hasName && !hasID) return Error("either name or id must be specified");
  if (hasID) {
    auto parsed = client::ParseUUID(id.as_string());
    if (!parsed)
      return Error(strprintf("invalid value for id: %s", parsed.error().message())).at("id");
    query.ID = *parsed;
    given = strprintf("id = %q", id.as_string());
    return Error();
  }
  query.Name = name.as_string();
  given = strprintf("name = %q", name.as_string());
  return Error();
}

void readTimeout(framework::Resource& r) {
  r.timeouts = {.read = 5min};
}

}  // namespace

framework::Resource datasourceZone() {
  framework::Resource r;
  r.schema = {
      {"name", nameFilter("Name of the zone", true)},
      {"id", computedText("ID of the zone")},
  };
  r.read = datasourceZoneRead;
  readTimeout(r);
  return r;
}

Error datasourceZoneRead(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);
  // The resources' own look-up: zone names are unique, and a missing one names those there are.
  auto zone = getZoneByName(ctx, *client, d.get("name").as_string());
  if (!zone) return zone.error().at("name");
  const std::string id = zone->ID ? zone->ID->String() : std::string();
  d.set_id(id);
  if (auto err = d.set("id", id)) return err;
  return d.set("name", zone->Name);
}

framework::Resource datasourceComputeSize() {
  framework::Resource r;
  r.schema = {
      {"name", nameFilter("Name of the size", true)},
      {"id", computedText("ID of the size")},
      {"processors", {.type = TypeInt, .computed = true, .description = "Number of processors"}},
      {"speed",
       {.type = TypeInt, .computed = true, .description = "Speed of each processor in MHz"}},
      {"memory", {.type = TypeInt, .computed = true, .description = "Memory in MB"}},
  };
  r.read = datasourceComputeSizeRead;
  readTimeout(r);
  return r;
}

Error datasourceComputeSizeRead(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);
  // The resources' own look-up: a missing size names those there are.
  auto size = getSizeByName(ctx, *client, d.get("name").as_string());
  if (!size) return size.error().at("name");
  const std::string id = size->ID ? size->ID->String() : std::string();
  d.set_id(id);
  if (auto err = d.set("id", id)) return err;
  if (auto err = d.set("name", size->Name)) return err;
  if (auto err = d.set("processors", size->CPUNumber)) return err;
  if (auto err = d.set("speed", size->CPUSpeed)) return err;
  return d.set("memory", size->Memory);
}

framework::Resource datasourceSSHKeypair() {
  framework::Resource r;
  r.schema = {
      {"name", nameFilter("Name of the SSH key pair", true)},
      {"fingerprint", computedText("Fingerprint of the public key")},
  };
  r.read = datasourceSSHKeypairRead;
  readTimeout(r);
  return r;
}

Error datasourceSSHKeypairRead(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);
  client::SSHKeyPair query;
  query.Name = d.get("name").as_string();
  auto keypair =
      lookUpOne(ctx, *client, query, {"SSH key pair", strprintf("name = %q", query.Name), ""});
  if (!keypair) return keypair.error();
  d.set_id(keypair->Name);  // as the resource: the name is the id
  return resourceSSHKeypairApply(d, *keypair);
}

framework::Resource datasourceAffinity() {
  framework::Resource r;
  r.schema = {
      {"name", nameFilter("Name of the affinity group", false)},
      {"id", idFilter("ID of the affinity group")},
      {"description", computedText("Description of the affinity group")},
      {"type", computedText("Type of the affinity group")},
      {"virtual_machine_ids",
       {.type = TypeSet,
        .computed = true,
        .description = "IDs of the compute instances in the group",
        .element = framework::elem(framework::Schema{.type = TypeString}),
        .hash = framework::hash_string}},
  };
  r.read = datasourceAffinityRead;
  readTimeout(r);
  return r;
}

Error datasourceAffinityRead(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);
  client::AffinityGroup query;
  std::string given;
  if (auto err = idOrName(d, query, given)) return err;
  auto group = lookUpOne(ctx, *client, query, {"affinity group", given, "`id`"});
  if (!group) return group.error();
  const std::string id = group->ID ? group->ID->String() : std::string();
  d.set_id(id);
  if (auto err = d.set("id", id)) return err;
  return resourceAffinityApply(d, *group);
}

namespace {

// The members of a rule in a group's `ingress` and `egress` lists: those of the rule resource.
framework::Resource ruleObject() {
  framework::Resource r;
  auto number = [](const char* description) {
    return framework::Schema{.type = TypeInt, .computed = true, .description = description};
  };
  r.schema = {
      {"id", computedText("ID of the rule")},
      {"cidr", computedText("Network the rule admits (CIDR)")},
      {"protocol", computedText("Protocol of the rule")},
      {"start_port", number("First port of the rule")},
      {"end_port", number("Last port of the rule")},
      {"icmp_type", number("ICMP type of the rule")},
      {"icmp_code", number("ICMP code of the rule")},
      {"user_security_group", computedText("Name of the security group the rule admits")},
      {"description", computedText("Description of the rule")},
  };
  return r;
}

// The rules of one direction as list elements, each decoded as the rule resource decodes it.
template <class Rule>
Result<framework::DataList> ruleList(const client::SecurityGroup& group,
                                     const std::vector<Rule>& rules) {
  const framework::Resource ruleResource = resourceSecurityGroupRule();
  framework::DataList out;
  for (const auto& rule : rules) {
    ResourceData h = framework::new_data_handle(ruleResource);
    if (auto err = resourceSecurityGroupRuleApply(h, group, static_cast<client::IngressRule>(rule)))
      return err;
    framework::DataMap m;
    m["id"] = h.id();
    for (const char* k : {"cidr", "protocol", "start_port", "end_port", "icmp_type", "icmp_code",
                          "user_security_group", "description"})
      m[k] = h.get(k);
    out.emplace_back(std::move(m));
  }
  return out;
}

}  // namespace

framework::Resource datasourceSecurityGroup() {
  const framework::Element rule = framework::elem(ruleObject());
  framework::Resource r;
  r.schema = {
      {"name", nameFilter("Name of the security group", false)},
      {"id", idFilter("ID of the security group")},
      {"description", computedText("Description of the security group")},
      {"ingress",
       {.type = TypeList,
        .computed = true,
        .description = "Rules for the traffic to the group's members",
        .element = rule}},
      {"egress",
       {.type = TypeList,
        .computed = true,
        .description = "Rules for the traffic from the group's members",
        .element = rule}},
  };
  r.read = datasourceSecurityGroupRead;
  readTimeout(r);
  return r;
}

Error datasourceSecurityGroupRead(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);
  client::SecurityGroup query;
  std::string given;
  if (auto err = idOrName(d, query, given)) return err;
  auto group = lookUpOne(ctx, *client, query, {"security group", given, "`id`"});
  if (!group) return group.error();
  if (auto err = resourceSecurityGroupApply(d, *group)) return err;
  if (auto err = d.set("id", d.id())) return err;
  auto ingress = ruleList(*group, group->IngressRule);
  if (!ingress) return ingress.error();
  if (auto err = d.set("ingress", *ingress)) return err;
  auto egress = ruleList(*group, group->EgressRule);
  if (!egress) return egress.error();
  return d.set("egress", *egress);
}

framework::Resource datasourceNetwork() {
  framework::Resource r;
  r.schema = {
      {"zone", zoneArgument()},
      {"name", nameFilter("Name of the network", false)},
      {"id", idFilter("ID of the network")},
      {"display_text", computedText("Display text of the network")},
      {"network_offering", computedText("Name of the network offering")},
      {"start_ip", computedText("First address of the network's range")},
      {"end_ip", computedText("Last address of the network's range")},
      {"netmask", computedText("Netmask of the network's range")},
      {"tags",
       {.type = framework::TypeMap,
        .computed = true,
        .description = "Tags of the network",
        .element = framework::elem(framework::Schema{.type = TypeString})}},
  };
  r.read = datasourceNetworkRead;
  readTimeout(r);
  return r;
}

Error datasourceNetworkRead(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);
  client::Network query;
  std::string given;
  if (auto err = idOrName(d, query, given)) return err;
  auto zone = getZoneByName(ctx, *client, d.get("zone").as_string());
  if (!zone) return zone.error();
  query.ZoneID = zone->ID;
  // The cloud takes a name as a keyword (a part of the name or the display text): only the
  // networks of that very name, in any letter case, are kept.
  const std::string name = query.Name;
  auto network =
      lookUpOne(ctx, *client, query, {"network", given + " in zone " + zone->Name, "`id`"},
                [&](const client::Network& n) {
                  return name.empty() || framework::same_ignoring_case(n.Name, name);
                });
  if (!network) return network.error();
  if (auto err = resourceNetworkApply(d, *network)) return err;
  return d.set("id", d.id());
}

framework::Resource datasourceIPAddress() {
  framework::Resource r;
  auto number = [](const char* description) {
    return framework::Schema{.type = TypeInt, .computed = true, .description = description};
  };
  r.schema = {
      {"id", idFilter("ID of the address")},
      {"ip_address",
       {.type = TypeString,
        .optional = true,
        .computed = true,
        .description = "The address",
        .conflicts_with = {"id"},
        .validator = framework::single_ip(),
        .equal = framework::same_ip_address}},
      {"zone", computedText("Name of the zone")},
      {"healthcheck_mode", computedText("Healthcheck probing mode")},
      {"healthcheck_port", number("Healthcheck service port to probe")},
      {"healthcheck_path", computedText("Healthcheck probe HTTP request path")},
      {"healthcheck_interval", number("Healthcheck probing interval in seconds")},
      {"healthcheck_timeout", number("Time in seconds before a probe counts as failed")},
      {"healthcheck_strikes_ok", number("Successful probes before the target is healthy")},
      {"healthcheck_strikes_fail", number("Failed probes before the target is unhealthy")},
      {"tags",
       {.type = framework::TypeMap,
        .computed = true,
        .description = "Tags of the address",
        .element = framework::elem(framework::Schema{.type = TypeString})}},
  };
  r.read = datasourceIPAddressRead;
  readTimeout(r);
  return r;
}

Error datasourceIPAddressRead(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);
  client::IPAddress query;
  std::string given;
  auto [address, hasAddress] = d.get_if_set("ip_address");
  auto [id, hasID] = d.get_if_set("id");
  if (!hasAddress && !hasID) return Error("either ip_address or id must be specified");
  if (hasID) {
    auto parsed = client::ParseUUID(id.as_string());
    if (!parsed)
      return Error(strprintf("invalid value for id: %s", parsed.error().message())).at("id");
    query.ID = *parsed;
    given = strprintf("id = %q", id.as_string());
  } else {
    auto ip = client::net::IP::parse_text(address.as_string());
    if (!ip) return Error(strprintf("invalid value for ip_address: %s", ip.error().message()));
    query.IPAddress = *ip;  // sent in the cloud's one spelling
    given = strprintf("ip_address = %q", address.as_string());
  }
  auto ip = lookUpOne(ctx, *client, query, {"address", given, "`id`"});
  if (!ip) return ip.error();
  if (auto err = resourceIPAddressApply(d, *ip)) return err;
  return d.set("id", d.id());
}

}  // namespace vantora::provider
