#include "provider/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/strprintf.h"
#include "framework/log.h"
#include "provider/ini.h"
#include "provider/version.h"

namespace vantora::provider {

namespace {

// The largest timeout accepted, in seconds (about 31 years): beyond it a duration overflows.
constexpr double kMaxTimeoutSeconds = 1e9;

std::mutex& homeMutex() {
  static std::mutex mu;
  return mu;
}
detail::HomeLookup& homeLookup() {
  static detail::HomeLookup lookup;
  return lookup;
}

std::optional<std::string> passwdHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || pw.pw_dir == nullptr) return std::nullopt;
    return std::string(pw.pw_dir);
  }
}

std::string joinPath(const std::string& dir, const std::string& name) {
  return detail::clean_path(dir + "/" + name);
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Where credentials come from, for the errors about missing ones.
std::string credentialsHelp() {
  return strprintf(
      "Give the key and the secret in the provider block (key, secret), or in the environment "
      "(%s for the key; %s for the secret), or in a credentials file: its name is the setting "
      "config (or VANTORA_CONFIG, CLOUDSTACK_CONFIG), its section the setting region.",
      join(kKeyVariables, ", "), join(kSecretVariables, ", "));
}

struct Credentials {
  std::string key, secret, computeEndpoint, dnsEndpoint;
};

// Credentials from the INI file: steps of the lookup documented in docs/index.md.
Result<Credentials> credentialsFromFile(const std::string& configName, const std::string& section,
                                        Credentials defaults) {
  std::string name = configName;
  std::optional<std::string> home = detail::current_user_home();
  if (home && name.rfind("~/", 0) == 0) name = joinPath(*home, name.substr(2));

  // Candidates in order; a path that cannot be made absolute is listed but never exists.
  struct Candidate {
    std::string path;
    bool usable;
  };
  std::vector<Candidate> candidates;
  auto add = [&](const std::string& p) {
    auto abs = detail::absolute_path(p);
    candidates.push_back(abs ? Candidate{*abs, true} : Candidate{p, false});
  };
  add(name);
  add("cloudstack.ini");
  if (home) candidates.push_back({joinPath(*home, ".cloudstack.ini"), true});

  const Candidate* chosen = nullptr;
  for (const auto& c : candidates) {
    struct stat st {};
    if (c.usable && ::stat(c.path.c_str(), &st) == 0) {
      chosen = &c;
      break;
    }
  }
  if (!chosen) {
    // Each file once: with the default name the first two candidates are the same path.
    std::vector<std::string> paths;
    for (const auto& c : candidates)
      if (std::find(paths.begin(), paths.end(), c.path) == paths.end()) paths.push_back(c.path);
    return Error(strprintf("key (%s), secret are missing, or config file not found within: %s",
                           defaults.key, join(paths, ", ")))
        .with_detail(credentialsHelp());
  }

  framework::log_debug(strprintf("reading credentials from %s, section %s", chosen->path, section));
  auto file = ini::File::load(chosen->path);
  if (!file) return Error(strprintf("Config file not loaded: %s", file.error().message()));
  auto sec = file->section(section);
  if (!sec)
    return Error(strprintf("%s. Existing sections: %s", sec.error().message(),
                           join(file->section_strings(), ", ")));
  auto key = (*sec)->key("key");
  if (!key) return key.error();
  auto secret = (*sec)->key("secret");
  if (!secret) return secret.error();

  Credentials out = std::move(defaults);
  out.key = *key;
  out.secret = *secret;
  if ((*sec)->has_key("endpoint")) {
    auto endpoint = (*sec)->key("endpoint");
    if (!endpoint) return endpoint.error();
    out.computeEndpoint = *endpoint;
    out.dnsEndpoint = *endpoint;
    auto pos = out.dnsEndpoint.find("/compute");
    if (pos != std::string::npos) out.dnsEndpoint.replace(pos, 8, "/dns");
  }
  return out;
}

}  // namespace

namespace detail {

std::optional<std::string> current_user_home() {
  HomeLookup lookup;
  {
    std::lock_guard lk(homeMutex());
    lookup = homeLookup();
  }
  return lookup ? lookup() : passwdHome();
}

void set_home_lookup(HomeLookup lookup) {
  std::lock_guard lk(homeMutex());
  homeLookup() = std::move(lookup);
}

// Works on the text alone, without touching the file system, so symbolic links are not resolved.
// Each ".." removes the element before it. With nothing left to remove, a relative path keeps it
// ("a/../../b" gives "../b") and a rooted one drops it ("/../a" gives "/a").
std::string clean_path(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    auto j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." that was kept must not be cancelled by the next one: "../.." means two levels up.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // "/.." is "/"
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  out += join(parts, "/");
  // A relative path that cancels out, such as "a/..", is the current directory.
  return out.empty() ? "." : out;
}

std::optional<std::string> absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return clean_path(path);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // Only ERANGE, a buffer too small, is worth another try; other errors, such as a removed
    // working directory, give up at once.
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
  return clean_path(std::string(buf.data()) + "/" + path);
}

}  // namespace detail

