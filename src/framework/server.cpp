// The gRPC side of the plug-in protocol: one server on a private Unix socket carrying the
// provider, the health service and the plug-in library's controller, broker and stdio services.
#include "framework/server.h"

#include <absl/synchronization/mutex.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "framework/handshake.h"
#include "framework/mtls.h"
#include "framework/provider_service.h"
#include "health.grpc.pb.h"
#include "plugin.grpc.pb.h"
#include "tfplugin5.grpc.pb.h"

// gRPC sizes its event-engine thread pool by the number of processors (one thread per core, all
// started at once) and its executor's limit likewise. A plug-in answers a handful of calls at a
// time, so the processor count this process sees is capped. gRPC asks glibc's sysconf (once);
// every other question goes to glibc unchanged.
namespace {
constexpr long kProcessorsShown = 2;
}  // namespace
// Not instrumented by ThreadSanitizer: its runtime calls sysconf while it starts, before an
// instrumented function may run.
extern "C" long __sysconf(int name) noexcept;
extern "C" __attribute__((no_sanitize("thread"))) long sysconf(int name) noexcept {
  long v = __sysconf(name);
  if ((name == _SC_NPROCESSORS_CONF || name == _SC_NPROCESSORS_ONLN) && v > kProcessorsShown)
    return kProcessorsShown;
  return v;
}

// gRPC's executor: closures that gRPC hands to it run on its own threads when its threading is
// on (as grpc_init leaves it), on the thread at hand otherwise (as during gRPC's shutdown).
namespace grpc_core {
class Executor {
 public:
  static void SetThreadingAll(bool enable);
};
}  // namespace grpc_core

namespace vantora::framework {
namespace {

using grpc::ServerContext;
using grpc::Status;

// Threads serving calls at once: the host's parallelism (10 by default) plus the long-lived
// broker, stdio and health streams, with room to spare so that Stop always finds a thread.
constexpr int kMaxThreads = 128;
// Idle threads kept polling after a burst of calls.
constexpr int kMaxPollers = 12;
// Large states travel in one message.
constexpr int kMaxMessageBytes = 256 << 20;
// How long calls still running after Stop may take before the server cancels them.
constexpr auto kShutdownGrace = std::chrono::seconds(2);
// How long the server waits for clients to close their connections once no call is left.
constexpr auto kHangUpWait = std::chrono::milliseconds(250);

void report(std::string_view text) {
  std::string line = "[ERROR] ";
  line += text;
  line += '\n';
  // Best effort: there is nobody to tell if stderr is gone.
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

// When the process should stop serving, and the streams that must end for it to do so.
class Lifetime {
 public:
  Lifetime() : wake_(eventfd(0, EFD_CLOEXEC)) {}
  ~Lifetime() {
    if (wake_ >= 0) close(wake_);
  }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  void request_shutdown() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) return;  // already signalled
  }
  // Blocks until shutdown is requested or a signal arrives on `signals` (a signalfd; the
  // signal then requests it). The calling thread does the waiting: no thread of its own.
  void wait_for_shutdown(int signals) {
    if (wake_ < 0 || signals < 0) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_; });
      return;
    }
    pollfd fds[2] = {{wake_, POLLIN, 0}, {signals, POLLIN, 0}};
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        signalfd_siginfo info;
        if (::read(signals, &info, sizeof info) < 0) continue;
        request_shutdown();
      }
      if (fds[0].revents & POLLIN) return;
    }
  }
  // Registers a long-lived stream; false once shutting down.
  bool add_stream(ServerContext* ctx) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    streams_.insert(ctx);
    return true;
  }
  void remove_stream(ServerContext* ctx) {
    std::lock_guard lock(mu_);
    streams_.erase(ctx);
  }
  // Blocks until shutdown or until the client goes away.
  void hold(ServerContext* ctx) {
    std::unique_lock lock(mu_);
    while (!stopping_ && !ctx->IsCancelled()) cv_.wait_for(lock, std::chrono::milliseconds(500));
  }
  void cancel_streams() {
    std::lock_guard lock(mu_);
    for (auto* ctx : streams_) ctx->TryCancel();
  }
  // Unary calls being answered.
  void call_started() {
    std::lock_guard lock(mu_);
    ++active_;
  }
  void call_ended() {
    std::lock_guard lock(mu_);
    if (--active_ == 0) cv_.notify_all();
  }
  // Waits until no unary call is being answered, or until `deadline`.
  void wait_idle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return active_ == 0; });
  }

 private:
  int wake_;  // eventfd written when shutdown is requested
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int active_ = 0;
  std::set<ServerContext*> streams_;
};

