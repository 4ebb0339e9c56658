// The look-up data sources, one declaration each: its schema, how it finds its one object, and
// the resource's decoding that writes it (lookUpSource holds what they all share).
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "client/affinity.h"
#include "client/dns.h"
#include "client/network.h"
#include "client/security_group.h"
#include "client/sshkey.h"
#include "client/uuid.h"
#include "client/vm.h"
#include "client/zones.h"
#include "core/strprintf.h"
#include "core/text.h"
#include "framework/equality.h"
#include "framework/hashed_set.h"
#include "framework/validators.h"
#include "provider/config.h"
#include "provider/datasources.h"
#include "provider/helpers.h"
#include "provider/resource_affinity.h"
#include "provider/resource_compute.h"
#include "provider/resource_domain.h"
#include "provider/resource_domain_record.h"
#include "provider/resource_ipaddress.h"
#include "provider/resource_network.h"
#include "provider/resource_security_group.h"
#include "provider/resource_security_group_rule.h"
#include "provider/resource_ssh_keypair.h"
#include "provider/spelling.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Schema;
using framework::Timeout;
using framework::TypeBool;
using framework::TypeInt;
using framework::TypeList;
using framework::TypeMap;
using framework::TypeSet;
using framework::TypeString;

namespace {

// How a data source finds its one object, under the deadline of the read timeout.
template <class Record>
using Finder = std::function<Result<Record>(ResourceData&, const Context&, const std::any& meta)>;
// How it writes the object into the handle: the decoding of the resource of the same kind.
template <class Record>
using Writer = std::function<Error(ResourceData&, const Record&)>;

// A look-up data source: the schema, a read that finds one object and writes it, and a read
// timeout of 5 minutes. The id is the object's UUID where its record has one; `write` sets it
// otherwise (key pairs, DNS domains and records, as their resources do).
template <class Record>
framework::Resource lookUpSource(framework::SchemaMap schema, Finder<Record> find,
                                 Writer<Record> write) {
  framework::Resource r;
  r.schema = std::move(schema);
  r.read = [find = std::move(find), write = std::move(write)](ResourceData& d,
                                                              const std::any& meta) -> Error {
    auto found = find(d, d.timeout_context(Timeout::Read), meta);
    if (!found) return found.error();
    if constexpr (requires { found->ID->String(); })
      d.set_id(found->ID ? found->ID->String() : std::string());
    return write(d, *found);
  };
  r.timeouts = {.read = 5min};
  return r;
}

// The filter by name; the cloud matches names without regard to case.
Schema nameFilter(bool required) {
  return {.type = TypeString,
          .optional = !required,
          .required = required,
          .computed = !required,
          .conflicts_with = required ? std::vector<std::string>{} : std::vector<std::string>{"id"},
          .validator = ValidateNotEmpty,
          .equal = framework::same_ignoring_case};
}

// The filter by id, beside `name` (or other filters: `conflicts`).
Schema idFilter(std::vector<std::string> conflicts = {"name"}) {
  return {.type = TypeString,
          .optional = true,
          .computed = true,
          .conflicts_with = std::move(conflicts),
          .validator = ValidateNotEmpty,
          .equal = framework::same_ignoring_case};
}

// A required domain name: any letter case, with or without the final dot.
Schema domainArgument() {
  return {.type = TypeString,
          .required = true,
          .validator = ValidateNotEmpty,
          .equal = framework::same_dns_name};
}

Schema computedText() {
  return {.type = TypeString, .computed = true};
}
Schema computedNumber() {
  return {.type = TypeInt, .computed = true};
}
Schema computedFlag() {
  return {.type = TypeBool, .computed = true};
}
Schema computedTexts() {
  return {.type = TypeSet,
          .computed = true,
          .element = framework::elem(Schema{.type = TypeString}),
          .hash = framework::hash_string};
}
Schema computedTags() {
  return {
      .type = TypeMap, .computed = true, .element = framework::elem(Schema{.type = TypeString})};
}

// Keeps the objects of that very name, in any letter case (the cloud takes some names as a
// keyword: a part of the name or the display text); nothing is dropped without a name.
template <class Record>
std::function<bool(const Record&)> namedExactly(const std::string& name) {
  if (name.empty()) return nullptr;
  return [name](const Record& r) { return framework::same_ignoring_case(r.Name, name); };
}

// Fills the query's `ID` from the `id` filter when it is set (a UUID), else from the filter
// `key` with `fill`; one of the two must be set. `given` says which, for messages.
template <class Q>
Error idOr(ResourceData& d, const std::string& key, Q& query, std::string& given,
           const std::function<Error(Q&, const std::string&)>& fill) {
  auto [other, hasOther] = d.get_if_set(key);
  auto [id, hasID] = d.get_if_set("id");
  if (!hasOther && !hasID) return Error(strprintf("either %s or id must be specified", key));
  if (hasID) {
    auto parsed = client::ParseUUID(id.as_string());
    if (!parsed)
      return Error(strprintf("invalid value for id: %s", parsed.error().message())).at("id");
    query.ID = *parsed;
    given = strprintf("id = %q", id.as_string());
    return Error();
  }
  given = strprintf("%s = %q", key, other.as_string());
  return fill(query, other.as_string());
}

template <class Q>
Error idOrName(ResourceData& d, Q& query, std::string& given) {
  return idOr<Q>(d, "name", query, given, [](Q& q, const std::string& name) {
    q.Name = name;
    return Error();
  });
}

// Filters beyond `id` and `name` that a finder adds to the query, returning their words for
// messages (" in zone lumen-1").
template <class Record>
using Scope = std::function<Result<std::string>(ResourceData&, const Context&,
                                                const client::Client&, Record& query)>;

// Finds `what` by `id` or `name` in the compute API's listing of Record (lookUpOne); several of
// one name are told apart by `id`.
template <class Record>
Finder<Record> byIDOrName(std::string what, Scope<Record> scope = nullptr) {
  return [what = std::move(what), scope = std::move(scope)](
             ResourceData& d, const Context& ctx, const std::any& meta) -> Result<Record> {
    auto client = GetComputeClient(meta);
    Record query;
    std::string given;
    if (auto err = idOrName(d, query, given)) return err;
    if (scope) {
      auto words = scope(d, ctx, *client, query);
      if (!words) return words.error();
      given += *words;
    }
    return lookUpOne(ctx, *client, query, {what, given, "`id`"}, namedExactly<Record>(query.Name));
  };
}

// A look-up of one object by its key (a DNS domain by name, a record by id) as a listing of at
// most one, so that oneOf says what did not match.
template <class T>
Result<std::vector<T>> atMostOne(Result<T> found) {
  if (!found) return found.error();
  return std::vector<T>{std::move(*found)};
}

}  // namespace

