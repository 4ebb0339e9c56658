/*
 * Runs an acceptance case end to end: it starts a local cloud, makes a private directory, and
 * drives a real tofu or terraform executable through the case's steps and a final destroy. run()
 * finds the executable and hands over to Runner, which writes the configuration, runs commands
 * through host(), screens them with host_ok() and reads the state back with show(). The checks are
 * then evaluated against that state in Env. A failure goes through Runner::fail(), which sets
 * failed_ and ends the case. The cloud must be running before a command's environment is built,
 * and its starting contents must be recorded before the first step.
 */
#include "acceptance/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program; base_env() walks the array to copy the inherited
// variables.
extern char** environ;

namespace vantora::acc {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// State

namespace {

// Turns the module tree of `show -json` into one flat map by address. Addresses of child modules
// are full ones that begin with the module's path, so they do not collide with those of the root.
// Entries without an address or values are passed over.
void collect_module(const json& module, std::map<std::string, json>& out) {
  if (!module.is_object()) return;
  if (module.contains("resources")) {
    for (const auto& r : module["resources"]) {
      if (r.contains("address") && r.contains("values")) {
        out[r["address"].get<std::string>()] = r["values"];
      }
    }
  }
  if (module.contains("child_modules")) {
    for (const auto& m : module["child_modules"]) collect_module(m, out);
  }
}

// "ingress.0.ports" gives three parts. An empty path gives one empty part, not none, because the
// last part is added after the loop.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char ch : path) {
    if (ch == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  parts.push_back(cur);
  return parts;
}

// Guards the number conversion in State::at(), since stoul would throw on a part such as "name".
// An empty part is no index either.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives the text that checks compare with: strings without quotes, other values as JSON, so the
// number 10 is "10" and true is "true". A number 10 and a string "10" therefore compare as equal.
std::string to_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// values() returns a reference, so an unknown address needs an object that outlives the call.
const json kNull;

}  // namespace

// An empty state has no "values" in the host's JSON. That gives a State without resources and is
// no error.
State::State(const json& show) {
  if (show.is_object() && show.contains("values")) {
    collect_module(show["values"].value("root_module", json::object()), resources_);
  }
}

const json& State::values(const std::string& address) const {
  auto it = resources_.find(address);
  return it == resources_.end() ? kNull : it->second;
}

// Walks the path from the resource's attributes down. With ["a", "b"] in security_groups,
// "security_groups.#" gives 2, "security_groups.1" gives "b" and "security_groups.2" gives
// nothing. An unknown address, a missing key and a null are all reported the same way, as no
// value.
std::optional<json> State::at(const std::string& address, const std::string& path) const {
  auto it = resources_.find(address);
  if (it == resources_.end()) return std::nullopt;
  const json* cur = &it->second;
  for (const auto& part : split_path(path)) {
    if (cur->is_null()) return std::nullopt;
    // The count is tested before the index and key look-ups and ends the walk. An empty list thus
    // yields 0 and counts as present, unlike a null.
    if (part == "#" && cur->is_array()) return json(cur->size());
    if (part == "%" && cur->is_object()) return json(cur->size());
    if (cur->is_array()) {
      if (!all_digits(part)) return std::nullopt;
      size_t i = std::stoul(part);
      if (i >= cur->size()) return std::nullopt;
      cur = &(*cur)[i];
    } else if (cur->is_object()) {
      auto m = cur->find(part);
      if (m == cur->end()) return std::nullopt;
      cur = &*m;
    } else {
      return std::nullopt;
    }
  }
  // The host's state lists unset attributes as null. Treating those as missing is what lets an
  // absent() check pass on them.
  if (cur->is_null()) return std::nullopt;
  return *cur;
}

// A missing value and an empty string both come back as "". Callers that must tell them apart use
// at().
std::string State::text(const std::string& address, const std::string& path) const {
  auto v = at(address, path);
  return v ? to_text(*v) : "";
}

std::vector<std::string> State::addresses() const {
  std::vector<std::string> out;
  for (const auto& [a, v] : resources_) out.push_back(a);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Checks

Check set(std::string address, std::string path) {
  return Check{.kind = Check::Kind::Set, .address = std::move(address), .path = std::move(path)};
}
Check absent(std::string address, std::string path) {
  return Check{.kind = Check::Kind::Absent, .address = std::move(address), .path = std::move(path)};
}
Check equal(std::string address, std::string path, std::string value) {
  return Check{.kind = Check::Kind::Equal,
               .address = std::move(address),
               .path = std::move(path),
               .value = std::move(value)};
}
Check match(std::string address, std::string path, std::string regex) {
  return Check{.kind = Check::Kind::Match,
               .address = std::move(address),
               .path = std::move(path),
               .value = std::move(regex)};
}
Check pair(std::string address, std::string path, std::string address2, std::string path2) {
  return Check{.kind = Check::Kind::Pair,
               .address = std::move(address),
               .path = std::move(path),
               .address2 = std::move(address2),
               .path2 = std::move(path2)};
}
Check elem(std::string address, std::string path, std::map<std::string, std::string> members) {
  return Check{.kind = Check::Kind::Elem,
               .address = std::move(address),
               .path = std::move(path),
               .elem = std::move(members)};
}
Check no_resource(std::string address) {
  return Check{.kind = Check::Kind::NoResource, .address = std::move(address)};
}
// This kind has no address and no path, so evaluate() has to leave it out of the look-ups it makes
// for the others.
Check func(std::function<std::string(const State&)> fn) {
  return Check{.kind = Check::Kind::Func, .func = std::move(fn)};
}

namespace {
// Puts quotes and escapes around a text. In messages this makes empty values and trailing spaces
// visible; the runner also uses it to write paths and ids as quoted strings into the host's files.
std::string json_text(const std::string& s) {
  return json(s).dump();
}
}  // namespace

// Empty text means the check holds, other text says why it does not. NoResource is settled first
// because for it a missing address is the success, whereas the next test makes that a failure.
std::string evaluate(const Check& c, const State& st) {
  const std::string where = c.address + ": " + c.path;
  if (c.kind == Check::Kind::NoResource) {
    return st.has(c.address) ? c.address + ": expected no such resource, but the state has it" : "";
  }
  // This applies to Absent too: an attribute of a resource that is not in the state does not pass
  // as absent. The message lists the addresses that do exist, so a misspelled one is easy to see.
  if (c.kind != Check::Kind::Func && !st.has(c.address)) {
    return c.address + ": no such resource in the state (resources: " + [&] {
      std::string all;
      for (const auto& a : st.addresses()) all += (all.empty() ? "" : ", ") + a;
      return all.empty() ? std::string("none") : all;
    }() + ")";
  }
  auto v = c.kind == Check::Kind::Func ? std::nullopt : st.at(c.address, c.path);
  switch (c.kind) {
    case Check::Kind::Set:
      // An empty string counts as not set, while 0, false and an empty list pass as set.
      if (!v || (v->is_string() && v->get<std::string>().empty())) {
        return where + ": expected to be set, but it is " + (v ? "an empty text" : "not set");
      }
      return "";
    case Check::Kind::Absent:
      if (v) return where + ": expected to be absent, but it is " + v->dump();
      return "";
    case Check::Kind::Equal:
      if (!v) return where + ": expected " + json_text(c.value) + ", but it is not set";
      if (to_text(*v) != c.value) {
        return where + ": expected " + json_text(c.value) + ", got " + json_text(to_text(*v));
      }
      return "";
    case Check::Kind::Match:
      if (!v) return where + ": expected to match /" + c.value + "/, but it is not set";
      // regex_search accepts a match anywhere in the text, so a pattern that must cover the whole
      // value needs its own ^ and $.
      if (!std::regex_search(to_text(*v), std::regex(c.value))) {
        return where + ": expected to match /" + c.value + "/, got " + json_text(to_text(*v));
      }
      return "";
    case Check::Kind::Pair: {
      auto w = st.at(c.address2, c.path2);
      std::string a = v ? to_text(*v) : "", b = w ? to_text(*w) : "";
      // Two missing values do not count as equal; otherwise a mistyped path on both sides would
      // pass.
      if (!v || !w || a != b) {
        return where + " (" + (v ? json_text(a) : "not set") + ") differs from " + c.address2 +
               ": " + c.path2 + " (" + (w ? json_text(b) : "not set") + ")";
      }
      return "";
    }
    case Check::Kind::Elem: {
      if (!v || !v->is_array()) return where + ": expected a list or set, but it is not set";
      // One element must hold all the wanted members at once; members spread over two elements do
      // not pass. Further attributes of the element are ignored, and a null member matches
      // nothing, not even a wanted "".
      for (const auto& e : *v) {
        bool all = e.is_object();
        for (const auto& [k, want] : c.elem) {
          if (!all) break;
          auto m = e.find(k);
          all = m != e.end() && !m->is_null() && to_text(*m) == want;
        }
        if (all) return "";
      }
      return where + ": no element with " + json(c.elem).dump() + " among " + v->dump();
    }
    case Check::Kind::Func:
      return c.func ? c.func(st) : "";
    case Check::Kind::NoResource:
      return "";
  }
  return "";
}

// The problems the host accepted from the provider only because it answers in the legacy style
// ("... but we are tolerating it because it is using the legacy plugin SDK", each problem on a
// "- " line after it), except planned values of attributes the configuration leaves null, which
// is how defaults are planned in this style, and the case's own exceptions.
std::string tolerated_problems(const std::string& log, const std::vector<std::string>& tolerate) {
  // Matches lines such as `.size: planned value cty.StringVal("Medium") for a non-computed
  // attribute`, which tell of a planned default and are dropped whatever the case tolerates.
  static const std::regex kDefault(R"(^\.\S+: planned value .* for a non-computed attribute$)");
  std::string out;
  std::stringstream ss(log);
  std::string line, heading;
  // The log is read as a small state machine. A heading opens a block, "- " lines in it are
  // problems, the line with "The following problems" keeps it open, and another line, a blank one
  // included, closes it.
  bool in_block = false;
  while (std::getline(ss, line)) {
    if (line.find("but we are tolerating it because it is using the legacy plugin SDK") !=
        std::string::npos) {
      in_block = true;
      // Cuts off the time and level at the start of the log line, so the heading begins with the
      // provider and resource.
      auto at = line.find("Provider ");
      heading = at == std::string::npos ? line : line.substr(at);
      continue;
    }
    if (!in_block) continue;
    auto dash = line.find_first_not_of(' ');
    if (dash == std::string::npos || line.compare(dash, 2, "- ") != 0) {
      if (line.find("The following problems") == std::string::npos) in_block = false;
      continue;
    }
    std::string problem = line.substr(dash + 2);
    if (std::regex_search(problem, kDefault)) continue;
    bool accepted = false;
    for (const auto& t : tolerate) accepted = accepted || std::regex_search(problem, std::regex(t));
    if (accepted) continue;
    out +=
        "    " + heading.substr(0, heading.find(", but we are tolerating")) + ": " + problem + "\n";
  }
  return out;
}

namespace {

// Flattened attributes for the import comparison: "path" -> text; nulls, empty collections and
// zero values ("", 0, false) are left out: in the provider's style they are one value, and an
// import knows nothing of a configuration that wrote the zero value.
void flatten(const json& v, const std::string& prefix, std::map<std::string, std::string>& out) {
  // {"ports": ["53", "80"]} becomes ports.# = 2, ports.0 = 53 and ports.1 = 80. Leaving out zero
  // values at this point means that an attribute set to false on one side and missing on the other
  // shows no difference later.
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty()) || (v.is_number() && v == 0) ||
      (v.is_boolean() && !v.get<bool>())) {
    return;
  }
  if (v.is_array()) {
    if (v.empty()) return;
    out[prefix + ".#"] = std::to_string(v.size());
    for (size_t i = 0; i < v.size(); ++i) flatten(v[i], prefix + "." + std::to_string(i), out);
  } else if (v.is_object()) {
    if (v.empty()) return;
    // The resource itself has an empty prefix and gets no count, as it would have no path to stand
    // under. Nested objects do, and their count includes members that are left out below as zero
    // values.
    if (!prefix.empty()) out[prefix + ".%"] = std::to_string(v.size());
    for (const auto& [k, e] : v.items()) flatten(e, prefix.empty() ? k : prefix + "." + k, out);
  } else {
    out[prefix] = to_text(v);
  }
}

bool ignored(const std::string& path, const std::vector<std::string>& ignore) {
  for (const auto& i : ignore) {
    // The added dot keeps the match on whole path parts: "port" covers "port" and "port.0" but not
    // "ports.0".
    if (path == i || path.rfind(i + ".", 0) == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Processes

struct Run {
  std::vector<std::string> args;  // without the host itself
  // Stays -1 when the fork failed, the process was killed by a signal or the deadline passed.
  int exit_code = -1;
  std::string output;  // standard output and error, interleaved
  bool timed_out = false;
  bool interrupted = false;  // SIGINT was sent (interrupt_when)
  std::string host_log;      // the host's log file (TF_LOG_PATH), when it writes one
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `binary args...` in `cwd` with exactly `env`; output to `log_path` and into the result.
// Once `interrupt_when` holds, the process group gets SIGINT (once).
Run run_process(const std::string& binary, const std::vector<std::string>& args,
                const std::string& cwd, const std::map<std::string, std::string>& env,
                const std::string& log_path, const std::function<bool()>& interrupt_when = {}) {
  Run r;
  r.args = args;
  // The argument and environment arrays are built before the fork, so the child goes straight to
  // system calls. In a process with other threads, memory allocation in the child could wait
  // forever on a lock that was held at the fork.
  std::vector<std::string> argv_s = {binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_s, which must not grow or change from here until
  // the exec. The same goes for env_s below. Both arrays end with a null pointer, as execve
  // requires.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    r.output = std::string("fork failed: ") + std::strerror(errno);
    return r;
  }
  if (pid == 0) {
    // Makes the child the leader of its own process group, so that the signals sent to -pid below
    // reach the host and the plug-in it starts, but not the test program.
    setpgid(0, 0);
    // The log is opened before the change of directory, so a relative path would be taken from the
    // test's own directory. Close-on-exec applies to this descriptor and not to its dup2 copies:
    // the host keeps 0, 1 and 2 and inherits no extra ones.
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // _exit skips the exit handlers and buffered output the child inherited from the test program;
    // a plain exit would run and write them a second time.
    if (fd < 0 || nul < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(nul, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // A bound for a hung host, far above what any step takes, so that the failure names the step.
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  int status = 0;
  for (;;) {
    // WNOHANG makes this a poll every 5 ms. A blocking wait could test neither the interrupt's
    // condition nor the deadline while the host runs.
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    // The condition is called in the polling loop, on the test's thread, until it first holds.
    // After that it is not asked again, so the host gets a single SIGINT and can end in order.
    if (interrupt_when && !r.interrupted && interrupt_when()) {
      kill(-pid, SIGINT);
      r.interrupted = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      // Waits without WNOHANG, as SIGKILL cannot be ignored and the process has to be reaped
      // before the log is read.
      waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.output = read_file(log_path);
  return r;
}

std::string find_on_path(const std::string& name) {
  // A name with a slash is a path and is not searched for on PATH, as in a shell.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string p = dir + "/" + name;
    struct stat st;
    // Directories can carry the execute bit too, hence the test for a regular file.
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// The text without the host's warning that development overrides are in effect (every command
// prints it; it says nothing about the step).
std::string without_override_warning(const std::string& text) {
  static const std::string kStart = "Warning: Provider development overrides are in effect";
  auto at = text.find(kStart);
  // If either the start or the end of the warning is not found, the text is returned whole, so a
  // change of the host's wording costs some noise and no output.
  if (at == std::string::npos) return text;
  auto end = text.find("releases.", at);
  if (end == std::string::npos) return text;
  end = text.find('\n', end);
  return text.substr(0, at) + (end == std::string::npos ? "" : text.substr(end + 1));
}

// The last `n` lines of a text, each indented.
std::string tail(const std::string& raw, size_t n = 30) {
  // Blank lines are dropped before counting. With 35 lines left and n = 30, the result is a note
  // about 5 lines before and then the last 30.
  std::string text = without_override_warning(raw);
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    if (!line.empty() && line.find_first_not_of(" \t\r") != std::string::npos)
      lines.push_back(line);
  }
  std::string out;
  if (lines.size() > n) out += "    ... (" + std::to_string(lines.size() - n) + " lines before)\n";
  for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) {
    out += "    | " + lines[i] + "\n";
  }
  return out;
}

// The machine-readable UI (-json) turned into readable lines, and what it says.
struct JsonUI {
  std::string text;                // one line per message, diagnostics with their detail
  std::string errors;              // error diagnostics: summary and detail
  std::set<std::string> replaced;  // addresses planned for replacement
  std::map<std::string, std::string> actions;  // address -> planned action
};

JsonUI read_json_ui(const std::string& out) {
  JsonUI ui;
  std::stringstream ss(out);
  std::string line;
  while (std::getline(ss, line)) {
    // With exceptions off, a line that is not JSON gives a value that is no object. Such lines are
    // kept as plain text, since a crash message can stand between the host's JSON messages.
    json m = json::parse(line, nullptr, false);
    if (!m.is_object()) {
      if (!line.empty()) ui.text += line + "\n";
      continue;
    }
    std::string type = m.value("type", "");
    if (type == "diagnostic" && m.contains("diagnostic")) {
      const json& d = m["diagnostic"];
      std::string sev = d.value("severity", "");
      std::string s = d.value("summary", "");
      std::string det = d.value("detail", "");
      std::string addr = d.value("address", "");
      std::string msg = (sev == "error" ? "Error: " : "Warning: ") + s +
                        (addr.empty() ? "" : " (" + addr + ")") + (det.empty() ? "" : ": " + det);
      ui.text += msg + "\n";
      // The configuration line the host shows for the diagnostic (the attribute's line when
      // the diagnostic names an attribute, else the block's first line): " @ <line>".
      std::string code;
      if (d.contains("snippet") && d["snippet"].is_object()) code = d["snippet"].value("code", "");
      // An error reads "summary: detail @ code". This is the text that a step's expect_error is
      // searched in, so a pattern can also pin the configuration line that the host blames.
      if (sev == "error") ui.errors += s + ": " + det + (code.empty() ? "" : " @ " + code) + "\n";
      continue;
    }
    if (type == "planned_change" && m.contains("change")) {
      const json& ch = m["change"];
      std::string addr = ch.value("resource", json::object()).value("addr", "");
      std::string action = ch.value("action", "");
      ui.actions[addr] = action;
      if (action == "replace") ui.replaced.insert(addr);
    }
    ui.text += m.value("@message", line) + "\n";
  }
  return ui;
}

// Sanitizer reports written by the plug-in (log_path in the case's directory).
std::string sanitizer_reports(const std::string& dir) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // The sanitizers append a dot and the process id to the log_path set in base_env(), giving
    // names such as sanitizer.1234.
    if (e.path().filename().string().rfind("sanitizer.", 0) == 0) {
      out += "--- " + e.path().string() + "\n" + read_file(e.path().string());
    }
  }
  return out;
}

// The host reports a crashed plug-in as an ordinary error with exit code 1. Searching for these
// phrases tells the two apart, which matters for steps that expect an error.
std::string crash_sign(const std::string& out) {
  for (const char* sign :
       {"Plugin did not respond", "plugin crashed", "panic:", "The plugin encountered an error",
        "AddressSanitizer", "runtime error:"}) {
    if (out.find(sign) != std::string::npos) return sign;
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Model check

// Every element of the model's account collections, as text, by collection.
std::map<std::string, std::multiset<std::string>> account_objects(const json& model) {
  // Collections left out of the comparison: a change in them during a case is not counted as
  // something left behind.
  static const std::set<std::string> kSkip = {
      "zones", "serviceofferings", "templates", "networkofferings", "asyncjobs", "expunged"};
  // A multiset keeps equal objects apart, so two identical entries count as two. Objects one level
  // down are named by both keys, so an array "b" inside "a" is collected as "a.b"; values that are
  // no arrays there are passed over.
  std::map<std::string, std::multiset<std::string>> out;
  auto add = [&](const std::string& name, const json& arr) {
    for (const auto& e : arr) out[name].insert(e.dump());
  };
  for (const auto& [k, v] : model.items()) {
    if (kSkip.count(k)) continue;
    if (v.is_array()) add(k, v);
    if (v.is_object()) {
      for (const auto& [k2, v2] : v.items()) {
        if (v2.is_array()) add(k + "." + k2, v2);
      }
    }
  }
  return out;
}

std::string short_object(const std::string& dumped) {
  json o = json::parse(dumped, nullptr, false);
  if (o.is_object()) {
    // The first of these keys with a value names the object in the message. Without any of them
    // the JSON itself is shown, cut at 120 characters.
    for (const char* k : {"name", "id", "ipaddress", "key"}) {
      if (o.contains(k) && !o[k].is_null()) {
        std::string s = std::string(k) + " " + to_text(o[k]);
        if (o.contains("name") && std::string(k) != "name") s += " (" + to_text(o["name"]) + ")";
        return s;
      }
    }
  }
  return dumped.size() > 120 ? dumped.substr(0, 120) + "..." : dumped;
}

// ---------------------------------------------------------------------------------------------
// The runner

class Runner {
 public:
  // The case is held by reference and must outlive the Runner; run() at the end of the file does
  // both within one statement.
  Runner(const Case& c, std::string host) : case_(c), host_(std::move(host)) {}

  void run();

 private:
  bool fail(const std::string& what, const Run* r = nullptr, const std::string& output = "");
  Run host(const std::vector<std::string>& args, const std::string& cwd,
           const std::map<std::string, std::string>& extra = {},
           const std::function<bool()>& interrupt_when = {});
  bool host_ok(const Run& r, const std::string& what, const std::string& shown);
  std::map<std::string, std::string> base_env() const;
  std::vector<std::string> secrets() const;
  void write(const std::string& path, const std::string& text);
  bool write_config(const std::string& dir, const std::string& config);
  bool show(const std::string& cwd, State* out, const std::map<std::string, std::string>& extra);
  bool plan_empty(const Step& s);
  bool apply_step(const Step& s);
  bool import_step(const Step& s, size_t index);
  bool generate_step(const Step& s);
  bool forget(const Step& s);
  bool destroy_and_check();

  const Case& case_;
  std::string host_;
  std::unique_ptr<sim::Cloud> cloud_;
  std::unique_ptr<Env> env_;
  std::string dir_;
  std::string config_;       // the configuration in main.tf (Case::config_file)
  // Kept apart from config_ because a step that expects an error leaves a configuration there that
  // may not even plan, and the destroy needs one that does.
  std::string good_config_;  // the last one that applied, and its generated.tf
  std::string good_generated_;
  std::string step_label_ = "setup";
  // Null during setup and destroy, so that no step's environment is added to the commands run
  // then.
  const Step* step_ = nullptr;
  int counter_ = 0;
  bool failed_ = false;
  // The account's objects after setup and before the first step; the destroy is measured against
  // them.
  std::map<std::string, std::multiset<std::string>> before_;
};

// Returns false so that callers can report and leave in one statement. Where output is given, it
// is shown in place of the command's own: callers use this for the readable form of JSON output,
// or to hold back text with a secret in it. The GoogleTest failure is not a fatal one, so stopping
// the case relies on failed_ and the returned value.
bool Runner::fail(const std::string& what, const Run* r, const std::string& output) {
  std::string msg = "acceptance " + step_label_ + ": " + what + "\n";
  if (r) {
    std::string cmd = fs::path(host_).filename().string();
    for (const auto& a : r->args) cmd += " " + a;
    msg += "  host: " + cmd +
           (r->timed_out ? " (killed: no end after 240s)"
                         : " (exit " + std::to_string(r->exit_code) + ")") +
           ", last lines of its output:\n" + tail(output.empty() ? r->output : output);
  }
  msg += "  case directory (kept): " + dir_;
  ADD_FAILURE() << msg;
  failed_ = true;
  return false;
}

// Built in layers where a later write wins: the inherited variables without the filtered ones, the
// harness's settings, the credentials if the case wants them there, then the case's own variables.
// host() lays the step's variables and its extra ones on top.
std::map<std::string, std::string> Runner::base_env() const {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string k = kv.substr(0, eq);
    // The developer's own host and provider settings never reach a case.
    if (k.rfind("TF_", 0) == 0 || k.rfind("VANTORA_", 0) == 0 || k.rfind("CLOUDSTACK_", 0) == 0 ||
        k.rfind("CHECKPOINT_", 0) == 0 || k == "HOME") {
      continue;
    }
    env[k] = kv.substr(eq + 1);
  }
  env["HOME"] = dir_ + "/home";
  env["TF_CLI_CONFIG_FILE"] = dir_ + "/cli.tfrc";
  env["TF_IN_AUTOMATION"] = "1";
  env["TF_INPUT"] = "0";
  env["CHECKPOINT_DISABLE"] = "1";
  // The host's log (one file per command, set in host()) at WARN at least: the host reports
  // there the inconsistencies it tolerates from a provider of the legacy style.
  const char* level = std::getenv("VANTORA_ACC_TF_LOG");
  env["TF_LOG"] = level && *level ? level : "WARN";
  // Sanitizer reports of the plug-in go to files the harness looks at after every command.
  for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    // Keeps options that are already set: "detect_leaks=0" becomes "detect_leaks=0:log_path=" and
    // the path.
    std::string v = env.count(var) ? env[var] : "";
    env[var] = v + (v.empty() ? "" : ":") + "log_path=" + dir_ + "/sanitizer";
  }
  if (case_.credentials_from_env) {
    env["VANTORA_KEY"] = cloud_->key();
    env["VANTORA_SECRET"] = cloud_->secret();
    env["VANTORA_ENDPOINT"] = cloud_->compute_endpoint();
    env["VANTORA_DNS_ENDPOINT"] = cloud_->dns_endpoint();
  }
  for (const auto& [k, v] : env_->vars) env[k] = v;
  return env;
}

// The secrets the host is given (the cloud's, and any in the environment), never to be shown.
std::vector<std::string> Runner::secrets() const {
  std::vector<std::string> out = {cloud_->secret()};
  auto add = [&](const std::map<std::string, std::string>& vars) {
    for (const auto& [k, v] : vars) {
      // Variables count as secrets by "SECRET" in their name. Values under 8 characters are left
      // out, since a short text would also turn up in ordinary output by chance and fail a good
      // step. The cloud's own secret is in the list whatever its length.
      if (k.find("SECRET") != std::string::npos && v.size() >= 8) out.push_back(v);
    }
  };
  add(env_->vars);
  if (step_) add(step_->env);
  return out;
}

// All host commands of a case pass through here. args must not be empty, as its first entry names
// the log files.
Run Runner::host(const std::vector<std::string>& args, const std::string& cwd,
                 const std::map<std::string, std::string>& extra,
                 const std::function<bool()>& interrupt_when) {
  auto env = base_env();
  if (step_) {
    for (const auto& [k, v] : step_->env) env[k] = v;
  }
  for (const auto& [k, v] : extra) env[k] = v;
  char num[16];
  // The number rises with each command of the case, so the files sort in the order of the calls:
  // 01-apply.txt holds the output and 01-apply.host.txt the host's own log.
  std::snprintf(num, sizeof num, "%02d", ++counter_);
  std::string log = dir_ + "/logs/" + num + "-" + args[0] + ".txt";
  if (!env.count("TF_LOG_PATH"))
    env["TF_LOG_PATH"] = dir_ + "/logs/" + num + "-" + args[0] + ".host.txt";
  Run r = run_process(host_, args, cwd, env, log, interrupt_when);
  if (auto it = env.find("TF_LOG_PATH"); it != env.end()) {
    // A case or step may set TF_LOG_PATH itself. The host takes a relative one from its working
    // directory, so it is resolved the same way before host_ok() reads it.
    r.host_log = fs::path(it->second).is_absolute() ? it->second : cwd + "/" + it->second;
  }
  return r;
}

// Looks for crashes and sanitizer reports; false (after failing) when there is one.
bool Runner::host_ok(const Run& r, const std::string& what, const std::string& shown) {
  // Comes before the exit code is judged, so a crash or a sanitizer report is named as such and
  // not as a failed apply, or taken for an expected error. The exit code itself is left to the
  // caller. shown is the text for the failure message; if empty, the raw output is used.
  if (r.timed_out) return fail(what + " did not end", &r, shown);
  std::string reports = sanitizer_reports(dir_);
  if (!reports.empty()) {
    return fail(what + ": the plug-in reported a sanitizer error:\n" + tail(reports, 60), &r,
                shown);
  }
  const std::string host_log = r.host_log.empty() ? "" : read_file(r.host_log);
  for (const std::string& secret : secrets()) {
    if (r.output.find(secret) != std::string::npos) {
      // The output is replaced by a notice, because the failure message would otherwise print the
      // secret again into the test's log.
      return fail(what + ": the host's output shows a secret of the provider's configuration", &r,
                  "(not shown: it holds the secret)");
    }
    if (host_log.find(secret) != std::string::npos) {
      return fail(what + ": the host's log " + r.host_log +
                      " shows a secret of the provider's configuration",
                  &r, shown);
    }
  }
  if (std::string sign = crash_sign(r.output); !sign.empty()) {
    return fail(what + ": the plug-in crashed (\"" + sign + "\")", &r, shown);
  }
  if (std::string problems = tolerated_problems(host_log, case_.tolerate); !problems.empty()) {
    return fail(what + ": the host tolerated an inconsistency of the provider (legacy style; " +
                    "see the host's log " + r.host_log + "):\n" + problems,
                &r, shown);
  }
  return true;
}

void Runner::write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The failure is noted in failed_ and not returned; write_config() turns it into its result.
  if (!out) fail("cannot write " + path);
}

bool Runner::write_config(const std::string& dir, const std::string& config) {
  fs::create_directories(dir);
  // The provider blocks go into a file of their own. A case whose configuration brings its own
  // switches this off, as the host rejects a second required_providers block in one module.
  if (case_.provider_file) {
    write(dir + "/provider.tf",
          "terraform {\n  required_providers {\n    vantora = {\n      source = "
          "\"vantora/vantora\"\n    }\n  }\n}\n\n" +
              env_->provider);
  }
  write(dir + "/" + case_.config_file, config);
  return !failed_;
}

bool Runner::show(const std::string& cwd, State* out,
                  const std::map<std::string, std::string>& extra) {
  // *out is replaced only after the command succeeded and gave an object; on failure the caller's
  // earlier state stays as it was.
  Run r = host({"show", "-json", "-no-color"}, cwd, extra);
  if (!host_ok(r, "show", "")) return false;
  // Warnings may precede the document: the JSON is the last line that parses.
  json doc;
  std::stringstream ss(r.output);
  std::string line;
  while (std::getline(ss, line)) {
    json j = json::parse(line, nullptr, false);
    if (j.is_object()) doc = j;
  }
  if (r.exit_code != 0 || !doc.is_object()) return fail("show -json gave no state", &r);
  *out = State(doc);
  return true;
}

bool Runner::plan_empty(const Step& s) {
  // With -detailed-exitcode the host ends with 0 for no changes, 1 for an error and 2 for a plan
  // that has changes. The output is not needed to tell them apart.
  Run r = host({"plan", "-detailed-exitcode", "-input=false", "-no-color"}, dir_);
  if (!host_ok(r, "plan after apply", "")) return false;
  if (r.exit_code == 1) return fail("plan after apply failed", &r);
  if (r.exit_code == 2 && !s.expect_non_empty_plan) {
    return fail("plan after apply is not empty (a change right after apply)", &r);
  }
  if (r.exit_code == 0 && s.expect_non_empty_plan) {
    return fail("plan after apply is empty, but the step expects a change", &r);
  }
  return true;
}

bool Runner::apply_step(const Step& s) {
  // -json makes the planned actions and the errors readable by read_json_ui(); the step's own
  // arguments come last.
  std::vector<std::string> args = {"apply", "-auto-approve", "-input=false", "-no-color", "-json"};
  args.insert(args.end(), s.apply_args.begin(), s.apply_args.end());
  std::function<bool()> interrupt;
  if (s.interrupt_when) interrupt = [&] { return s.interrupt_when(*env_); };
  Run r = host(args, dir_, {}, interrupt);
  JsonUI ui = read_json_ui(r.output);
  if (!host_ok(r, "apply", ui.text)) return false;
  // For an interrupted apply, or one that may fail, the exit code is not judged and no empty plan
  // is asked for, since the work may be half done. What counts is the state that was left: it is
  // read back, and the checks and the hook run against it.
  if (s.interrupt_when || s.may_fail) {
    if (s.interrupt_when && !r.interrupted)
      return fail("the apply ended before the interrupt was sent", &r, ui.text);
    // An EXPECT inside the interrupt's condition records a failure without stopping anything, so
    // it has to be asked for here.
    if (::testing::Test::HasFailure()) return fail("the interrupt's condition failed, see above");
    if (!show(dir_, &env_->state, {})) return false;
    for (const auto& c : s.checks) {
      std::string err = evaluate(c, env_->state);
      if (!err.empty()) return fail("check failed: " + err, &r, ui.text);
    }
    if (s.after) {
      s.after(*env_);
      if (::testing::Test::HasFailure()) return fail("the step's hook (after) failed, see above");
    }
    return true;
  }
  // An expected error returns before show(), so env_->state still describes the step before, and
  // this step's checks and after hook do not run.
  if (s.expect_error) {
    if (r.exit_code == 0) return fail("apply succeeded, but an error was expected", &r, ui.text);
    std::string all = ui.errors.empty() ? r.output : ui.errors;
    if (!std::regex_search(all, std::regex(*s.expect_error))) {
      return fail("apply failed, but no error matches /" + *s.expect_error + "/", &r, ui.text);
    }
    return true;
  }
  if (r.exit_code != 0) return fail("apply failed", &r, ui.text);
  // Replacement is judged by the planned action and not by comparing ids. An update in place fails
  // here with its action in the message.
  for (const auto& addr : s.expect_replace) {
    if (!ui.replaced.count(addr)) {
      std::string got = ui.actions.count(addr) ? ui.actions[addr] : "no change";
      return fail(addr + ": expected to be replaced, but the plan was: " + got, &r, ui.text);
    }
  }
  if (!show(dir_, &env_->state, {})) return false;
  for (const auto& c : s.checks) {
    std::string err = evaluate(c, env_->state);
    if (!err.empty()) return fail("check failed: " + err, &r, ui.text);
  }
  // The plan comes before the after hook, so a hook that counts requests also sees those the plan
  // sent.
  if (!plan_empty(s)) return false;
  if (s.after) {
    s.after(*env_);
    if (::testing::Test::HasFailure()) return fail("the step's hook (after) failed, see above");
  }
  return true;
}

bool Runner::import_step(const Step& s, size_t index) {
  if (!env_->state.has(s.import)) {
    return fail(s.import + ": not in the applied state, nothing to compare the import with");
  }
  // The id is taken from the step's text, else from its function, else from the applied state. The
  // affinity group test uses the first to import by name.
  std::string id = !s.import_id.empty() ? s.import_id
                   : s.import_id_from   ? s.import_id_from(env_->state)
                                        : env_->state.id(s.import);
  // The reimport form works on the case's own state: `state rm` makes the host forget the resource
  // while the cloud keeps it, and the import brings it back. The result is judged by an empty
  // plan. This branch returns early, so the step's checks, its after hook and expect_import_error
  // are not looked at.
  if (s.reimport) {
    if (!s.config.empty()) config_ = s.config;
    if (!write_config(dir_, config_)) return false;
    Run rm = host({"state", "rm", "-no-color", s.import}, dir_);
    if (!host_ok(rm, "state rm", "")) return false;
    if (rm.exit_code != 0) return fail("state rm of " + s.import + " failed", &rm);
    Run r = host({"import", "-input=false", "-no-color", s.import, id}, dir_);
    if (!host_ok(r, "import", "")) return false;
    if (r.exit_code != 0) return fail("import of " + json_text(id) + " failed", &r);
    if (!show(dir_, &env_->state, {})) return false;
    return plan_empty(s);
  }
  // The other form imports into a directory of its own with a state of its own, so the case's
  // state stays untouched for later steps. The step's index keeps two such directories apart.
  std::string dir = dir_ + "/import-" + std::to_string(index);
  if (!write_config(dir, config_)) return false;
  Run r = host({"import", "-input=false", "-no-color", s.import, id}, dir);
  if (!host_ok(r, "import", "")) return false;
  if (s.expect_import_error) {
    if (r.exit_code == 0)
      return fail("import of " + json_text(id) + " succeeded, but should fail", &r);
    if (!std::regex_search(r.output, std::regex(*s.expect_import_error))) {
      return fail("import failed, but not with /" + *s.expect_import_error + "/", &r);
    }
    return true;
  }
  if (r.exit_code != 0) return fail("import of " + json_text(id) + " failed", &r);
  State imported;
  if (!show(dir, &imported, {})) return false;
  if (!imported.has(s.import)) return fail(s.import + ": not in the state after import", &r);

  std::map<std::string, std::string> want, got;
  flatten(env_->state.values(s.import), "", want);
  flatten(imported.values(s.import), "", got);
  std::vector<std::string> ignore = s.import_ignore;
  ignore.push_back("timeouts");  // never known to an import
  std::string diffs;
  // The union of both key sets is compared, so an attribute present on one side alone is reported
  // too. Walking the applied one would miss what the import added.
  std::set<std::string> keys;
  for (const auto& [k, v] : want) keys.insert(k);
  for (const auto& [k, v] : got) keys.insert(k);
  for (const auto& k : keys) {
    if (ignored(k, ignore)) continue;
    auto w = want.find(k), g = got.find(k);
    if (w != want.end() && g != got.end() && w->second == g->second) continue;
    diffs += "    " + k + ": applied " + (w == want.end() ? "not set" : json_text(w->second)) +
             ", imported " + (g == got.end() ? "not set" : json_text(g->second)) + "\n";
  }
  if (!diffs.empty()) {
    return fail("import of " + json_text(id) + " into " + s.import +
                    " differs from the applied state (import_ignore lists exceptions):\n" + diffs,
                &r);
  }
  return true;
}

bool Runner::forget(const Step& s) {
  for (const auto& address : s.forget) {
    if (!env_->state.has(address))
      return fail(address + ": not in the applied state, nothing to forget");
    // env_->state is the copy read by the last show and does not change with `state rm`, so the
    // ids of addresses later in the list can still be read from it.
    const std::string id = env_->state.id(address);
    Run rm = host({"state", "rm", "-no-color", address}, dir_);
    if (!host_ok(rm, "state rm", "")) return false;
    if (rm.exit_code != 0) return fail("state rm of " + address + " failed", &rm);
    // The block is added to config_ and not to a file, so this has to run after a step's
    // configuration was taken over and before write_config(). The blocks stay in config_ until a
    // step brings a new configuration; the host ignores one whose resource is already in the
    // state.
    config_ += "\nimport {\n  to = " + address + "\n  id = " + json_text(id) + "\n}\n";
  }
  return true;
}

bool Runner::generate_step(const Step& s) {
  // The host refuses to write a generated configuration over an existing file.
  fs::remove(dir_ + "/generated.tf");
  Run r = host({"plan", "-input=false", "-no-color", "-generate-config-out=generated.tf"}, dir_);
  if (!host_ok(r, "plan -generate-config-out", "")) return false;
  if (r.exit_code != 0) return fail("plan -generate-config-out failed", &r);
  std::string generated = read_file(dir_ + "/generated.tf");
  for (const auto& pattern : s.generated_matches) {
    if (!std::regex_search(generated, std::regex(pattern))) {
      return fail("the generated configuration does not match /" + pattern + "/:\n" +
                  tail(generated, 40));
    }
  }
  // The generated file lies beside the main one, so the apply reads both as one module and carries
  // out the imports that were planned here.
  return apply_step(s);
}

bool Runner::destroy_and_check() {
  step_label_ = "destroy";
  step_ = nullptr;
  Run r = host({"destroy", "-auto-approve", "-input=false", "-no-color", "-json"}, dir_);
  JsonUI ui = read_json_ui(r.output);
  if (!host_ok(r, "destroy", ui.text)) return false;
  if (r.exit_code != 0) return fail("destroy failed", &r, ui.text);
  if (!case_.check_destroyed) return true;
  auto after = account_objects(cloud_->snapshot());
  std::string left;
  for (const auto& [coll, objs] : after) {
    // A copy of the starting objects that shrinks as matches are found: with {x} at the start and
    // {x, x} after, the second x is reported. Objects are compared by their whole text, so one
    // from before the case that was altered counts as left over, while one that has vanished is
    // not reported.
    auto start = before_.count(coll) ? before_.at(coll) : std::multiset<std::string>{};
    for (const auto& o : objs) {
      auto it = start.find(o);
      if (it != start.end()) {
        start.erase(it);
      } else {
        left += "    " + coll + ": " + short_object(o) + "\n";
      }
    }
  }
  if (!left.empty()) return fail("after destroy the cloud still holds:\n" + left, &r, ui.text);
  return true;
}

void Runner::run() {
  std::string test = "case";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = std::string(info->test_suite_name()) + "." + info->name();
    // A slash would make the name a path through directories that do not exist, and mkdtemp would
    // fail.
    std::replace(test.begin(), test.end(), '/', '_');  // parameterized names
  }
  std::string tmpl = (fs::temp_directory_path() / ("vantora-acc-" + test + "-XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable copy that ends in a
  // null character.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    ADD_FAILURE() << "cannot make a directory from " << tmpl;
    return;
  }
  dir_ = buf.data();
  fs::create_directories(dir_ + "/home");
  fs::create_directories(dir_ + "/logs");

  sim::Options opts = case_.cloud;
  opts.port = 0;
  opts.key.clear();
  opts.secret.clear();
  cloud_ = std::make_unique<sim::Cloud>(opts);
  if (Error err = cloud_->start()) {
    fail("the local cloud did not start: " + err.message());
    return;
  }
  env_ = std::make_unique<Env>(Env{.cloud = *cloud_, .dir = dir_, .provider = case_.provider});
  // A development override names the directory that holds the plug-in, not the plug-in itself.
  // With it the host runs that binary without an init first, which is why no step calls init.
  std::string plugin_dir = std::filesystem::path(plugin_binary()).parent_path().string();
  write(dir_ + "/cli.tfrc",
        "provider_installation {\n  dev_overrides {\n    \"vantora/vantora\" = " +
            json_text(plugin_dir) + "\n  }\n  direct {}\n}\ndisable_checkpoint = true\n");
  if (case_.setup) case_.setup(*env_);
  if (::testing::Test::HasFailure()) {
    fail("the case's setup failed, see above");
    return;
  }
  // Taken after the setup, so objects the setup made in the cloud are not reported as left over by
  // the destroy.
  before_ = account_objects(cloud_->snapshot());

  for (size_t i = 0; i < case_.steps.size() && !failed_; ++i) {
    const Step& s = case_.steps[i];
    step_ = &s;
    step_label_ = "step " + std::to_string(i + 1) + "/" + std::to_string(case_.steps.size()) +
                  (s.name.empty() ? "" : " (" + s.name + ")");
    // The hook comes before the forgetting and before the files are written, so it can still read
    // the state of the previous step and change the environment for this one.
    if (s.before) s.before(*env_);
    if (failed_) break;
    if (::testing::Test::HasFailure()) {
      fail("the step's hook (before) failed, see above");
      break;
    }
    if (!s.import.empty()) {
      // An import step has its own checks and goes no further; it does not change good_config_.
      if (!import_step(s, i + 1)) break;
      continue;
    }
    // A step without a configuration goes on with the current one and its generated file. A new
    // configuration drops that file, or resources declared in both would be defined twice.
    if (!s.config.empty()) {
      config_ = s.config;
      fs::remove(dir_ + "/generated.tf");
    }
    if (!forget(s)) break;
    if (!write_config(dir_, config_)) break;
    if (!(s.generate_config ? generate_step(s) : apply_step(s))) break;
    if (!s.expect_error) {
      good_config_ = config_;
      good_generated_ = fs::exists(dir_ + "/generated.tf") ? read_file(dir_ + "/generated.tf") : "";
    }
  }
  // After a failure there is no destroy, so the kept directory still has the state and the logs as
  // the failing step left them.
  if (!failed_ && !::testing::Test::HasFailure()) {
    // The destroy sees the last configuration that applied (an expected failure's may not plan).
    if (good_config_ != config_ && write_config(dir_, good_config_)) {
      fs::remove(dir_ + "/generated.tf");
      if (!good_generated_.empty()) write(dir_ + "/generated.tf", good_generated_);
    }
    destroy_and_check();
  }
  cloud_->stop();
  // The directory goes away after a passed case unless VANTORA_ACC_KEEP is set. The error code
  // form of remove_all does not throw, so a failed clean-up does not fail the test.
  if (!failed_ && !::testing::Test::HasFailure() && !std::getenv("VANTORA_ACC_KEEP")) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::shared_ptr<client::Client> Env::compute_client() const {
  // Uses the cloud's own endpoint and credentials, so a hook can act on the same account without
  // going through the host.
  return client::NewClient(cloud.compute_endpoint(), cloud.key(), cloud.secret());
}

void Env::write_file(const std::string& name, const std::string& text) const {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << text;
  // Called from a hook, this failure is found by the runner's HasFailure test right after the hook
  // returns.
  if (!out) ADD_FAILURE() << "cannot write " << dir << "/" << name;
}

std::string plugin_binary() {
  // A variable that is set but empty counts as not set. The fallback path is joined from string
  // literals when the program is compiled.
  if (const char* p = std::getenv("VANTORA_PLUGIN_BINARY"); p && *p) return p;
  return VANTORA_BINARY_DIR "/src/terraform-provider-vantora";
}

std::string host_binary() {
  // A host named by the variable is final: if it cannot be executed the result is empty, and run()
  // skips the test with that reason instead of quietly using another host. Without the variable,
  // tofu is preferred to terraform.
  if (const char* h = std::getenv("VANTORA_ACC_HOST"); h && *h) return find_on_path(h);
  for (const char* name : {"tofu", "terraform"}) {
    std::string p = find_on_path(name);
    if (!p.empty()) return p;
  }
  return "";
}

// Without a host the test is skipped, not failed. GTEST_SKIP returns from this function, so the
// Runner below is not reached and no cloud is started.
void run(const Case& c) {
  std::string host = host_binary();
  if (host.empty()) {
    const char* h = std::getenv("VANTORA_ACC_HOST");
    GTEST_SKIP() << (h && *h ? std::string("VANTORA_ACC_HOST=") + h + " is not an executable"
                             : std::string(
                                   "no tofu or terraform on PATH (VANTORA_ACC_HOST names one)"));
  }
  Runner(c, host).run();
}

}  // namespace vantora::acc
