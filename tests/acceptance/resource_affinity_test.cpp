// vantora_affinity through the real host.
#include <gtest/gtest.h>

#include <memory>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

// Builds configurations of one affinity group and runs them as a single ordered case: create,
// delete behind the host's back, import by id and by name, then two changes of description that
// must replace the group. The order matters, because the expected replacements and the stored id
// refer to the group that earlier steps left. The id travels through a shared string: a before
// hook saves the old one, and a check in the same step compares it with the new state.
std::string group(const std::string& description) {
  return "resource \"vantora_affinity\" \"a\" {\n  name        = \"acc-web\"\n"
         "  description = \"" +
         description + "\"\n}\n";
}

TEST(AccAffinity, CreateDeletedOutsideImportByIdReplaceOnDescription) {
  const std::string a = "vantora_affinity.a";
  // Shared, because the lambdas below capture by value and each copy must reach the same string.
  auto first = std::make_shared<std::string>();  // the group's id before the replacement
  Case c;
  c.steps = {
      {.config = group("web servers"),
       .checks = {match(a, "id", "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"),
                  equal(a, "name", "acc-web"), equal(a, "description", "web servers"),
                  equal(a, "type", "host anti-affinity"), equal(a, "virtual_machine_ids.#", "0")},
       .name = "create"},
      {.before =
           [first](Env& env) {
             *first = env.state.id("vantora_affinity.a");
             // Removes the group the state still names, so the step has to notice the loss and
             // create another.
             ASSERT_TRUE(env.cloud.remove_affinity_group(*first));
           },
       .checks = {equal(a, "name", "acc-web"), func([first](const State& s) -> std::string {
                    return s.id("vantora_affinity.a") == *first ? "the id did not change" : "";
                  })},
       .name = "deleted outside is created again"},
      {.import = a, .name = "import by id"},
      {.import = a, .import_id = "acc-web", .name = "import by name"},
      {.import = a,
       .import_id = "acc-none",
       .expect_import_error = "acc-none",
       .name = "import by a name no group has is refused"},
      {.config = group("web servers, second rack"),
       .before = [first](Env& env) { *first = env.state.id("vantora_affinity.a"); },
       .expect_replace = {a},
       .checks = {equal(a, "description", "web servers, second rack"),
                  func([first](const State& s) -> std::string {
                    // The hook of this step stored the id anew, so the comparison is with the
                    // recreated group, not the first one.
                    return s.id("vantora_affinity.a") == *first ? "the id did not change" : "";
                  })},
       .name = "changed description replaces"},
      // Without a description the cloud answers an empty one, which must reach the host as the
      // null it planned (the harness fails the step on any inconsistency the host tolerates).
      {.config = "resource \"vantora_affinity\" \"a\" {\n  name = \"acc-web\"\n}\n",
       .expect_replace = {a},
       .checks = {absent(a, "description"), equal(a, "type", "host anti-affinity")},
       .name = "description removed"},
      {.import = a, .name = "import without description"},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
