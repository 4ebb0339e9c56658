// What the command tests share: one fake server for the whole test program, a client on it
// that polls jobs without waiting, answers wrapped in their response member, and the
// parameters a command sends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client/client.h"
#include "fake_server.h"

namespace vantora::testing {

// The program's server, its recorded requests cleared and its handler reset (every request
// answered with "{}") for the test that calls it.
inline FakeServer& server() {
  static FakeServer* srv = new FakeServer;
  srv->clear();
  srv->set_handler(nullptr);
  return *srv;
}

// A client on `srv` that polls asynchronous jobs every millisecond.
inline client::Client test_client(const FakeServer& srv) {
  client::Client c(srv.url(), "key", "secret");
  c.RetryStrategy = [](int64_t) { return std::chrono::milliseconds(1); };
  return c;
}

// {"<member>":<body>}: an answer under its response member.
inline FakeAnswer answer(const std::string& member, const std::string& body, int status = 200) {
  return FakeAnswer{status, "{\"" + member + "\":" + body + "}"};
}

// The parameters a command sends, without the fixed ones (key, response format, expiry,
// signature version) and, unless `with_command`, without the command name.
client::Values sent(const auto& cmd, bool with_command = false) {
  client::Client c("http://unused", "key", "secret");
  auto p = c.Payload(cmd);
  EXPECT_TRUE(p) << p.error().message();
  if (!p) return {};
  for (const char* k : {"apikey", "response", "expires", "signatureversion"}) p->Del(k);
  if (!with_command) p->Del("command");
  return *p;
}

}  // namespace vantora::testing
