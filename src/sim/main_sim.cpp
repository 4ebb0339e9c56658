// vantora-sim: the local Vantora cloud as a program.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/cloud.h"
#include "sim/sshkeys.h"

namespace {

using vantora::sim::Cloud;
using vantora::sim::json;
using vantora::sim::Options;

const char* kUsage =
    "usage: vantora-sim [options]\n"
    "  --listen HOST:PORT       address to serve on (default 127.0.0.1:8765)\n"
    "  --key KEY                API key (default: $VANTORA_SIM_KEY, else generated)\n"
    "  --secret SECRET          API secret (default: $VANTORA_SIM_SECRET, else generated)\n"
    "  --state FILE             keep the model in FILE across restarts\n"
    "  --job-delay DURATION     jobs stay pending this long (e.g. 3s, 500ms; default 0)\n"
    "  --seed FILE              JSON catalogue replacing the built-in one (new models only)\n"
    "  --fail CMD:N:CODE:TEXT   the next N calls of CMD answer API error CODE with TEXT\n"
    "  --fail-jobs CMD:N:CODE:TEXT  the jobs of the next N calls of CMD fail (N=-1: always)\n"
    "  --html CMD:N[:STATUS]    the next N calls of CMD answer an HTML page (default 502)\n"
    "  --rate-limit CMD:N       the next N calls of CMD answer 429\n"
    "  --latency DURATION[:CMD] every call (of CMD) waits DURATION first\n"
    "  --dns-empty-deletes      DNS deletes answer 204 with no body and no content type\n"
    "  --quiet                  no request log on standard error\n"
    "  --key-cache DIR|none     key pairs generated ahead, kept across runs (default\n"
    "                           $XDG_CACHE_HOME/vantora-sim or ~/.cache/vantora-sim)\n"
    "CMD is a compute command, a DNS operation (createDomain, getRecord, ...), * or dns:*.\n";

// Ends the process with status 2 and does not return, so callers can use a value right after
// checking it.
[[noreturn]] void usage_error(const std::string& msg) {
  std::cerr << "vantora-sim: " << msg << "\n" << kUsage;
  std::exit(2);
}

// Reads a number and an optional unit, with seconds as the default: "1.5m" gives 90000 ms and
// "250ms" gives 250. `out` is written only on success.
bool parse_duration(const std::string& s, std::chrono::milliseconds& out) {
  size_t i = 0;
  while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
  // The limit of 12 characters also keeps the cast below in range: twelve nines taken as hours are
  // about 3.6e18 ms, under the int64_t maximum of about 9.2e18.
  if (i == 0 || i > 12) return false;
  double v;
  try {
    // A lone dot passes the test above but makes stod throw.
    v = std::stod(s.substr(0, i));
  } catch (...) {
    return false;
  }
  std::string unit = s.substr(i);
  double ms;
  if (unit.empty() || unit == "s")
    ms = v * 1000;
  else if (unit == "ms")
    ms = v;
  else if (unit == "m")
    ms = v * 60000;
  else if (unit == "h")
    ms = v * 3600000;
  else
    return false;
  out = std::chrono::milliseconds(static_cast<int64_t>(ms));
  return true;
}

// Cuts at the first max_parts - 1 separators and leaves the rest whole, so an error text may
// contain colons: "listZones:1:431:bad: id" in 4 parts ends with "bad: id".
std::vector<std::string> split(const std::string& s, char sep, size_t max_parts) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (parts.size() + 1 < max_parts) {
    size_t at = s.find(sep, pos);
    if (at == std::string::npos) break;
    parts.push_back(s.substr(pos, at - pos));
    pos = at + 1;
  }
  parts.push_back(s.substr(pos));
  return parts;
}

int parse_int(const std::string& s, const std::string& what) {
  try {
    size_t used = 0;
    int v = std::stoi(s, &used);
    // stoi stops at the first character that is not part of the number: "12x" uses 2 of 3
    // characters and is refused. The throw lands in the catch below, the same way out as stoi's
    // own errors.
    if (used != s.size()) throw std::invalid_argument(s);
    return v;
  } catch (...) {
    usage_error("invalid number in " + what + ": " + s);
  }
}

// --fail gives a single error code, and this supplies the second one that fail_next takes along
// with it. Codes without a case get 9999.
int default_cserrorcode(int code) {
  switch (code) {
    case 429:
      return 4545;
    case 431:
      return 4350;
    case 533:
      return 4325;
    case 534:
      return 4380;
    case 535:
      return 4370;
    case 536:
      return 4375;
    case 537:
      return 4360;
    default:
      return 9999;
  }
}

