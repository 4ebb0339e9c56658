// A provider that exists only for the framework's tests. Its "cloud" lives in the memory of the
// process, so it lasts exactly as long as one test provider process (or one test program when
// used in-process).
//
// Resource testp_server exercises force_new, computed, optional+computed, defaults, a map, a set
// of strings, a set of blocks with a computed member, exists, partial mode and an importer that
// yields two resource types. Its `mode` attribute steers failures:
//   "fail-before-id"  create fails before setting the id
//   "fail-after-id"   create sets the id, then fails
//   "fail-partial"    update in partial mode commits `description`, writes `size`, then fails
//   "wait"            create waits on its context until the host's Stop cancels it
//   "fail-at-zone"    create fails with an error about `zone`, with a detail line
// Checks beyond the validators: a rule with protocol "icmp" takes no port (per block); a
// disabled server has a size of at most 8 (resource); the description "frozen" never changes,
// and a change of size in mode "restart" warns (plan).
#pragma once

#include <any>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/hashed_set.h"
#include "framework/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "framework/validators.h"

namespace vantora::testprovider {

using namespace framework;
using namespace std::chrono_literals;

// One `rule` block as the cloud stores it. rules_of and the provider's own code fill it by
// position, so the order cidr, port, protocol, ids must stay. `ids` is computed: it is empty until
// assign_rule_ids has run on the handle.
struct Rule {
  std::string cidr;
  int64_t port = 0;
  std::string protocol;
  std::vector<std::string> ids;
};

// The stored form of a testp_server. The schema's key_a, key_b, old_field and legacy have no field
// here, so server_read does not write them back.
struct Server {
  std::string name, description, address, zone, mode;
  int64_t size = 0;
  bool enabled = false;
  double ratio = 0;
  std::map<std::string, std::string> tags;
  std::set<std::string> labels;
  std::vector<Rule> rules;
};

// The result of a successful configure, handed to the callbacks inside a std::any. It is filled by
// position there, so the field order matters.
struct Meta {
  std::string endpoint;
  int64_t timeout = 0;
  bool insecure = false;
};

// The process's cloud.
struct Cloud {
  // Guards `servers` and `next`, since callbacks may run on several threads. `waiting` is atomic
  // instead, because server_create changes it without taking this lock.
  std::mutex mu;
  std::map<std::string, Server> servers;
  // Number for the next server id. A delete does not turn it back, so the id of a deleted server
  // is not handed out again.
  int next = 1;
  std::atomic<int> waiting{0};  // callbacks currently waiting on their context

