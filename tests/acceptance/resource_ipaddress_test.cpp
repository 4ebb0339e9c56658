// vantora_ipaddress through the real host.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

std::string address(const std::string& port, const std::string& path, const std::string& tags) {
  return R"(
resource "vantora_ipaddress" "web" {
  zone                     = "lumen-1"
  healthcheck_mode         = "http"
  healthcheck_port         = )" +
         port + R"(
  healthcheck_path         = ")" +
         path + R"("
  healthcheck_interval     = 10
  healthcheck_timeout      = 2
  healthcheck_strikes_ok   = 2
  healthcheck_strikes_fail = 3
  tags = {)" +
         tags +
         R"(}
}
)";
}

TEST(AccIPAddress, HealthcheckUpdatedInPlaceImportedAndReplaced) {
  const std::string a = "vantora_ipaddress.web";
  auto first = std::make_shared<std::string>();  // the address's id before the changes
  auto same = [first](const State& s) {
    return s.id("vantora_ipaddress.web") == *first ? "" : "the address was replaced";
  };
  Case c;
  c.steps = {
      {.config = address("80", "/health", "role = \"web\""),
       .checks = {match(a, "id", "^[0-9a-f-]{36}$"), match(a, "ip_address", "^198\\.18\\."),
                  equal(a, "zone", "lumen-1"), equal(a, "healthcheck_port", "80"),
                  equal(a, "healthcheck_path", "/health"), equal(a, "tags.role", "web")},
       .name = "create with an HTTP health check"},
      {.import = a, .name = "import by id"},
      {.import = a,
       .import_id_from =
           [](const State& s) { return s.text("vantora_ipaddress.web", "ip_address"); },
       .name = "import by address"},
      {.config = address("8080", "/up", "role = \"web\", tier = \"front\""),
       .before = [first](Env& env) { *first = env.state.id("vantora_ipaddress.web"); },
       .checks = {equal(a, "healthcheck_port", "8080"), equal(a, "healthcheck_path", "/up"),
                  equal(a, "tags.tier", "front"), func(same)},
       .name = "port, path and tags change in place"},
      {.config = R"(
resource "vantora_ipaddress" "web" {
  zone                     = "lumen-1"
  healthcheck_mode         = "http"
  healthcheck_port         = 8080
  healthcheck_interval     = 10
  healthcheck_timeout      = 2
  healthcheck_strikes_ok   = 2
  healthcheck_strikes_fail = 3
}
)",
       .expect_error = "healthcheck_path must be specified in \"http\" mode",
       .name = "an HTTP check without a path is refused in place"},
      {.config = R"(
resource "vantora_ipaddress" "web" {
  zone = "lumen-1"
}
)",
       .expect_replace = {a},
       .checks = {func([first](const State& s) {
         return s.id("vantora_ipaddress.web") == *first ? "the id did not change" : "";
       })},
       .name = "dropping the health check replaces the address"},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
