// From schemas to what the host sees: the implied object type of a block, and Schema messages
// with the host's conventions (implied `id`, the `timeouts` block, required-with-default
// advertised as optional, sensitive and deprecated flags, descriptions).
#pragma once

#include "framework/schema.h"
#include "framework/value.h"
#include "tfplugin5.pb.h"

namespace vantora::framework {

// The type of the whole block value of a resource or data source, `id` and `timeouts` included.
Type resource_type(const Resource& r);
// The type of the provider configuration block.
Type provider_config_type(const SchemaMap& schema);

tfplugin5::Schema resource_schema_proto(const Resource& r);
tfplugin5::Schema provider_schema_proto(const SchemaMap& schema);

}  // namespace vantora::framework