// Accepts PORT, :PORT, HOST:PORT and [ADDRESS]:PORT. The first two keep the host 127.0.0.1.
void parse_listen(const std::string& v, Options& o) {
  std::string host = "127.0.0.1", port = v;
  // Brackets set the colons of an IPv6 address apart from the one before the port: [::1]:9000
  // gives ::1 and 9000. The check makes sure that a colon follows the bracket; an empty port after
  // it is refused by parse_int.
  if (!v.empty() && v[0] == '[') {
    size_t close = v.find(']');
    if (close == std::string::npos || close + 1 >= v.size() || v[close + 1] != ':')
      usage_error("invalid --listen " + v);
    host = v.substr(1, close - 1);
    port = v.substr(close + 2);
  } else if (size_t colon = v.rfind(':'); colon != std::string::npos) {
    if (colon > 0) host = v.substr(0, colon);
    port = v.substr(colon + 1);
  }
  int p = parse_int(port, "--listen");
  if (p < 0 || p > 65535) usage_error("invalid port in --listen " + v);
  o.host = host;
  o.port = p;
}

// What the command line asks for.
struct Settings {
  struct ApiFault {
    std::string cmd;
    int n, code;
    std::string text;
  };
  Options opt;
  // Fault options are only collected while parsing, because the Cloud they are installed on does
  // not exist yet.
  std::vector<ApiFault> fails, job_fails;
  std::vector<std::tuple<std::string, int, int>> htmls;
  std::vector<std::pair<std::string, int>> limits;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> latencies;
  // An empty text means no cache on disk, which is what "--key-cache none" sets.
  std::string key_cache = vantora::sim::KeyCache::default_dir();
};

// A program serves a while and for anyone: no refusal checks, a request log, the usual port.
Settings default_settings() {
  Settings s;
  s.opt.port = 8765;
  s.opt.check_refusals = false;
  s.opt.log_requests = true;
  // The environment is read before the arguments, so --key and --secret override it. An unset
  // variable gives null and leaves the field empty.
  if (const char* k = std::getenv("VANTORA_SIM_KEY")) s.opt.key = k;
  if (const char* secret = std::getenv("VANTORA_SIM_SECRET")) s.opt.secret = secret;
  return s;
}

// Checks that the file can be read and is valid JSON; whether it has the parts a catalogue needs
// is not tested here.
json read_catalogue(const std::string& file) {
  std::ifstream in(file);
  if (!in) usage_error("cannot read --seed file " + file);
  std::stringstream buf;
  buf << in.rdbuf();
  json seed = json::parse(buf.str(), nullptr, false);
  if (seed.is_discarded()) usage_error("--seed file " + file + " is not valid JSON");
  return seed;
}

// The fault options; false when `a` is none of them.
bool read_fault_option(const std::string& a, const std::string& v, Settings& s) {
  if (a == "--fail" || a == "--fail-jobs") {
    auto p = split(v, ':', 4);
    // All four parts are required, but the last may be empty: "cmd:1:431:" still splits into four.
    if (p.size() != 4 || p[0].empty()) usage_error("invalid " + a + " " + v + " (CMD:N:CODE:TEXT)");
    Settings::ApiFault f{p[0], parse_int(p[1], a), parse_int(p[2], a), p[3]};
    (a == "--fail" ? s.fails : s.job_fails).push_back(f);
  } else if (a == "--html") {
    auto p = split(v, ':', 3);
    if (p.size() < 2) usage_error("invalid --html " + v + " (CMD:N[:STATUS])");
    s.htmls.emplace_back(p[0], parse_int(p[1], a), p.size() > 2 ? parse_int(p[2], a) : 502);
  } else if (a == "--rate-limit") {
    auto p = split(v, ':', 2);
    if (p.size() != 2) usage_error("invalid --rate-limit " + v + " (CMD:N)");
    s.limits.emplace_back(p[0], parse_int(p[1], a));
  } else if (a == "--latency") {
    // split returns at least one part even for an empty text, so p[0] exists. Without a command
    // the delay is stored for "*".
    auto p = split(v, ':', 2);
    std::chrono::milliseconds d;
    if (!parse_duration(p[0], d)) usage_error("invalid --latency " + v);
    s.latencies.emplace_back(p.size() > 1 ? p[1] : "*", d);
  } else {
    return false;
  }
  return true;
}

// The options that take a value; false when `a` is none of them.
bool read_valued_option(const std::string& a, const std::function<std::string()>& next,
                        Settings& s) {
  // `next` is called only in a branch that has matched, because it may use up the following
  // argument; calling it up front would swallow one for an unknown option.
  if (a == "--listen") {
    parse_listen(next(), s.opt);
  } else if (a == "--key") {
    s.opt.key = next();
  } else if (a == "--secret") {
    s.opt.secret = next();
  } else if (a == "--state") {
    s.opt.state_file = next();
  } else if (a == "--job-delay") {
    std::string v = next();
    if (!parse_duration(v, s.opt.job_delay)) usage_error("invalid --job-delay " + v);
  } else if (a == "--seed") {
    s.opt.catalogue = read_catalogue(next());
  } else if (a == "--key-cache") {
    s.key_cache = next();
    if (s.key_cache == "none") s.key_cache.clear();
  } else if (a == "--fail" || a == "--fail-jobs" || a == "--html" || a == "--rate-limit" ||
             a == "--latency") {
    // The result needs no test: the condition above lists the same five names that
    // read_fault_option knows. A name added there has to be added here too, or it is reported as
    // unknown.
    read_fault_option(a, next(), s);
  } else {
    return false;
  }
  return true;
}

