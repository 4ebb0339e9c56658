// The provider at scale through the real host, beside the host's own cost. For each N, a
// configuration of N resources (a quarter each of affinity groups, key pairs with given public
// keys, security groups, and rule sets of one rule in those groups) is applied, planned with no
// change, refreshed and destroyed against vantora-sim; beside it, a host-only configuration of
// the same shape (N terraform_data resources in the same four groups, the rule sets depending on
// the groups) runs the same commands without any plug-in. Then 20 instances are applied against
// a cloud whose jobs take 3 s. Prints, per command: wall time, the plug-in's CPU, the local
// cloud's CPU, requests per resource and the plug-in's peak resident size, and the host's own CPU
// beside the host-only run's (what the host spends on talking to a plug-in). Figures only; it
// judges nothing.
//
//   bench_scale_bench [--sizes 100,400,1600] [--host terraform] [--plugin PATH] [--sim PATH]
//                     [--no-instances]
//
// Build with -DCMAKE_BUILD_TYPE=Release (and without sanitizers) for meaningful numbers.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_util.h"
#include "sim/util.h"

// main copies this environment, filtered, into Setup::env, which the host commands get in place of
// the inherited one.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// This variable and kMeterLog also choose the role of the program: with both set, main acts as the
// meter instead of the bench.
constexpr const char* kMeterPlugin = "VANTORA_BENCH_METER_PLUGIN";
constexpr const char* kMeterLog = "VANTORA_BENCH_METER_LOG";
constexpr const char* kMeterPerf = "VANTORA_BENCH_METER_PERF";

using vantora::bench::cpu_ms;
using vantora::bench::process_cpu_ms;
using vantora::bench::Run;
using vantora::bench::run;

// The meter: runs the real plug-in as a child with the same arguments, descriptors and
// environment, passes SIGTERM on, and appends "<cpu ms> <wall ms>" of the child to the log.
int meter(char** argv) {
  const char* real = std::getenv(kMeterPlugin);
  const char* log = std::getenv(kMeterLog);
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) return 1;
  // The child keeps the meter's standard streams, so the host and the plug-in talk directly and
  // the meter adds nothing to their exchange.
  if (child == 0) {
    if (const char* perf = std::getenv(kMeterPerf)) {
      // perf record -g -o DIR/perf-<pid>.data -- plugin ...
      std::string out = std::string(perf) + "/perf-" + std::to_string(getpid()) + ".data";
      std::vector<char*> args = {const_cast<char*>("perf"), const_cast<char*>("record"),
                                 const_cast<char*>("-q"),   const_cast<char*>("-g"),
                                 const_cast<char*>("-o"),   out.data(),
                                 const_cast<char*>("--"),   const_cast<char*>(real)};
      for (char** a = argv + 1; *a; ++a) args.push_back(*a);
      args.push_back(nullptr);
      execvp("perf", args.data());
      _exit(127);
    }
    argv[0] = const_cast<char*>(real);
    execv(real, argv);
    _exit(127);
  }
  // Static, because a lambda used as a signal handler cannot capture the local `child`.
  static pid_t g_child = child;
  signal(SIGTERM, [](int) { kill(g_child, SIGTERM); });
  // An interrupt from the terminal reaches the whole process group; the meter outlives it to wait
  // for the child and write its line. Set after the fork, since an ignored signal would stay
  // ignored in the plug-in across exec.
  signal(SIGINT, SIG_IGN);
  int status = 0;
  rusage ru{};
  while (wait4(child, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd >= 0) {
    // The line has a third number, the peak resident size in kB, and read_meter expects all three.
    // It goes out in one write to a file opened for appending, so the lines of several plug-in
    // starts do not mix.
    std::string line = std::to_string(cpu_ms(ru)) + " " + std::to_string(wall) + " " +
                       std::to_string(ru.ru_maxrss) + "\n";
    if (write(fd, line.data(), line.size()) < 0) {
    }
    close(fd);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A started vantora-sim program.
struct SimProcess {
  pid_t pid = -1;
  std::string endpoint, dns_endpoint;

  // The file taking the program's standard error; count_requests and the count of job polls read
  // the requests from it.
  std::string log;

  // Returns once both endpoints are known and the program has gone quiet, so a caller can start
  // measuring at once.
  SimProcess(const std::string& binary, const std::string& key, const std::string& secret,
             const std::string& log_file, const std::string& job_delay = "0s")
      : log(log_file) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      int err = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      setenv("VANTORA_SIM_KEY", key.c_str(), 1);
      setenv("VANTORA_SIM_SECRET", secret.c_str(), 1);
      // Port 0 lets the kernel pick a free port, which is why the endpoints have to be read back
      // from the program's output.
      execl(binary.c_str(), binary.c_str(), "--listen", "127.0.0.1:0", "--job-delay",
            job_delay.c_str(), nullptr);
      _exit(127);
    }
    // With the parent's copy of the write end closed, read returns 0 when the program dies early;
    // otherwise the loop below would wait forever.
    close(out[1]);
    std::string text;
    char buf[512];
    // A read can end in the middle of a line, so the newline after the label is waited for too.
    // The compute endpoint must have been printed by then, as `field` does not check for a missing
    // label.
    while (text.find("dns endpoint:") == std::string::npos ||
           text.find('\n', text.find("dns endpoint:")) == std::string::npos) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("vantora-sim did not start: " + text);
      text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    // Takes the rest of the line after the label without its leading spaces: "dns endpoint:   X"
    // followed by a newline gives "X".
    auto field = [&](const std::string& label) {
      size_t at = text.find(label);
      size_t from = text.find_first_not_of(' ', at + label.size());
      return text.substr(from, text.find('\n', from) - from);
    };
    endpoint = field("compute endpoint:");
    dns_endpoint = field("dns endpoint:");
    // Work the cloud does ahead (generating key pairs for its pool) is no command's.
    double idle_from = process_cpu_ms(pid);
    // Samples every half second and stops once an interval used less than 20 ms of CPU, about 4%
    // of one core. After 240 rounds, two minutes, it goes on regardless.
    for (int i = 0; i < 240; ++i) {
      usleep(500000);
      double now = process_cpu_ms(pid);
      if (now - idle_from < 20) break;
      idle_from = now;
    }
  }
  ~SimProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st = 0;
      waitpid(pid, &st, 0);
    }
  }
};

