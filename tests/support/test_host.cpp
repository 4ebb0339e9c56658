/*
 * Starts a plug-in as a child process, reads the handshake line from its stdout, connects a gRPC
 * channel to it and ends it again, for tests that act as its host. A reader thread moves both
 * pipes into `out_` and `err_` under `mu_` and wakes waiters through `cv_`, so the child cannot
 * block on a full pipe. The child's end is noticed in `running()` alone, which reaps it and keeps
 * its wait status; signalling, waiting and shutdown all go through it. The destructor stops the
 * child, then turns an unclean exit into a test failure. `run_process` is a separate path for
 * programs that are simply run to their end.
 */
#include "support/test_host.h"

#include <fcntl.h>
#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>

#include "framework/mtls.h"

namespace vantora::test {
namespace {

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// Variables the host sets itself, and the provider's own (kept out for hermetic tests).
bool host_owned(std::string_view name) {
  return launcher::host_variable(name) || starts_with(name, "PLUGIN_") ||
         starts_with(name, "VANTORA_") || starts_with(name, "CLOUDSTACK_");
}

// A certificate and key for the host side of mTLS.
framework::mtls::Certificate make_client_certificate() {
  auto c = framework::mtls::generate_certificate(framework::mtls::Curve::P256);
  if (!c) throw std::runtime_error("client certificate: " + c.error().message());
  return *c;
}

// Starts `binary` with stdin from /dev/null and its stdout and stderr in pipes.
launcher::Process spawn(const std::string& binary, const Env& env) {
  auto child = launcher::spawn(binary, env);
  if (!child) throw std::runtime_error(child.error().message());
  return *child;
}

// Starts `binary` as the child of a stand-in host: a process forked from this one that starts
// the plug-in and waits for it to end. Killing the stand-in orphans the plug-in as a host's death
// does. This process becomes a child subreaper, so that the orphan is handed to it; the stand-in
// leaves the ended plug-in unreaped for the same reason (its wait status is this process's to
// read). Between fork and exec only async-signal-safe calls: everything is prepared before.
std::pair<launcher::Process, pid_t> spawn_through_stand_in(const std::string& binary,
                                                           const Env& env) {
  // Checked before the fork because a failed `execve` further down shows only as exit status 127,
  // without the reason.
  if (::access(binary.c_str(), X_OK) != 0)
    throw std::runtime_error("starting " + binary + ": " + std::strerror(errno));
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    throw std::runtime_error(std::string("PR_SET_CHILD_SUBREAPER: ") + std::strerror(errno));
  std::vector<std::string> args{binary}, envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // These arrays point into the strings of `args` and `envs`, which must stay unchanged until the
  // exec; the null at the end of each is required by `execve`.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);
  int out[2], err[2], report[2];
  // With close-on-exec the plug-in keeps only the copies made by `dup2` as its stdout and stderr.
  // A stray write end left open in it could hold back the end of file the reader waits for.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const pid_t test = getpid();
  const pid_t host = fork();
  if (host < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (host == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    // If the test died before the death signal was armed, no signal would come; a changed parent
    // pid shows that case.
    if (getppid() != test) _exit(127);
    // Ignored signals and the signal mask survive an exec, so both are reset here for the plug-in
    // to inherit a plain state.
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) signal(s, SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const pid_t plugin = fork();
    if (plugin == 0) {
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
      execve(binary.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    for (int fd : {out[0], out[1], err[0], err[1], report[0]}) close(fd);
    if (plugin < 0 || write(report[1], &plugin, sizeof plugin) != sizeof plugin) _exit(127);
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(plugin), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    _exit(0);
  }
  for (int fd : {out[1], err[1], report[1]}) close(fd);
  pid_t plugin = -1;
  ssize_t n;
  while ((n = read(report[0], &plugin, sizeof plugin)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n != sizeof plugin) {
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("the stand-in host could not start " + binary);
  }
  return {launcher::Process{plugin, out[0], err[0]}, host};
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
      // A hang-up can arrive with data still in the pipe, so it leads to a read too; only a read
      // of 0 bytes, or a real error, closes that side.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sink(i == 1, std::string_view(buf, static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        // An empty chunk tells the sink that this pipe has ended; chunks with data are never
        // empty, so the two cannot be confused.
        sink(i == 1, std::string_view());
        close(fds[i].fd);
        // `poll` skips negative descriptors, so the other pipe can go on alone.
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

// The order decides who wins: inherited host variables go first, then `env` overrides what is
// left, and `unset` removes names last, even those `env` has just set.
Env child_environment(const Env& env, const std::vector<std::string>& unset) {
  Env out = launcher::current_environment();
  std::erase_if(out, [](const auto& kv) { return host_owned(kv.first); });
  for (const auto& [k, v] : env) out[k] = v;
  for (const auto& k : unset) out.erase(k);
  return out;
}

ProcessResult run_process(const std::string& binary, const Env& env,
                          std::chrono::milliseconds timeout) {
  const launcher::Process child = spawn(binary, env);
  const pid_t pid = child.pid;
  ProcessResult r;
  // The pipes are read while the child runs; a child with more output than a pipe holds would
  // otherwise block and run into the timeout.
  std::thread reader([&] {
    drain(child.out_fd, child.err_fd,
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
  // The reader fills `r` without a lock, so `r` may be returned only after the join. The join
  // waits until both pipes close, including copies held by the child's own children.
  reader.join();
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  return r;
}

TestHost::TestHost(TestHostOptions options) : options_(std::move(options)) {
  std::optional<framework::mtls::Certificate> client;
  if (options_.mtls) client = make_client_certificate();
  Env env = launcher::plugin_environment({}, client ? client->cert_pem : "");
  // The child's environment already carries the first certificate, so a new one made here is one
  // the child was not told about.
  if (options_.present == TestHostOptions::Present::Foreign) client = make_client_certificate();
  if (options_.present == TestHostOptions::Present::None) client.reset();
  for (const auto& [k, v] : options_.env) env[k] = v;

  spawned_at_ = std::chrono::steady_clock::now();
  launcher::Process child;
  if (options_.stand_in_host) {
    auto [plugin, host] =
        spawn_through_stand_in(options_.binary, child_environment(env, options_.unset));
    child = plugin;
    stand_in_ = host;
  } else {
    child = spawn(options_.binary, child_environment(env, options_.unset));
  }
  pid_ = child.pid;
  // From here on a failure must call `stop_child` before throwing: the destructor does not run for
  // a half-built object, and destroying a joinable thread ends the process.
  reader_ = std::thread([this, r = child.out_fd, e = child.err_fd] { reader_loop(r, e); });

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
      // `stop_child` joins the reader, which needs `mu_` to finish; holding the lock here would
      // deadlock.
      lock.unlock();
      stop_child();
      throw std::runtime_error(options_.binary + " " + why + "; stderr:\n" + captured);
    }
    line = out_.substr(0, nl);
  }
  // Five bars separate six fields: `a|b|c|d|e|` passes with an empty last field, while `a|b|c|d|e`
  // has four bars and is refused.
  auto handshake = launcher::parse_handshake(line);
  // The plug-in always writes the CERT field, empty without mTLS.
  if (!handshake || std::ranges::count(line, '|') != 5) {
    stop_child();
    throw std::runtime_error("malformed handshake line: " + line);
  }
  handshake_ = std::move(*handshake);

  grpc::ChannelArguments args;
  // Lifts gRPC's default limit of 4 MiB on received messages.
  args.SetMaxReceiveMessageSize(-1);
  auto conn = launcher::connect(handshake_, client ? &*client : nullptr, args);
  if (!conn) {
    stop_child();
    throw std::runtime_error("advertised certificate: " + conn.error().message());
  }
  server_cert_pem_ = conn->server_cert_pem;
  channel_ = conn->channel;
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
      // Tested before the append, so the time is taken once, at the chunk that brings the first
      // newline of stdout.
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
  // The stand-in ends once the child has; the child is this process's to reap after that.
  if (stand_in_ > 0 && waitpid(stand_in_, nullptr, WNOHANG) == stand_in_) stand_in_ = -1;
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
  // An ended child is reaped by `running()` and gets no signal, as its pid may by then belong to
  // another process.
  if (running()) kill(pid_, sig);
}

void TestHost::kill_host() {
  if (stand_in_ <= 0) return;
  kill(stand_in_, SIGKILL);
  waitpid(stand_in_, nullptr, 0);
  stand_in_ = -1;
}

// Returns the raw wait status, to be read with `WIFEXITED` and its kin, or nothing on timeout. The
// child is looked at before the clock, so one that has already ended gives its status even with a
// zero timeout.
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
    // This bounds the call only; the wait for the exit then gets the full `timeout` again. With a
    // timeout of 30 s and a call limit of 10 s, the whole can take about 40 s.
    ctx.set_deadline(std::chrono::system_clock::now() + std::min(timeout, options_.call_timeout));
    // A refused call (no connection) means the child cannot be asked.
    if (!controller_->Shutdown(&ctx, req, &resp).ok() && running()) return std::nullopt;
  }
  return wait_exit(timeout);
}

void TestHost::stop_child() {
  if (pid_ > 0 && running()) {
    // Escalates from the Shutdown call to SIGTERM to SIGKILL. The constructor's early failures
    // come here without a channel and start at SIGTERM.
    if (!channel_ || !shutdown(30s)) {
      send_signal(SIGTERM);
      if (!wait_exit(30s)) {
        send_signal(SIGKILL);
        wait_exit(30s);
      }
    }
  }
  kill_host();  // a stand-in left behind by a child that could not be ended
  // The reader ends when both pipes close, which is why the child is ended first.
  if (reader_.joinable()) reader_.join();
}

TestHost::~TestHost() {
  stop_child();
  // The stubs go only now because `stop_child` still calls through `controller_`.
  provider_.reset();
  controller_.reset();
  broker_.reset();
  stdio_.reset();
  channel_.reset();
  if (!options_.expect_clean_exit || !wait_status_) return;
  int st = *wait_status_;
  // The reader has been joined, so this text is complete.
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
  // The callback runs on a gRPC thread and uses locals of this function; waiting on the future
  // keeps them alive until it has run, and the deadline bounds that wait.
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
  // Encoded by hand: the tag of field 1 as a string, one length byte, then the text. "plugin"
  // becomes 0a 06 and its six letters. Lengths above 127 would need a second length byte, hence
  // the limit above.
  std::string req = std::string("\x0a", 1) + static_cast<char>(service.size()) + service;
  std::string resp;
  grpc::Status s = raw_call("/grpc.health.v1.Health/Check", req, &resp);
  if (s.ok() && status) {
    *status = 0;  // absent field: UNKNOWN
    // 08 is the tag of field 1 as a number, so the bytes 08 01 give status 1. A reply of another
    // shape leaves 0.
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
  // The wait also ends when stderr closes, as no more text can come; the second search, still
  // under the lock, tells a match from a closed pipe. Text captured before the call counts too.
  return cv_.wait_for(lock, timeout, [&] {
    return err_.find(needle) != std::string::npos || err_closed_;
  }) && err_.find(needle) != std::string::npos;
}

std::string TestHost::stdout_after_handshake() const {
  std::lock_guard lock(mu_);
  size_t nl = out_.find('\n');
  // Empty both before the handshake and when nothing follows it; "line\nrest" gives "rest".
  return nl == std::string::npos ? std::string() : out_.substr(nl + 1);
}

}  // namespace vantora::test
