// vantora_domain: a DNS domain of the account (the id is the domain name as the DNS API gives
// it). The name replaces the domain; there is no update. Importing a domain brings in its
// records, all but NS and SOA, as vantora_domain_record resources.
#pragma once

#include <any>
#include <vector>

#include "client/dns.h"
#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource resourceDomain();
Error resourceDomainCreate(framework::ResourceData& d, const std::any& meta);
Error resourceDomainRead(framework::ResourceData& d, const std::any& meta);
Error resourceDomainDelete(framework::ResourceData& d, const std::any& meta);
// True when the domain is there; false when the DNS API says it is not (404). Any other failure
// is returned, and the domain stays in state.
Result<bool> resourceDomainExists(framework::ResourceData& d, const std::any& meta);
// The domain first, then one handle per record that is neither NS nor SOA, in answer order.
Result<std::vector<framework::ResourceData>> resourceDomainImport(framework::ResourceData& d,
                                                                  const std::any& meta);
Error resourceDomainApply(framework::ResourceData& d, const client::DNSDomain& domain);

}  // namespace vantora::provider