// The provider block stays empty because the key, the secret and the endpoints are handed over in
// the environment.
std::string tf_header() {
  return "terraform {\n  required_providers {\n    vantora = {\n      source = "
         "\"vantora/vantora\"\n"
         "    }\n  }\n}\n\nprovider \"vantora\" {}\n\n";
}

// Each of the four kinds gets n / 4 resources, rounded down: 100 gives 25 of each, and 102 gives
// 25 as well. An n below 4 would give none, so main raises sizes to at least 4.
std::string provider_configuration(int n) {
  int q = n / 4;
  std::string c = std::to_string(q);
  std::string tf = tf_header() + "locals {\n  keys = [\n";
  // The keys are written into the configuration as text, so the later steps see the same values
  // and the plan has no reason to find a change.
  for (int i = 0; i < q; ++i) tf += "    \"" + vantora::bench::ed25519_public_key() + "\",\n";
  tf += "  ]\n}\n\n";
  tf += "resource \"vantora_affinity\" \"a\" {\n  count = " + c +
        "\n  name  = \"scale-group-${count.index}\"\n}\n\n";
  tf += "resource \"vantora_ssh_keypair\" \"k\" {\n  count      = " + c +
        "\n  name       = \"scale-key-${count.index}\"\n  public_key = "
        "local.keys[count.index]\n}\n\n";
  tf += "resource \"vantora_security_group\" \"g\" {\n  count = " + c +
        "\n  name  = \"scale-sg-${count.index}\"\n}\n\n";
  // Rule set i refers to the id of group i, which makes the host create the group first and
  // destroy it last.
  tf += "resource \"vantora_security_group_rules\" \"r\" {\n  count             = " + c +
        "\n  security_group_id = vantora_security_group.g[count.index].id\n  ingress {\n"
        "    protocol  = \"TCP\"\n    ports     = [\"22\"]\n    cidr_list = [\"10.0.0.0/8\"]\n  "
        "}\n}\n";
  return tf;
}

