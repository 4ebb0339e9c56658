// Acceptance tests through a real host (tofu or terraform): a case is a list of steps, each a
// configuration in native syntax that the host applies against a local cloud started for the
// case alone. See README.md in this directory for how to write one.
//
//   acc::Case c;
//   c.steps.push_back({.config = R"(resource "vantora_affinity" "a" { name = "web" })",
//                      .checks = {acc::equal("vantora_affinity.a", "name", "web"),
//                                 acc::set("vantora_affinity.a", "id")}});
//   c.steps.push_back({.import = "vantora_affinity.a"});
//   acc::run(c);
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "sim/cloud.h"

namespace vantora::acc {

using json = nlohmann::json;

// The host's state as `show -json` gives it, flattened per resource: "address" -> its values.
class State {
 public:
  State() = default;
  explicit State(const json& show);

  bool has(const std::string& address) const { return resources_.count(address) > 0; }
  // The values of a resource (null when there is no such resource).
  const json& values(const std::string& address) const;
  // The value at a path ("name", "tags.env", "rule.0.ports", "rule.#" for a length), or nothing
  // when the resource, a member or an index is missing. Null values count as missing.
  std::optional<json> at(const std::string& address, const std::string& path) const;
  // The value at a path as text ("" when missing): strings as they are, other values as JSON.
  std::string text(const std::string& address, const std::string& path) const;
  std::string id(const std::string& address) const { return text(address, "id"); }
  std::vector<std::string> addresses() const;

 private:
  std::map<std::string, json> resources_;
};

// What a hook sees: the case's cloud, its directory, the state after the last step.
struct Env {
  sim::Cloud& cloud;
  std::string dir;                          // the case's working directory
  State state;                              // the state after the last successful step
  std::map<std::string, std::string> vars;  // environment added to the host's (may be changed)
  std::string provider;                     // the provider block(s) written to provider.tf

  // A compute API client of the case's cloud ("outside the host").
  std::shared_ptr<client::Client> compute_client() const;
  // Writes a file into the case's directory (relative name); fails the test on error.
  void write_file(const std::string& name, const std::string& text) const;
};

// A check of the state after a step. Paths: members joined by ".", list and set elements by
// index ("rule.0.cidr_list.1"), "#" (lists, sets) or "%" (maps) for the number of elements.
struct Check {
  enum class Kind { Set, Absent, Equal, Match, Pair, Elem, Func, NoResource } kind = Kind::Set;
  std::string address;
  std::string path;
  std::string value;            // Equal: the text; Match: a regular expression (partial match)
  std::string address2, path2;  // Pair
  std::map<std::string, std::string> elem;  // Elem: member -> text every one of them must equal
  // Func: an error text, or empty when the state is as expected.
  std::function<std::string(const State&)> func;
};
// The attribute exists and is neither null nor an empty string.
Check set(std::string address, std::string path);
// The attribute is missing or null.
Check absent(std::string address, std::string path);
// The attribute's text is `value` exactly.
Check equal(std::string address, std::string path, std::string value);
// The attribute's text matches the regular expression (ECMAScript, search anywhere).
Check match(std::string address, std::string path, std::string regex);
// Two attributes (of the same or two resources) have the same text.
Check pair(std::string address, std::string path, std::string address2, std::string path2);
// The list or set at `path` has an element whose members have these texts.
Check elem(std::string address, std::string path, std::map<std::string, std::string> members);
// The state holds no resource at this address.
Check no_resource(std::string address);
// Any other check.
Check func(std::function<std::string(const State&)> fn);

// What is wrong with the state by one check (empty when it holds).
std::string evaluate(const Check& check, const State& state);

// The inconsistencies a host log reports as tolerated from the provider, one per line, without
// planned defaults and those matching `tolerate` (empty when there is none).
std::string tolerated_problems(const std::string& host_log,
                               const std::vector<std::string>& tolerate);

struct Step {
  // Native-syntax configuration, written to main.tf (empty: the previous step's). The provider's
  // required_providers and provider blocks are added by the harness (provider.tf).
  std::string config;
  // Runs before the host (for example to change the cloud "outside" the host).
  std::function<void(Env&)> before;
  // The apply must fail with a diagnostic matching this regular expression. It is matched
  // against every error diagnostic, one per line: "summary: detail @ line", where the line is
  // the configuration line the host shows (the attribute's own when the error names one).
  std::optional<std::string> expect_error;
  // A plan after the apply may show changes.
  bool expect_non_empty_plan = false;
  // Resources the apply must replace (destroy and create).
  std::vector<std::string> expect_replace;
  std::vector<Check> checks;

