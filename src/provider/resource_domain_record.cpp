#include "provider/resource_domain_record.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/dns.h"
#include "core/strprintf.h"
#include "core/text.h"
#include "framework/equality.h"
#include "framework/resource_data.h"
#include "framework/validators.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/spelling.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;

namespace {
constexpr const char* kRecordType = "vantora_domain_record";

// A record and the domain it was found in.
struct FoundRecord {
  // The record is paired with its domain because the caller has to store that name in the handle:
  // later requests and the host name depend on it.
  client::DNSRecord record;
  std::string domain;
};

// Looks the record up in every domain of the account, in answer order. A domain that answers
// 404 does not hold it; any other failure ends the search. Nothing when no domain holds it.
Result<std::optional<FoundRecord>> searchDomains(const Context& ctx, const client::Client& c,
                                                 int64_t id) {
  auto domains = client::GetDomains(c, ctx);
  if (!domains) return domains.error();
  for (const auto& domain : *domains) {
    auto record = client::GetRecord(c, ctx, domain.Name, id);
    if (record) return std::optional<FoundRecord>(FoundRecord{std::move(*record), domain.Name});
    if (!client::IsDNSNotFound(record.error())) return record.error();
  }
  return std::optional<FoundRecord>();
}

// The record with the handle's id, in its domain or (without one) searched in every domain,
// looked up with lookUpObject.
Result<FoundRecord> fetchRecord(ResourceData& d, const Context& ctx, const client::Client& c) {
  const int64_t id = domainRecordID(d.id());
  const std::string domain = dnsName(d.get("domain").as_string());
  return lookUpObject(ctx, [&]() -> Result<FoundRecord> {
    if (!domain.empty()) {
      auto record = client::GetRecord(c, ctx, domain, id);
      if (!record) return record.error();
      return FoundRecord{std::move(*record), domain};
    }
    auto found = searchDomains(ctx, c, id);
    if (!found) return found.error();
    if (*found) return std::move(**found);
    client::DNSErrorResponse nf;
    nf.StatusCode = 404;
    nf.Message = strprintf("domain record %s not found", d.id());
    return Error::with(nf.text(), nf);
  });
}
}  // namespace

const std::vector<std::string>& dnsRecordTypes() {
  static const std::vector<std::string> types = {"A",     "AAAA", "ALIAS", "CAA", "CNAME",
                                                 "HINFO", "MX",   "NAPTR", "NS",  "POOL",
                                                 "SPF",   "SRV",  "SSHFP", "TXT", "URL"};
  return types;
}

int64_t domainRecordID(std::string_view id) {
  std::string_view digits = id;
  // std::from_chars does not accept a leading plus, so it is dropped first: "+42" gives 42. A lone
  // "+" is left as it is and fails to parse, which gives 0.
  if (digits.size() > 1 && digits[0] == '+') digits.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole text must be consumed and fit in 64 bits: "42x" stops before the end and an
  // oversized number sets an error code, so both give 0.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

framework::Resource resourceDomainRecord() {
  using framework::TypeInt;
  using framework::TypeString;
  framework::Resource r;
  r.schema = {
      {"domain",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .equal = framework::same_dns_name}},
      {"record_type",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .validator = framework::one_of(dnsRecordTypes()),
        .equal = framework::same_ignoring_case}},
      // Names in DNS are matched without regard to letter case.
      {"name", {.type = TypeString, .required = true, .equal = framework::same_ignoring_case}},
      // An address (A, AAAA) in any of its text forms; any other content as it is.
      {"content",
       {.type = TypeString,
        .required = true,
        .validator = framework::matches("(?s).+", "a record's content cannot be empty"),
        .equal = framework::same_ip_address}},
      // The cloud takes a time to live of at least one second; 0 would not be sent, and the
      // record would keep its old value.
      {"ttl",
       {.type = TypeInt,
        .optional = true,
        .computed = true,
        .validator = framework::int_between(1, 2147483647)}},
      {"prio", {.type = TypeInt, .optional = true, .computed = true}},
      {"hostname", {.type = TypeString, .computed = true}},
  };
  r.create = resourceDomainRecordCreate;
  r.read = resourceDomainRecordRead;
  r.update = resourceDomainRecordUpdate;
  r.remove = resourceDomainRecordDelete;
  r.exists = resourceDomainRecordExists;
  r.importer = framework::passthrough_import;
  r.customize_diff = resourceDomainRecordCustomizeDiff;
  r.timeouts = {.create = 5min, .read = 5min, .update = 5min, .remove = 5min};
  return r;
}

Error resourceDomainRecordCustomizeDiff(ResourceData& d, const std::any&) {
  // The host name is the record's name in its domain: a new name gives a new host name.
  if (d.has_change("name")) d.set_new_computed("hostname");
  return Error();
}