framework::Resource datasourceZone() {
  return lookUpSource<client::Zone>(
      {
          {"name", nameFilter(true)},
          {"id", computedText()},
      },
      // The resources' own look-up: zone names are unique, and a missing one names those there
      // are.
      [](ResourceData& d, const Context& ctx, const std::any& meta) -> Result<client::Zone> {
        auto zone = getZoneByName(ctx, *GetComputeClient(meta), d.get("name").as_string());
        if (!zone) return zone.error().at("name");
        return zone;
      },
      [](ResourceData& d, const client::Zone& zone) { return d.set("name", zone.Name); });
}

framework::Resource datasourceComputeSize() {
  return lookUpSource<client::ServiceOffering>(
      {
          {"name", nameFilter(true)},
          {"id", computedText()},
          {"processors", computedNumber()},
          {"speed", computedNumber()},
          {"memory", computedNumber()},
      },
      // The resources' own look-up: a missing size names those there are.
      [](ResourceData& d, const Context& ctx,
         const std::any& meta) -> Result<client::ServiceOffering> {
        auto size = getSizeByName(ctx, *GetComputeClient(meta), d.get("name").as_string());
        if (!size) return size.error().at("name");
        return size;
      },
      [](ResourceData& d, const client::ServiceOffering& size) -> Error {
        if (auto err = d.set("name", size.Name)) return err;
        if (auto err = d.set("processors", size.CPUNumber)) return err;
        if (auto err = d.set("speed", size.CPUSpeed)) return err;
        return d.set("memory", size.Memory);
      });
}