class CallGuard {
 public:
  explicit CallGuard(Lifetime& l) : l_(l) { l_.call_started(); }
  ~CallGuard() { l_.call_ended(); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

 private:
  Lifetime& l_;
};

class StreamGuard {
 public:
  StreamGuard(Lifetime& l, ServerContext* ctx) : l_(l), ctx_(ctx), ok_(l.add_stream(ctx)) {}
  ~StreamGuard() {
    if (ok_) l_.remove_stream(ctx_);
  }
  bool ok() const { return ok_; }

 private:
  Lifetime& l_;
  ServerContext* ctx_;
  bool ok_;
};

// Runs one provider call; a callback that throws fails that call, not the process.
template <class F>
Status guarded(Lifetime& l, const char* method, F&& f) {
  CallGuard call(l);
  try {
    f();
    return Status::OK;
  } catch (const std::exception& e) {
    report(std::string(method) + ": " + e.what());
    return Status(grpc::StatusCode::INTERNAL, std::string(method) + ": " + e.what());
  } catch (...) {
    report(std::string(method) + ": unexpected failure");
    return Status(grpc::StatusCode::INTERNAL, std::string(method) + ": unexpected failure");
  }
}

class ProviderGrpc final : public tfplugin5::Provider::Service {
 public:
  ProviderGrpc(ProviderService& s, Lifetime& l) : s_(s), l_(l) {}

#define VANTORA_DELEGATE(Method, Message)                               \
  Status Method(ServerContext*, const tfplugin5::Message::Request* req, \
                tfplugin5::Message::Response* resp) override {          \
    return guarded(l_, #Method, [&] { s_.Method(*req, resp); });        \
  }
  VANTORA_DELEGATE(GetMetadata, Metadata)
  VANTORA_DELEGATE(GetSchema, GetProviderSchema)
  VANTORA_DELEGATE(PrepareProviderConfig, PrepareProviderConfig)
  VANTORA_DELEGATE(ValidateResourceTypeConfig, ValidateResourceTypeConfig)
  VANTORA_DELEGATE(ValidateDataSourceConfig, ValidateDataSourceConfig)
  VANTORA_DELEGATE(UpgradeResourceState, UpgradeResourceState)
  VANTORA_DELEGATE(Configure, Configure)
  VANTORA_DELEGATE(ReadResource, ReadResource)
  VANTORA_DELEGATE(PlanResourceChange, PlanResourceChange)
  VANTORA_DELEGATE(ApplyResourceChange, ApplyResourceChange)
  VANTORA_DELEGATE(ImportResourceState, ImportResourceState)
  VANTORA_DELEGATE(ReadDataSource, ReadDataSource)
#undef VANTORA_DELEGATE

  Status Stop(ServerContext*, const tfplugin5::Stop::Request*,
              tfplugin5::Stop::Response*) override {
    return guarded(l_, "Stop", [&] { s_.Stop(); });
  }

 private:
  ProviderService& s_;
  Lifetime& l_;
};

class Controller final : public plugin::GRPCController::Service {
 public:
  explicit Controller(Lifetime& l) : l_(l) {}
  Status Shutdown(ServerContext*, const plugin::Empty*, plugin::Empty*) override {
    CallGuard call(l_);
    l_.request_shutdown();  // the answer goes out before the server stops
    return Status::OK;
  }

