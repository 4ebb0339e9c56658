/*
 * Carries out the plug-in's start-up exchange with the host: it checks the cookie, agrees on a
 * protocol version, creates a directory for the socket and reports the address on stdout.
 * make_socket_path creates the directory but not the socket file, and remove_socket_path later
 * takes its result to clean up both. write_handshake sends the text built by handshake_line and
 * must run once the address is final, because it ends by pointing fd 1 at stderr.
 */
#include "framework/handshake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/strprintf.h"

namespace vantora::framework::handshake {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* non_empty_env(const char* name) {
  const char* v = getenv(name);
  // A variable that is set but empty counts as unset, so the lookup moves on to the next
  // candidate.
  return v && *v ? v : nullptr;
}

}  // namespace

bool started_by_host() {
  const char* cookie = getenv(kMagicCookieKey);
  return cookie && std::string_view(cookie) == kMagicCookieValue;
}

Result<int> negotiate_version(const char* accepted) {
  if (!accepted || !*accepted) return kProtocolVersion;
  std::string_view rest(accepted);
  while (!rest.empty()) {
    // For "4, 5" the first pass compares "4", the second trims " 5" to "5" and matches. Without a
    // comma, substr takes the whole remainder and the loop ends.
    size_t comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    if (item == std::to_string(kProtocolVersion)) return kProtocolVersion;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return Error(strprintf("this plugin speaks protocol version %d, but the host accepts only %q",
                         kProtocolVersion, accepted));
}

Result<SocketPath> make_socket_path() {
  const char* base = non_empty_env("PLUGIN_UNIX_SOCKET_DIR");
  if (!base) base = non_empty_env("TMPDIR");
  if (!base) base = "/tmp";
  std::string tmpl(base);
  while (tmpl.size() > 1 && tmpl.back() == '/') tmpl.pop_back();
  tmpl += "/plugin-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp creates the directory with mode 0700.
  if (!mkdtemp(buf.data()))
    return Error(strprintf("creating the socket directory under %s: %s", base, strerror(errno)));
  SocketPath p{buf.data(), std::string(buf.data()) + "/plugin.sock"};
  // Equality is refused too, since sun_path must also hold the terminating null. The directory
  // exists by now, so it is removed before the error is returned.
  if (p.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    rmdir(p.dir.c_str());
    return Error(strprintf("socket path %s is too long for a Unix socket", p.path));
  }
  return p;
}

void remove_socket_path(const SocketPath& p) {
  // The file goes first because rmdir only removes an empty directory.
  if (!p.path.empty()) unlink(p.path.c_str());
  if (!p.dir.empty()) rmdir(p.dir.c_str());
}

std::string handshake_line(int version, const std::string& address, const std::string& cert_b64) {
  return std::to_string(kCoreVersion) + "|" + std::to_string(version) + "|unix|" + address +
         "|grpc|" + cert_b64 + "\n";
}

Error write_handshake(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    // A signal may interrupt the write before anything is sent, so it is retried. A short write
    // just advances `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error(strprintf("writing the handshake: %s", strerror(errno)));
    done += static_cast<size_t>(n);
  }
  // Keep the host's pipe open for the life of the process (closing it early could look like an
  // exit), but make every later write to fd 1 land on stderr, which the host logs.
  fflush(stdout);
  // The duplicate must be made before dup2, which closes the old fd 1. It gets a number of 3 or
  // higher and is closed on exec, so programs started later do not hold the pipe open.
  if (fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3) < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
    return Error(strprintf("redirecting stdout: %s", strerror(errno)));
  return {};
}

}  // namespace vantora::framework::handshake