Error resourceDomainRecordCreate(ResourceData& d, const std::any& meta) {
  Operation op(d, kRecordType, Timeout::Create);
  auto client = GetDNSClient(meta);

  client::DNSRecord req;
  req.Name = d.get("name").as_string();
  req.Content = d.get("content").as_string();
  req.RecordType = d.get("record_type").as_string();
  req.TTL = d.get("ttl").as_int();
  req.Prio = d.get("prio").as_int();
  const std::string domain = dnsName(d.get("domain").as_string());
  // The records like this one (a record's id is known only from its answer): an answer that
  // cannot be read leaves the new one to be found among them.
  auto like = [&](const Context& ctx) -> Result<std::vector<std::string>> {
    auto records = client::GetRecordsWithFilters(*client, ctx, domain, req.Name, req.RecordType);
    if (!records) return records.error();
    std::vector<std::string> ids;
    for (const auto& r : *records)
      if (r.Content == req.Content && equal_fold(r.Name, req.Name))
        ids.push_back(std::to_string(r.ID));
    return ids;
  };
  auto before = like(op.ctx());
  const bool noneBefore = before && before->empty();
  auto record = client::CreateRecord(*client, op.ctx(), domain, req);
  if (!record) return adoptUnfinished(d, record.error(), noneBefore, like);

  d.set_id(std::to_string(record->ID));
  op.succeeded();
  return resourceDomainRecordRead(d, meta);
}

Error resourceDomainRecordRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kRecordType, Timeout::Read);
  auto client = GetDNSClient(meta);
  const int64_t id = domainRecordID(d.id());

  // In a refresh, exists has just fetched the record.
  std::any kept = d.take_fetched();
  if (const auto* found = std::any_cast<FoundRecord>(&kept)) {
    // As below: the domain is written only when the handle has none (an import).
    if (d.get("domain").as_string().empty())
      if (auto err = d.set("domain", found->domain)) return err;
    op.succeeded();
    return resourceDomainRecordApply(d, found->record);
  }

  const std::string domain = dnsName(d.get("domain").as_string());
  if (!domain.empty()) {
    auto record = client::GetRecord(*client, op.ctx(), domain, id);
    if (!record) return record.error();
    op.succeeded();
    return resourceDomainRecordApply(d, *record);
  }

  auto found = searchDomains(op.ctx(), *client, id);
  if (!found) return found.error();
  if (!*found) return Error(strprintf("domain record %s not found", d.id()));
  if (auto err = d.set("domain", (*found)->domain)) return err;
  op.succeeded();
  return resourceDomainRecordApply(d, (*found)->record);
}

Error resourceDomainRecordUpdate(ResourceData& d, const std::any& meta) {
  Operation op(d, kRecordType, Timeout::Update);
  auto client = GetDNSClient(meta);

  // The record type is never sent. The name always is, so that an empty one moves the record to
  // the domain itself; the priority whenever it is set or changed, so that 0 is sent too.
  client::UpdateDNSRecord req;
  req.ID = domainRecordID(d.id());
  req.Name = d.get("name").as_string();
  req.Content = d.get("content").as_string();
  req.TTL = d.get("ttl").as_int();
  if (const int64_t prio = d.get("prio").as_int(); prio != 0 || d.has_change("prio"))
    req.Prio = prio;
  auto record = client::UpdateRecord(*client, op.ctx(), dnsName(d.get("domain").as_string()), req);
  if (!record) return record.error();

  op.succeeded();
  return resourceDomainRecordApply(d, *record);
}

Error resourceDomainRecordDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kRecordType, Timeout::Delete);
  auto client = GetDNSClient(meta);
  return op.finishDelete(
      client::DeleteRecord(*client, op.ctx(), dnsName(d.get("domain").as_string()),
                           domainRecordID(d.id())),
      [&] { return fetchRecord(d, op.ctx(), *client); });
}

Result<bool> resourceDomainRecordExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetDNSClient(meta);
  return existsFrom(d, fetchRecord(d, ctx, *client));
}

Error resourceDomainRecordApply(ResourceData& d, const client::DNSRecord& record) {
  d.set_id(std::to_string(record.ID));
  if (auto err = d.set("name", record.Name)) return err;
  if (auto err = d.set("content", record.Content)) return err;
  // The framework keeps a configured spelling of the same type (Schema::equal).
  if (auto err = d.set("record_type", record.RecordType)) return err;
  if (auto err = d.set("ttl", record.TTL)) return err;
  if (auto err = d.set("prio", record.Prio)) return err;
  const std::string domain = dnsName(d.get("domain").as_string());
  std::string hostname = record.Name.empty() ? domain : strprintf("%s.%s", record.Name, domain);
  (void)d.set("hostname", hostname);  // the host name is a convenience: a failure is ignored
  return Error();
}

}  // namespace vantora::provider