  // Import step: import this address into a fresh state with the step's configuration and
  // compare every attribute with the applied state's, except those in `import_ignore` (names or
  // path prefixes). The id is `import_id`, else the one `import_id_from` gives, else the
  // resource's id in the applied state.
  std::string import;
  std::string import_id;
  std::function<std::string(const State&)> import_id_from;
  std::vector<std::string> import_ignore;
  // For an import step that must fail: a regular expression matched against its diagnostics.
  std::optional<std::string> expect_import_error;
  // Import step in the case's own state instead: the resource is forgotten (`state rm`), imported
  // again by the id, and the plan of the configuration (the step's, else the previous one) must
  // be empty, as for a user who imports what a matching configuration describes.
  bool reimport = false;

  // Generate-config step: the configuration holds `import` blocks; the harness runs
  // `plan -generate-config-out=generated.tf`, checks the generated text against these regular
  // expressions, then applies (the import happens) and expects an empty plan.
  bool generate_config = false;
  std::vector<std::string> generated_matches;
  // Resources of the applied state to bring back by import blocks: each is forgotten first
  // (`state rm`) and gets an import block with its id, added to the step's configuration. With
  // generate_config, the configuration leaves their resource blocks out.
  std::vector<std::string> forget;

  // Extra environment of the host for this step only.
  std::map<std::string, std::string> env;
  // Any name shown in failure messages.
  std::string name;
  // More arguments of the apply (for example "-replace=ADDRESS" or "-refresh-only").
  std::vector<std::string> apply_args;
  // Runs after a successful apply, its checks and the empty plan (for example to look at the
  // cloud's request log, env.cloud.requests()).
  std::function<void(Env&)> after;
  // Ctrl-C during the apply: once this holds (asked every few milliseconds while the apply
  // runs), SIGINT goes to the host's process group, as a terminal sends it. The apply may then
  // end with or without an error; the step goes on with the checks and `after`, without the
  // empty plan. The step fails when the apply ends before the interrupt was sent.
  std::function<bool(Env&)> interrupt_when;
  // The apply may end with or without an error (faults injected on purpose): the step goes on
  // with the checks and `after` on the state the host kept, without the empty plan. Crashes,
  // sanitizer reports and secrets in the output still fail it.
  bool may_fail = false;
};

struct Case {
  std::vector<Step> steps;
  // Written to provider.tf after the required_providers block. The default takes everything
  // from the environment, where the harness puts the case's endpoints and credentials.
  std::string provider = "provider \"vantora\" {}\n";
  // Whether the harness writes provider.tf at all: false for a configuration that carries its own
  // terraform and provider blocks (the examples).
  bool provider_file = true;
  // The configuration's file name in the case directory ("main.tf.json" for JSON syntax).
  std::string config_file = "main.tf";
  // VANTORA_KEY, VANTORA_SECRET, VANTORA_ENDPOINT and VANTORA_DNS_ENDPOINT of the case's cloud
  // in the host's environment.
  bool credentials_from_env = true;
  // Runs once after the cloud started, before the first step (may set provider, vars, files).
  std::function<void(Env&)> setup;
  // Options of the case's cloud (port and credentials are always fresh).
  sim::Options cloud;
  // After the final destroy the cloud must hold nothing the case created (default on).
  bool check_destroyed = true;
  // Regular expressions of inconsistencies the host may tolerate from the provider (legacy
  // style) in this case; any other one fails the step. Planned defaults are always accepted.
  std::vector<std::string> tolerate;
};

// The host the cases drive: $VANTORA_ACC_HOST, else tofu or terraform on PATH; empty when none.
std::string host_binary();
// The plug-in the host runs: VANTORA_PLUGIN_BINARY when set (scripts/test.sh --release points it at
// the Release build), this tree's otherwise. Its file name is the one hosts look for.
std::string plugin_binary();

// Runs a case: fails the current test with the step, the check and the host's last output lines.
// Skips the test when there is no host.
void run(const Case& c);

// What an imported vantora_compute cannot know, for `import_ignore`: the clear password is only
// seen at creation (an import stores the encrypted one), and whether the configured user data was
// Base64 already; and the group ids, which an import leaves to the next refresh (the names stand
// for them).
inline const std::vector<std::string> kInstanceNotImported = {
    "password", "user_data_base64", "security_group_ids", "affinity_group_ids"};
// What an imported vantora_security_group_rule leaves to the next refresh: its group's id and the
// admitted group's (the names stand for them).
inline const std::vector<std::string> kRuleNotImported = {"security_group_id",
                                                          "user_security_group_id"};

}  // namespace vantora::acc
