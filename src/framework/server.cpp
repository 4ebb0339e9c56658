// The gRPC side of the plug-in protocol: one server on a private Unix socket carrying the
// provider, the health service and the plug-in library's controller, broker and stdio services.
#include "framework/server.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/strprintf.h"
#include "framework/handshake.h"
#include "framework/mtls.h"
#include "framework/process/pem_reuse.h"
#include "framework/process/tls_contexts.h"
#include "framework/process/tuning.h"
#include "framework/provider_service.h"
#include "framework/tls_server.h"
#include "health.grpc.pb.h"
#include "plugin.grpc.pb.h"
#include "tfplugin5.grpc.pb.h"

namespace vantora::framework {
namespace {

using grpc::ServerContext;
using grpc::Status;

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

// The host that started the plug-in. Linux sends the parent-death signal when it ends (also
// when the thread of the host that started the plug-in ends while the host runs on), and the
// terminal's hang-up may send the same signal while the host lives: the host is gone only when
// the plug-in's parent is no longer the one it started with.
constexpr int kHostGoneSignal = SIGHUP;

// Asks for the parent-death signal (kHostGoneSignal, blocked by then) and returns the host's
// process id. A host that ended before the signal was asked for sends none: the signal is then
// sent here.
pid_t watch_host() {
  const pid_t host = getppid();
  if (prctl(PR_SET_PDEATHSIG, kHostGoneSignal) != 0 || getppid() != host)
    kill(getpid(), kHostGoneSignal);
  return host;
}

// When the process should stop serving, and the streams that must end for it to do so.
class Lifetime {
 public:
  explicit Lifetime(pid_t host) : wake_(eventfd(0, EFD_CLOEXEC)), host_(host) {}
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
  // Blocks until shutdown is requested, SIGTERM arrives on `signals` (a signalfd) or the host
  // is found gone there. The calling thread does the waiting: no thread of its own.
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
        if (static_cast<int>(info.ssi_signo) == kHostGoneSignal) {
          if (getppid() == host_) continue;  // not its death: the host still runs
          host_gone_ = true;
        }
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
  // Whether serving ended because the host had gone (set by the waiting thread).
  bool host_gone() const { return host_gone_; }
  pid_t host() const { return host_; }

  void remove_stream(ServerContext* ctx) {
    std::lock_guard lock(mu_);
    streams_.erase(ctx);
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
  const pid_t host_;
  bool host_gone_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int active_ = 0;
  std::set<ServerContext*> streams_;
};

// Threads for the provider calls that may wait (on the cloud, on files, on their timeouts):
// started when every one of them is busy, and kept for the next calls. A host sends its calls
// in bursts of up to its parallelism (10 by default), so they stay few.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { stop(); }

