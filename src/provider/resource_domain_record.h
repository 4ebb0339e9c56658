// vantora_domain_record: one record of a DNS domain (the id is the record's number in decimal).
// Name, content, ttl and prio change in place; the domain and the record type replace the
// record. A record imported by its id alone is looked up in the account's domains.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/dns.h"
#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource resourceDomainRecord();
Error resourceDomainRecordCreate(framework::ResourceData& d, const std::any& meta);
Error resourceDomainRecordRead(framework::ResourceData& d, const std::any& meta);
Error resourceDomainRecordUpdate(framework::ResourceData& d, const std::any& meta);
Error resourceDomainRecordDelete(framework::ResourceData& d, const std::any& meta);
Error resourceDomainRecordCustomizeDiff(framework::ResourceData& d, const std::any& meta);
// True when the record is there; false when the DNS API says it (or its domain) is not (404),
// or when no domain of the account holds it. Any other failure is returned, and the record stays
// in state.
Result<bool> resourceDomainRecordExists(framework::ResourceData& d, const std::any& meta);
// Copies a record into the handle; `hostname` is made from the handle's `domain`.
Error resourceDomainRecordApply(framework::ResourceData& d, const client::DNSRecord& record);

// The record types the cloud takes ("A", "AAAA", ..., "URL").
const std::vector<std::string>& dnsRecordTypes();

// The record number of a resource id: a decimal signed 64-bit integer, 0 for any other text.
int64_t domainRecordID(std::string_view id);

}  // namespace vantora::provider
