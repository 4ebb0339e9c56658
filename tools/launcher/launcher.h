// The host side of starting a provider plug-in, shared by the driver and the test host: the
// environment a host hands its plug-in, starting the program with its output in pipes, the
// handshake line it answers with, and the gRPC channel to it with automatic mTLS.
//
//   auto cert = framework::mtls::generate_certificate();
//   auto child = launcher::spawn(path, launcher::plugin_environment(base, cert->cert_pem));
//   ... read the first line of child->out_fd ...
//   auto handshake = launcher::parse_handshake(line);
//   auto conn = launcher::connect(*handshake, &*cert, args);
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>

#include "core/error.h"
#include "framework/mtls.h"

namespace vantora::launcher {

using Env = std::map<std::string, std::string>;

// This process's environment.
Env current_environment();

// Whether `name` is one of the variables a host sets for its plug-in itself (the magic cookie,
// PLUGIN_PROTOCOL_VERSIONS, PLUGIN_CLIENT_CERT): a plug-in never inherits them.
bool host_variable(std::string_view name);

// `base` without the host's variables, then those: the magic cookie, PLUGIN_PROTOCOL_VERSIONS=5
// and, for automatic mTLS, PLUGIN_CLIENT_CERT (left out when `client_cert_pem` is empty).
Env plugin_environment(Env base, const std::string& client_cert_pem);

// A started program: its pid and the read ends of its stdout and stderr (the caller closes them
// and reaps the child).
struct Process {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};
// Starts `path` with exactly `env`, stdin from /dev/null, stdout and stderr into fresh pipes, an
// empty signal mask and the default actions of SIGINT, SIGTERM, SIGPIPE and SIGHUP. With
// `die_with_parent` the child is killed when this process ends.
Result<Process> spawn(const std::string& path, const Env& env, bool die_with_parent = false);

// The fields of the plug-in's handshake line "CORE|APP|NETWORK|ADDRESS|PROTOCOL[|CERT]".
struct Handshake {
  std::string line;  // without the newline
  int core_version = 0;
  int app_version = 0;
  std::string network, address, protocol, cert;
};
// The line split into its fields (five or six; the versions as numbers, 0 when not one); what
// the values mean is the caller's to check.
Result<Handshake> parse_handshake(std::string_view line);

// The channel to the plug-in that sent `handshake`. When it advertised a certificate, TLS with
// that certificate as the only root (server name "localhost") and, unless `client` is null,
// `client` presented as ours; without one, a plain channel.
struct Connection {
  std::shared_ptr<grpc::Channel> channel;
  std::string server_cert_pem;  // empty without TLS
};
Result<Connection> connect(const Handshake& handshake, const framework::mtls::Certificate* client,
                           const grpc::ChannelArguments& args);

}  // namespace vantora::launcher