  void run(std::function<void()> task) {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    if (idle_ >= tasks_.size()) {
      cv_.notify_one();
      return;
    }
    threads_.emplace_back([this] { loop(); });
  }
  // Returns once every task given has run.
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [&] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs one provider call; a callback that throws fails that call, not the process.
template <class F>
Status guarded(const char* method, F&& f) {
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

// The services, served through gRPC's asynchronous interface from one completion queue and one
// thread: that thread alone reads calls from the connection, so no thread hands the polling on
// to another at every call (as gRPC's synchronous server does). It answers at once what needs
// nothing but the processor (schemas, validation, plans) and hands the rest to a worker, whose
// answer goes out from the worker.
struct Services {
  tfplugin5::Provider::AsyncService provider;
  plugin::GRPCController::AsyncService controller;
  plugin::GRPCBroker::AsyncService broker;
  plugin::GRPCStdio::AsyncService stdio;
  grpc::health::v1::Health::AsyncService health;
};

struct Env {
  std::atomic<bool> stopping{false};  // no call is requested any more
  // Once closed, the serving thread starts nothing on the completion queue: the queue is about
  // to shut down, and gRPC aborts on an operation started after that. Every event is handled
  // under `events`, so closing waits for the one being handled.
  std::mutex events;
  bool closed = false;
  Services& services;
  grpc::ServerCompletionQueue* cq;
  Lifetime& lifetime;
  Workers& workers;
  ProviderService& provider;
};

// What the completion queue hands back: each event names the object it belongs to.
class Tag {
 public:
  virtual ~Tag() = default;
  virtual void done(bool ok) = 0;
};

void pump(Env& env) {
  void* tag = nullptr;
  bool ok = false;
  while (env.cq->Next(&tag, &ok)) {
    std::lock_guard lock(env.events);
    static_cast<Tag*>(tag)->done(ok);
  }
}

enum class Where { AtOnce, OnWorker };

// One unary call of a method: requested, answered, then gone; a new one is requested as soon as
// a call arrives. `Traits` names the messages, how the call is requested and how it is answered.
template <class Traits>
class Unary final : public Tag {
 public:
  using Request = typename Traits::Request;
  using Response = typename Traits::Response;

  static void request(Env& env) {
    if (!env.stopping) new Unary(env);
  }

  void done(bool ok) override {
    if (answering_) {  // answered
      // A worker's answer reaches this thread through gRPC's queue, which may hand the event
      // over before the worker has left Finish: wait for it, and see what it wrote.
      { std::lock_guard lock(answer_mu_); }
      delete this;
      return;
    }
    if (!ok || env_.closed) {  // the server stops before a call came, or before it is answered
      delete this;
      return;
    }
    request(env_);
    answering_ = true;
    if (env_.stopping) {  // nothing new starts once the process is ending
      std::lock_guard lock(answer_mu_);
      writer_.FinishWithError(Status(grpc::StatusCode::UNAVAILABLE, "the plug-in is ending"), this);
      return;
    }
    env_.lifetime.call_started();
    if (Traits::kWhere == Where::AtOnce) {
      answer();
    } else {
      env_.workers.run([this] { answer(); });
    }
  }

 private:
  explicit Unary(Env& env) : env_(env), writer_(&ctx_) {
    Traits::ask(env_, &ctx_, &req_, &writer_, this);
  }
  void answer() {
    std::lock_guard lock(answer_mu_);
    Status status = Traits::run(env_, req_, &resp_);
    env_.lifetime.call_ended();
    writer_.Finish(resp_, status, this);
  }

  Env& env_;
  grpc::ServerContext ctx_;
  Request req_;
  Response resp_;
  grpc::ServerAsyncResponseWriter<Response> writer_;
  bool answering_ = false;
  std::mutex answer_mu_;  // held while answering
};

#define VANTORA_PROVIDER_CALL(Method, Message, WhereItRuns)                    \
  struct Method##Call {                                                        \
    using Request = tfplugin5::Message::Request;                               \
    using Response = tfplugin5::Message::Response;                             \
    static constexpr Where kWhere = Where::WhereItRuns;                        \
    static void ask(Env& e, grpc::ServerContext* c, Request* r,                \
                    grpc::ServerAsyncResponseWriter<Response>* w, void* tag) { \
      e.services.provider.Request##Method(c, r, w, e.cq, e.cq, tag);           \
    }                                                                          \
    static Status run(Env& e, const Request& r, Response* out) {               \
      return guarded(#Method, [&] { e.provider.Method(r, out); });             \
    }                                                                          \
  };
VANTORA_PROVIDER_CALL(GetMetadata, Metadata, AtOnce)
VANTORA_PROVIDER_CALL(GetSchema, GetProviderSchema, AtOnce)
VANTORA_PROVIDER_CALL(PrepareProviderConfig, PrepareProviderConfig, AtOnce)
VANTORA_PROVIDER_CALL(ValidateResourceTypeConfig, ValidateResourceTypeConfig, AtOnce)
VANTORA_PROVIDER_CALL(ValidateDataSourceConfig, ValidateDataSourceConfig, AtOnce)
VANTORA_PROVIDER_CALL(UpgradeResourceState, UpgradeResourceState, AtOnce)
VANTORA_PROVIDER_CALL(PlanResourceChange, PlanResourceChange, AtOnce)
VANTORA_PROVIDER_CALL(Configure, Configure, OnWorker)
VANTORA_PROVIDER_CALL(ReadResource, ReadResource, OnWorker)
VANTORA_PROVIDER_CALL(ApplyResourceChange, ApplyResourceChange, OnWorker)
VANTORA_PROVIDER_CALL(ImportResourceState, ImportResourceState, OnWorker)
VANTORA_PROVIDER_CALL(ReadDataSource, ReadDataSource, OnWorker)
#undef VANTORA_PROVIDER_CALL

// Stop cancels the callbacks in flight and returns at once.
struct StopCall {
  using Request = tfplugin5::Stop::Request;
  using Response = tfplugin5::Stop::Response;
  static constexpr Where kWhere = Where::AtOnce;
  static void ask(Env& e, grpc::ServerContext* c, Request* r,
                  grpc::ServerAsyncResponseWriter<Response>* w, void* tag) {
    e.services.provider.RequestStop(c, r, w, e.cq, e.cq, tag);
  }
  static Status run(Env& e, const Request&, Response*) {
    return guarded("Stop", [&] { e.provider.Stop(); });
  }
};

struct ShutdownCall {
  using Request = plugin::Empty;
  using Response = plugin::Empty;
  static constexpr Where kWhere = Where::AtOnce;
  static void ask(Env& e, grpc::ServerContext* c, Request* r,
                  grpc::ServerAsyncResponseWriter<Response>* w, void* tag) {
    e.services.controller.RequestShutdown(c, r, w, e.cq, e.cq, tag);
  }
  // The answer goes out before the server stops.
  static Status run(Env& e, const Request&, Response*) {
    e.lifetime.request_shutdown();
    return Status::OK;
  }
};

// The health service the host asks: the whole server ("") and "plugin" are serving while the
// process runs. Ours rather than gRPC's default one, which runs threads of its own.
bool known_service(const std::string& service) {
  return service.empty() || service == "plugin";
}

struct HealthCheckCall {
  using Request = grpc::health::v1::HealthCheckRequest;
  using Response = grpc::health::v1::HealthCheckResponse;
  static constexpr Where kWhere = Where::AtOnce;
  static void ask(Env& e, grpc::ServerContext* c, Request* r,
                  grpc::ServerAsyncResponseWriter<Response>* w, void* tag) {
    e.services.health.RequestCheck(c, r, w, e.cq, e.cq, tag);
  }
  static Status run(Env&, const Request& r, Response* out) {
    if (!known_service(r.service())) return Status(grpc::StatusCode::NOT_FOUND, "unknown service");
    out->set_status(Response::SERVING);
    return Status::OK;
  }
};

// A long-lived stream: it stays open until the client goes away or the server stops, holding no
// thread meanwhile. Registered with the lifetime, which cancels it at shutdown. Counts the events
// it still awaits and goes once none is left.
class Held {
 public:
  virtual ~Held() = default;

 protected:
  class Event final : public Tag {
   public:
    Event(Held* owner, void (Held::*on)(bool)) : owner_(owner), on_(on) {}
    void done(bool ok) override {
      Held* h = owner_;
      (h->*on_)(ok);
      if (--h->pending_ == 0 && h->over_) delete h;
    }

   private:
    Held* owner_;
    void (Held::*on_)(bool);
  };

  explicit Held(Env& env)
      : env_(env), done_(this, &Held::on_done), finished_(this, &Held::on_finished) {
    ctx_.AsyncNotifyWhenDone(&done_);
  }
  // The call has arrived: true when it is held, false when the server is stopping (it is then
  // finished at once).
  bool arrived() {
    pending_ = 1;  // the done event
    held_ = env_.lifetime.add_stream(&ctx_);
    if (!held_) end(Status(grpc::StatusCode::UNAVAILABLE, "shutting down"));
    return held_;
  }
  // Finishes the stream once.
  void end(const Status& status) {
    if (ending_ || env_.closed) return;
    ending_ = true;
    ++pending_;
    finish(status, &finished_);
  }
  virtual void finish(const Status& status, Tag* tag) = 0;
  Tag* expect(Event& e) {
    ++pending_;
    return &e;
  }

  Env& env_;
  grpc::ServerContext ctx_;

 private:
  void on_done(bool) {
    if (held_) env_.lifetime.remove_stream(&ctx_);
    held_ = false;
    end(Status::OK);
    over_ = true;
  }
  void on_finished(bool) {}

  Event done_, finished_;
  int pending_ = 0;
  bool held_ = false, ending_ = false, over_ = false;
};

// The provider never brokers connections: the stream stays open, and whatever the host sends on
// it is read and dropped, until the host closes it or the server stops.
class BrokerStream final : public Held, public Tag {
 public:
  static void request(Env& env) {
    if (!env.stopping) new BrokerStream(env);
  }
  void done(bool ok) override {  // the call arrived
    if (!ok) {
      delete this;  // the server stops before a call came; no other event follows
      return;
    }
    request(env_);
    if (arrived()) read();
  }

 private:
  explicit BrokerStream(Env& env)
      : Held(env),
        stream_(&ctx_),
        read_(this, static_cast<void (Held::*)(bool)>(&BrokerStream::on_read)) {
    env_.services.broker.RequestStartStream(&ctx_, &stream_, env_.cq, env_.cq,
                                            static_cast<Tag*>(this));
  }
  void read() {
    if (!env_.closed) stream_.Read(&info_, expect(read_));
  }
  void on_read(bool ok) {
    if (ok)
      read();
    else
      end(Status::OK);
  }
  void finish(const Status& status, Tag* tag) override { stream_.Finish(status, tag); }

  grpc::ServerAsyncReaderWriter<plugin::ConnInfo, plugin::ConnInfo> stream_;
  plugin::ConnInfo info_;
  Event read_;
};

// A server stream that sends at most one message and then stays open.
template <class Traits>
class HeldWriter final : public Held, public Tag {
 public:
  static void request(Env& env) {
    if (!env.stopping) new HeldWriter(env);
  }
  void done(bool ok) override {  // the call arrived
    if (!ok) {
      delete this;
      return;
    }
    request(env_);
    if (!arrived() || env_.closed) return;
    if (Traits::first(req_, &first_)) writer_.Write(first_, expect(wrote_));
  }

 private:
  explicit HeldWriter(Env& env)
      : Held(env),
        writer_(&ctx_),
        wrote_(this, static_cast<void (Held::*)(bool)>(&HeldWriter::on_wrote)) {
    Traits::ask(env_, &ctx_, &req_, &writer_, static_cast<Tag*>(this));
  }
  void on_wrote(bool ok) {
    if (!ok) end(Status::OK);
  }
  void finish(const Status& status, Tag* tag) override { writer_.Finish(status, tag); }

  typename Traits::Request req_;
  typename Traits::Message first_;
  grpc::ServerAsyncWriter<typename Traits::Message> writer_;
  Event wrote_;
};

// Output goes to stderr directly, so the stdio stream stays open and sends nothing.
struct StdioStream {
  using Request = plugin::Empty;
  using Message = plugin::StdioData;
  static void ask(Env& e, grpc::ServerContext* c, Request* r, grpc::ServerAsyncWriter<Message>* w,
                  void* tag) {
    e.services.stdio.RequestStreamStdio(c, r, w, e.cq, e.cq, tag);
  }
  static bool first(const Request&, Message*) { return false; }
};

struct HealthWatch {
  using Request = grpc::health::v1::HealthCheckRequest;
  using Message = grpc::health::v1::HealthCheckResponse;
  static void ask(Env& e, grpc::ServerContext* c, Request* r, grpc::ServerAsyncWriter<Message>* w,
                  void* tag) {
    e.services.health.RequestWatch(c, r, w, e.cq, e.cq, tag);
  }
  static bool first(const Request& r, Message* m) {
    m->set_status(known_service(r.service()) ? Message::SERVING : Message::SERVICE_UNKNOWN);
    return true;
  }
};

void request_every_call(Env& env) {
  Unary<GetMetadataCall>::request(env);
  Unary<GetSchemaCall>::request(env);
  Unary<PrepareProviderConfigCall>::request(env);
  Unary<ValidateResourceTypeConfigCall>::request(env);
  Unary<ValidateDataSourceConfigCall>::request(env);
  Unary<UpgradeResourceStateCall>::request(env);
  Unary<PlanResourceChangeCall>::request(env);
  Unary<ConfigureCall>::request(env);
  Unary<ReadResourceCall>::request(env);
  Unary<ApplyResourceChangeCall>::request(env);
  Unary<ImportResourceStateCall>::request(env);
  Unary<ReadDataSourceCall>::request(env);
  Unary<StopCall>::request(env);
  Unary<ShutdownCall>::request(env);
  Unary<HealthCheckCall>::request(env);
  BrokerStream::request(env);
  HeldWriter<StdioStream>::request(env);
  HeldWriter<HealthWatch>::request(env);
}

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

// Automatic mTLS: our own certificate, and only clients holding the host's (tls_server.h). No
// TLS without the host's certificate (no material).
Transport transport(const std::optional<process::TlsMaterial>& material) {
  if (!material) return Transport{grpc::InsecureServerCredentials(), ""};
  return Transport{pinned_tls_credentials(material->own, material->pinned),
                   mtls::base64_raw(material->own.cert_der)};
}

void say_started_by_hand() {
  std::string text = std::string(handshake::kStartedByHandMessage) + "\n";
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) return;
}

// Before any thread exists: Ctrl-C is the host's business, SIGTERM and the host's death are read
// from a signalfd by the serving thread (the set returned, blocked in every thread from here
// on), and a host that closed its end of stderr must not kill the plug-in.
sigset_t take_over_signals() {
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, kHostGoneSignal);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  return term;
}

// gRPC's library, initialised (and tuned) for as long as the value lives.
struct GrpcLibrary {
  GrpcLibrary() {
    grpc_init();
    process::after_grpc_init();
  }
  ~GrpcLibrary() { grpc_shutdown(); }
  GrpcLibrary(const GrpcLibrary&) = delete;
  GrpcLibrary& operator=(const GrpcLibrary&) = delete;
};

// The mTLS material once made (none without TLS). While it is being made on its own thread, the
// TLS context the server will use is made here, and with it OpenSSL's table of ciphers
// (SSL_CTX_new reads OpenSSL's configuration first).
Result<std::optional<process::TlsMaterial>> finish_tls_material(process::TlsMaking* making) {
  if (!making) return std::optional<process::TlsMaterial>();
  process::tls_contexts::make_ahead();
  auto made = making->take();
  if (!made) return made.error();
  return std::optional<process::TlsMaterial>(std::move(*made));
}

// The server on the socket, with every service and the one completion queue; null (reported)
// when it cannot listen.
struct Serving {
  std::unique_ptr<grpc::ServerCompletionQueue> cq;
  std::unique_ptr<grpc::Server> server;
};
Serving start_server(Services& services, const handshake::SocketPath& socket, const Transport& tls,
                     const std::optional<process::TlsMaterial>& material) {
  // gRPC reads our key and certificate back from their texts while the server starts: it gets
  // the objects they were made from instead.
  std::optional<process::pem_reuse::Offer> reuse;
  if (material) {
    reuse.emplace();
    reuse->certificate(material->own.cert_pem, material->own.x509);
    reuse->key(material->own.key_pem, material->own.key);
  }
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket.path, tls.creds);
  builder.RegisterService(&services.provider);
  builder.RegisterService(&services.controller);
  builder.RegisterService(&services.broker);
  builder.RegisterService(&services.stdio);
  builder.RegisterService(&services.health);
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  // No channelz: gRPC's call and socket statistics for its debugging service, which the plug-in
  // does not serve, are otherwise kept at every start and every call.
  builder.AddChannelArgument(GRPC_ARG_ENABLE_CHANNELZ, 0);
  Serving serving;
  serving.cq = builder.AddCompletionQueue();

