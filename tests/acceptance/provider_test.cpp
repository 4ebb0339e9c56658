// The provider's own configuration through the real host: where endpoints and credentials come
// from, and what a wrong secret gives.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

constexpr const char* kKeypair = R"(
resource "vantora_ssh_keypair" "k" {
  name = "acc-config"
}
)";

std::vector<Check> keypair_made() {
  return {equal("vantora_ssh_keypair.k", "id", "acc-config"),
          set("vantora_ssh_keypair.k", "private_key")};
}

TEST(AccProvider, EndpointsAndCredentialsFromEnvironment) {
  // The fallback names of every variable (the first names are what every other case uses).
  Case c;
  c.credentials_from_env = false;
  c.setup = [](Env& env) {
    env.vars["CLOUDSTACK_API_KEY"] = env.cloud.key();
    env.vars["CLOUDSTACK_SECRET_KEY"] = env.cloud.secret();
    env.vars["CLOUDSTACK_ENDPOINT"] = env.cloud.compute_endpoint();
    env.vars["VANTORA_DNS_ENDPOINT"] = env.cloud.dns_endpoint();
  };
  c.steps = {{.config = kKeypair, .checks = keypair_made()}};
  run(c);
}

TEST(AccProvider, CredentialsFromINIFileWithProfile) {
  // The section "acc.local" inherits key and secret from "acc" and builds its endpoint from
  // DEFAULT; the DNS endpoint is derived from it.
  Case c;
  c.credentials_from_env = false;
  c.setup = [](Env& env) {
    env.write_file("acc.ini",
                   "; credentials of the case's cloud\n"
                   "[DEFAULT]\nbase = " +
                       env.cloud.base_url() +
                       "\n\n[cloudstack]\nkey = VTOnotthisone\nsecret = wrong\n\n"
                       "[acc]\nkey = " +
                       env.cloud.key() + "\nsecret = " + env.cloud.secret() +
                       "\n\n[acc.local]\nendpoint = %(base)s/compute\n");
    env.provider = "provider \"vantora\" {\n  config = \"acc.ini\"\n  region = \"acc.local\"\n}\n";
  };
  c.steps = {{.config = kKeypair, .checks = keypair_made()}};
  run(c);
}

TEST(AccProvider, DebugLogHoldsTheRequestsButNoSecret) {
  // At TF_LOG=DEBUG the provider's exchanges go to the host's log; the harness fails the step
  // when the log (or the output) shows the API secret, and the generated private key must not
  // be there either.
  Case c;
  c.steps = {{.config = kKeypair,
              .checks = keypair_made(),
              .env = {{"TF_LOG", "DEBUG"}, {"TF_LOG_PATH", "host.log"}},
              .after = [](Env& env) {
                std::ifstream in(env.dir + "/host.log");
                std::stringstream log;
                log << in.rdbuf();
                EXPECT_NE(log.str().find("command=createSSHKeyPair"), std::string::npos);
                EXPECT_NE(log.str().find("apikey=" + env.cloud.key()), std::string::npos);
                EXPECT_EQ(log.str().find("PRIVATE KEY"), std::string::npos)
                    << "the generated private key is in the host's log";
              }}};
  run(c);
}

TEST(AccProvider, WrongSecretGivesTheCloudsAuthenticationError) {
  Case c;
  c.setup = [](Env& env) { env.vars["VANTORA_SECRET"] = "not-the-secret-" + env.cloud.key(); };
  c.steps = {{.config = kKeypair,
              .expect_error = "401.*unable to verify user credentials and/or request signature"}};
  run(c);
}

// A provider configuration the host cannot use ends the apply with the provider's message (and
// no crash), before any request.
struct ConfigError {
  const char* name;
  const char* provider;                     // the provider block
  std::map<std::string, std::string> vars;  // environment ("=KEY" stands for the cloud's key)
  const char* ini;                          // cloudstack.ini in the working directory, or null
  const char* error;
};

void PrintTo(const ConfigError& p, std::ostream* os) {
  *os << p.name;
}

class AccProviderConfigError : public ::testing::TestWithParam<ConfigError> {};

TEST_P(AccProviderConfigError, EndsTheApplyWithTheProvidersMessage) {
  const ConfigError& p = GetParam();
  Case c;
  c.credentials_from_env = false;
  c.provider = p.provider;
  c.setup = [&p](Env& env) {
    for (const auto& [k, v] : p.vars) env.vars[k] = v == "=KEY" ? env.cloud.key() : v;
    if (p.ini) env.write_file("cloudstack.ini", p.ini);
  };
  c.steps = {{.config = kKeypair, .expect_error = p.error}};
  run(c);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccProviderConfigError,
    ::testing::Values(
        ConfigError{"KeyWithoutSecret",
                    "provider \"vantora\" {}\n",
                    {{"VANTORA_KEY", "=KEY"}},
                    nullptr,
                    R"(key \(".+"\) and secret \(""\) must be set)"},
        ConfigError{"NoCredentialsFile",
                    "provider \"vantora\" {}\n",
                    {},
                    nullptr,
                    "config file not found within: .*/cloudstack.ini"},
        ConfigError{"MissingSection",
                    "provider \"vantora\" {\n  region = \"nope\"\n}\n",
                    {},
                    "[cloudstack]\nkey = a\nsecret = b\n",
                    "section 'nope' does not exist. Existing sections: DEFAULT, cloudstack"},
        ConfigError{"MalformedCredentialsFile",
                    "provider \"vantora\" {}\n",
                    {},
                    "[cloudstack]\nkey = a\nsecret\n",
                    "Config file not loaded: line 3: key-value delimiter not found"},
        ConfigError{"NegativeTimeout",
                    "provider \"vantora\" {\n  timeout = -1\n}\n",
                    {{"VANTORA_KEY", "=KEY"}, {"VANTORA_SECRET", "not-used-here"}},
                    nullptr,
                    "timeout \\(-1\\) must be a number of seconds from 0 to 1000000000"},
        // Refused by the plug-in before the host sees the number (the host cannot hold a NaN).
        ConfigError{"NaNTimeout",
                    "provider \"vantora\" {}\n",
                    {{"VANTORA_KEY", "=KEY"}, {"VANTORA_SECRET", "s"}, {"VANTORA_TIMEOUT", "nan"}},
                    nullptr,
                    "timeout"},
        ConfigError{"SecretWithALineBreak",
                    "provider \"vantora\" {}\n",
                    {{"VANTORA_KEY", "=KEY"}, {"VANTORA_SECRET", "s\n"}},
                    nullptr,
                    "the secret holds a control character"}),
    [](const ::testing::TestParamInfo<ConfigError>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantora::acc