// terraform_data is built into the host, so no plug-in is started. The counts match
// provider_configuration for the same n, and "r" reads the output of "g" to give the same
// dependency between the groups.
std::string host_only_configuration(int n) {
  int q = n / 4;
  std::string c = std::to_string(q);
  std::string tf;
  for (const char* name : {"a", "k", "g"})
    tf += std::string("resource \"terraform_data\" \"") + name + "\" {\n  count = " + c +
          "\n  input = \"" + name + "-${count.index}\"\n}\n\n";
  tf += "resource \"terraform_data\" \"r\" {\n  count = " + c +
        "\n  input = terraform_data.g[count.index].output\n}\n";
  return tf;
}

// All instances name the one key pair, so it is created before any of them and the instances can
// then be created in parallel.
std::string instances_configuration(int n) {
  return tf_header() +
         "resource \"vantora_ssh_keypair\" \"k\" {\n  name       = \"scale-vm-key\"\n"
         "  public_key = \"" +
         vantora::bench::ed25519_public_key() +
         "\"\n}\n\n"
         "resource \"vantora_compute\" \"vm\" {\n  count        = " +
         std::to_string(n) +
         "\n  display_name = \"scale-vm-${count.index}\"\n  zone         = \"lumen-1\"\n"
         "  template     = \"Vantora Debian 11\"\n  size         = \"Mini\"\n"
         "  disk_size    = 10\n  key_pair     = vantora_ssh_keypair.k.name\n}\n";
}

// Totals over one command, during which the host may start the plug-in several times: CPU time is
// added up, while the peak is that of the largest single start.
struct Starts {
  int count = 0;
  double cpu_ms = 0;
  long peak_kb = 0;
};
// A log that does not exist gives zeros, as in the host-only runs. The lines "120 900 51200" and
// "80 400 40960" give 2 starts, 200 ms of CPU and a peak of 51200 kB.
Starts read_meter(const std::string& log) {
  Starts s;
  std::ifstream in(log);
  double cpu = 0, wall = 0;
  long rss = 0;
  while (in >> cpu >> wall >> rss) {
    ++s.count;
    s.cpu_ms += cpu;
    s.peak_kb = std::max(s.peak_kb, rss);
  }
  return s;
}

// Counts from the start of the log, so a caller wanting one command's requests subtracts an
// earlier count.
size_t count_requests(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line))
    if (line.find(" /compute ") != std::string::npos || line.find(" /dns") != std::string::npos)
      ++n;
  return n;
}

// `self` is this bench's own executable, which the host starts in place of `plugin`; `env` is the
// base that env_for and the callers extend.
struct Setup {
  std::string host, plugin, self, sim_binary;
  std::map<std::string, std::string> env;
};

std::string make_dir(const Setup& s, const std::string& tf) {
  char tmpl[] = "/tmp/vantora-scale-bench-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  std::string dir = tmpl;
  fs::create_directories(dir + "/plugins");
  fs::create_directories(dir + "/home");
  // The host finds this bench under the plug-in's name. main then runs as the meter and starts the
  // real plug-in.
  fs::create_symlink(s.self, dir + "/plugins/terraform-provider-vantora");
  // With dev_overrides the host takes the provider from this directory, so the steps need no
  // `init` beforehand.
  std::ofstream(dir + "/cli.tfrc") << "provider_installation {\n  dev_overrides {\n"
                                      "    \"vantora/vantora\" = \""
                                   << dir << "/plugins\"\n  }\n  direct {}\n}\n"
                                   << "disable_checkpoint = true\n";
  std::ofstream(dir + "/main.tf") << tf;
  return dir;
}

// A home directory and a CLI configuration of its own keep the user's host settings and plug-in
// cache out of the figures.
std::map<std::string, std::string> env_for(const Setup& s, const std::string& dir) {
  std::map<std::string, std::string> env = s.env;
  env["HOME"] = dir + "/home";
  env["TF_CLI_CONFIG_FILE"] = dir + "/cli.tfrc";
  return env;
}

// The order matters: each command works on the state the earlier ones left in the directory, and
// destroy comes last to empty it.
const std::vector<std::vector<std::string>> kSteps = {
    {"apply", "-auto-approve", "-no-color", "-parallelism=10"},
    {"plan", "-no-color", "-detailed-exitcode"},
    {"apply", "-refresh-only", "-auto-approve", "-no-color"},
    {"destroy", "-auto-approve", "-no-color"}};
