// Serving the host's plug-in protocol.
#pragma once

#include "framework/schema.h"

namespace vantora::framework {

// Runs the protocol with the provider factory until the host ends the process. Returns the
// process exit code (1 when started by hand).
int serve(ProviderFactory factory);

}  // namespace vantora::framework
