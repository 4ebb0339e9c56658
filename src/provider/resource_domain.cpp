#include "provider/resource_domain.h"

#include <cctype>
#include <chrono>

#include "client/dns.h"
#include "core/text.h"
#include "framework/equality.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/resource_domain_record.h"
#include "provider/spelling.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;

namespace {
constexpr const char* kDomainType = "vantora_domain";
constexpr const char* kRecordType = "vantora_domain_record";

// The domain named by the handle's id (lookUpObject).
Result<client::DNSDomain> fetchDomain(const Context& ctx, const client::Client& c,
                                      const std::string& name) {
  return lookUpObject(
      ctx, [&] { return client::GetDomain(c, ctx, name); },
      [&]() -> Result<std::optional<client::DNSDomain>> {
        auto domains = client::GetDomains(c, ctx);
        if (!domains) return domains.error();
        for (auto& domain : *domains)
          if (framework::same_dns_name(domain.Name, name))
            return std::optional<client::DNSDomain>(std::move(domain));
        return std::optional<client::DNSDomain>();
      });
}

}  // namespace

framework::Resource resourceDomain() {
  using framework::TypeBool;
  using framework::TypeString;
  framework::Resource r;
  r.schema = {
      {"name",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .equal = framework::same_dns_name}},
      // A credential of the domain: masked in plans and outputs, kept in the state.
      {"token", {.type = TypeString, .computed = true, .sensitive = true}},
      {"state", {.type = TypeString, .computed = true}},
      {"auto_renew", {.type = TypeBool, .computed = true}},
      {"expires_on", {.type = TypeString, .computed = true}},
  };
  r.create = resourceDomainCreate;
  r.read = resourceDomainRead;
  r.remove = resourceDomainDelete;
  r.exists = resourceDomainExists;
  r.importer = resourceDomainImport;
  r.import_own_type_only = true;
  r.timeouts = {.create = 5min, .read = 5min, .remove = 5min};
  return r;
}

Error resourceDomainCreate(ResourceData& d, const std::any& meta) {
  Operation op(d, kDomainType, Timeout::Create);
  auto client = GetDNSClient(meta);

  const std::string name = d.get("name").as_string();
  // The name is the id: a create whose answer is lost stays tracked, but only when no domain of
  // that name existed before (one that did is never adopted; its create fails).
  if (auto existing = client::GetDomain(*client, op.ctx(), dnsName(name));
      !existing && isNotFound(existing.error()))
    d.expect_id(dnsName(name));
  auto domain = client::CreateDomain(*client, op.ctx(), dnsName(name));
  if (!domain) return domain.error();

  d.set_id(domain->Name);
  op.succeeded();
  return resourceDomainRead(d, meta);
}

Error resourceDomainRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kDomainType, Timeout::Read);
  auto client = GetDNSClient(meta);

  // A domain that is gone is told by exists, which runs first.
  auto domain = fetchedOr(d, [&] { return client::GetDomain(*client, op.ctx(), d.id()); });
  if (!domain) return domain.error();

  op.succeeded();
  return resourceDomainApply(d, *domain);
}

Error resourceDomainDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kDomainType, Timeout::Delete);
  auto client = GetDNSClient(meta);
  return op.finishDelete(client::DeleteDomain(*client, op.ctx(), d.id()),
                         [&] { return fetchDomain(op.ctx(), *client, d.id()); });
}

Result<bool> resourceDomainExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetDNSClient(meta);

  return existsFrom(d, fetchDomain(ctx, *client, d.id()));
}

Result<std::vector<ResourceData>> resourceDomainImport(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetDNSClient(meta);

  auto domain = client::GetDomain(*client, ctx, d.id());
  if (!domain) return domain.error();
  if (auto err = resourceDomainApply(d, *domain)) return err;
  std::vector<ResourceData> out{d};

  auto records = client::GetRecords(*client, ctx, d.id());
  if (!records) return records.error();
  const framework::Resource recordDef = resourceDomainRecord();
  for (const auto& record : *records) {
    // The name servers and the start of authority belong to the domain itself.
    if (record.RecordType == "NS" || record.RecordType == "SOA") continue;
    ResourceData r = framework::new_data_handle(recordDef);
    r.set_resource_type(kRecordType);
    if (auto err = r.set("domain", domain->Name)) return err;
    if (resourceDomainRecordApply(r, record)) continue;  // left out; the import goes on
    out.push_back(std::move(r));
  }
  return out;
}

Error resourceDomainApply(ResourceData& d, const client::DNSDomain& domain) {
  d.set_id(domain.Name);
  // The framework keeps a configured spelling of the same name (Schema::equal).
  if (auto err = d.set("name", domain.Name)) return err;
  if (auto err = d.set("state", domain.State)) return err;
  if (auto err = d.set("token", domain.Token)) return err;
  if (auto err = d.set("auto_renew", domain.AutoRenew)) return err;
  return d.set("expires_on", domain.ExpiresOn);
}

}  // namespace vantora::provider
