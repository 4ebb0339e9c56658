// The provider's own configuration through the real host: where endpoints and credentials come
// from, and what a wrong secret gives.
#include <gtest/gtest.h>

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

TEST(AccProvider, WrongSecretGivesTheCloudsAuthenticationError) {
  Case c;
  c.setup = [](Env& env) { env.vars["VANTORA_SECRET"] = "not-the-secret-" + env.cloud.key(); };
  c.steps = {{.config = kKeypair,
              .expect_error = "401.*unable to verify user credentials and/or request signature"}};
  run(c);
}

}  // namespace
}  // namespace vantora::acc
