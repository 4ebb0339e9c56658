// The vantora-sim program: start-up lines, request log, signals, state file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "sim_test_util.h"

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string err_file;
};

Child spawn(const std::vector<std::string>& args, const std::string& err_file) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(pipefd[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  return {pid, pipefd[0], err_file};
}

// Reads standard output until the secret line (the last start-up line) has arrived.
std::string read_banner(int fd) {
  std::string text;
  char buf[512];
  while (text.find("(generated)") == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

TEST(SimProgram, ServesPrintsCredentialsAndStopsOnSigterm) {
  std::string bin = VANTORA_SIM_BINARY;
  ASSERT_EQ(access(bin.c_str(), X_OK), 0) << bin << " is not built (a dependency of this test)";
  std::string dir = ::testing::TempDir();
  std::string state = dir + "/program-state-" + std::to_string(getpid()) + ".json";
  std::string err = dir + "/program-err-" + std::to_string(getpid()) + ".txt";
  std::remove(state.c_str());
  Child c = spawn({bin, "--listen", "127.0.0.1:0", "--state", state, "--job-delay", "1s"}, err);
  ASSERT_GT(c.pid, 0);
  std::string banner = read_banner(c.out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(banner, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)/dns")))
      << banner;
  int port = std::stoi(m[1]);
  std::smatch k, s;
  ASSERT_TRUE(std::regex_search(banner, k, std::regex("key: +(\\S+)")));
  ASSERT_TRUE(std::regex_search(banner, s, std::regex("secret: +(\\S+) \\(generated\\)")));
  std::string key = k[1], secret = s[1];

  httplib::Client http("127.0.0.1", port);
  httplib::Headers h = {{"X-DNS-TOKEN", key + ":" + secret}};
  auto r =
      http.Post("/dns/v1/domains", h, R"({"domain":{"name":"prog.example"}})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);

  // A second cloud on the port the first one holds refuses to start instead of sharing it.
  std::string err2 = err + ".second";
  Child twin = spawn({bin, "--listen", "127.0.0.1:" + std::to_string(port)}, err2);
  int twin_status = 0;
  ASSERT_EQ(waitpid(twin.pid, &twin_status, 0), twin.pid);
  close(twin.out);
  EXPECT_TRUE(WIFEXITED(twin_status));
  EXPECT_NE(WEXITSTATUS(twin_status), 0);
  std::ifstream twin_log(err2);
  std::stringstream twin_text;
  twin_text << twin_log.rdbuf();
  EXPECT_NE(twin_text.str().find("cannot bind"), std::string::npos) << twin_text.str();
  std::remove(err2.c_str());

  ASSERT_EQ(kill(c.pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(c.out);

  std::ifstream log(err);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("createDomain"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find(secret), std::string::npos);
  std::ifstream st(state);
  std::stringstream saved;
  saved << st.rdbuf();
  EXPECT_NE(saved.str().find("prog.example"), std::string::npos);
  EXPECT_EQ(saved.str().find(secret), std::string::npos);
  std::remove(state.c_str());
  std::remove(err.c_str());
}

TEST(SimProgram, RefusesBadArguments) {
  std::string bin = VANTORA_SIM_BINARY;
  ASSERT_EQ(access(bin.c_str(), X_OK), 0) << bin << " is not built (a dependency of this test)";
  std::string err = ::testing::TempDir() + "/program-bad-" + std::to_string(getpid()) + ".txt";
  for (std::vector<std::string> args :
       {std::vector<std::string>{bin, "--listen", "127.0.0.1:99999"},
        std::vector<std::string>{bin, "--job-delay", "soon"},
        std::vector<std::string>{bin, "--fail", "deployVirtualMachine:x"},
        std::vector<std::string>{bin, "--bogus"}}) {
    Child c = spawn(args, err);
    int status = 0;
    waitpid(c.pid, &status, 0);
    close(c.out);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << args[1];
  }
  std::remove(err.c_str());
}

}  // namespace
