// The provider definition.
#pragma once

#include "framework/schema.h"

namespace vantora::provider {

// The provider factory: configuration schema, data-source and resource tables, configure callback.
framework::Provider Provider();

}  // namespace vantora::provider
