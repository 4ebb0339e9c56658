// The process side of the plug-in protocol: how the host starts the plug-in, which protocol
// version is spoken, where the socket lives, and the one line the plug-in writes to stdout.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vantora::framework::handshake {

inline constexpr const char* kMagicCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr const char* kMagicCookieValue =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
inline constexpr int kCoreVersion = 1;
inline constexpr int kProtocolVersion = 5;

// Printed on stderr when the program is started by hand.
inline constexpr const char* kStartedByHandMessage =
    "This binary is a plugin. These are not meant to be executed directly. Please execute the "
    "program that consumes these plugins, which will load any plugins automatically";

// True when the environment carries the host's magic cookie.
bool started_by_host();

// The protocol version to serve given PLUGIN_PROTOCOL_VERSIONS (nullptr or empty: absent).
Result<int> negotiate_version(const char* accepted);

// A fresh private directory (0700) under PLUGIN_UNIX_SOCKET_DIR, else $TMPDIR, else /tmp, and the
// socket path inside it.
struct SocketPath {
  std::string dir;
  std::string path;
};
Result<SocketPath> make_socket_path();
// Removes the socket file and its directory; safe to call more than once.
void remove_socket_path(const SocketPath& p);

// "1|5|unix|<address>|grpc|<cert>\n"
std::string handshake_line(int version, const std::string& address, const std::string& cert_b64);

// Writes the line to stdout in one piece, then points fd 1 at stderr so that nothing written to
// stdout later can corrupt the protocol (the original stdout stays open but unused).
Error write_handshake(const std::string& line);

}  // namespace vantora::framework::handshake
