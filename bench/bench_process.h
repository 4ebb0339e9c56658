// Running a program and measuring it: wall time and CPU of a child, CPU of a running process.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantora::bench {

inline double ms_of(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}
// User and system time together, so work done in the kernel counts as well.
inline double cpu_ms(const rusage& ru) {
  return ms_of(ru.ru_utime) + ms_of(ru.ru_stime);
}

struct Run {
  int status = -1;
  double wall_ms = 0;
  double cpu_ms = 0;  // the process and the children it waited for
};

// `env` is the child's whole environment, not an addition to the caller's; the program itself is
// looked up through the caller's PATH.
inline Run run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::string& dir, const std::string& out_file) {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // These pointers reach into the strings of `env_text`, so it must be complete before the first
  // one is taken: a later push_back could move the strings.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Exit codes 126 and 127 tell a bad directory from a program that could not be started. _exit
    // leaves the parent's copied stdio buffers unflushed.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // Appending lets successive runs share one output file.
    int fd = open(out_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Run r;
  rusage ru{};
  int status = 0;
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  r.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.cpu_ms = cpu_ms(ru);
  // A child killed by a signal reports 128 plus its number: SIGKILL (9) gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// utime + stime of a running process, in ms.
inline double process_cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or ')', so fields are
  // counted from the last one.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream f(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // The text after the name starts at field 3; utime and stime are fields 14 and 15. With 100
  // ticks a second, 150 + 50 ticks make 2000 ms.
  for (int i = 3; i <= 15 && f >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace vantora::bench
