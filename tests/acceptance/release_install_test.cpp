// A release installed the way users install it, through the real host: scripts/release.sh packs
// this tree's plug-in, scripts/install.sh puts it into a filesystem mirror, and the host finds it
// there with no dev_overrides (and no network): init writes the lock file, the quickstart
// applies, plans nothing more and is destroyed; `providers lock` agrees with init; a changed
// byte in the mirrored binary makes init refuse it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "acceptance/harness.h"
#include "sim/cloud.h"

extern char** environ;

namespace vantora::acc {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Ran {
  int exit_code = -1;
  std::string output;  // stdout and stderr
};

// Runs `argv` in `cwd` with exactly `env`.
Ran run(const std::vector<std::string>& args, const fs::path& cwd,
        const std::map<std::string, std::string>& env, const fs::path& log) {
  std::vector<std::string> argv_s = args, env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  Ran r;
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || nul < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(nul, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.output = read_file(log);
  return r;
}

class ReleaseInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = host_binary();
    if (host_.empty()) GTEST_SKIP() << "no host (tofu or terraform) on PATH";
    char tmpl[] = "/tmp/vantora-release-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_FALSE(cloud_.start());
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "logs");
  }
  void TearDown() override {
    cloud_.stop();
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
    if (HasFailure()) std::cerr << "case directory (kept): " << dir_ << "\n";
  }

  // The environment of every command: nothing of the developer's host or provider settings,
  // the case's home, a CLI configuration that installs from the mirror only.
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq == std::string::npos) continue;
      std::string k = kv.substr(0, eq);
      if (k.rfind("TF_", 0) == 0 || k.rfind("VANTORA_", 0) == 0 || k.rfind("CLOUDSTACK_", 0) == 0 ||
          k.rfind("CHECKPOINT_", 0) == 0 || k == "HOME")
        continue;
      out[k] = kv.substr(eq + 1);
    }
    out["HOME"] = (dir_ / "home").string();
    out["TF_CLI_CONFIG_FILE"] = (dir_ / "cli.tfrc").string();
    out["TF_IN_AUTOMATION"] = "1";
    out["TF_INPUT"] = "0";
    out["CHECKPOINT_DISABLE"] = "1";
    out["VANTORA_KEY"] = cloud_.key();
    out["VANTORA_SECRET"] = cloud_.secret();
    out["VANTORA_ENDPOINT"] = cloud_.compute_endpoint();
    out["VANTORA_DNS_ENDPOINT"] = cloud_.dns_endpoint();
    return out;
  }

  // Runs a command; fails the test (with its output) unless it exits with `want`.
  Ran step(const std::vector<std::string>& args, const fs::path& cwd, int want = 0) {
    const fs::path log = dir_ / "logs" / (std::to_string(++counter_) + ".txt");
    Ran r = run(args, cwd, env(), log);
    std::string shown;
    for (const auto& a : args) shown += (shown.empty() ? "" : " ") + a;
    EXPECT_EQ(r.exit_code, want) << shown << "\n" << r.output;
    return r;
  }
  Ran host(std::vector<std::string> args, const fs::path& cwd, int want = 0) {
    args.insert(args.begin(), host_);
    return step(args, cwd, want);
  }

  // The h1: hashes the lock file records for the provider.
  static std::vector<std::string> locked_hashes(const fs::path& lock) {
    std::vector<std::string> out;
    const std::string text = read_file(lock);
    std::regex h1("\"(h1:[A-Za-z0-9+/=]+)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), h1); it != std::sregex_iterator();
         ++it)
      out.push_back((*it)[1]);
    return out;
  }

  std::string host_;
  fs::path dir_;
  sim::Cloud cloud_;
  int counter_ = 0;
};

TEST_F(ReleaseInstallTest, QuickstartFromAReleaseInAMirrorAndATamperedBinaryRefused) {
  const fs::path src = VANTORA_SOURCE_DIR;
  const fs::path mirror = dir_ / "mirror";
  step({"bash", (src / "scripts/release.sh").string(), "--binary", acc::plugin_binary(), "--out",
        (dir_ / "dist").string()},
       dir_);
  step({"bash", (src / "scripts/install.sh").string(), "--dist", (dir_ / "dist").string(),
        mirror.string()},
       dir_);
  ASSERT_FALSE(HasFailure());
  // The mirror alone: no direct installation, so no network and no registry.
  write_file(dir_ / "cli.tfrc", "provider_installation {\n  filesystem_mirror {\n    path = \"" +
                                    mirror.string() +
                                    "\"\n    include = [\"registry.terraform.io/vantora/vantora\"]"
                                    "\n  }\n}\n");
  const fs::path work = dir_ / "work";
  const std::string quickstart = read_file(src / "examples/quickstart/main.tf");
  ASSERT_NE(quickstart.find("version = \"~> 0.1\""), std::string::npos)
      << "the quickstart names the version it needs";
  write_file(work / "main.tf", quickstart);

  Ran init = host({"init"}, work);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(init.output.find("dev_overrides"), std::string::npos) << init.output;
  const fs::path lock = work / ".terraform.lock.hcl";
  ASSERT_TRUE(fs::exists(lock)) << init.output;
  const std::string locked = read_file(lock);
  EXPECT_NE(locked.find("provider \"registry.terraform.io/vantora/vantora\""), std::string::npos)
      << locked;
  EXPECT_NE(locked.find("constraints = \"~> 0.1\""), std::string::npos) << locked;
  const auto hashes = locked_hashes(lock);
  ASSERT_EQ(hashes.size(), 1u) << locked;

  host({"apply", "-auto-approve"}, work);
  ASSERT_FALSE(HasFailure());
  host({"plan", "-detailed-exitcode"}, work);  // 0: nothing to change
  host({"destroy", "-auto-approve"}, work);

  // `providers lock` from the mirror agrees with what init recorded.
  const fs::path other = dir_ / "other";
  write_file(other / "main.tf", quickstart);
  host({"providers", "lock", "-fs-mirror=" + mirror.string(), "-platform=linux_amd64"}, other);
  EXPECT_EQ(locked_hashes(other / ".terraform.lock.hcl"), hashes);

  // One byte of the mirrored binary changed: init refuses it against the lock file.
  fs::path installed;
  for (const auto& e : fs::recursive_directory_iterator(mirror))
    if (e.is_regular_file()) installed = e.path();
  ASSERT_FALSE(installed.empty());
  {
    std::fstream f(installed, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(4096);
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x01);
    f.seekp(4096);
    f.write(&c, 1);
  }
  fs::remove_all(work / ".terraform");
  Ran refused = host({"init"}, work, 1);
  EXPECT_NE(refused.output.find("checksum"), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace vantora::acc
