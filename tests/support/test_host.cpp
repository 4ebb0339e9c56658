#include "support/test_host.h"

#include <fcntl.h>
#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>

#include "framework/mtls.h"

extern char** environ;

namespace vantora::test {
namespace {

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// Variables the host sets itself, and the provider's own (kept out for hermetic tests).
bool host_owned(std::string_view name) {
  return name == kMagicCookieKey || starts_with(name, "PLUGIN_") || starts_with(name, "VANTORA_") ||
         starts_with(name, "CLOUDSTACK_");
}

std::vector<std::string> env_strings(const Env& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    r = fds[0];
    w = fds[1];
  }
};

// Starts `binary` with stdin from /dev/null and stdout/stderr into the given pipes.
pid_t spawn(const std::string& binary, const Env& env, int out_w, int err_w) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args{binary};
  auto argv = c_strings(args);
  auto envs = env_strings(env);
  auto envp = c_strings(envs);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, binary.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("starting " + binary + ": " + strerror(rc));
  return pid;
}

// Reads both pipes until they close, handing each chunk to `sink(is_stderr, data)`.
template <class Sink>
void drain(int out_fd, int err_fd, Sink&& sink) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sink(i == 1, std::string_view(buf, static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        sink(i == 1, std::string_view());
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

std::string byte_buffer_text(const grpc::ByteBuffer& bb) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!bb.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

bool echo_stderr() {
  const char* v = getenv("VANTORA_TEST_ECHO");
  return v && *v && std::string_view(v) != "0";
}

}  // namespace

std::string plugin_binary() {
  const char* override_path = getenv("VANTORA_PLUGIN_BINARY");
  if (override_path && *override_path) return override_path;
  return VANTORA_BINARY_DIR "/src/terraform-provider-vantora";
}
std::string test_provider_binary() {
  return VANTORA_BINARY_DIR "/tests/vantora-test-provider";
}

ClientCertificate make_client_certificate() {
  auto c = framework::mtls::generate_certificate(framework::mtls::Curve::P256);
  if (!c) throw std::runtime_error("client certificate: " + c.error().message());
  return {c->cert_pem, c->key_pem};
}

Env child_environment(const Env& env, const std::vector<std::string>& unset) {
  Env out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(kv.substr(0, eq));
    if (host_owned(name)) continue;
    out[name] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [k, v] : env) out[k] = v;
  for (const auto& k : unset) out.erase(k);
  return out;
}

ProcessResult run_process(const std::string& binary, const Env& env,
                          std::chrono::milliseconds timeout) {
  Pipe out, err;
  pid_t pid = spawn(binary, env, out.w, err.w);
  close(out.w);
  close(err.w);
  ProcessResult r;
  std::thread reader([&] {
    drain(out.r, err.r,
          [&](bool is_err, std::string_view data) { (is_err ? r.err : r.out).append(data); });
  });
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  reader.join();
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  return r;
}

TestHost::TestHost(TestHostOptions options) : options_(std::move(options)) {
  Env env{{kMagicCookieKey, kMagicCookieValue}, {"PLUGIN_PROTOCOL_VERSIONS", "5"}};
  std::optional<ClientCertificate> client;
  if (options_.mtls) {
    client = make_client_certificate();
    env["PLUGIN_CLIENT_CERT"] = client->cert_pem;
    if (options_.present == TestHostOptions::Present::Foreign) client = make_client_certificate();
    if (options_.present == TestHostOptions::Present::None) client.reset();
  }
  for (const auto& [k, v] : options_.env) env[k] = v;

  Pipe out, err;
  spawned_at_ = std::chrono::steady_clock::now();
  pid_ = spawn(options_.binary, child_environment(env, options_.unset), out.w, err.w);
  close(out.w);
  close(err.w);
  reader_ = std::thread([this, r = out.r, e = err.r] { reader_loop(r, e); });

  // The handshake line.
  std::string line;
  {
    std::unique_lock lock(mu_);
    bool got = cv_.wait_for(lock, options_.handshake_timeout,
                            [&] { return out_.find('\n') != std::string::npos || out_closed_; });
    size_t nl = out_.find('\n');
    if (!got || nl == std::string::npos) {
      std::string why = got ? "closed stdout without a handshake" : "sent no handshake in time";
      std::string captured = err_;
      lock.unlock();
      stop_child();
      throw std::runtime_error(options_.binary + " " + why + "; stderr:\n" + captured);
    }
    line = out_.substr(0, nl);
  }
  handshake_.line = line;
  std::vector<std::string> f;
  for (size_t start = 0;;) {
    size_t bar = line.find('|', start);
    f.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (f.size() != 6) {
    stop_child();
    throw std::runtime_error("malformed handshake line: " + line);
  }
  handshake_.core_version = std::atoi(f[0].c_str());
  handshake_.app_version = std::atoi(f[1].c_str());
  handshake_.network = f[2];
  handshake_.address = f[3];
  handshake_.protocol = f[4];
  handshake_.cert = f[5];

  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (!handshake_.cert.empty()) {
    auto der = framework::mtls::base64_raw_decode(handshake_.cert);
    auto pem = der ? framework::mtls::der_to_pem(*der) : Result<std::string>(der.error());
    if (!pem) {
      stop_child();
      throw std::runtime_error("advertised certificate: " + pem.error().message());
    }
    server_cert_pem_ = *pem;
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = server_cert_pem_;
    if (client) {
      ssl.pem_private_key = client->key_pem;
      ssl.pem_cert_chain = client->cert_pem;
    }
    creds = grpc::SslCredentials(ssl);
    args.SetSslTargetNameOverride("localhost");
  } else {
    creds = grpc::InsecureChannelCredentials();
  }
  channel_ = grpc::CreateCustomChannel("unix:" + handshake_.address, creds, args);
  provider_ = tfplugin5::Provider::NewStub(channel_);
  controller_ = plugin::GRPCController::NewStub(channel_);
  broker_ = plugin::GRPCBroker::NewStub(channel_);
  stdio_ = plugin::GRPCStdio::NewStub(channel_);
}

void TestHost::reader_loop(int out_fd, int err_fd) {
  bool echo = echo_stderr();
  drain(out_fd, err_fd, [&](bool is_err, std::string_view data) {
    std::lock_guard lock(mu_);
    if (data.empty()) {
      (is_err ? err_closed_ : out_closed_) = true;
    } else {
      if (!is_err && out_.find('\n') == std::string::npos &&
          data.find('\n') != std::string_view::npos)
        handshake_at_ = std::chrono::steady_clock::now();
      (is_err ? err_ : out_).append(data);
      if (is_err && echo && ::write(STDERR_FILENO, data.data(), data.size()) < 0) echo = false;
    }
    cv_.notify_all();
  });
}

bool TestHost::running() {
  if (wait_status_) return false;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
    wait_status_ = status;
    auto tv = [](const timeval& t) {
      return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    cpu_time_ = tv(usage.ru_utime) + tv(usage.ru_stime);
    return false;
  }
  return true;
}

void TestHost::send_signal(int sig) {
  if (running()) kill(pid_, sig);
}

std::optional<int> TestHost::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return wait_status_;
}