framework::Resource datasourceSSHKeypair() {
  return lookUpSource<client::SSHKeyPair>(
      {
          {"name", nameFilter(true)},
          {"id", computedText()},
          {"fingerprint", computedText()},
      },
      // Key pair names are unique in the account.
      [](ResourceData& d, const Context& ctx, const std::any& meta) -> Result<client::SSHKeyPair> {
        client::SSHKeyPair query;
        query.Name = d.get("name").as_string();
        return lookUpOne(ctx, *GetComputeClient(meta), query,
                         {"SSH key pair", strprintf("name = %q", query.Name), ""},
                         namedExactly<client::SSHKeyPair>(query.Name));
      },
      [](ResourceData& d, const client::SSHKeyPair& keypair) {
        d.set_id(keypair.Name);  // as the resource: the name is the id
        return resourceSSHKeypairApply(d, keypair);
      });
}

framework::Resource datasourceAffinity() {
  return lookUpSource<client::AffinityGroup>(
      {
          {"name", nameFilter(false)},
          {"id", idFilter()},
          {"description", computedText()},
          {"type", computedText()},
          {"virtual_machine_ids", computedTexts()},
      },
      byIDOrName<client::AffinityGroup>("affinity group"), resourceAffinityApply);
}

namespace {

// The members of a rule in a group's `ingress` and `egress` lists: those of the rule resource.
framework::Resource ruleObject() {
  framework::Resource r;
  r.schema = {
      {"id", computedText()},          {"cidr", computedText()},
      {"protocol", computedText()},    {"start_port", computedNumber()},
      {"end_port", computedNumber()},  {"icmp_type", computedNumber()},
      {"icmp_code", computedNumber()}, {"user_security_group", computedText()},
      {"description", computedText()},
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
  auto rules = [&] { return Schema{.type = TypeList, .computed = true, .element = rule}; };
  return lookUpSource<client::SecurityGroup>(
      {
          {"name", nameFilter(false)},
          {"id", idFilter()},
          {"description", computedText()},
          {"ingress", rules()},
          {"egress", rules()},
      },
      byIDOrName<client::SecurityGroup>("security group"),
      [](ResourceData& d, const client::SecurityGroup& group) -> Error {
        if (auto err = resourceSecurityGroupApply(d, group)) return err;
        auto ingress = ruleList(group, group.IngressRule);
        if (!ingress) return ingress.error();
        if (auto err = d.set("ingress", *ingress)) return err;
        auto egress = ruleList(group, group.EgressRule);
        if (!egress) return egress.error();
        return d.set("egress", *egress);
      });
}

framework::Resource datasourceNetwork() {
  return lookUpSource<client::Network>(
      {
          {"zone", zoneArgument()},
          {"name", nameFilter(false)},
          {"id", idFilter()},
          {"display_text", computedText()},
          {"network_offering", computedText()},
          {"start_ip", computedText()},
          {"end_ip", computedText()},
          {"netmask", computedText()},
          {"tags", computedTags()},
      },
      byIDOrName<client::Network>("network",
                                  [](ResourceData& d, const Context& ctx, const client::Client& c,
                                     client::Network& query) -> Result<std::string> {
                                    auto zone = getZoneByName(ctx, c, d.get("zone").as_string());
                                    if (!zone) return zone.error();
                                    query.ZoneID = zone->ID;
                                    return " in zone " + zone->Name;
                                  }),
      resourceNetworkApply);
}

framework::Resource datasourceIPAddress() {
  return lookUpSource<client::IPAddress>(
      {
          {"id", idFilter({"ip_address"})},
          {"ip_address",
           {.type = TypeString,
            .optional = true,
            .computed = true,
            .conflicts_with = {"id"},
            .validator = framework::single_ip(),
            .equal = framework::same_ip_address}},
          {"zone", computedText()},
          {"healthcheck_mode", computedText()},
          {"healthcheck_port", computedNumber()},
          {"healthcheck_path", computedText()},
          {"healthcheck_interval", computedNumber()},
          {"healthcheck_timeout", computedNumber()},
          {"healthcheck_strikes_ok", computedNumber()},
          {"healthcheck_strikes_fail", computedNumber()},
          {"tags", computedTags()},
      },
      [](ResourceData& d, const Context& ctx, const std::any& meta) -> Result<client::IPAddress> {
        client::IPAddress query;
        std::string given;
        auto address = [](client::IPAddress& q, const std::string& text) -> Error {
          auto ip = client::net::IP::parse_text(text);
          if (!ip)
            return Error(strprintf("invalid value for ip_address: %s", ip.error().message()));
          q.IPAddress = *ip;  // sent in the cloud's one spelling
          return Error();
        };
        if (auto err = idOr<client::IPAddress>(d, "ip_address", query, given, address)) return err;
        return lookUpOne(ctx, *GetComputeClient(meta), query, {"address", given, "`id`"});
      },
      resourceIPAddressApply);
}

framework::Resource datasourceCompute() {
  return lookUpSource<client::VirtualMachine>(
      {
          {"name", nameFilter(false)},
          {"id", idFilter()},
          {"display_name", computedText()},
          {"zone", computedText()},
          {"template", computedText()},
          {"size", computedText()},
          {"key_pair", computedText()},
          {"state", computedText()},
          {"ip4", computedFlag()},
          {"ip6", computedFlag()},
          {"ip_address", computedText()},
          {"gateway", computedText()},
          {"ip6_address", computedText()},
          {"ip6_cidr", computedText()},
          {"security_groups", computedTexts()},
          {"security_group_ids", computedTexts()},
          {"affinity_groups", computedTexts()},
          {"affinity_group_ids", computedTexts()},
          {"tags", computedTags()},
      },
      byIDOrName<client::VirtualMachine>("compute instance"), resourceComputeApply);
}

framework::Resource datasourceDomain() {
  return lookUpSource<client::DNSDomain>(
      {
          {"name", domainArgument()},
          {"id", computedText()},
          {"state", computedText()},
          {"token", {.type = TypeString, .computed = true, .sensitive = true}},
          {"auto_renew", computedFlag()},
          {"expires_on", computedText()},
      },
      // The resource's look-up by name: a domain name is unique.
      [](ResourceData& d, const Context& ctx, const std::any& meta) -> Result<client::DNSDomain> {
        const std::string name = d.get("name").as_string();
        return oneOf(atMostOne(client::GetDomain(*GetDNSClient(meta), ctx, dnsName(name))),
                     {"domain", strprintf("name = %q", name), ""});
      },
      resourceDomainApply);
}

framework::Resource datasourceDomainRecord() {
  return lookUpSource<client::DNSRecord>(
      {
          {"domain", domainArgument()},
          {"id",
           {.type = TypeString,
            .optional = true,
            .computed = true,
            .conflicts_with = {"name", "record_type"},
            .validator = ValidateNotEmpty}},
          {"name",
           {.type = TypeString,
            .optional = true,
            .computed = true,
            .conflicts_with = {"id"},
            .equal = framework::same_ignoring_case}},
          {"record_type",
           {.type = TypeString,
            .optional = true,
            .computed = true,
            .conflicts_with = {"id"},
            .validator = framework::one_of(dnsRecordTypes()),
            .equal = framework::same_ignoring_case}},
          {"content", computedText()},
          {"ttl", computedNumber()},
          {"prio", computedNumber()},
          {"hostname", computedText()},
      },
      [](ResourceData& d, const Context& ctx, const std::any& meta) -> Result<client::DNSRecord> {
        auto client = GetDNSClient(meta);
        const std::string domain = dnsName(d.get("domain").as_string());
        if (auto [id, hasID] = d.get_if_set("id"); hasID) {
          const int64_t number = domainRecordID(id.as_string());
          if (number <= 0)
            return Error(
                       strprintf("invalid value for id: %q is not a record number", id.as_string()))
                .at("id");
          return oneOf(
              atMostOne(client::GetRecord(*client, ctx, domain, number)),
              {"DNS record", strprintf("id = %q in domain %s", id.as_string(), domain), ""});
        }
        // The name may be empty (the domain itself), so it counts as given when it is set at all.
        auto [name, hasName] = d.get_if_exists("name");
        auto [type, hasType] = d.get_if_set("record_type");
        if (!hasName || !hasType)
          return Error("either id, or name and record_type must be specified");
        const std::string wantedName = name.as_string(), wantedType = type.as_string();
        // The API's name filter is sent only when not empty: the type's records at the domain
        // itself are those of an empty name.
        return oneOf(
            client::GetRecordsWithFilters(*client, ctx, domain, wantedName, upper(wantedType)),
            {"DNS record",
             strprintf("name = %q, record_type = %q in domain %s", wantedName, wantedType, domain),
             "`id`"},
            std::function<bool(const client::DNSRecord&)>([&](const client::DNSRecord& r) {
              return framework::same_ignoring_case(r.Name, wantedName) &&
                     framework::same_ignoring_case(r.RecordType, wantedType);
            }));
      },
      resourceDomainRecordApply);
}

}  // namespace vantora::provider
