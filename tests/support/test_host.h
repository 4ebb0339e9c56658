// A test host: starts a plug-in executable the way Terraform or OpenTofu does, reads its
// handshake, connects over the Unix socket with automatic mTLS, and gives typed access to the
// services it serves.
//
//   test::TestHost host({.env = {{"VANTORA_KEY", "x"}}});
//   tfplugin5::GetProviderSchema::Request req;
//   tfplugin5::GetProviderSchema::Response resp;
//   ASSERT_TRUE(host.call(&tfplugin5::Provider::Stub::GetSchema, req, &resp).ok());
//
// The child gets the test's environment without any VANTORA_* / CLOUDSTACK_* variables (so tests
// do not depend on the developer's shell), plus what the host sets, plus `env`. Its stderr is
// captured (stderr_text()); setting VANTORA_TEST_ECHO=1 also copies it to the test's stderr.
// The destructor shuts the child down (GRPCController.Shutdown, then SIGTERM, then SIGKILL) and,
// unless told otherwise, fails the test if the child did not exit cleanly or reported a
// sanitizer error.
#pragma once

#include <grpcpp/grpcpp.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/handshake.h"
#include "framework/value.h"
#include "launcher/launcher.h"
#include "plugin.grpc.pb.h"
#include "tfplugin5.grpc.pb.h"

namespace vantora::test {

using namespace std::chrono_literals;

// The plug-in built by this tree (or $VANTORA_PLUGIN_BINARY, to test another build of it), and
// the framework's test provider.
std::string plugin_binary();
std::string test_provider_binary();

inline constexpr const char* kMagicCookieKey = framework::handshake::kMagicCookieKey;
inline constexpr const char* kMagicCookieValue = framework::handshake::kMagicCookieValue;

using Env = launcher::Env;

// The environment a child of the test host starts with: the test's own without the plug-in
// protocol's and the provider's variables, then `env` on top; `unset` names are removed last.
Env child_environment(const Env& env, const std::vector<std::string>& unset = {});

// Runs a program to completion (killed after `timeout`) and captures its output.
struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  int term_signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};
ProcessResult run_process(const std::string& binary, const Env& env,
                          std::chrono::milliseconds timeout = 30s);

struct TestHostOptions {
  std::string binary = plugin_binary();
  Env env;                         // added to the child's environment (overrides)
  std::vector<std::string> unset;  // removed from the child's environment
  bool mtls = true;                // hand the child a client certificate
  // Which certificate the host presents when it connects: the one handed to the child, another
  // one, or none (the last two must be refused).
  enum class Present { Own, Foreign, None } present = Present::Own;
  std::chrono::milliseconds handshake_timeout = 30s;
  std::chrono::milliseconds call_timeout = 60s;
  // The destructor fails the test unless the child exits with status 0 and no sanitizer report.
  bool expect_clean_exit = true;
  // The child is started by a stand-in host process, which kill_host() kills as a host dies.
  // This process is then a child subreaper: the orphaned child becomes its child, so that it
  // can still be waited for.
  bool stand_in_host = false;
};

// The fields of the handshake line.
using Handshake = launcher::Handshake;

class TestHost {
 public:
  explicit TestHost(TestHostOptions options = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  const Handshake& handshake() const { return handshake_; }
  // The server certificate the child advertised, as PEM (empty without mTLS).
  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }

  tfplugin5::Provider::Stub& provider() { return *provider_; }
  plugin::GRPCController::Stub& controller() { return *controller_; }
  plugin::GRPCBroker::Stub& broker() { return *broker_; }
  plugin::GRPCStdio::Stub& stdio() { return *stdio_; }

  // A unary call on one of the stubs above, with the call timeout as deadline.
  template <class Stub, class Req, class Resp>
  grpc::Status call(grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*),
                    const Req& req, Resp* resp) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + options_.call_timeout);
    return (stub<Stub>().*method)(&ctx, req, resp);
  }

  // grpc.health.v1.Health/Check for `service`; `status` gets the ServingStatus number
  // (1 SERVING, 2 NOT_SERVING).
  grpc::Status health_check(const std::string& service, int* status);
  // A unary call by full method name ("/pkg.Service/Method") with raw request bytes.
  grpc::Status raw_call(const std::string& method, const std::string& request,
                        std::string* response);

  pid_t pid() const { return pid_; }
  // From starting the program to receiving its handshake line.
  std::chrono::nanoseconds startup_time() const { return handshake_at_ - spawned_at_; }
  // User plus system CPU time the child used over its whole life, once it has exited.
  std::chrono::microseconds cpu_time() const { return cpu_time_; }
  bool running();
  void send_signal(int sig);
  // Kills the stand-in host (SIGKILL), leaving the child orphaned (stand_in_host only).
  void kill_host();
  // Waits for the child to end; its wait status, or nothing on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Asks the child to shut down over GRPCController.Shutdown and waits for it to exit; the
  // wait status, or nothing if it did not exit in time.
  std::optional<int> shutdown(std::chrono::milliseconds timeout = 30s);

  // Everything the child wrote to stderr so far.
  std::string stderr_text() const;
  // Waits until stderr contains `needle`.
  bool wait_for_stderr(std::string_view needle, std::chrono::milliseconds timeout = 10s) const;
  // Anything the child wrote to stdout after the handshake line (should stay empty).
  std::string stdout_after_handshake() const;

 private:
  template <class Stub>
  Stub& stub();
  void reader_loop(int out_fd, int err_fd);
  void stop_child();

  TestHostOptions options_;
  pid_t pid_ = -1;
  pid_t stand_in_ = -1;  // the stand-in host until it is reaped
  std::optional<int> wait_status_;
  std::chrono::microseconds cpu_time_{0};
  Handshake handshake_;
  std::string server_cert_pem_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string out_, err_;
  std::chrono::steady_clock::time_point spawned_at_, handshake_at_;
  bool out_closed_ = false, err_closed_ = false;
  std::thread reader_;

  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<tfplugin5::Provider::Stub> provider_;
  std::unique_ptr<plugin::GRPCController::Stub> controller_;
  std::unique_ptr<plugin::GRPCBroker::Stub> broker_;
  std::unique_ptr<plugin::GRPCStdio::Stub> stdio_;
};

template <>
inline tfplugin5::Provider::Stub& TestHost::stub<tfplugin5::Provider::Stub>() {
  return *provider_;
}
template <>
inline plugin::GRPCController::Stub& TestHost::stub<plugin::GRPCController::Stub>() {
  return *controller_;
}

// DynamicValue messages from and to framework values (msgpack, as hosts send them).
inline tfplugin5::DynamicValue dynamic_value(const framework::Value& v, const framework::Type& t) {
  tfplugin5::DynamicValue dv;
  dv.set_msgpack(framework::encode_msgpack(v, t));
  return dv;
}
inline Result<framework::Value> from_dynamic_value(const tfplugin5::DynamicValue& dv,
                                                   const framework::Type& t) {
  if (dv.msgpack().empty() && !dv.json().empty()) return framework::decode_json(dv.json(), t);
  return framework::decode_msgpack(dv.msgpack(), t);
}

}  // namespace vantora::test