Result<std::any> providerConfigure(framework::ResourceData& d) {
  auto [keyValue, keySet] = d.get_if_set("key");
  auto [secretValue, secretSet] = d.get_if_set("secret");
  Credentials creds{keySet ? keyValue.as_string() : "", secretSet ? secretValue.as_string() : "",
                    d.get("compute_endpoint").as_string(), d.get("dns_endpoint").as_string()};

  if (creds.key.empty()) {
    auto [token, tokenSet] = d.get_if_set("token");
    if (tokenSet) creds.key = token.as_string();
  }

  if (!creds.key.empty() || !creds.secret.empty()) {
    if (creds.key.empty() || creds.secret.empty())
      return Error(strprintf("key (%#v) and secret (%#v) must be set", creds.key,
                             creds.secret.empty() ? "" : kSecretMask))
          .with_detail(credentialsHelp())
          .at(creds.key.empty() ? "key" : "secret");
  } else {
    std::string section = d.get("region").as_string();
    auto [profile, profileSet] = d.get_if_set("profile");
    if (profileSet) section = profile.as_string();
    auto fromFile = credentialsFromFile(d.get("config").as_string(), section, creds);
    if (!fromFile) return fromFile.error();
    creds = std::move(*fromFile);
  }

  // A line break or another control character cannot travel in a request (the DNS API sends
  // both in a header): refused here, naming the setting, before anything is sent.
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string*>{"key", &creds.key}, {"secret", &creds.secret}}) {
    for (unsigned char c : *value)
      if (c < 0x20 || c == 0x7f)
        return Error(
            strprintf("the %s holds a control character (a line break or a tab, say); "
                      "set it without one",
                      name));
  }

  double seconds = d.get("timeout").as_float();
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxTimeoutSeconds)
    return Error(strprintf("timeout (%v) must be a number of seconds from 0 to %.0f", seconds,
                           kMaxTimeoutSeconds));

  BaseConfig cfg;
  cfg.key = std::move(creds.key);
  cfg.secret = std::move(creds.secret);
  cfg.timeout = std::chrono::seconds(static_cast<int64_t>(std::trunc(seconds)));
  cfg.computeEndpoint = std::move(creds.computeEndpoint);
  cfg.dnsEndpoint = std::move(creds.dnsEndpoint);
  cfg.gzipUserData = d.get("gzip_user_data").as_bool();

  client::SetUserAgent(providerUserAgent(d.host_version()) + " " + client::UserAgent());
  return std::any(std::move(cfg));
}

std::string providerUserAgent(const std::string& hostVersion) {
  std::string ua = std::string("terraform-provider-vantora/") + kVersion;
  auto versionChar = [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view(".+-_").find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (!hostVersion.empty() && hostVersion.size() <= 64 &&
      std::all_of(hostVersion.begin(), hostVersion.end(), versionChar))
    ua += " Terraform/" + hostVersion;
  return ua;
}

// The reference points into `meta` and is valid only as long as that object lives and keeps its
// value.
const BaseConfig& baseConfig(const std::any& meta) {
  // The pointer form of any_cast yields null on a type mismatch, where the reference form would
  // throw; that leaves room for the message below.
  const BaseConfig* cfg = std::any_cast<BaseConfig>(&meta);
  if (cfg == nullptr) {
    std::fprintf(stderr, "[ERROR] provider meta is not a BaseConfig (it holds %s)\n",
                 meta.has_value() ? meta.type().name() : "nothing");
    std::abort();
  }
  return *cfg;
}

std::shared_ptr<client::Client> getClient(const std::string& endpoint, const std::any& meta) {
  const BaseConfig& cfg = baseConfig(meta);
  auto c = client::NewClient(endpoint, cfg.key, cfg.secret);
  c->Timeout = cfg.timeout;
  c->HTTPClient.timeout = cfg.timeout;
  const std::string level = framework::host_log_level();
  // The logging transport wraps the one the client already has, so exchanges still go through it.
  // The level is read for each new client, and existing clients keep the transport they were built
  // with.
  if (level == "DEBUG" || level == "TRACE")
    c->HTTPClient.transport = framework::logging_transport("vantora", c->HTTPClient.transport);
  return c;
}

// A client preset in the BaseConfig is shared by its callers; otherwise each call builds a new
// one, so a change made to it stays with that caller.
std::shared_ptr<client::Client> GetComputeClient(const std::any& meta) {
  const BaseConfig& cfg = baseConfig(meta);
  return cfg.computeClient ? cfg.computeClient : getClient(cfg.computeEndpoint, meta);
}

// Same choice as for compute, with the DNS endpoint, which may have been derived from the file's
// single endpoint.
std::shared_ptr<client::Client> GetDNSClient(const std::any& meta) {
  const BaseConfig& cfg = baseConfig(meta);
  return cfg.dnsClient ? cfg.dnsClient : getClient(cfg.dnsEndpoint, meta);
}

}  // namespace vantora::provider
