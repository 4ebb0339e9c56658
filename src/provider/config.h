// Provider configuration: credentials (attributes and environment, or an INI credentials file),
// endpoints, timeout and user-data compression, settled once into a BaseConfig that every
// resource callback receives as `meta` and turns into an API client.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/error.h"
#include "framework/resource_data.h"

namespace vantora::provider {

struct BaseConfig {
  std::string key;
  std::string secret;
  std::chrono::seconds timeout{0};  // the `timeout` attribute in whole seconds
  std::string computeEndpoint;
  std::string dnsEndpoint;
  bool gzipUserData = false;
  // Ready clients; configure leaves both empty, so every callback builds its own.
  std::shared_ptr<client::Client> computeClient;
  std::shared_ptr<client::Client> dnsClient;
};

// The environment variables that give the `key` and the `secret` settings, in the order they are
// looked at.
inline const std::vector<std::string> kKeyVariables = {"VANTORA_KEY", "VANTORA_API_KEY",
                                                       "CLOUDSTACK_KEY", "CLOUDSTACK_API_KEY"};
inline const std::vector<std::string> kSecretVariables = {"VANTORA_SECRET", "VANTORA_SECRET_KEY",
                                                          "VANTORA_API_SECRET", "CLOUDSTACK_SECRET",
                                                          "CLOUDSTACK_SECRET_KEY"};

// Printed in place of a secret that is set, in the message about a key without a secret.
inline constexpr const char* kSecretMask = "<hidden>";
// The tokens the provider puts in front of the client library's user agent:
// "terraform-provider-vantora/<version>", then "Terraform/<version>" when the host gave its
// version at configure (a version of letters, digits and ".+-_" only; anything else is left out).
std::string providerUserAgent(const std::string& hostVersion);

// The configure callback: a BaseConfig (as std::any) or an error.
Result<std::any> providerConfigure(framework::ResourceData& d);

// The BaseConfig in `meta`. Anything else in `meta` is a programming error: the process stops
// with a message.
const BaseConfig& baseConfig(const std::any& meta);

// A new client for `endpoint` from the BaseConfig in `meta`: its Timeout and its HTTP client's
// overall timeout are the configured timeout; with the host log level DEBUG or TRACE its
// transport writes every exchange to the host log.
std::shared_ptr<client::Client> getClient(const std::string& endpoint, const std::any& meta);
std::shared_ptr<client::Client> GetComputeClient(const std::any& meta);
std::shared_ptr<client::Client> GetDNSClient(const std::any& meta);

namespace detail {
// The current user's home directory (getpwuid_r of the effective user id); nullopt when the user
// cannot be determined. Replaceable so that tests can point it at a temporary directory.
using HomeLookup = std::function<std::optional<std::string>()>;
std::optional<std::string> current_user_home();
void set_home_lookup(HomeLookup lookup);  // an empty function restores the real lookup

// Lexical clean-up of a path ("a//b/../c/." -> "a/c") and its absolute form (relative to the
// working directory; nullopt when that cannot be determined).
std::string clean_path(const std::string& path);
std::optional<std::string> absolute_path(const std::string& path);
}  // namespace detail

}  // namespace vantora::provider
