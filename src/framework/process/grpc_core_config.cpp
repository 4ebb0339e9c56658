// gRPC's core configuration for the plug-in: what a server behind a Unix socket with TLS needs.
//
// gRPC builds its configuration on first use by calling BuildCoreConfiguration, which its
// library defines in an archive member of its own (grpc_plugin_registry.cc.o). Defined here, in
// the program itself, that member is never pulled from the static archive, and with it go the
// client-side plug-ins it registers: the xDS, RLS, grpclb, ring-hash, priority, weighted-target
// and outlier-detection load-balancing policies, the c-ares, fake and xDS resolvers, fault
// injection, RBAC and certificate providers. The plug-in opens no channel of its own (the host
// connects to it), so it needs none of them; registering them ran their code at every start and
// kept their pages resident (measured: 3.3 MB of program, 1.6 MB resident, 0.5 ms of CPU per
// start). Breaks if: gRPC's registrations change (grpc_internals.h refuses another version).
// Guard: Tuning.GrpcClientPluginsAreLeftOut.
//
// Only built into programs that serve (the process room, src/CMakeLists.txt), and only when gRPC
// comes from its static archives (a definition
// here would otherwise compete with the shared library's). The tests' own hosts and clients link
// gRPC's full configuration.
//
// The registration functions are gRPC's internals (grpc_internals.h).
#include "framework/process/grpc_internals.h"

// In gRPC's own order, without the client-side registrations.
void grpc_core::BuildCoreConfiguration(Builder* builder) {
  grpc_event_engine::experimental::RegisterEventEngineChannelArgPreconditioning(builder);
  // TLS handshakes (the mTLS the host asks for).
  SecurityRegisterHandshakerFactories(builder);
  // Server connection age and idle limits.
  RegisterChannelIdleFilters(builder);
  // HTTP/2 request checks and message compression.
  RegisterHttpFilters(builder);
  // Call deadlines the host sets.
  RegisterDeadlineFilter(builder);
  // The message size limits the server is built with.
  RegisterMessageSizeFilter(builder);
  RegisterResourceQuota(builder);
  // The server's authentication filter (the peer's certificate).
  RegisterSecurityFilters(builder);
  // Connected-channel and server filters every channel stack needs.
  RegisterBuiltins(builder);
}
