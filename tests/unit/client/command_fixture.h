// What the command tests share: one fake server for the whole test program, a client on it
// that polls jobs without waiting, answers wrapped in their response member, the parameters a
// command sends and the requests of deletes by ID or name. Tests take it in with
// `using namespace testing;` (vantora::testing).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/uuid.h"
#include "fake_server.h"

namespace vantora::testing {

// The job id of the asynchronous answers in these tests.
inline const client::UUID kJob = client::MustParseUUID("7a7a7a7a-7b7b-4c7c-8d7d-7e7e7e7e7e7e");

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

// The two requests of deleting a record by ID (with a name too) and then by name alone: the
// first carries only the id, the second only the name.
inline void expect_deleted_by_id_then_name(const std::vector<RecordedRequest>& reqs,
                                           const std::string& command, const client::UUID& id,
                                           const std::string& name) {
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].param("command"), command);
  EXPECT_EQ(reqs[0].param("id"), id.String());
  EXPECT_FALSE(reqs[0].has_param("name"));
  EXPECT_EQ(reqs[1].param("command"), command);
  EXPECT_EQ(reqs[1].param("name"), name);
  EXPECT_FALSE(reqs[1].has_param("id"));
}

}  // namespace vantora::testing
