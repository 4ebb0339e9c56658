// Equal values written differently: the equalities, and the spelling the lifecycle keeps in
// plans, apply and read answers, imports and blocks of sets.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "framework/equality.h"
#include "framework/hashed_set.h"
#include "framework/provider_service.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "framework/schema_proto.h"

namespace vantora::framework {
namespace {

using nlohmann::json;

TEST(Equality, SameValueWrittenDifferently) {
  struct Case {
    // A plain function pointer lets one table drive all four equalities, since they share this
    // signature.
    bool (*same)(std::string_view, std::string_view);
    const char *a, *b;
    bool want;
  };
  const Case cases[] = {
      {same_ignoring_case, "Zone-A", "zone-a", true},
      {same_ignoring_case, "zone-a", "zone-b", false},
      {same_ip_address, "2001:DB8::1", "2001:0db8:0:0::1", true},
      {same_ip_address, "10.0.0.1", "10.0.0.1", true},
      {same_ip_address, "10.0.0.1", "10.0.0.2", false},
      {same_ip_address, "010.0.0.1", "10.0.0.1", false},  // not an address: only itself
      {same_ip_prefix, "10.1.2.3/8", "10.0.0.0/8", true},
      {same_ip_prefix, "10.0.0.0/8", "10.0.0.0/16", false},
      {same_ip_prefix, "2001:0DB8:0000::/48", "2001:db8::/48", true},
      {same_ip_prefix, "2001:db8:1::/48", "2001:db8::/48", false},
      {same_ip_prefix, "0.0.0.0/0", "::/0", false},
      {same_ip_prefix, "10.0.0.0/33", "10.0.0.0/33", true},  // malformed: only itself
      {same_ip_prefix, "10.0.0.0/33", "10.0.0.0/32", false},
      {same_dns_name, "Caps-Example.ORG.", "caps-example.org", true},
      {same_dns_name, "example.org", "example.org.", true},
      {same_dns_name, "example.org", "example.com", false},
  };
  // Both orders are checked, because an equality that held in one direction only would make a plan
  // depend on which side is the state and which the configuration.
  for (const auto& c : cases) {
    EXPECT_EQ(c.same(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(c.same(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

// A cloud that answers every name in its own spelling: lower case, a template by its name, the
// canonical form of prefixes, domains without their final dot.
struct Thing {
  // Holds values in the cloud's form only: from() converts on the way in, so the configured
  // spelling is lost here and must be kept by the framework, which is what the tests look for.
  std::string zone, template_id, cidr, domain;
  std::set<std::string> groups;
  // Keyed by the canonical prefix, so two spellings of one prefix fall onto one entry.
  std::map<std::string, int64_t> rules;  // cidr -> port
};
// Guards things and next_id. These are globals shared by every Host in the process, which is how
// an object made through one Host can be imported through another.
std::mutex mu;
std::map<std::string, Thing> things;
int next_id = 1;

std::string canonical_prefix(const std::string& p) {
  static const std::map<std::string, std::string> forms = {
      {"10.1.2.3/8", "10.0.0.0/8"}, {"2001:0DB8:0000::/48", "2001:db8::/48"}};
  auto it = forms.find(p);
  return it == forms.end() ? p : it->second;
}
// Accepts the id or the name in any case: "tpl-7", "Debian" and "DEBIAN" all give "tpl-7". Empty
// stays empty so that an unset template is not taken for an unknown one.
std::string template_id_of(const std::string& t) {
  if (t.empty()) return t;
  return t == "tpl-7" || same_ignoring_case(t, "Debian") ? "tpl-7" : "tpl-unknown";
}

// Builds a whole Thing from the resource data, converting each argument to the cloud's form. Names
// and ids of groups end in the same set, so either member of the pair describes the same groups.
Thing from(ResourceData& d) {
  Thing t;
  t.zone = lower(d.get("zone").as_string());
  t.template_id = template_id_of(d.get("template").as_string());
  t.cidr = canonical_prefix(d.get("cidr").as_string());
  std::string domain = lower(d.get("domain").as_string());
  // The empty check comes first because back() on an empty string is undefined. One final dot
  // goes: "caps-example.org." becomes "caps-example.org".
  if (!domain.empty() && domain.back() == '.') domain.pop_back();
  t.domain = domain;
  for (const auto& g : d.get("groups").set()->list()) t.groups.insert(lower(g.as_string()));
  // Cuts the three characters "id-" that thing_read puts in front, so "id-web" is stored as "web".
  // substr(3) throws on a text shorter than that.
  for (const auto& g : d.get("group_ids").set()->list()) t.groups.insert(g.as_string().substr(3));
  for (const auto& b : d.get("rule").set()->list())
    t.rules[canonical_prefix(b.map()->at("cidr").as_string())] = b.map()->at("port").as_int();
  return t;
}

// Copies the object under the lock, then writes every answered attribute in the cloud's spelling.
// "layout" is not written, in line with its not_read mark.
Error thing_read(ResourceData& d, const std::any&) {
  Thing t;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = things.find(d.id());
    if (it == things.end()) {
      // An empty id with no error says that the object is gone, as opposed to a read that failed.
      d.set_id("");
      return Error();
    }
    t = it->second;
  }
  if (auto err = d.set("zone", t.zone)) return err;
  // Answers the name for the known id, so a configuration with "tpl-7" gets a text back that
  // same_ignoring_case would not match.
  if (auto err = d.set("template", t.template_id == "tpl-7" ? "Debian" : t.template_id)) return err;
  // Gives the id as a second name of the same value; this is what lets the "tpl-7" variant plan no
  // change against a state that says "Debian".
  d.also_known_as("template", t.template_id);
  if (auto err = d.set("cidr", t.cidr)) return err;
  if (auto err = d.set("domain", t.domain)) return err;
  DataList groups(t.groups.begin(), t.groups.end());
  if (auto err = d.set("groups", groups)) return err;
  DataList ids;
  // The reverse of the substr(3) in from(): "web" is answered as "id-web".
  for (const auto& g : t.groups) ids.emplace_back("id-" + g);
  if (auto err = d.set("group_ids", ids)) return err;
  if (auto err = d.set("group_count", static_cast<int64_t>(t.groups.size()))) return err;
  DataList rules;
  for (const auto& [cidr, port] : t.rules)
    rules.push_back(DataMap{{"cidr", cidr}, {"port", port}, {"rule_id", "r-" + cidr}});
  return d.set("rule", rules);
}

// Serves as create and as update: an empty id means create and takes the next number. The stored
// object is replaced whole by what from() builds, not merged.
Error thing_write(ResourceData& d, const std::any& meta) {
  {
    // The lock ends with this block, before thing_read locks the same mutex; std::mutex is not
    // recursive, so holding it over that call would be an error.
    std::lock_guard<std::mutex> lock(mu);
    if (d.id().empty()) d.set_id("thing-" + std::to_string(next_id++));
    things[d.id()] = from(d);
  }
  // Reading back puts the cloud's spelling over the configured one in the data, the very situation
  // the framework has to undo in the apply answer.
  return thing_read(d, meta);
}

Provider thing_provider() {
  // Makes an optional string with its equality; force_new is false unless asked for, as with the
  // prefix inside a rule.
  auto text = [](EqualFunc eq, bool force_new = false) {
    return Schema{.type = TypeString, .optional = true, .force_new = force_new, .equal = eq};
  };
  Resource rule;
  rule.schema = {{"cidr", text(same_ip_prefix)},
                 {"port", {.type = TypeInt, .optional = true}},
                 {"rule_id", {.type = TypeString, .computed = true}}};
  Resource r;
  // Zone, template, cidr and domain force a replacement, so a spelling wrongly taken for a change
  // shows up in requires_replace. Groups and rules can change in place and show up in the planned
  // values instead.
  r.schema = {
      {"zone", text(same_ignoring_case, true)},
      {"template", text(same_ignoring_case, true)},
      {"cidr", text(same_ip_prefix, true)},
      {"domain", text(same_dns_name, true)},
      {"groups",
       {.type = TypeSet,
        .optional = true,
        .computed = true,
        .element = elem(Schema{.type = TypeString, .equal = same_ignoring_case}),
        .hash = hash_string}},
      {"rule", {.type = TypeSet, .optional = true, .element = elem(rule)}},
      {"group_count", {.type = TypeInt, .computed = true}},
      // The groups again, by id: an import gives the names alone.
      {"group_ids",
       {.type = TypeSet,
        .optional = true,
        .computed = true,
        .force_new = true,
        .element = elem(Schema{.type = TypeString}),
        .conflicts_with = {"groups"},
        .hash = hash_string,
        .twin = "groups"}},
      // Never answered by the cloud.
      {"layout", {.type = TypeString, .optional = true, .force_new = true, .not_read = true}},
  };
  r.create = thing_write;
  r.read = thing_read;
  r.update = thing_write;
  // Erasing an id that is not there does nothing, so removing twice is no error.
  r.remove = [](ResourceData& d, const std::any&) {
    std::lock_guard<std::mutex> lock(mu);
    things.erase(d.id());
    return Error();
  };
  r.importer = passthrough_import;
  // New groups: the cloud counts them anew.
  r.customize_diff = [](ResourceData& d, const std::any&) {
    // Depends on has_change using the set's equality: from "WEB" to "web" nothing is marked, and
    // the count and ids stay known in the plan.
    if (d.has_change("groups")) {
      d.set_new_computed("group_count");
      d.set_new_computed("group_ids");
    }
    return Error();
  };
  Provider p;
  p.resources["t_thing"] = r;
  return p;
}

// Encodes as JSON; dv(nullptr) therefore carries the JSON text "null", which stands for no
// resource.
tfplugin5::DynamicValue dv(const json& j) {
  tfplugin5::DynamicValue v;
  v.set_json(j.dump());
  return v;
}

// A host in miniature for one t_thing: its state and private data.
struct Host {
  std::unique_ptr<ProviderService> svc = new_provider_service(thing_provider);
  // Needed to decode states, since neither encoding is read here without the type.
  Type type = resource_type(thing_provider().resources.at("t_thing"));
  tfplugin5::DynamicValue state = dv(nullptr);
  // Private data belongs to the state beside it: apply, read and import replace both together, and
  // each later call sends both.
  std::string priv;

  // Takes either encoding, because the first state is JSON from dv() while a planned state may
  // come as msgpack.
  json decode(const tfplugin5::DynamicValue& v) {
    auto value =
        v.msgpack().empty() ? decode_json(v.json(), type) : decode_msgpack(v.msgpack(), type);
    EXPECT_TRUE(value.ok());
    // On a failed decode a JSON null is returned instead of taking the value of an error.
    return value ? json::parse(encode_json(*value, type)) : json();
  }
  // Fills in null for every attribute the configuration leaves out, so {"zone": "zone-b"} is sent
  // with all the other attributes present. The copy taken by value leaves the caller's
  // configuration as it was.
  json full(json config) {
    for (const auto& [name, _] : type.attributes())
      if (!config.contains(name)) config[name] = nullptr;
    return config;
  }
  // Leaves the Host untouched, so a test can try several configurations against one state. The
  // configuration also serves as the proposed state.
  tfplugin5::PlanResourceChange::Response plan(const json& config) {
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name("t_thing");
    *req.mutable_prior_state() = state;
    req.set_prior_private(priv);
    *req.mutable_proposed_new_state() = dv(full(config));
    *req.mutable_config() = dv(full(config));
    tfplugin5::PlanResourceChange::Response resp;
    svc->PlanResourceChange(req, &resp);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with a
    // result cannot do.
    EXPECT_EQ(resp.diagnostics_size(), 0);
    return resp;
  }
  // Plans and applies in one step against the current state. It does not act on requires_replace,
  // so it suits creates and updates in place.
  void apply(const json& config) {
    auto p = plan(config);
    tfplugin5::ApplyResourceChange::Request req;
    req.set_type_name("t_thing");
    *req.mutable_prior_state() = state;
    *req.mutable_planned_state() = p.planned_state();
    // What the plan noted in its private data must reach the apply that carries it out.
    req.set_planned_private(p.planned_private());
    *req.mutable_config() = dv(full(config));
    tfplugin5::ApplyResourceChange::Response resp;
    svc->ApplyResourceChange(req, &resp);
    // A failure leaves only this method, before state and priv are replaced; the calling test goes
    // on with the old pair.
    ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).summary();
    state = resp.new_state();
    priv = resp.private_();
  }
  void read() {
    tfplugin5::ReadResource::Request req;
    req.set_type_name("t_thing");
    *req.mutable_current_state() = state;
    req.set_private_(priv);
    tfplugin5::ReadResource::Response resp;
    svc->ReadResource(req, &resp);
    ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).summary();
    state = resp.new_state();
    priv = resp.private_();
  }
  void import(const std::string& id) {
    tfplugin5::ImportResourceState::Request req;
    req.set_type_name("t_thing");
    req.set_id(id);
    tfplugin5::ImportResourceState::Response resp;
    svc->ImportResourceState(req, &resp);
    ASSERT_EQ(resp.imported_resources_size(), 1);
    state = resp.imported_resources(0).state();
    priv = resp.imported_resources(0).private_();
    // The import is followed by a read at once, with the private data the import answered; tests
    // that call read() after this are doing the second read.
    read();
  }
  // Keeps the plan as a Value so that a test can ask is_unknown(), which plain JSON has no way to
  // express.
  Value value_of(const tfplugin5::PlanResourceChange::Response& p) {
    auto v = decode_msgpack(p.planned_state().msgpack(), type);
    EXPECT_TRUE(v.ok());
    return v ? *v : Value::null(type);
  }
  // The plan of `config` changes nothing.
  void expect_no_change(const json& config, const std::string& when) {
    // Compares the planned state with the stored one exactly. When the configuration is spelled
    // differently, the plan must therefore repeat the stored spelling, not the configured one.
    auto p = plan(config);
    EXPECT_EQ(p.requires_replace_size(), 0) << when;
    EXPECT_EQ(decode(p.planned_state()), decode(state)) << when;
  }
};

// Makes the comparison independent of the order in which a set is answered. A JSON null yields an
// empty result.
std::set<std::string> texts(const json& j) {
  std::set<std::string> out;
  for (const auto& e : j) out.insert(e.get<std::string>());
  return out;
}

TEST(Equality, ConfiguredSpellingStaysThroughApplyReadPlanAndImport) {
  const json canonical = {
      {"zone", "zone-a"},        {"template", "Debian"},
      {"cidr", "10.0.0.0/8"},    {"domain", "example.org"},
      {"groups", {"web", "db"}}, {"rule", {{{"cidr", "2001:db8::/48"}, {"port", 22}}}}};
  const json variants[] = {
      canonical,
      {{"zone", "ZONE-A"}, {"template", "tpl-7"}, {"groups", {"WEB", "db"}}, {"layout", "US"}},
      {{"zone", "zone-a"}, {"template", "DEBIAN"}, {"cidr", "10.1.2.3/8"}},
      {{"zone", "Zone-A"},
       {"template", "debian"},
       {"domain", "Caps-Example.ORG."},
       {"rule", {{{"cidr", "2001:0DB8:0000::/48"}, {"port", 22}}, {{"cidr", "10.1.2.3/8"}}}}},
  };
  for (const auto& config : variants) {
    const std::string name = config.dump();
    Host h;
    h.apply(config);
    // The answer of the apply keeps every configured spelling; computed members of blocks are
    // the cloud's.
    json s = h.decode(h.state);
    // Only configured attributes are compared; the others may hold whatever the cloud computed.
    for (const auto& [attr, want] : config.items()) {
      if (attr == "groups") {
        EXPECT_EQ(texts(s[attr]), texts(want)) << name;
      } else if (attr == "rule") {
        // Blocks are matched by the spelling of their cidr, and rule_id is merely required to be a
        // string, since its value comes from the cloud.
        std::set<std::string> cidrs, wanted;
        for (const auto& b : s[attr]) {
          cidrs.insert(b["cidr"]);
          EXPECT_TRUE(b["rule_id"].is_string()) << name;
        }
        for (const auto& b : want) wanted.insert(b["cidr"]);
        EXPECT_EQ(cidrs, wanted) << name;
      } else {
        EXPECT_EQ(s[attr], want) << name << " " << attr;
      }
    }
    // The read answers "zone-a" where "ZONE-A" was configured, and the state must still come out
    // identical to the one after the apply.
    h.read();
    EXPECT_EQ(h.decode(h.state), s) << name;
    h.expect_no_change(config, name + " after apply");

    // Imported, the state holds the cloud's spelling; the configuration still plans nothing.
    const std::string id = s["id"];
    Host imported;
    // A fresh Host knows nothing of the configuration, so no configured spelling can leak into its
    // state.
    imported.import(id);
    EXPECT_EQ(imported.decode(imported.state)["template"], "Debian") << name;
    imported.expect_no_change(config, name + " after import");

    // Another value is still a change.
    json other = config;
    other["zone"] = "zone-b";
    // Exactly one replacement is expected: zone differs by more than case, while the other
    // attributes, "layout" in the second variant included, must not add a step.
    auto p = imported.plan(other);
    ASSERT_EQ(p.requires_replace_size(), 1) << name;
    EXPECT_EQ(p.requires_replace(0).steps(0).attribute_name(), "zone");
  }
}

TEST(Equality, AnUpdateOfOneAttributeKeepsTheSpellingOfTheOthers) {
  Host h;
  h.apply({{"zone", "ZONE-A"}, {"groups", {"WEB"}}, {"rule", {{{"cidr", "10.1.2.3/8"}}}}});
  // "Web" is the stored member "WEB" again and only "DB" is new; likewise one rule is unchanged
  // and one is added.
  const json next = {{"zone", "ZONE-A"},
                     {"groups", {"Web", "DB"}},
                     {"rule", {{{"cidr", "10.1.2.3/8"}}, {{"cidr", "192.168.0.0/16"}}}}};
  auto p = h.plan(next);
  // group_ids forces a new resource when configured otherwise, yet here it only becomes unknown
  // through customize_diff and must not cause a replacement.
  EXPECT_EQ(p.requires_replace_size(), 0);
  auto planned_value = decode_msgpack(p.planned_state().msgpack(), h.type);
  ASSERT_TRUE(planned_value.ok());
  EXPECT_TRUE(planned_value->at("group_count").is_unknown())
      << "customize_diff: the update changes it";
  // Only spellings: nothing the update would change.
  EXPECT_FALSE(
      h.value_of(
           h.plan({{"zone", "zone-a"}, {"groups", {"web"}}, {"rule", {{{"cidr", "10.0.0.0/8"}}}}}))
          .at("group_count")
          .is_unknown());
  json planned = h.decode(p.planned_state());
  // The set keeps its stored member and gains the new one; the unchanged block keeps its id.
  EXPECT_EQ(texts(planned["groups"]), (std::set<std::string>{"WEB", "DB"}));
  // The id holds the canonical prefix from the first apply. An unknown id here would mean that the
  // block was taken for a new one.
  for (const auto& b : planned["rule"])
    if (b["cidr"] == "10.1.2.3/8") {
      EXPECT_EQ(b["rule_id"], "r-10.0.0.0/8");
    }
  h.apply(next);
  // The configuration now says "Web", and planning it again must still reproduce the stored state.
  h.expect_no_change(next, "after the update");

  // An argument the cloud never answers is taken from the configuration only after an import.
  json with_layout = next;
  // This state came from an apply that had no layout, so the missing value is known to be unset
  // and "DE" is a real change. After an import the same gap would be filled from the
  // configuration.
  with_layout["layout"] = "DE";
  p = h.plan(with_layout);
  ASSERT_EQ(p.requires_replace_size(), 1);
  EXPECT_EQ(p.requires_replace(0).steps(0).attribute_name(), "layout");
}

TEST(Equality, AnImportLeavesTheTwinOutAndEitherMemberOfThePairPlansNothing) {
  Host made;
  made.apply({{"groups", {"web", "db"}}});
  // Only names were configured; the ids are computed from them by the read inside the create.
  ASSERT_EQ(texts(made.decode(made.state)["group_ids"]),
            (std::set<std::string>{"id-web", "id-db"}));
  const std::string id = made.decode(made.state)["id"];
  // by_name differs from the cloud in case and by_id in order, so neither passes by plain text
  // comparison.
  const json by_name = {{"groups", {"WEB", "db"}}}, by_id = {{"group_ids", {"id-db", "id-web"}}};

  Host h;
  h.import(id);
  // What a host generates a configuration from: one member of the pair.
  json imported = h.decode(h.state);
  EXPECT_EQ(texts(imported["groups"]), (std::set<std::string>{"web", "db"}));
  // Both members conflict with each other, so a configuration generated from a state holding both
  // would be refused.
  EXPECT_TRUE(imported["group_ids"].is_null());
  h.expect_no_change(by_name, "by name, right after the import");
  h.expect_no_change(by_id, "by id, right after the import (the read found those ids)");
  // One of the two ids is missing, so the plan must compare with the ids the import's read found,
  // although the state shows null.
  auto other = h.plan({{"group_ids", {"id-web"}}});
  ASSERT_EQ(other.requires_replace_size(), 1) << "other ids are a change";
  EXPECT_EQ(other.requires_replace(0).steps(0).attribute_name(), "group_ids");

  // The next read fills the twin again and forgets what the import left out.
  h.read();
  EXPECT_EQ(texts(h.decode(h.state)["group_ids"]), (std::set<std::string>{"id-web", "id-db"}));
  // The note about the omitted twin must not outlive the import, or later plans would go on
  // treating the state as freshly imported.
  EXPECT_EQ(h.priv.find("left_out"), std::string::npos) << h.priv;
  h.expect_no_change(by_name, "by name, after a read");
  h.expect_no_change(by_id, "by id, after a read");
}

}  // namespace
}  // namespace vantora::framework