 private:
  Lifetime& l_;
};

// The provider never brokers connections: the stream stays open, and whatever the host sends on
// it is read and dropped, until the host closes it or the server stops.
class Broker final : public plugin::GRPCBroker::Service {
 public:
  explicit Broker(Lifetime& l) : l_(l) {}
  Status StartStream(
      ServerContext* ctx,
      grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream) override {
    StreamGuard guard(l_, ctx);
    if (!guard.ok()) return Status(grpc::StatusCode::UNAVAILABLE, "shutting down");
    plugin::ConnInfo info;
    while (stream->Read(&info)) {
    }
    return Status::OK;
  }

 private:
  Lifetime& l_;
};

// Output goes to stderr directly, so the stdio stream stays open and sends nothing.
class Stdio final : public plugin::GRPCStdio::Service {
 public:
  explicit Stdio(Lifetime& l) : l_(l) {}
  Status StreamStdio(ServerContext* ctx, const google::protobuf::Empty*,
                     grpc::ServerWriter<plugin::StdioData>*) override {
    StreamGuard guard(l_, ctx);
    if (guard.ok()) l_.hold(ctx);
    return Status::OK;
  }

 private:
  Lifetime& l_;
};

// The health service the host asks: the whole server ("") and "plugin" are serving while the
// process runs. Ours rather than gRPC's default one, which runs threads of its own.
class Health final : public grpc::health::v1::Health::Service {
 public:
  explicit Health(Lifetime& l) : l_(l) {}
  Status Check(ServerContext*, const grpc::health::v1::HealthCheckRequest* req,
               grpc::health::v1::HealthCheckResponse* resp) override {
    CallGuard call(l_);
    if (!known(req->service())) return Status(grpc::StatusCode::NOT_FOUND, "unknown service");
    resp->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
    return Status::OK;
  }
  Status Watch(ServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req,
               grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer) override {
    StreamGuard guard(l_, ctx);
    if (!guard.ok()) return Status(grpc::StatusCode::UNAVAILABLE, "shutting down");
    grpc::health::v1::HealthCheckResponse resp;
    resp.set_status(known(req->service()) ? grpc::health::v1::HealthCheckResponse::SERVING
                                          : grpc::health::v1::HealthCheckResponse::SERVICE_UNKNOWN);
    if (writer->Write(resp)) l_.hold(ctx);
    return Status::OK;
  }

