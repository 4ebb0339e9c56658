/*
 * Launches a plug-in as a child process and talks to it over gRPC. Startup spawns the child,
 * drains its stderr on a background thread, reads one handshake line from its stdout, then opens a
 * channel and builds two stubs on it. The log thread and callers share the recent log lines under
 * a mutex. Teardown asks the child to shut down, waits, kills it if needed, and joins the log
 * thread last.
 */
#include "plugin.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "core/strprintf.h"
#include "framework/handshake.h"
#include "framework/mtls.h"
#include "launcher/launcher.h"

namespace vantora::driver {

namespace {

// Applied twice in startup, to the handshake line and then to the connection, so the two waits
// together can take up to 120 seconds.
constexpr auto kHandshakeTimeout = std::chrono::seconds(60);
constexpr size_t kRecentLogLines = 40;

// Reads one line from `fd` before the deadline; an error when the pipe closes first.
Result<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Poll timeouts also end up here: r == 0 loops back and this check reports the error. A
    // remainder under one millisecond truncates to 0 and counts as expired.
    if (left.count() <= 0) return Error("timed out waiting for the plug-in's handshake");
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error(strprintf("poll: %s", std::strerror(errno)));
    if (r == 0) continue;
    char c;
    // One byte per poll keeps the read from blocking past the deadline, and nothing after the
    // newline is consumed.
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("the plug-in exited before its handshake");
    if (c == '\n') return line;
    line += c;
    if (line.size() > 64 * 1024) return Error("the plug-in's handshake line is too long");
  }
}

}  // namespace

Result<std::unique_ptr<Plugin>> Plugin::start(const std::string& path, bool show_logs) {
  if (::access(path.c_str(), X_OK) != 0)
    return Error(strprintf("plug-in %s: %s", path, std::strerror(errno)));
  // Must precede the spawn: the child receives cert_pem in its environment, and the same
  // certificate goes to connect() later.
  auto client_cert = framework::mtls::generate_certificate(framework::mtls::Curve::P256);
  if (!client_cert) return Error("client certificate: " + client_cert.error().message());

  // The environment of the plug-in: ours, plus what a host adds.
  auto child = launcher::spawn(
      path, launcher::plugin_environment(launcher::current_environment(), client_cert->cert_pem),
      /*die_with_parent=*/true);
  if (!child) return child.error();

  // From here each early return destroys p, whose destructor reaps the child and joins the log
  // thread.
  std::unique_ptr<Plugin> p(new Plugin());
  p->pid_ = child->pid;
  p->show_logs_ = show_logs;
  // The raw pointer stays valid because the destructor joins this thread before the members go
  // away. pid_ and show_logs_ are set first, so the thread never sees them change during startup.
  p->log_thread_ = std::thread([raw = p.get(), errfd = child->err_fd] { raw->read_logs(errfd); });

  auto line = read_line(child->out_fd, std::chrono::steady_clock::now() + kHandshakeTimeout);
  ::close(child->out_fd);
  if (!line) {
    std::string logs = p->recent_logs();
    return Error(line.error().message() + (logs.empty() ? "" : ":\n" + logs));
  }
  auto handshake = launcher::parse_handshake(*line);
  if (!handshake || handshake->core_version != 1 || handshake->protocol != "grpc")
    return Error(strprintf("unexpected handshake line %q", *line));
  if (handshake->app_version != framework::handshake::kProtocolVersion)
    return Error(strprintf("the plug-in speaks protocol %d, not %d", handshake->app_version,
                           framework::handshake::kProtocolVersion));
  if (handshake->cert.empty())
    return Error("the plug-in did not offer a certificate; refusing an unauthenticated connection");

  grpc::ChannelArguments args;
  // 256 MiB; gRPC's default receive limit is 4 MiB.
  args.SetMaxReceiveMessageSize(256 * 1024 * 1024);
  args.SetMaxSendMessageSize(256 * 1024 * 1024);
  auto conn = launcher::connect(*handshake, &*client_cert, args);
  if (!conn) return conn.error();
  p->channel_ = conn->channel;
  // gRPC channels connect lazily, so this forces the attempt now and reports failure here instead
  // of on the first call.
  if (!p->channel_->WaitForConnected(std::chrono::system_clock::now() + kHandshakeTimeout))
    return Error(strprintf("cannot connect to the plug-in at %s", handshake->address));
  p->provider_ = tfplugin5::Provider::NewStub(p->channel_);
  p->controller_ = plugin::GRPCController::NewStub(p->channel_);
  return p;
}

void Plugin::read_logs(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    // A read may end mid-line: after "a\nb", "a" is stored and "b" stays in pending until its
    // newline arrives.
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (show_logs_) std::cerr << line << "\n";
      std::lock_guard lk(mu_);
      recent_.push_back(std::move(line));
      // The 41st line pushes out the oldest, so memory stays bounded.
      if (recent_.size() > kRecentLogLines) recent_.pop_front();
    }
  }
  ::close(fd);
}

std::string Plugin::recent_logs() const {
  std::lock_guard lk(mu_);
  std::string out;
  for (auto& l : recent_) out += "  " + l + "\n";
  return out;
}

// Reaps the child once it has exited, saving its status. Setting pid_ to -1 then keeps later code
// from signalling a process ID the system may have reused.
bool Plugin::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exit_status_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

// Does nothing until startup has created the stub. The call's status is ignored, and the deadline
// limits the wait to 10 seconds.
void Plugin::stop() {
  if (!provider_) return;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  tfplugin5::Stop::Request req;
  tfplugin5::Stop::Response resp;
  provider_->Stop(&ctx, req, &resp);
}

Plugin::~Plugin() {
  // After a failed startup there is no controller stub, so the polite request is skipped and the
  // timed wait below begins at once.
  if (controller_ && running()) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    plugin::Empty req, resp;
    controller_->Shutdown(&ctx, req, &resp);
  }
  if (pid_ > 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each running() call also reaps, so pid_ is already -1 if the child exits in time and the
    // kill is skipped.
    while (running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  provider_.reset();
  controller_.reset();
  channel_.reset();
  // Comes after the child is gone, since the reader leaves its loop only when stderr reaches end
  // of file or fails.
  if (log_thread_.joinable()) log_thread_.join();
}

}  // namespace vantora::driver
