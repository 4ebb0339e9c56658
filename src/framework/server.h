// Serving the host's plug-in protocol.
#pragma once

#include <memory>

#include "framework/schema.h"

namespace vantora::framework {

// Runs the protocol with the provider factory until the host ends the process, then ends the
// process (without running static destructors, except in the sanitizer builds, which return).
// Returns the exit code 1 when started by hand or when serving cannot start.
int serve(ProviderFactory factory);

class ProviderService;
// serve() over a given provider side (serve uses new_provider_service(factory)); lets tests and
// tools serve a provider of their own.
int serve_service(std::unique_ptr<ProviderService> service);

}  // namespace vantora::framework