// The settings the arguments ask for ("--name value" or "--name=value"); nothing when help was
// asked for (and printed). A wrong argument ends the program with the usage.
std::optional<Settings> parse_arguments(int argc, char** argv) {
  Settings s = default_settings();
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    // The first equals sign divides name and value, so --secret=a=b gives the value a=b.
    size_t eq = a.find('=');
    bool inline_value = a.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inline_value) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    }
    // Returns the inline value if there is one; otherwise it moves `i` on, so the loop does not
    // read the value as an option of its own.
    auto next = [&]() -> std::string {
      if (inline_value) return value;
      if (i + 1 >= args.size()) usage_error(a + " needs a value");
      return args[++i];
    };
    // Help ends the parsing at once: later arguments are not looked at, while a wrong one before
    // it has already ended the program.
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return std::nullopt;
    }
    if (a == "--dns-empty-deletes")
      s.opt.dns_empty_deletes = true;
    else if (a == "--quiet")
      s.opt.log_requests = false;
    else if (!read_valued_option(a, next, s))
      usage_error("unknown argument " + args[i]);
  }
  return s;
}

// Signals are taken by sigwait; they are blocked before any thread starts.
sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A new thread inherits the mask of the thread that creates it, so the signals stay pending for
  // the sigwait in main instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// Entries of one kind go in as they were given, but the --fail ones precede the --html ones, and
// those the --rate-limit ones, whatever their order on the command line.
void install_faults(Cloud& cloud, const Settings& s) {
  for (const auto& f : s.fails)
    cloud.fail_next(f.cmd, f.n, f.code, default_cserrorcode(f.code), f.text);
  for (const auto& f : s.job_fails) cloud.fail_jobs(f.cmd, f.n, f.code, f.text);
  for (const auto& [cmd, n, status] : s.htmls) cloud.html_next(cmd, n, status);
  for (const auto& [cmd, n] : s.limits) cloud.rate_limit_next(cmd, n);
  for (const auto& [cmd, d] : s.latencies) cloud.set_latency(d, cmd);
}

// A cloud run as a program serves a while: key pairs are generated ahead from the start, and
// kept for the next run in a cache private to the user.
void warm_key_pairs(const std::string& key_cache) {
  // A cache that cannot be opened is not fatal: the message is printed and the pool is warmed
  // without one.
  std::optional<vantora::sim::KeyCache> cache;
  if (!key_cache.empty()) {
    auto opened = vantora::sim::KeyCache::open(key_cache);
    if (opened)
      cache = std::move(*opened);
    else
      std::cerr << "vantora-sim: " << opened.error().message() << std::endl;
  }
  vantora::sim::warm_rsa_keypair_pool(std::move(cache));
}

// A secret that came from an option or the environment is left out of the output; a generated one
// is printed because the user has not seen it yet.
void print_endpoints(const Cloud& cloud, bool generated_secret) {
  std::cout << "vantora-sim listening on " << cloud.base_url() << "\n"
            << "  compute endpoint: " << cloud.compute_endpoint() << "\n"
            << "  dns endpoint:     " << cloud.dns_endpoint() << "\n"
            << "  key:              " << cloud.key() << "\n";
  if (generated_secret) std::cout << "  secret:           " << cloud.secret() << " (generated)\n";
  // Flushed so that a program reading this through a pipe gets the addresses while the server
  // keeps running.
  std::cout << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Settings> settings = parse_arguments(argc, argv);
  if (!settings) return 0;
  sigset_t stop = block_stop_signals();
  // An empty secret at this point means that the one shown later was generated.
  bool generated_secret = settings->opt.secret.empty();
  Cloud cloud(settings->opt);
  // Status 1 tells a failed start from a wrong argument, which exits with 2.
  if (auto err = cloud.start()) {
    std::cerr << "vantora-sim: " << err.message() << std::endl;
    return 1;
  }
  install_faults(cloud, *settings);
  warm_key_pairs(settings->key_cache);
  // Printed after the faults and delays are installed, so a client that waits for these lines
  // meets them from its first call.
  print_endpoints(cloud, generated_secret);
  int sig = 0;
  // The main thread waits here until SIGINT or SIGTERM arrives, then stops the cloud and exits
  // with 0.
  sigwait(&stop, &sig);
  std::cerr << "vantora-sim: stopping on signal " << sig << std::endl;
  cloud.stop();
  return 0;
}
