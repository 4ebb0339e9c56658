// gRPC internals the plug-in calls or replaces. gRPC installs no headers for them, so they are
// declared here by hand, as gRPC 1.51 defines them; a declaration that no longer matches links
// to nothing (a missing symbol) or, worse, to a function of another shape. The build therefore
// refuses any other gRPC version until they have been checked against it.
#pragma once

#include <grpcpp/version_info.h>

#if GRPC_CPP_VERSION_MAJOR != 1 || GRPC_CPP_VERSION_MINOR != 51
#error \
    "framework/process/grpc_internals.h was written for gRPC 1.51. Against the gRPC in use, re-check: grpc_core::Executor::SetThreadingAll (src/core/lib/iomgr/executor.h) still exists and still runs the executor's closures on the calling thread when false; BuildCoreConfiguration (src/core/plugin_registry/grpc_plugin_registry.cc) still registers what process/grpc_core_config.cpp registers, in that order, with nothing new a server needs; then change the version checked here."
#endif

namespace grpc_core {

// gRPC's executor: closures that gRPC hands to it run on its own threads when its threading is
// on (as grpc_init leaves it), on the thread at hand otherwise (as during gRPC's shutdown).
class Executor {
 public:
  static void SetThreadingAll(bool enable);
};

// gRPC's core configuration, built on first use by BuildCoreConfiguration from these
// registrations (the builder is an incomplete type here).
class CoreConfiguration {
 public:
  class Builder;
};
using Builder = CoreConfiguration::Builder;

void RegisterSecurityFilters(Builder*);
void SecurityRegisterHandshakerFactories(Builder*);
void RegisterChannelIdleFilters(Builder*);
void RegisterHttpFilters(Builder*);
void RegisterDeadlineFilter(Builder*);
void RegisterMessageSizeFilter(Builder*);
void RegisterResourceQuota(Builder*);
void RegisterBuiltins(Builder*);

void BuildCoreConfiguration(Builder* builder);

}  // namespace grpc_core

namespace grpc_event_engine::experimental {
void RegisterEventEngineChannelArgPreconditioning(grpc_core::Builder*);
}
