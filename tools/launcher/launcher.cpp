/*
 * Takes a plug-in from program path to gRPC channel in steps the caller strings together. An
 * environment map is built first and handed to spawn, which returns the pid and two pipe ends; the
 * caller reads a line from the child's stdout, and parse_handshake splits it for connect to turn
 * into a channel. No state is kept between the steps, so descriptors, the child and the channel
 * belong to the caller. Failures come back as Error values, except those in a forked child, which
 * can only exit with 127.
 */
#include "launcher/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/strprintf.h"
#include "framework/handshake.h"

extern char** environ;

namespace vantora::launcher {

namespace {

constexpr const char* kVersionsKey = "PLUGIN_PROTOCOL_VERSIONS";
constexpr const char* kClientCertKey = "PLUGIN_CLIENT_CERT";
// Signals the child starts with the default action for, whatever this process does with them.
constexpr int kDefaultSignals[] = {SIGINT, SIGTERM, SIGPIPE, SIGHUP};

// The pointers borrow the strings' own buffers, so `v` must outlive the result and stay
// unmodified. The closing null is how exec finds the end of the array.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Error os_error(const char* what) {
  return Error(strprintf("%s: %s", what, std::strerror(errno)));
}

// Zero stands for anything unusable: "5" gives 5, while "", "5x", "-1" and "1000001" give 0. A
// number too big for long is clamped by strtol and then fails the range check.
int version_number(const std::string& field) {
  char* end = nullptr;
  long n = std::strtol(field.c_str(), &end, 10);
  return field.empty() || *end != '\0' || n < 0 || n > 1000000 ? 0 : static_cast<int>(n);
}

}  // namespace

Env current_environment() {
  Env out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    // Entries without '=' are skipped. The split is at the first one, so "A=b=c" becomes A with
    // the value "b=c".
    if (eq == std::string_view::npos) continue;
    out[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  return out;
}

bool host_variable(std::string_view name) {
  return name == framework::handshake::kMagicCookieKey || name == kVersionsKey ||
         name == kClientCertKey;
}

Env plugin_environment(Env base, const std::string& client_cert_pem) {
  // Erasing comes first so that an inherited client certificate cannot survive when
  // `client_cert_pem` is empty.
  std::erase_if(base, [](const auto& kv) { return host_variable(kv.first); });
  base[framework::handshake::kMagicCookieKey] = framework::handshake::kMagicCookieValue;
  base[kVersionsKey] = std::to_string(framework::handshake::kProtocolVersion);
  if (!client_cert_pem.empty()) base[kClientCertKey] = client_cert_pem;
  return base;
}

Result<Process> spawn(const std::string& path, const Env& env, bool die_with_parent) {
  // Checked up front because the fork branch cannot report a failed exec as an Error.
  if (::access(path.c_str(), X_OK) != 0)
    return Error(strprintf("starting %s: %s", path, std::strerror(errno)));
  std::vector<std::string> args{path}, envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  auto argv = c_strings(args);
  auto envp = c_strings(envs);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : kDefaultSignals) sigaddset(&defaults, s);

  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of other programs; a stray copy of a write end would
  // hold back end of file. The dup2 copies made for the child lack the flag and survive its exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return os_error("pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    // Built before the closes, which may overwrite errno.
    Error e = os_error("pipe");
    ::close(out[0]);
    ::close(out[1]);
    return e;
  }
  auto fail = [&](Error e) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return e;
  };

  pid_t pid = -1;
  if (die_with_parent) {
    // posix_spawn cannot ask for the parent-death signal: fork, and between fork and exec only
    // async-signal-safe calls (everything else is prepared above).
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) return fail(os_error("fork"));
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, no signal would ever arrive; a changed parent
      // pid reveals that case.
      if (::getppid() != parent) ::_exit(127);
      // Exec resets caught signals by itself but leaves ignored ones ignored, hence the explicit
      // reset.
      for (int s : kDefaultSignals) ::signal(s, SIG_DFL);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0)
        ::_exit(127);
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  } else {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags the mask and the default set stored above would have no effect.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number, so `rc` is used here and not errno.
    if (rc != 0) return fail(Error(strprintf("starting %s: %s", path, std::strerror(rc))));
  }
  ::close(out[1]);
  ::close(err[1]);
  // With the parent's write ends closed, a reader sees end of file once the child side has closed
  // its own.
  return Process{pid, out[0], err[0]};
}

Result<Handshake> parse_handshake(std::string_view line) {
  std::vector<std::string> f;
  for (size_t start = 0;;) {
    size_t bar = line.find('|', start);
    // Empty fields are kept: "1|5|unix|/tmp/p|grpc|" gives six, the last an empty certificate,
    // which connect treats as no TLS.
    f.emplace_back(line.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (f.size() != 5 && f.size() != 6)
    return Error(strprintf("malformed handshake line %q", std::string(line)));
  Handshake h;
  h.line = std::string(line);
  h.core_version = version_number(f[0]);
  h.app_version = version_number(f[1]);
  h.network = f[2];
  h.address = f[3];
  h.protocol = f[4];
  if (f.size() == 6) h.cert = f[5];
  return h;
}

Result<Connection> connect(const Handshake& handshake, const framework::mtls::Certificate* client,
                           const grpc::ChannelArguments& args) {
  Connection conn;
  grpc::ChannelArguments channel_args = args;
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (!handshake.cert.empty()) {
    auto der = framework::mtls::base64_raw_decode(handshake.cert);
    if (!der) return Error("plug-in certificate: " + der.error().message());
    // gRPC takes its roots as PEM, so the decoded DER bytes are converted.
    auto pem = framework::mtls::der_to_pem(*der);
    if (!pem) return Error("plug-in certificate: " + pem.error().message());
    conn.server_cert_pem = *pem;
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = conn.server_cert_pem;  // the plug-in's own certificate is the only root
    if (client) {
      ssl.pem_private_key = client->key_pem;
      ssl.pem_cert_chain = client->cert_pem;
    }
    creds = grpc::SslCredentials(ssl);
    channel_args.SetSslTargetNameOverride("localhost");
  } else {
    creds = grpc::InsecureChannelCredentials();
  }
  // Network "unix" with address "/tmp/p" gives "unix:/tmp/p"; for other networks the address is
  // used unchanged.
  const std::string target =
      handshake.network == "unix" ? "unix:" + handshake.address : handshake.address;
  // The channel connects lazily, so success here does not show that the plug-in is reachable.
  conn.channel = grpc::CreateCustomChannel(target, creds, channel_args);
  return conn;
}

}  // namespace vantora::launcher
