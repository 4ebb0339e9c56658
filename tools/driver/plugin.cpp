#include "plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

extern char** environ;

namespace vantora::driver {

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(60);
constexpr size_t kRecentLogLines = 40;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    out.push_back(s.substr(start, p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// Reads one line from `fd` before the deadline; an error when the pipe closes first.
Result<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error("timed out waiting for the plug-in's handshake");
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error(strprintf("poll: %s", std::strerror(errno)));
    if (r == 0) continue;
    char c;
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
  auto client_cert = framework::mtls::generate_certificate(framework::mtls::Curve::P256);
  if (!client_cert) return Error("client certificate: " + client_cert.error().message());

  // The environment of the plug-in: ours, plus what a host adds.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    if (kv.rfind("TF_PLUGIN_MAGIC_COOKIE=", 0) == 0 ||
        kv.rfind("PLUGIN_PROTOCOL_VERSIONS=", 0) == 0 || kv.rfind("PLUGIN_CLIENT_CERT=", 0) == 0)
      continue;
    env.push_back(std::move(kv));
  }
  env.push_back(std::string(framework::handshake::kMagicCookieKey) + "=" +
                framework::handshake::kMagicCookieValue);
  env.push_back("PLUGIN_PROTOCOL_VERSIONS=5");
  env.push_back("PLUGIN_CLIENT_CERT=" + client_cert->cert_pem);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = path;
  char* argv[] = {prog.data(), nullptr};

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Error(strprintf("pipe: %s", std::strerror(errno)));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return Error(strprintf("pipe: %s", std::strerror(errno)));
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return Error(strprintf("fork: %s", std::strerror(errno)));
  if (pid == 0) {
    // The plug-in must not outlive the driver.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(prog.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);

  std::unique_ptr<Plugin> p(new Plugin());
  p->pid_ = pid;
  p->show_logs_ = show_logs;
  int errfd = err[0];
  p->log_thread_ = std::thread([raw = p.get(), errfd] { raw->read_logs(errfd); });

  auto line = read_line(out[0], std::chrono::steady_clock::now() + kHandshakeTimeout);
  ::close(out[0]);
  if (!line) {
    std::string logs = p->recent_logs();
    return Error(line.error().message() + (logs.empty() ? "" : ":\n" + logs));
  }
  auto fields = split(*line, '|');
  if (fields.size() < 5 || fields[0] != "1" || fields[4] != "grpc")
    return Error(strprintf("unexpected handshake line %q", *line));
  if (fields[1] != "5") return Error(strprintf("the plug-in speaks protocol %s, not 5", fields[1]));
  std::string target = fields[2] == "unix" ? "unix:" + fields[3] : fields[3];

  std::shared_ptr<grpc::ChannelCredentials> creds;
  grpc::ChannelArguments args;
  if (fields.size() >= 6 && !fields[5].empty()) {
    auto der = framework::mtls::base64_raw_decode(fields[5]);
    if (!der) return Error("plug-in certificate: " + der.error().message());
    auto pem = framework::mtls::der_to_pem(*der);
    if (!pem) return Error("plug-in certificate: " + pem.error().message());
    grpc::SslCredentialsOptions opts;
    opts.pem_root_certs = *pem;  // the plug-in's own certificate is the only root
    opts.pem_private_key = client_cert->key_pem;
    opts.pem_cert_chain = client_cert->cert_pem;
    creds = grpc::SslCredentials(opts);
    args.SetSslTargetNameOverride("localhost");
  } else {
    return Error("the plug-in did not offer a certificate; refusing an unauthenticated connection");
  }
  args.SetMaxReceiveMessageSize(256 * 1024 * 1024);
  args.SetMaxSendMessageSize(256 * 1024 * 1024);
  p->channel_ = grpc::CreateCustomChannel(target, creds, args);
  if (!p->channel_->WaitForConnected(std::chrono::system_clock::now() + kHandshakeTimeout))
    return Error(strprintf("cannot connect to the plug-in at %s", fields[3]));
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
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (show_logs_) std::cerr << line << "\n";
      std::lock_guard lk(mu_);
      recent_.push_back(std::move(line));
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

void Plugin::stop() {
  if (!provider_) return;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  tfplugin5::Stop::Request req;
  tfplugin5::Stop::Response resp;
  provider_->Stop(&ctx, req, &resp);
}

Plugin::~Plugin() {
  if (controller_ && running()) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    plugin::Empty req, resp;
    controller_->Shutdown(&ctx, req, &resp);
  }
  if (pid_ > 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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
  if (log_thread_.joinable()) log_thread_.join();
}

}  // namespace vantora::driver
