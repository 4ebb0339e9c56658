/*
 * Assembles the provider value that the host works with: a configuration schema, a table of
 * resources, a table of data sources and the callback that configures it. Attributes with an
 * environment default name their variables and a fallback, while the deprecated ones have neither.
 * The resource and data-source factories run while the tables are filled, and their results are
 * stored under type names. The finished object then passes through describeFromDocs before it is
 * returned.
 */
#include "provider/provider.h"

#include <any>

#include "core/strprintf.h"
#include "framework/resource_data.h"
#include "framework/validators.h"
#include "provider/config.h"
#include "provider/datasource_compute_template.h"
#include "provider/datasources.h"
#include "provider/descriptions.h"
#include "provider/resource_affinity.h"
#include "provider/resource_compute.h"
#include "provider/resource_domain.h"
#include "provider/resource_domain_record.h"
#include "provider/resource_ipaddress.h"
#include "provider/resource_network.h"
#include "provider/resource_nic.h"
#include "provider/resource_secondary_ipaddress.h"
#include "provider/resource_security_group.h"
#include "provider/resource_security_group_rule.h"
#include "provider/resource_security_group_rules.h"
#include "provider/resource_ssh_keypair.h"

namespace vantora::provider {

using namespace framework;

// Each call builds a new object and returns it by value, so a caller can change its copy without
// touching another's.
framework::Provider Provider() {
  // A bare file name without a directory. It is the fallback of "config" when neither of its
  // variables gives a value.
  const std::string default_config = "cloudstack.ini";
  // The same name as the section in the example of ini.h, where section names are case-sensitive.
  const std::string default_region = "cloudstack";
  // A double, to match the TypeFloat of "timeout".
  const double default_timeout = 300.0;
  const bool default_gzip_user_data = true;

  framework::Provider p;
  // The PROFILE variables feed "region", not the deprecated "profile", so a "profile" value can
  // come only from the configuration itself.
  p.schema = {
      {"key",
       {.type = TypeString,
        .optional = true,
        .default_func = multi_env_default(kKeyVariables, Data())}},
      {"token", {.type = TypeString, .optional = true, .deprecated = "Use key instead"}},
      {"secret",
       {.type = TypeString,
        .optional = true,
        .sensitive = true,
        .default_func = multi_env_default(kSecretVariables, Data())}},
      {"config",
       {.type = TypeString,
        .optional = true,
        .default_func =
            multi_env_default({"VANTORA_CONFIG", "CLOUDSTACK_CONFIG"}, default_config)}},
      {"profile", {.type = TypeString, .optional = true, .deprecated = "Use region instead"}},
      {"region",
       {.type = TypeString,
        .optional = true,
        .default_func = multi_env_default(
            {"VANTORA_PROFILE", "VANTORA_REGION", "CLOUDSTACK_PROFILE", "CLOUDSTACK_REGION"},
            default_region)}},
      {"compute_endpoint",
       {.type = TypeString,
        .optional = true,
        .default_func = multi_env_default(
            {"VANTORA_ENDPOINT", "VANTORA_COMPUTE_ENDPOINT", "CLOUDSTACK_ENDPOINT"},
            kDefaultComputeEndpoint)}},
      {"dns_endpoint",
       {.type = TypeString,
        .required = true,
        .default_func = env_default("VANTORA_DNS_ENDPOINT", kDefaultDNSEndpoint)}},
      {"timeout",
       {.type = TypeFloat,
        .required = true,
        .default_func = env_default("VANTORA_TIMEOUT", default_timeout)}},
      {"gzip_user_data",
       {.type = TypeBool,
        .optional = true,
        .default_func = env_default("VANTORA_GZIP_USER_DATA", default_gzip_user_data)}},
      {"delay", {.type = TypeInt, .optional = true, .deprecated = "Does nothing"}},
  };

  // The keys are the type names users write. resource_affinity.cpp and resource_compute.cpp repeat
  // theirs as constants for Operation, so a renamed key must be changed there too.
  p.resources = {
      {"vantora_affinity", resourceAffinity()},
      {"vantora_compute", resourceCompute()},
      {"vantora_domain", resourceDomain()},
      {"vantora_domain_record", resourceDomainRecord()},
      {"vantora_ipaddress", resourceIPAddress()},
      {"vantora_network", resourceNetwork()},
      {"vantora_nic", resourceNIC()},
      {"vantora_secondary_ipaddress", resourceSecondaryIPAddress()},
      {"vantora_security_group", resourceSecurityGroup()},
      {"vantora_security_group_rule", resourceSecurityGroupRule()},
      {"vantora_security_group_rules", resourceSecurityGroupRules()},
      {"vantora_ssh_keypair", resourceSSHKeypair()},
  };
  // A table apart from the resources, so one name may stand in both, as "vantora_affinity" does.
  // Sizes, templates and zones can only be looked up and appear here alone.
  p.data_sources = {
      {"vantora_affinity", datasourceAffinity()},
      {"vantora_compute", datasourceCompute()},
      {"vantora_compute_size", datasourceComputeSize()},
      {"vantora_compute_template", datasourceComputeTemplate()},
      {"vantora_domain", datasourceDomain()},
      {"vantora_domain_record", datasourceDomainRecord()},
      {"vantora_ipaddress", datasourceIPAddress()},
      {"vantora_network", datasourceNetwork()},
      {"vantora_security_group", datasourceSecurityGroup()},
      {"vantora_ssh_keypair", datasourceSSHKeypair()},
      {"vantora_zone", datasourceZone()},
  };
  // Only stored here; building the provider does not run it.
  p.configure = providerConfigure;
  // Comes after both tables and the schema are filled, since an entry added to p later would not
  // be seen by it.
  describeFromDocs(p);
  return p;
}

}  // namespace vantora::provider