// Matched to kSteps by index, so a step added there needs its name at the same place here.
const char* kStepNames[] = {"apply", "plan", "refresh", "destroy"};

struct Row {
  double wall = 0, plugin_cpu = 0, cloud_cpu = 0, requests_per = 0;
  double host_cpu = 0;  // the host's own (its waited-for children but the plug-in taken out)
  long peak_kb = 0;
  bool ok = true;
};

// Runs the four steps in `dir`; a cloud (when given) is measured around each.
std::vector<Row> run_steps(const Setup& s, const std::string& dir, int n, SimProcess* sim) {
  std::vector<Row> rows;
  auto env = env_for(s, dir);
  if (sim) {
    env["VANTORA_ENDPOINT"] = sim->endpoint;
    env["VANTORA_DNS_ENDPOINT"] = sim->dns_endpoint;
  }
  for (size_t i = 0; i < kSteps.size(); ++i) {
    std::vector<std::string> cmd = {s.host};
    cmd.insert(cmd.end(), kSteps[i].begin(), kSteps[i].end());
    // A log for each step, so that read_meter adds up only the plug-in starts of this command.
    std::string log = dir + "/meter-" + std::to_string(i) + ".log";
    env[kMeterLog] = log;
    // The CPU time of the cloud and its request log both grow from its start; the difference
    // around the command is what the step caused.
    double cloud_before = sim ? process_cpu_ms(sim->pid) : 0;
    size_t req_before = sim ? count_requests(sim->log) : 0;
    Run r = run(cmd, env, dir, dir + "/host-output.txt");
    Row row;
    row.wall = r.wall_ms;
    // plan -detailed-exitcode: 0 = no change, 2 = changes (a plan that does not settle).
    row.ok = r.status == 0;
    Starts st = read_meter(log);
    row.plugin_cpu = st.cpu_ms;
    // The host's CPU includes the children it waited for, and through the meter the plug-in: 3000
    // ms in all with 1800 ms logged leaves 1200 ms. The meter's own CPU is not in its log and
    // stays in the host's share.
    row.host_cpu = r.cpu_ms - st.cpu_ms;
    row.peak_kb = st.peak_kb;
    if (sim) {
      row.cloud_cpu = process_cpu_ms(sim->pid) - cloud_before;
      row.requests_per =
          static_cast<double>(count_requests(sim->log) - req_before) / std::max(1, n);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the options are parsed, because in this role the arguments are the host's and
  // belong to the plug-in.
  if (std::getenv(kMeterPlugin) && std::getenv(kMeterLog)) return meter(argv);

  std::vector<int> sizes = {100, 400, 1600};
  bool instances = true;
  Setup s;
  s.host = "terraform";
  s.plugin = std::string(VANTORA_BINARY_DIR) + "/src/terraform-provider-vantora";
  s.sim_binary = std::string(VANTORA_BINARY_DIR) + "/src/vantora-sim";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--sizes") {
      sizes.clear();
      std::string list = next();
      for (size_t pos = 0; pos < list.size();) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        // Values below 4, and pieces that are no number, become 4: "100,2" gives 100 and 4.
        sizes.push_back(std::max(4, std::atoi(list.substr(pos, comma - pos).c_str())));
        pos = comma + 1;
      }
    } else if (a == "--host") {
      s.host = next();
    } else if (a == "--plugin") {
      s.plugin = next();
    } else if (a == "--sim") {
      s.sim_binary = next();
    } else if (a == "--no-instances") {
      instances = false;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  try {
    // Made absolute because the plug-in is started from another directory; a missing file throws
    // here, before anything has run.
    s.plugin = fs::canonical(s.plugin).string();
    // Resolved now, since a link to /proc/self/exe would lead each process that opens it to its
    // own executable.
    s.self = fs::canonical("/proc/self/exe").string();
    // Made up for each run and given both to the local cloud and to the host commands, which must
    // agree on them.
    std::string key = "VTK" + vantora::sim::random_hex(8);
    std::string secret = vantora::sim::random_hex(24);
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      size_t eq = kv.find('=');
      std::string k = kv.substr(0, eq);
      // Variables of the user's that could alter the host's commands or point the provider at
      // another account or endpoint are left out; env_for sets HOME anew.
      if (k.rfind("TF_", 0) == 0 || k.rfind("VANTORA_", 0) == 0 || k == "HOME") continue;
      s.env[k] = kv.substr(eq + 1);
    }
    s.env["TF_IN_AUTOMATION"] = "1";
    s.env["TF_INPUT"] = "0";
    s.env["CHECKPOINT_DISABLE"] = "1";
    s.env["VANTORA_KEY"] = key;
    s.env["VANTORA_SECRET"] = secret;
    // Set only for the commands started from here, not in the bench's own environment. Together
    // with the log set for each step it turns the linked bench into the meter.
    s.env[kMeterPlugin] = s.plugin;

    std::printf("host %s, plug-in %s\n", s.host.c_str(), s.plugin.c_str());
    std::printf("%6s %-8s %10s %10s %8s %12s %12s %12s %12s %10s %10s %s\n", "N", "command",
                "wall ms", "host-only", "ratio", "host CPU", "host-only", "plug-in CPU",
                "cloud CPU", "req/res", "peak RSS", "");
    for (int n : sizes) {
      std::string dir = make_dir(s, provider_configuration(n));
      std::string base = make_dir(s, host_only_configuration(n));
      std::vector<Row> rows, baseline;
      {
        // The block ends the cloud before the host-only run starts, so the two do not compete for
        // the CPU.
        SimProcess sim(s.sim_binary, key, secret, dir + "/sim.log");
        rows = run_steps(s, dir, n, &sim);
      }
      baseline = run_steps(s, base, n, nullptr);
      bool kept = false;
      for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const Row& b = baseline[i];
        std::printf(
            "%6d %-8s %10.0f %10.0f %8.2f %9.0f ms %9.0f ms %9.0f ms %9.0f ms %10.2f %7ld MB %s\n",
            n, kStepNames[i], r.wall, b.wall, r.wall / std::max(1.0, b.wall), r.host_cpu,
            b.host_cpu, r.plugin_cpu, r.cloud_cpu, r.requests_per, r.peak_kb / 1024,
            r.ok && b.ok ? "" : "FAILED (kept the directory)");
        // The rows show up as each size finishes, even when the output goes to a pipe or a file.
        std::fflush(stdout);
        // One failed step in either run keeps both directories, with the host's output and the
        // logs.
        kept = kept || !r.ok || !b.ok;
      }
      if (kept) {
        std::printf("kept %s and %s\n", dir.c_str(), base.c_str());
      } else {
        fs::remove_all(dir);
        fs::remove_all(base);
      }
    }
    if (instances) {
      const int n = 20;
      std::string dir = make_dir(s, instances_configuration(n));
      // Declared outside any inner block because destroy needs the cloud as well; it is stopped
      // only when the instances part ends.
      SimProcess sim(s.sim_binary, key, secret, dir + "/sim.log", "3s");
      auto env = env_for(s, dir);
      env["VANTORA_ENDPOINT"] = sim.endpoint;
      env["VANTORA_DNS_ENDPOINT"] = sim.dns_endpoint;
      env[kMeterLog] = dir + "/meter-apply.log";
      // No -parallelism is given, so the host's default of 10 applies: 20 instances with jobs of 3
      // s need at least two rounds, about 6 s.
      Run r =
          run({s.host, "apply", "-auto-approve", "-no-color"}, env, dir, dir + "/host-output.txt");
      // Counted before destroy runs, so the polls are those of apply alone.
      size_t polls = 0;
      {
        std::ifstream in(sim.log);
        std::string line;
        while (std::getline(in, line))
          polls += line.find("queryAsyncJobResult") != std::string::npos;
      }
      std::printf(
          "%d instances, jobs of 3 s, parallelism 10: apply %.0f ms wall, %zu job polls%s\n", n,
          r.wall_ms, polls, r.status == 0 ? "" : " FAILED");
      env[kMeterLog] = dir + "/meter-destroy.log";
      Run d = run({s.host, "destroy", "-auto-approve", "-no-color"}, env, dir,
                  dir + "/host-output.txt");
      if (r.status == 0 && d.status == 0)
        fs::remove_all(dir);
      else
        std::printf("kept %s\n", dir.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