  // The socket is created private; its directory already is.
  mode_t old_mask = umask(0077);
  serving.server = builder.BuildAndStart();
  umask(old_mask);
  reuse.reset();
  process::tls_contexts::discard_ahead();
  if (!serving.server) {
    report("cannot listen on " + socket.path);
    // Nothing was requested yet: the queue only has to be drained before it goes.
    serving.cq->Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (serving.cq->Next(&tag, &ok)) {
    }
    return {};
  }
  chmod(socket.path.c_str(), 0600);
  return serving;
}

// Writes the handshake line and serves until shutdown is asked for, SIGTERM comes or the host is
// gone; 1 when the handshake cannot be written or the host is gone, 0 otherwise.
int serve_until_shutdown(Lifetime& lifetime, const sigset_t& term, const std::string& line) {
  TermSignal sigterm(term);
  if (auto err = handshake::write_handshake(line)) {
    report(err.message());
    return 1;
  }
  lifetime.wait_for_shutdown(sigterm.fd());
  // A host that ended without shutting its plug-in down (killed, crashed) reads no answer any
  // more: the process ends as on SIGTERM, and says so by its status.
  if (!lifetime.host_gone()) return 0;
  report(
      strprintf("the host (process %d) has ended: finishing what the cloud accepted, "
                "then ending",
                static_cast<int>(lifetime.host())));
  return 1;
}

// No call starts from here on, and nobody connects any more. Work in flight is stopped as on
// Stop: what has not reached the cloud ends at once, what the cloud may have accepted finishes
// within its deadline (the workers are waited for). The streams that would otherwise stay open
// forever end. Calls still running get a grace period to answer. The server then waits for
// clients to hang up only briefly (a host need not close its connection) before it cuts them
// off.
void stop_serving(Env& env, Serving& serving, const handshake::SocketPath& socket,
                  std::thread& pumping) {
  env.stopping = true;
  handshake::remove_socket_path(socket);
  env.provider.Stop();
  env.lifetime.request_shutdown();
  env.lifetime.cancel_streams();
  env.lifetime.wait_idle(std::chrono::steady_clock::now() + kShutdownGrace);
  serving.server->Shutdown(std::chrono::system_clock::now() + kHangUpWait);
  {
    std::lock_guard lock(env.events);
    env.closed = true;
  }
  // Workers still answering start their last operations on the queue before it shuts down.
  env.workers.stop();
  serving.cq->Shutdown();
  pumping.join();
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
  // The material for mTLS is being made since before main (the process was prepared then), or
  // is made from now on while gRPC starts.
  std::unique_ptr<process::TlsMaking> making_tls = process::start_tls_material();
  auto version = handshake::negotiate_version(getenv("PLUGIN_PROTOCOL_VERSIONS"));
  if (!version) {
    report(version.error().message());
    return 1;
  }
  const sigset_t term = take_over_signals();
  const pid_t host = watch_host();
  GrpcLibrary grpc_library;
  auto socket = handshake::make_socket_path();
  if (!socket) {
    report(socket.error().message());
    return 1;
  }
  SocketCleanup cleanup{*socket};
  Lifetime lifetime(host);
  Workers workers;
  Services services;
  auto material = finish_tls_material(making_tls.get());
  if (!material) {
    report(material.error().message());
    return 1;
  }
  const Transport tls = transport(*material);
  process::keep_to_one_processor();
  Serving serving = start_server(services, *socket, tls, *material);
  if (!serving.server) return 1;
  Env env{.services = services,
          .cq = serving.cq.get(),
          .lifetime = lifetime,
          .workers = workers,
          .provider = *service};
  request_every_call(env);
  std::thread pumping([&] { pump(env); });
  const int rc = serve_until_shutdown(
      lifetime, term, handshake::handshake_line(*version, socket->path, tls.cert_b64));
  stop_serving(env, serving, cleanup.p, pumping);  // the socket is gone from here on
  process::end_after_serving(rc);
  serving.server.reset();
  return rc;
}

}  // namespace vantora::framework