 private:
  static bool known(const std::string& service) { return service.empty() || service == "plugin"; }
  Lifetime& l_;
};

// SIGTERM as a descriptor the serving thread waits on (the signal is blocked in every thread).
class TermSignal {
 public:
  explicit TermSignal(const sigset_t& set) : fd_(signalfd(-1, &set, SFD_CLOEXEC)) {}
  ~TermSignal() {
    if (fd_ >= 0) close(fd_);
  }
  TermSignal(const TermSignal&) = delete;
  TermSignal& operator=(const TermSignal&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct SocketCleanup {
  handshake::SocketPath p;
  ~SocketCleanup() { handshake::remove_socket_path(p); }
};

struct Transport {
  std::shared_ptr<grpc::ServerCredentials> creds;
  std::string cert_b64;  // the CERT field of the handshake
};

// Automatic mTLS when the host hands over its certificate: our own certificate, TLS 1.2 or later
// (gRPC's floor), and only clients whose certificate verifies against the host's.
Result<Transport> transport() {
  const char* client_cert = getenv("PLUGIN_CLIENT_CERT");
  if (!client_cert || !*client_cert) return Transport{grpc::InsecureServerCredentials(), ""};
  auto pinned = mtls::parse_certificates(client_cert);
  if (!pinned) return Error("PLUGIN_CLIENT_CERT: " + pinned.error().message());
  // P-256: the host pins the certificate it is handed whatever its curve, and a P-256 key costs
  // a fraction of a P-521 one at every start.
  auto own = mtls::generate_certificate(mtls::Curve::P256);
  if (!own) return own.error();
  grpc::SslServerCredentialsOptions opts(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  opts.pem_root_certs = *pinned;
  opts.pem_key_cert_pairs.push_back({own->key_pem, own->cert_pem});
  return Transport{grpc::SslServerCredentials(opts), mtls::base64_raw(own->cert_der)};
}

void say_started_by_hand() {
  std::string text = std::string(handshake::kStartedByHandMessage) + "\n";
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) return;
}

}  // namespace

int serve(ProviderFactory factory) {
  if (!handshake::started_by_host()) {
    say_started_by_hand();
    return 1;
  }
  return serve_service(new_provider_service(std::move(factory)));
}

int serve_service(std::unique_ptr<ProviderService> service) {
  if (!handshake::started_by_host()) {
    say_started_by_hand();
    return 1;
  }
  // Abseil's mutexes (under gRPC's) check every lock order for deadlock cycles in builds that
  // leave the check on, as distributions do: a graph update per lock, visible in any profile.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  // No OpenSSL clean-up at exit: gRPC's threads end during the static destructors that follow
  // it, and a thread ending after that clean-up can no longer free its OpenSSL state.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  auto version = handshake::negotiate_version(getenv("PLUGIN_PROTOCOL_VERSIONS"));
  if (!version) {
    report(version.error().message());
    return 1;
  }

  // Before any thread exists: Ctrl-C is the host's business, SIGTERM is read from a signalfd
  // by the serving thread, and a host that closed its end of stderr must not kill the plug-in.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  // gRPC's executor runs two threads of its own (one more for name resolution), and its
  // transport hands them work on the way to every answer: a thread switch or two per call. Its
  // work here is short (nothing to resolve on a Unix socket), so it runs on the thread at hand.
  struct GrpcLibrary {
    GrpcLibrary() {
      grpc_init();
      grpc_core::Executor::SetThreadingAll(false);
    }
    ~GrpcLibrary() { grpc_shutdown(); }
    GrpcLibrary(const GrpcLibrary&) = delete;
    GrpcLibrary& operator=(const GrpcLibrary&) = delete;
  } grpc_library;

  auto tls = transport();
  if (!tls) {
    report(tls.error().message());
    return 1;
  }

  auto socket = handshake::make_socket_path();
  if (!socket) {
    report(socket.error().message());
    return 1;
  }
  SocketCleanup cleanup{*socket};

  Lifetime lifetime;
  ProviderGrpc provider(*service, lifetime);
  Controller controller(lifetime);
  Broker broker(lifetime);
  Stdio stdio(lifetime);
  Health health(lifetime);

  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket->path, tls->creds);
  builder.RegisterService(&provider);
  builder.RegisterService(&controller);
  builder.RegisterService(&broker);
  builder.RegisterService(&stdio);
  builder.RegisterService(&health);
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  grpc::ResourceQuota quota("vantora-plugin");
  quota.SetMaxThreads(kMaxThreads);
  builder.SetResourceQuota(quota);
  // Threads that finish a call stay to poll for the next one instead of ending (and a new one
  // being started for the next burst): a host sends its calls in bursts of up to its
  // parallelism (10 by default).
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::NUM_CQS, 1);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 1);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kMaxPollers);

  // The socket is created private; its directory already is.
  mode_t old_mask = umask(0077);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  umask(old_mask);
  if (!server) {
    report("cannot listen on " + socket->path);
    return 1;
  }
  chmod(socket->path.c_str(), 0600);

  int rc = 0;
  {
    TermSignal sigterm(term);
    if (auto err = handshake::write_handshake(
            handshake::handshake_line(*version, socket->path, tls->cert_b64))) {
      report(err.message());
      rc = 1;
    } else {
      lifetime.wait_for_shutdown(sigterm.fd());
    }
    // Cancel work in flight and end the streams that would otherwise stay open forever. Calls
    // still running get a grace period to answer. The server then waits for clients to hang
    // up only briefly (a host need not close its connection) before it cuts them off.
    service->Stop();
    lifetime.request_shutdown();
    lifetime.cancel_streams();
    lifetime.wait_idle(std::chrono::steady_clock::now() + kShutdownGrace);
    server->Shutdown(std::chrono::system_clock::now() + kHangUpWait);
    server->Wait();
  }
  server.reset();
  return rc;
}

}  // namespace vantora::framework