std::optional<int> TestHost::shutdown(std::chrono::milliseconds timeout) {
  if (running()) {
    plugin::Empty req, resp;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::min(timeout, options_.call_timeout));
    // A refused call (no connection) means the child cannot be asked.
    if (!controller_->Shutdown(&ctx, req, &resp).ok() && running()) return std::nullopt;
  }
  return wait_exit(timeout);
}

void TestHost::stop_child() {
  if (pid_ > 0 && running()) {
    if (!channel_ || !shutdown(30s)) {
      send_signal(SIGTERM);
      if (!wait_exit(30s)) {
        send_signal(SIGKILL);
        wait_exit(30s);
      }
    }
  }
  if (reader_.joinable()) reader_.join();
}

TestHost::~TestHost() {
  stop_child();
  provider_.reset();
  controller_.reset();
  broker_.reset();
  stdio_.reset();
  channel_.reset();
  if (!options_.expect_clean_exit || !wait_status_) return;
  int st = *wait_status_;
  std::string err = stderr_text();
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
    ADD_FAILURE() << options_.binary << " did not exit cleanly (wait status " << st
                  << "); stderr:\n"
                  << err;
  else if (err.find("Sanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos)
    ADD_FAILURE() << options_.binary << " reported a sanitizer error; stderr:\n" << err;
}

grpc::Status TestHost::raw_call(const std::string& method, const std::string& request,
                                std::string* response) {
  grpc::TemplatedGenericStub<grpc::ByteBuffer, grpc::ByteBuffer> stub(channel_);
  grpc::Slice slice(request);
  grpc::ByteBuffer req(&slice, 1), resp;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + options_.call_timeout);
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &req, &resp,
                 [&](grpc::Status s) { done.set_value(std::move(s)); });
  grpc::Status s = done.get_future().get();
  if (response) *response = byte_buffer_text(resp);
  return s;
}

grpc::Status TestHost::health_check(const std::string& service, int* status) {
  // HealthCheckRequest { string service = 1; }, HealthCheckResponse { ServingStatus status = 1; }
  if (service.size() > 127)
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "service name too long");
  std::string req = std::string("\x0a", 1) + static_cast<char>(service.size()) + service;
  std::string resp;
  grpc::Status s = raw_call("/grpc.health.v1.Health/Check", req, &resp);
  if (s.ok() && status) {
    *status = 0;  // absent field: UNKNOWN
    if (resp.size() == 2 && resp[0] == '\x08') *status = static_cast<unsigned char>(resp[1]);
  }
  return s;
}

std::string TestHost::stderr_text() const {
  std::lock_guard lock(mu_);
  return err_;
}

bool TestHost::wait_for_stderr(std::string_view needle, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    return err_.find(needle) != std::string::npos || err_closed_;
  }) && err_.find(needle) != std::string::npos;
}

std::string TestHost::stdout_after_handshake() const {
  std::lock_guard lock(mu_);
  size_t nl = out_.find('\n');
  return nl == std::string::npos ? std::string() : out_.substr(nl + 1);
}

}  // namespace vantora::test
