// Host log lines, the host log level and the logging transport.
#include "framework/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace vantora::framework {
namespace {

// Captures what the process writes to stderr while alive.
class StderrCapture {
 public:
  StderrCapture() {
    char name[] = "/tmp/fwlife-log-XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fd_, STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    close(fd_);
    unlink(path_.c_str());
  }
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

TEST(Log, LinesCarryTheLevelAndStayWhole) {
  StderrCapture cap;
  log_debug("one");
  log_line("WARNING", "two\n");
  std::vector<std::thread> threads;
  const std::string long_text(10000, 'x');
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) log_info(long_text);
    });
  for (auto& t : threads) t.join();
  std::string out = cap.text();
  EXPECT_EQ(out.rfind("[DEBUG] one\n[WARNING] two\n", 0), 0u);
  std::istringstream lines(out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    if (n++ < 2) continue;
    EXPECT_EQ(line, "[INFO] " + long_text);
  }
  EXPECT_EQ(n, 82);
}

TEST(Log, HostLogLevel) {
  struct Case {
    const char* provider;
    const char* tf;
    const char* want;
  } cases[] = {
      {nullptr, nullptr, ""}, {nullptr, "debug", "DEBUG"}, {"trace", "info", "TRACE"},
      {"", "warn", "WARN"},   {nullptr, "json", "TRACE"},  {"Info", nullptr, "INFO"},
  };
  for (const auto& c : cases) {
    c.provider ? setenv("TF_LOG_PROVIDER", c.provider, 1) : unsetenv("TF_LOG_PROVIDER");
    c.tf ? setenv("TF_LOG", c.tf, 1) : unsetenv("TF_LOG");
    EXPECT_EQ(host_log_level(), c.want)
        << (c.provider ? c.provider : "-") << " " << (c.tf ? c.tf : "-");
  }
  unsetenv("TF_LOG_PROVIDER");
  unsetenv("TF_LOG");
}

class FakeTransport : public http::Transport {
 public:
  Result<http::Response> round_trip(const Context&, const http::Request& req) override {
    seen = req;
    if (fail) return Error("connection refused");
    http::Response r;
    r.status = 200;
    r.status_text = "200 OK";
    r.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "session=abcdef"}};
    r.body =
        R"({"registersshkeypairresponse":{"name":"k","privatekey":"-----BEGIN PRIVATE KEY-----","fingerprint":"aa"}})";
    return r;
  }
  http::Request seen;
  bool fail = false;
};

TEST(Log, LoggingTransportWritesWireFormWithCredentialsMasked) {
  auto inner = std::make_shared<FakeTransport>();
  auto t = logging_transport("vantora", inner);
  http::Request req;
  req.method = "GET";
  req.url = "https://api.example/compute?apikey=AK1&command=listZones&secretkey=SK1&signature=SIG1";
  req.headers = {{"X-DNS-TOKEN", "AK1:SK1"},
                 {"Authorization", "Bearer T1"},
                 {"User-Agent", "ua/1"},
                 {"Cookie", "c=1"},
                 {"X-Auth-Token", "T2"}};
  StderrCapture cap;
  Result<http::Response> resp = t->round_trip(Context::background(), req);
  std::string out = cap.text();
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(inner->seen.headers, req.headers);  // forwarded unchanged
  EXPECT_EQ(inner->seen.url, req.url);
  EXPECT_NE(resp->body.find("BEGIN PRIVATE KEY"), std::string::npos);  // the caller still gets it
  for (const char* secret :
       {"SK1", "SIG1", "T1", "T2", "c=1", "session=abcdef", "BEGIN PRIVATE KEY"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in\n" << out;
  for (const char* shown :
       {"[DEBUG] vantora API Request Details:",
        "GET /compute?apikey=AK1&command=listZones&secretkey=[MASKED]&signature=[MASKED] HTTP/1.1",
        "Host: api.example", "User-Agent: ua/1", "X-DNS-TOKEN: [MASKED]", "Authorization: [MASKED]",
        "[DEBUG] vantora API Response Details:", "HTTP/1.1 200 OK", "\"fingerprint\":\"aa\""})
    EXPECT_NE(out.find(shown), std::string::npos) << shown << " not in\n" << out;

  // A form body (long requests go as POST) is masked the same way; a transport error is
  // returned without a response entry.
  inner->fail = true;
  req.method = "POST";
  req.url = "https://api.example/compute";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = "apikey=AK1&password=PW1&command=deployVirtualMachine";
  StderrCapture cap2;
  resp = t->round_trip(Context::background(), req);
  out = cap2.text();
  EXPECT_FALSE(resp.ok());
  EXPECT_EQ(out.find("PW1"), std::string::npos);
  EXPECT_NE(out.find("apikey=AK1&password=[MASKED]&command=deployVirtualMachine"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Response Details"), std::string::npos);
}

}  // namespace
}  // namespace vantora::framework