  // The function-local static is built on first use, and the language makes that happen once even
  // when several threads arrive together.
  static Cloud& get() {
    static Cloud c;
    return c;
  }
};

inline Element string_element() {
  return Element{.schema = std::make_shared<Schema>(Schema{.type = TypeString})};
}

// Schema of one rule. `ids` is a computed set inside a set of blocks, which is the case that
// assign_rule_ids and the rebuild in server_read are there to exercise.
inline Resource rule_block() {
  return Resource{
      .schema =
          {
              {"cidr", {.type = TypeString, .required = true, .validator = cidr_network(0, 32)}},
              {"port", {.type = TypeInt, .optional = true}},
              {"protocol", {.type = TypeString, .optional = true, .default_ = Data("tcp")}},
              {"ids", {.type = TypeSet, .computed = true, .element = string_element()}},
          },
      .validate_config =
          [](ResourceData& d, Diagnostics& diags) {
            // An unknown protocol is not judged here. With protocol "icmp", port 80 gives an error
            // placed at `port`, while port 0 passes just as a missing port is meant to.
            if (d.known("protocol") && d.get("protocol").as_string() == "icmp" &&
                d.get("port").as_int() != 0)
              diags.errors.push_back(Error("icmp takes no port").at("port"));
          },
  };
}

// The pointer form of any_cast gives null for an empty or differently typed std::any instead of
// throwing, so a callback run before configure ends in an ordinary error. A default Error means
// success.
inline Error need_meta(const std::any& meta) {
  if (!std::any_cast<Meta>(&meta)) return Error("provider not configured");
  return Error();
}

// Refreshes the handle from the cloud. Create and update also end here, so that computed values
// such as the address reach the state by the same path as in a plain refresh.
inline Error server_read(ResourceData& d, const std::any& meta) {
  if (Error e = need_meta(meta)) return e;
  Server s;
  {
    Cloud& c = Cloud::get();
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.servers.find(d.id());
    if (it == c.servers.end()) {
      // A server that is gone is not an error: the emptied id tells the caller that the resource
      // no longer exists.
      d.set_id("");
      return Error();
    }
    // Copies the record so that the lock is released before the handle is filled below.
    s = it->second;
  }
  if (auto err = d.set("name", s.name)) return err;
  if (auto err = d.set("size", s.size)) return err;
  if (auto err = d.set("description", s.description)) return err;
  if (auto err = d.set("address", s.address)) return err;
  if (auto err = d.set("zone", s.zone)) return err;
  if (auto err = d.set("enabled", s.enabled)) return err;
  if (auto err = d.set("ratio", s.ratio)) return err;
  if (auto err = d.set("mode", s.mode)) return err;
  DataMap tags;
  for (const auto& [k, v] : s.tags) tags[k] = Data(v);
  if (auto err = d.set("tags", Data(tags))) return err;
  auto labels = std::make_shared<HashedSet>(hash_string);
  for (const auto& l : s.labels) labels->add(Data(l));
  if (auto err = d.set("labels", Data(labels))) return err;
  // Rebuild the rule blocks in place, as resources with computed members of blocks do.
  auto rules = d.get("rule").set();
  // The set is emptied before it is refilled; otherwise a block that is no longer in the record
  // would stay in the state.
  for (const auto& b : rules->list()) rules->remove(b);
  for (const auto& r : s.rules) {
    auto ids = std::make_shared<HashedSet>(hash_string);
    for (const auto& id : r.ids) ids->add(Data(id));
    rules->add(Data(DataMap{{"cidr", Data(r.cidr)},
                            {"port", Data(r.port)},
                            {"protocol", Data(r.protocol)},
                            {"ids", Data(ids)}}));
  }
  return Error();
}

// Turns the handle's rule blocks into records. Each block must hold all four keys, as they are
// read with at().
inline std::vector<Rule> rules_of(ResourceData& d) {
  std::vector<Rule> out;
  for (const auto& b : d.get("rule").set()->list()) {
    const DataMap& m = *b.map();
    Rule r{m.at("cidr").as_string(), m.at("port").as_int(), m.at("protocol").as_string(), {}};
    for (const auto& id : m.at("ids").set()->list()) r.ids.push_back(id.as_string());
    out.push_back(r);
  }
  return out;
}

// Gives every rule block without ids one id per block (in place, on the handle's own objects).
inline void assign_rule_ids(ResourceData& d, const std::string& server_id) {
  for (const auto& b : d.get("rule").set()->list()) {
    auto ids = b.map()->at("ids").set();
    if (ids->len() == 0) ids->add(Data(server_id + "/" + b.map()->at("cidr").as_string()));
  }
}

// Builds a record from the handle but leaves `address` empty, so the caller must fill it: create
// derives it from the id, update carries over the stored one. Call assign_rule_ids first, or new
// rules are stored without ids.
inline Server server_from(ResourceData& d) {
  Server s;
  s.name = d.get("name").as_string();
  s.size = d.get("size").as_int();
  s.description = d.get("description").as_string();
  s.enabled = d.get("enabled").as_bool();
  s.ratio = d.get("ratio").as_float();
  s.mode = d.get("mode").as_string();
  // `zone` is optional and computed: when the configuration gives none, the cloud picks "zone-a",
  // which server_read then reports back.
  auto [zone, has_zone] = d.get_if_set("zone");
  s.zone = has_zone ? zone.as_string() : "zone-a";
  for (const auto& [k, v] : *d.get("tags").map()) s.tags[k] = v.as_string();
  for (const auto& l : d.get("labels").set()->list()) s.labels.insert(l.as_string());
  s.rules = rules_of(d);
  return s;
}

// The early failure modes return before anything is stored. After them the order is: reserve an
// id, set it on the handle, give the rules their ids, store the record, read it back.
inline Error server_create(ResourceData& d, const std::any& meta) {
  if (Error e = need_meta(meta)) return e;
  const std::string mode = d.get("mode").as_string();
  if (mode == "fail-before-id") return Error("create failed before the server existed");
  if (mode == "fail-at-zone")
    return Error("zone refused").with_detail("Zones: zone-a, zone-b").at("zone");
  if (mode == "wait") {
    // Raised before the wait and lowered after it, so that a test in the same process can see that
    // a create is really waiting before it cancels.
    Cloud::get().waiting++;
    log_debug("testp: create waits on its context");
    // sleep returns false when the context ends first, and the context's own error is then what
    // the caller sees. The hour is just far longer than a test should last.
    bool woke_by_end = !d.context().sleep(1h);
    Cloud::get().waiting--;
    if (woke_by_end) return d.context().err();
    return Error("waited an hour");
  }
  Cloud& c = Cloud::get();
  std::string id;
  {
    // The lock covers only the drawing of the number; two creates at once therefore get different
    // ids.
    std::lock_guard<std::mutex> lock(c.mu);
    id = "srv-" + std::to_string(c.next++);
  }
  // Set before the later failure point, so that "fail-after-id" returns an error together with a
  // handle that already names the server.
  d.set_id(id);
  assign_rule_ids(d, id);
  Server s = server_from(d);
  // substr(4) drops the "srv-" prefix: "srv-7" gets the address 10.0.0.7.
  s.address = "10.0.0." + id.substr(4);
  {
    std::lock_guard<std::mutex> lock(c.mu);
    c.servers[id] = s;
  }
  // By now the server is in the map, so it exists although create reports an error.
  if (mode == "fail-after-id") return Error("create failed after the server was made");
  return server_read(d, meta);
}

// Works in partial mode until the full record is stored, so that an error on the way keeps only
// what was committed. The description is written and committed on its own first, which gives
// "fail-partial" something to keep.
inline Error server_update(ResourceData& d, const std::any& meta) {
  if (Error e = need_meta(meta)) return e;
  Cloud& c = Cloud::get();
  d.partial(true);
  if (d.has_change("description")) {
    std::lock_guard<std::mutex> lock(c.mu);
    c.servers[d.id()].description = d.get("description").as_string();
    d.commit_partial("description");
  }
  if (d.get("mode").as_string() == "fail-partial") {
    // Written but never committed: must not reach the state.
    if (auto err = d.set("size", int64_t{999})) return err;
    // Returns with partial mode still on: the committed description stays, the size of 999 is
    // dropped.
    return Error("update failed after the description");
  }
  // Rules added by this update have no ids yet; they need them before server_from copies the
  // blocks.
  assign_rule_ids(d, d.id());
  Server s = server_from(d);
  {
    std::lock_guard<std::mutex> lock(c.mu);
    // server_from leaves the address empty, so the stored one is copied over before the record is
    // replaced.
    s.address = c.servers[d.id()].address;
    c.servers[d.id()] = s;
  }
  // Partial mode must end before the read, or the values set there would count as uncommitted.
  d.partial(false);
  return server_read(d, meta);
}

// Erasing an id that is not in the map does nothing, so deleting a server twice succeeds.
inline Error server_delete(ResourceData& d, const std::any& meta) {
  if (Error e = need_meta(meta)) return e;
  Cloud& c = Cloud::get();
  std::lock_guard<std::mutex> lock(c.mu);
  c.servers.erase(d.id());
  return Error();
}

// A missing server is the value false, whereas an unconfigured provider is an error; callers must
// keep the two apart.
inline Result<bool> server_exists(ResourceData& d, const std::any& meta) {
  if (Error e = need_meta(meta)) return e;
  Cloud& c = Cloud::get();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.servers.count(d.id()) > 0;
}

// Declared ahead because server_import needs the rules resource, which is defined further down.
Resource server_resource();
Resource server_rules_resource();

// Yields two handles for one import: the server itself, with the id it was given, and a
// testp_server_rules. Importing "srv-1" gives the second the id "srv-1/rules", the same form that
// its create builds.
inline Result<std::vector<ResourceData>> server_import(ResourceData& d, const std::any& meta) {
  if (Error e = need_meta(meta)) return e;
  ResourceData rules = new_data_handle(server_rules_resource());
  rules.set_resource_type("testp_server_rules");
  rules.set_id(d.id() + "/rules");
  if (auto err = rules.set("server_id", d.id())) return err;
  return std::vector<ResourceData>{d, rules};
}

inline Resource server_resource() {
  return Resource{
      .schema =
          {
              {"name", {.type = TypeString, .required = true, .force_new = true}},
              {"size",
               {.type = TypeInt,
                .optional = true,
                .default_ = Data(1),
                .validator = int_between(1, 64)}},
              {"description", {.type = TypeString, .optional = true}},
              {"address", {.type = TypeString, .computed = true}},
              {"zone", {.type = TypeString, .optional = true, .computed = true, .force_new = true}},
              {"enabled", {.type = TypeBool, .optional = true, .default_ = Data(true)}},
              {"ratio", {.type = TypeFloat, .optional = true}},
              {"mode", {.type = TypeString, .optional = true}},
              {"tags", {.type = TypeMap, .optional = true, .element = string_element()}},
              {"labels", {.type = TypeSet, .optional = true, .element = string_element()}},
              {"rule",
               {.type = TypeSet,
                .optional = true,
                .element = Element{.block = std::make_shared<Resource>(rule_block())}}},
              {"key_a", {.type = TypeString, .optional = true, .conflicts_with = {"key_b"}}},
              {"key_b", {.type = TypeString, .optional = true, .conflicts_with = {"key_a"}}},
              {"old_field",
               {.type = TypeString,
                .optional = true,
                .removed = "old_field is gone, use description"}},
              {"legacy",
               {.type = TypeString,
                .optional = true,
                .deprecated = "legacy is deprecated, use description"}},
          },
      .create = server_create,
      .read = server_read,
      .update = server_update,
      .remove = server_delete,
      .exists = server_exists,
      .importer = server_import,
      .timeouts = {.create = 10min, .update = 10min, .remove = 5min},
      .validate_config =
          [](ResourceData& d, Diagnostics& diags) {
            // Applies when `enabled` exists and is false and the size is known: size 8 passes, 9
            // is refused.
            auto [enabled, set] = d.get_if_exists("enabled");
            if (set && !enabled.as_bool() && d.known("size") && d.get("size").as_int() > 8)
              diags.errors.push_back(Error("a disabled server has a size of at most 8").at("size"));
          },
      .check_plan =
          [](ResourceData& d, Diagnostics& diags) {
            // Only leaving "frozen" is refused; changing another description to "frozen" is
            // allowed.
            auto [old_desc, new_desc] = d.get_change("description");
            if (old_desc.as_string() == "frozen" && new_desc.as_string() != "frozen")
              diags.errors.push_back(Error("a frozen description stays").at("description"));
            // An empty id means that the server is still to be created, so there is nothing to
            // restart. This is a warning, so the plan still goes ahead.
            if (d.has_change("size") && !d.id().empty() && d.get("mode").as_string() == "restart")
              diags.warnings.push_back(Error("the server restarts to change its size").at("size"));
          },
  };
}

// Keeps nothing in the cloud: read succeeds without touching the handle and remove does nothing.
// It has no update callback.
inline Resource server_rules_resource() {
  return Resource{
      .schema = {{"server_id", {.type = TypeString, .optional = true, .computed = true}}},
      .create =
          [](ResourceData& d, const std::any&) {
            d.set_id(d.get("server_id").as_string() + "/rules");
            return Error();
          },
      .read = [](ResourceData&, const std::any&) { return Error(); },
      .remove = [](ResourceData&, const std::any&) { return Error(); },
      .importer = passthrough_import,
  };
}

inline Resource info_data_source() {
  return Resource{
      .schema =
          {
              {"name", {.type = TypeString, .required = true}},
              {"prefix", {.type = TypeString, .optional = true, .default_ = Data("info-")}},
              {"value", {.type = TypeString, .computed = true}},
              {"servers", {.type = TypeInt, .computed = true}},
          },
      .read =
          [](ResourceData& d, const std::any& meta) {
            if (Error e = need_meta(meta)) return e;
            // The reference form of any_cast throws on a wrong type; need_meta above has already
            // ruled that out.
            const Meta& m = std::any_cast<const Meta&>(meta);
            d.set_id(d.get("name").as_string());
            // With name "a", the default prefix and endpoint "e", the value is "info-a@e", which
            // lets a test see that the configured endpoint reached the callback.
            if (auto err = d.set("value", d.get("prefix").as_string() + d.get("name").as_string() +
                                              "@" + m.endpoint))
              return err;
            Cloud& c = Cloud::get();
            std::lock_guard<std::mutex> lock(c.mu);
            if (auto err = d.set("servers", static_cast<int64_t>(c.servers.size()))) return err;
            return Error();
          },
  };
}

// Ties the schemas and callbacks together. `timeout` is required and yet has a default function,
// so that tests can cover this combination.
inline Provider provider() {
  return Provider{
      .schema =
          {
              {"endpoint",
               {.type = TypeString,
                .optional = true,
                .default_func = env_default("TESTP_ENDPOINT", Data("https://cloud.invalid"))}},
              {"insecure",
               {.type = TypeBool,
                .optional = true,
                .default_func = env_default("TESTP_INSECURE", Data(false))}},
              {"timeout",
               {.type = TypeInt,
                .required = true,
                .default_func = env_default("TESTP_TIMEOUT", Data(60))}},
          },
      .resources = {{"testp_server", server_resource()},
                    {"testp_server_rules", server_rules_resource()}},
      .data_sources = {{"testp_info", info_data_source()}},
      .configure = [](ResourceData& d) -> Result<std::any> {
        // A magic endpoint that makes configure itself fail, so no Meta is produced.
        if (d.get("endpoint").as_string() == "fail")
          return Error("cannot configure: endpoint fail");
        // The std::any must hold a Meta by value, since need_meta looks for exactly that type.
        return std::any(Meta{d.get("endpoint").as_string(), d.get("timeout").as_int(),
                             d.get("insecure").as_bool()});
      },
  };
}

}  // namespace vantora::testprovider
