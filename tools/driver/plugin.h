// Starting a provider plug-in as a host does and talking to it over the plug-in protocol:
// magic cookie, protocol version 5, automatic mTLS with a client certificate of our own, the
// handshake line, and a gRPC channel over the plug-in's Unix socket.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "core/error.h"
#include "plugin.grpc.pb.h"
#include "tfplugin5.grpc.pb.h"

namespace vantora::driver {

class Plugin {
 public:
  // Starts the program at `path`. Its log lines (stderr) are copied to our stderr when
  // `show_logs`; the last ones are kept either way, for the message of a plug-in that died.
  static Result<std::unique_ptr<Plugin>> start(const std::string& path, bool show_logs);
  ~Plugin();  // shuts the plug-in down (GRPCController.Shutdown, then SIGKILL if it lingers)

  tfplugin5::Provider::Stub& provider() { return *provider_; }
  // Asks the plug-in to cancel the work in flight (the host's Stop).
  void stop();
  // The last log lines of the plug-in, for error messages.
  std::string recent_logs() const;
  bool running();

 private:
  Plugin() = default;
  void read_logs(int fd);

  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<tfplugin5::Provider::Stub> provider_;
  std::unique_ptr<plugin::GRPCController::Stub> controller_;
  std::thread log_thread_;
  bool show_logs_ = false;
  mutable std::mutex mu_;
  std::deque<std::string> recent_;
};

}  // namespace vantora::driver
