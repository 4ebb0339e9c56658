/*
 * Keeps the cloud's state in one JSON document and answers look-ups on it through indexes held
 * beside it. A model is seeded from a catalogue or taken from a saved state; both ways check the
 * input, fill `data` and end with reindex(). From then on insert, erase, erase_if and change
 * update an array together with its indexes, so code that alters an indexed member has to go
 * through change() or call reindex() afterwards. A look-up uses an index when the member has one
 * and the table is as long as the array, and otherwise compares every element. The pointers it
 * returns lead into the array and stay good only until that collection grows or shrinks.
 */
#include "sim/model.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "sim/util.h"

namespace vantora::sim {

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

// These arrays start empty in a new model and must be present in a saved one. seed_account and
// from_state both walk the list, so a name added here makes state files without it unacceptable.
const char* kCollections[] = {
    "virtualmachines",   "volumes",  "securitygroups", "affinitygroups", "sshkeypairs",
    "publicipaddresses", "networks", "tags",           "asyncjobs",      "expunged"};

// The checks on catalogue and state input end here, as an invalid_argument whose text names the
// place in the input.
void require(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument(what);
}

std::string text_member(const json& j, const char* name, const std::string& where) {
  // The order of the tests matters: operator[] on a const object needs a member that exists, and
  // get<std::string>() throws the library's own error for any other type.
  require(j.is_object() && j.contains(name) && j[name].is_string() &&
              !j[name].get<std::string>().empty(),
          where + ": member \"" + name + "\" must be a non-empty text");
  return j[name].get<std::string>();
}

// Only an absent member gives `def`. One of the wrong type is an error and not silently replaced:
// "memory": "512" is refused, and so is 512.0.
int64_t int_member(const json& j, const char* name, int64_t def, const std::string& where) {
  if (!j.contains(name)) return def;
  require(j[name].is_number_integer(), where + ": member \"" + name + "\" must be an integer");
  return j[name].get<int64_t>();
}

// Strict in the same way as int_member: absent gives the default, while 0 or "true" is refused.
bool bool_member(const json& j, const char* name, bool def, const std::string& where) {
  if (!j.contains(name)) return def;
  require(j[name].is_boolean(), where + ": member \"" + name + "\" must be true or false");
  return j[name].get<bool>();
}

}  // namespace

// Members left out here take the defaults of the seeding functions, so the OpenBSD template gets
// empty details. Two templates may share a name, as the 10 and 50 GiB ones of Ubuntu 20.04 do;
// only zone names have to differ.
json Model::builtin_catalogue() {
  return json::parse(R"cat({
  "zones": [
    {"name": "lumen-1", "description": "Lumen Bay, first site"},
    {"name": "lumen-2", "description": "Lumen Bay, second site"},
    {"name": "corvane-1", "description": "Corvane Ridge"},
    {"name": "tessaly-1", "description": "Tessaly Plain"}
  ],
  "serviceofferings": [
    {"name": "Mini", "cpunumber": 1, "memory": 512},
    {"name": "Petite", "cpunumber": 1, "memory": 1024},
    {"name": "Compact", "cpunumber": 2, "memory": 2048},
    {"name": "Medium", "cpunumber": 2, "memory": 4096},
    {"name": "Broad", "cpunumber": 4, "memory": 8192},
    {"name": "Broad-plus", "cpunumber": 4, "memory": 16384},
    {"name": "Vast", "cpunumber": 8, "memory": 32768}
  ],
  "templates": [
    {"name": "Vantora Ubuntu 20.04 LTS", "size_gib": 10, "username": "ubuntu",
     "ostypename": "Ubuntu 20.04 LTS"},
    {"name": "Vantora Ubuntu 20.04 LTS", "size_gib": 50, "username": "ubuntu",
     "ostypename": "Ubuntu 20.04 LTS", "displaytext": "Vantora Ubuntu 20.04 LTS, 50 GiB disk"},
    {"name": "Vantora Ubuntu 22.04 LTS", "size_gib": 10, "username": "ubuntu",
     "ostypename": "Ubuntu 22.04 LTS"},
    {"name": "Vantora Debian 11", "size_gib": 10, "username": "debian",
     "ostypename": "Debian GNU/Linux 11 (64-bit)"},
    {"name": "Vantora CentOS 7", "size_gib": 10, "username": "centos",
     "ostypename": "CentOS 7"},
    {"name": "Vantora CoreOS Stable", "size_gib": 10, "username": "core",
     "ostypename": "CoreOS", "passwordenabled": false},
    {"name": "Vantora Fedora 36", "size_gib": 10, "username": "fedora",
     "ostypename": "Fedora 36"},
    {"name": "Community OpenBSD 7.2", "size_gib": 10, "featured": false, "ostypename": "OpenBSD"}
  ],
  "networkofferings": [
    {"name": "PrivNet", "displaytext": "Private network"}
  ]
})cat");
}

namespace {

// ----- seeding ---------------------------------------------------------------------------------

// The account, its empty collections and counters.
void seed_account(json& d) {
  // from_state accepts this number and no other, so the two have to change together.
  d["version"] = 1;
  d["account"] = {{"name", "sim-account"},
                  {"id", new_uuid()},
                  {"domain", "ROOT"},
                  {"domainid", new_uuid()},
                  {"userid", new_uuid()}};
  for (const char* c : kCollections) d[c] = json::array();
  // The DNS arrays sit one level down; coll() reaches them by the dotted names "dns.domains" and
  // "dns.records".
  d["dns"] = {{"domains", json::array()},
              {"records", json::array()},
              {"next_domain_id", 1},
              {"next_record_id", 1}};
  d["vmcounter"] = 0;
}

void seed_zones(json& d, const json& catalogue) {
  d["zones"] = json::array();
  int index = 0;
  for (const json& z : catalogue["zones"]) {
    std::string where = "catalogue zone " + std::to_string(index);
    std::string name = text_member(z, "name", where);
    // Zone names are also looked up without regard to letter case, so Lumen-1 beside lumen-1 is
    // refused. Comparing each zone with all before it stays cheap, as check_catalogue allows at
    // most 32.
    for (const json& seen : d["zones"])
      require(!equal_fold(seen["name"].get<std::string>(), name),
              where + ": duplicate zone name " + name);
    std::string desc = z.value("description", name);
    d["zones"].push_back({{"id", new_uuid()},
                          {"name", name},
                          {"description", desc},
                          {"displaytext", desc},
                          {"allocationstate", "Enabled"},
                          {"networktype", "Basic"},
                          {"securitygroupsenabled", true},
                          {"localstorageenabled", true},
                          {"dhcpprovider", "VirtualRouter"},
                          {"dns1", "8.8.8.8"},
                          {"dns2", "8.8.4.4"},
                          {"zonetoken", random_hex(16)},
                          {"tags", json::array()},
                          {"_index", index},
                          {"_guestnetworkid", new_uuid()}});
    ++index;
  }
}

void seed_service_offerings(json& d, const json& catalogue, const std::string& created) {
  d["serviceofferings"] = json::array();
  int i = 0;
  for (const json& so : catalogue["serviceofferings"]) {
    std::string where = "catalogue service offering " + std::to_string(i++);
    std::string name = text_member(so, "name", where);
    int64_t cpus = int_member(so, "cpunumber", 1, where);
    int64_t mem = int_member(so, "memory", 1024, where);
    // The defaults pass this test, so it concerns values that the catalogue gives, such as
    // "memory": 0.
    require(cpus > 0 && mem > 0, where + ": cpunumber and memory must be positive");
    // Without a displaytext one is put together from the numbers: Compact with 2 CPUs and 2048 MB
    // becomes "Compact 2vCPU, 2048MB RAM".
    d["serviceofferings"].push_back(
        {{"id", new_uuid()},
         {"name", name},
         {"displaytext", so.value("displaytext", name + " " + std::to_string(cpus) + "vCPU, " +
                                                     std::to_string(mem) + "MB RAM")},
         {"cpunumber", cpus},
         {"cpuspeed", int_member(so, "cpuspeed", 2198, where)},
         {"memory", mem},
         {"created", created},
         {"storagetype", "local"},
         {"offerha", false},
         {"limitcpuuse", false},
         {"isvolatile", false},
         {"issystem", false},
         {"defaultuse", false},
         {"iscustomized", false},
         {"authorized", true},
         {"restricted", bool_member(so, "restricted", false, where)}});
  }
}

// One template of the catalogue as the zone `z` offers it.
json template_in_zone(const json& t, const json& z, const std::string& where,
                      const std::string& created) {
  std::string name = text_member(t, "name", where);
  int64_t size = int_member(t, "size_gib", 10, where);
  // The upper bound also keeps the product with kGiB far from overflow: 4096 GiB is 2^42 bytes.
  require(size >= 1 && size <= 4096, where + ": size_gib must be from 1 to 4096");
  bool featured = bool_member(t, "featured", true, where);
  bool password = bool_member(t, "passwordenabled", true, where);
  json details = json::object();
  // The user name is optional, but an empty one is an error and not the same as none.
  if (t.contains("username")) details["username"] = text_member(t, "username", where);
  // Runs once for each zone, so the same catalogue template has a different id in each of them;
  // zoneid and zonename tie the copy to its zone.
  return {{"id", new_uuid()},
          {"name", name},
          {"displaytext", t.value("displaytext", name)},
          {"size", size * kGiB},
          {"zoneid", z["id"]},
          {"zonename", z["name"]},
          {"isfeatured", featured},
          {"ispublic", true},
          {"isready", true},
          {"isextractable", false},
          {"isdynamicallyscalable", false},
          {"crossZones", false},
          {"bootable", true},
          {"passwordenabled", password},
          {"sshkeyenabled", true},
          {"format", "QCOW2"},
          {"hypervisor", "KVM"},
          {"status", "Download Complete"},
          {"templatetype", "USER"},
          {"account", "system"},
          {"ostypename", t.value("ostypename", name)},
          {"ostypeid", new_uuid()},
          {"created", created},
          {"details", details},
          {"tags", json::array()}};
}

// Every template of the catalogue in every zone.
void seed_templates(json& d, const json& catalogue, const std::string& created) {
  // Walks the zones already in `d`, so they must be seeded first. The built-in catalogue's 8
  // templates in 4 zones make 32 entries.
  d["templates"] = json::array();
  int i = 0;
  for (const json& t : catalogue["templates"]) {
    std::string where = "catalogue template " + std::to_string(i++);
    for (const json& z : d["zones"])
      d["templates"].push_back(template_in_zone(t, z, where, created));
  }
}

// Only name and displaytext are taken from the catalogue; other members of an entry have no effect
// on the fixed values below.
void seed_network_offerings(json& d, const json& catalogue, const std::string& created) {
  d["networkofferings"] = json::array();
  int i = 0;
  for (const json& no : catalogue["networkofferings"]) {
    std::string where = "catalogue network offering " + std::to_string(i++);
    std::string name = text_member(no, "name", where);
    d["networkofferings"].push_back({{"id", new_uuid()},
                                     {"name", name},
                                     {"displaytext", no.value("displaytext", name)},
                                     {"availability", "Optional"},
                                     {"guestiptype", "Isolated"},
                                     {"traffictype", "Guest"},
                                     {"state", "Enabled"},
                                     {"isdefault", false},
                                     {"ispersistent", false},
                                     {"conservemode", true},
                                     {"egressdefaultpolicy", true},
                                     {"specifyipranges", true},
                                     {"specifyvlan", false},
                                     {"networkrate", 200},
                                     {"created", created},
                                     {"service", json::array()}});
  }
}

// Reads the account's name and appends to an array that seed_account creates, so it has to run
// after that.
void seed_default_security_group(json& d) {
  d["securitygroups"].push_back({{"id", new_uuid()},
                                 {"name", "default"},
                                 {"description", "Default Security Group"},
                                 {"account", d["account"]["name"]},
                                 {"ingressrule", json::array()},
                                 {"egressrule", json::array()}});
}

void check_catalogue(const json& catalogue) {
  // The seeding functions walk these four arrays without testing them again. As none may be
  // missing or empty, a catalogue replaces the built-in one as a whole and cannot override a
  // single part.
  require(catalogue.is_object(), "catalogue: must be a JSON object");
  for (const char* part : {"zones", "serviceofferings", "templates", "networkofferings"})
    require(catalogue.contains(part) && catalogue[part].is_array() && !catalogue[part].empty(),
            std::string("catalogue: \"") + part + "\" must be a non-empty array");
  require(catalogue["zones"].size() <= 32, "catalogue: at most 32 zones");
}

}  // namespace

Model Model::seeded(const json& catalogue_in) {
  // Null selects the built-in catalogue, which then passes the same check as one from outside.
  const json catalogue = catalogue_in.is_null() ? builtin_catalogue() : catalogue_in;
  check_catalogue(catalogue);
  // Taken once, so that all seeded offerings and templates carry the same creation time.
  const std::string created = api_time(std::chrono::system_clock::now());
  Model m;
  // The order follows from what each step reads: templates need the zones, and the default
  // security group needs the account and its collections.
  seed_account(m.data);
  seed_zones(m.data, catalogue);
  seed_service_offerings(m.data, catalogue, created);
  seed_templates(m.data, catalogue, created);
  seed_network_offerings(m.data, catalogue, created);
  seed_default_security_group(m.data);
  // The seeding appends to `data` directly and not through insert(), so the indexes are built here
  // in one go.
  m.reindex();
  return m;
}

// Checks the outer structure only: the version, and that each collection is an array. The elements
// are taken as they are, and look-ups pass over any that are not objects.
Model Model::from_state(const json& state) {
  require(state.is_object() && state.value("version", 0) == 1,
          "state: not a state file of this program (version 1)");
  for (const char* c : {"zones", "serviceofferings", "templates", "networkofferings"})
    require(state.contains(c) && state[c].is_array(), std::string("state: missing ") + c);
  for (const char* c : kCollections)
    require(state.contains(c) && state[c].is_array(), std::string("state: missing ") + c);
  require(state.contains("account") && state["account"].is_object(), "state: missing account");
  // value() gives null for an absent array, and null then fails is_array(), so missing and
  // wrong-typed parts end in the same error.
  require(state.contains("dns") && state["dns"].is_object() &&
              state["dns"].value("domains", json()).is_array() &&
              state["dns"].value("records", json()).is_array(),
          "state: missing dns");
  Model m;
  m.data = state;
  // The indexes are not part of the state, so they are built again from the arrays.
  m.reindex();
  return m;
}

// ----- collections and their indexes -----------------------------------------------------------
//
// Each indexed collection keeps a sequence number per element, in a vector beside the array:
// numbers grow along the array (an element's number is given when it is inserted and never
// changes), so an element's position is found from its number by a binary search however many
// elements before it have gone. An index maps the text of a member (lower-cased for names, the
// decimal form of an integer) to the sequence numbers of the elements that have it, in order. A
// look-up still checks every element the index names against what was asked, so the index only
// has to hold at least the right elements; `index_fault` checks that it holds exactly them.

namespace {

struct KeyDef {
  const char* collection;
  const char* list;    // nullptr: a member of the element itself; else the array it sits in
  const char* member;  // the member of the array's objects, or nullptr for the array's items
  bool folded;         // names: indexed (and found) without regard to letter case
};

// What is looked up by what. A look-up on any other member compares every element.
const KeyDef kIndexed[] = {
    {"zones", nullptr, "id", false},
    {"zones", nullptr, "name", true},
    {"serviceofferings", nullptr, "id", false},
    {"templates", nullptr, "id", false},
    {"networkofferings", nullptr, "id", false},
    {"virtualmachines", nullptr, "id", false},
    {"virtualmachines", "nics", "id", false},
    {"virtualmachines", "securitygroupids", nullptr, false},
    {"virtualmachines", "affinitygroupids", nullptr, false},
    {"volumes", nullptr, "id", false},
    {"volumes", nullptr, "virtualmachineid", false},
    {"securitygroups", nullptr, "id", false},
    {"securitygroups", nullptr, "name", true},
    {"securitygroups", "ingressrule", "ruleid", false},
    {"securitygroups", "egressrule", "ruleid", false},
    {"affinitygroups", nullptr, "id", false},
    {"affinitygroups", nullptr, "name", true},
    {"sshkeypairs", nullptr, "name", true},
    {"publicipaddresses", nullptr, "id", false},
    {"publicipaddresses", nullptr, "ipaddress", false},
    {"networks", nullptr, "id", false},
    {"tags", nullptr, "resourceid", false},
    {"asyncjobs", nullptr, "jobid", false},
    {"dns.domains", nullptr, "id", false},
    {"dns.domains", nullptr, "name", true},
    {"dns.records", nullptr, "id", false},
    {"dns.records", nullptr, "domain_id", false},
};

struct Index {
  // Points into kIndexed, which lives as long as the program, so it stays valid when the tables
  // are moved.
  const KeyDef* def;
  std::string key;  // "id", "nics[].id"
  // From a value's text to the ascending numbers of the elements that have it. Under a folded key,
  // a zone named Lumen-1 is filed as "lumen-1".
  std::unordered_map<std::string, std::vector<uint64_t>> entries;
};

struct Table {
  std::string name;
  std::vector<uint64_t> seq;  // beside the array, ascending
  // The number for the next insertion. Erasing does not lower it, so a number is not given out
  // twice until reindex() starts over.
  uint64_t next = 0;
  std::vector<Index> indexes;
};

// The text an index files a member value under; false when the value is not indexed.
bool index_text(const json& v, bool folded, std::string& out) {
  // Strings and integers share one map: the number 7 and the text "7" are filed under the same
  // entry, and the comparison made by the look-up tells them apart.
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    out = folded ? lower(s) : s;
    return true;
  }
  if (v.is_number_integer()) {
    // The library keeps signed and unsigned integers apart, and an unsigned value above the
    // int64_t range would come out wrong if read as signed.
    out = v.is_number_unsigned() ? std::to_string(v.get<uint64_t>())
                                 : std::to_string(v.get<int64_t>());
    return true;
  }
  return false;
}

// The values of an element an index looks at: the member, or the member of every object in the
// element's array.
template <class F>
void for_each_value(const json& element, const KeyDef& def, F&& fn) {
  // Whatever lacks the expected shape is passed over without an error, so an element without the
  // member is simply absent from that index.
  if (!element.is_object()) return;
  if (!def.list) {
    auto it = element.find(def.member);
    if (it != element.end()) fn(*it);
    return;
  }
  auto list = element.find(def.list);
  if (list == element.end() || !list->is_array()) return;
  for (const json& sub : *list) {
    if (!def.member) {
      fn(sub);
      continue;
    }
    if (!sub.is_object()) continue;
    auto it = sub.find(def.member);
    if (it != sub.end()) fn(*it);
  }
}

void add_to(Index& ix, const json& element, uint64_t seq) {
  std::string text;
  for_each_value(element, *ix.def, [&](const json& v) {
    if (!index_text(v, ix.def->folded, text)) return;
    std::vector<uint64_t>& seqs = ix.entries[text];
    // Keeps the numbers ascending for the binary searches and files each one once: a machine that
    // lists the same security group twice appears once under it.
    auto at = std::lower_bound(seqs.begin(), seqs.end(), seq);
    if (at == seqs.end() || *at != seq) seqs.insert(at, seq);
  });
}

// The element must still have the values it was indexed with, because the entries to delete are
// worked out from them. Altering a member first would leave its old entry behind.
void remove_from(Index& ix, const json& element, uint64_t seq) {
  std::string text;
  for_each_value(element, *ix.def, [&](const json& v) {
    if (!index_text(v, ix.def->folded, text)) return;
    auto e = ix.entries.find(text);
    // A value that occurs twice in the element may have lost its entry on the first visit, so
    // finding none here is normal.
    if (e == ix.entries.end()) return;
    auto at = std::lower_bound(e->second.begin(), e->second.end(), seq);
    if (at != e->second.end() && *at == seq) e->second.erase(at);
    // Empty lists are not kept: index_fault compares with a freshly filled index, which has no
    // entry for a text that no element holds.
    if (e->second.empty()) ix.entries.erase(e);
  });
}

void add_element(Table& t, const json& element, uint64_t seq) {
  for (Index& ix : t.indexes) add_to(ix, element, seq);
}

void remove_element(Table& t, const json& element, uint64_t seq) {
  for (Index& ix : t.indexes) remove_from(ix, element, seq);
}

// The entries of every index of `t` for `array`, whose sequence numbers are `t.seq`.
void fill_indexes(Table& t, const json& array) {
  // Clearing first allows a refill of a table in use. The numbers in `t.seq` must already be set
  // by the caller.
  for (Index& ix : t.indexes) ix.entries.clear();
  if (!array.is_array()) return;
  // Going up the array yields ascending numbers, so each one lands at the end of its list and
  // nothing is shifted.
  for (size_t i = 0; i < array.size() && i < t.seq.size(); ++i) add_element(t, array[i], t.seq[i]);
}

// One null with static lifetime, so that the const coll() can return a reference even when the
// collection is absent.
const json& null_json() {
  static const json n;
  return n;
}

// Does the element have, at `key`, a value `same` accepts? The key is a member ("id"), a member
// of the objects in an array ("nics[].id") or the items of an array ("securitygroupids[]").
template <class Same>
bool has_value(const json& element, std::string_view key, Same&& same) {
  if (!element.is_object()) return false;
  // In "nics[].id" the brackets are at 4, so the array is "nics" and the member starts at 4 + 3 =
  // 7, past the brackets and the dot.
  size_t brackets = key.find("[]");
  if (brackets == std::string_view::npos) {
    auto it = element.find(key);
    return it != element.end() && same(*it);
  }
  auto list = element.find(key.substr(0, brackets));
  if (list == element.end() || !list->is_array()) return false;
  // True when the key ends with the brackets: in "securitygroupids[]" they are at 16, and 16 + 2
  // is the key's length of 18.
  bool items = brackets + 2 == key.size();
  std::string_view member = items ? std::string_view() : key.substr(brackets + 3);
  for (const json& sub : *list) {
    if (items) {
      if (same(sub)) return true;
      continue;
    }
    if (!sub.is_object()) continue;
    auto it = sub.find(member);
    if (it != sub.end() && same(*it)) return true;
  }
  return false;
}

// An integer member equal to `value` (a number read back from text has the unsigned form).
bool same_integer(const json& v, int64_t value) {
  // A negative value equals no unsigned number. Without the sign test the cast would turn -1 into
  // the largest uint64_t, which could then match.
  if (v.is_number_unsigned())
    return value >= 0 && v.get<uint64_t>() == static_cast<uint64_t>(value);
  return v.is_number_integer() && v.get<int64_t>() == value;
}

}  // namespace

struct Model::Tables {
  std::vector<Table> all;

  Tables() {
    for (const KeyDef& def : kIndexed) {
      // Definitions of the same collection share one table, so an array has a single sequence
      // vector for all its indexes.
      Table* t = table(def.collection);
      if (!t) {
        all.push_back(Table{def.collection, {}, 0, {}});
        // Taken after the push_back and used in this round only, since a later push_back may move
        // the tables.
        t = &all.back();
      }
      // Spelled as callers pass it to the look-ups, because index_of compares the two texts.
      std::string key = !def.list    ? std::string(def.member)
                        : def.member ? std::string(def.list) + "[]." + def.member
                                     : std::string(def.list) + "[]";
      t->indexes.push_back(Index{&def, std::move(key), {}});
    }
  }

  // Null means that the collection has no index at all, as with "expunged". The pointer stays
  // valid because no table is added after construction.
  Table* table(std::string_view name) {
    for (Table& t : all)
      if (t.name == name) return &t;
    return nullptr;
  }
};

namespace {

// Accepts a null table, so callers can pass on the result of table() without a test of their own.
Index* index_of(Table* t, std::string_view key) {
  if (!t) return nullptr;
  for (Index& ix : t->indexes)
    if (ix.key == key) return &ix;
  return nullptr;
}

// The position of the element numbered `seq` in an array beside `t.seq`, or npos.
size_t position_of(const Table& t, uint64_t seq) {
  // With the numbers 0, 2 and 5, number 5 is found at position 2, while 3 gives npos because its
  // element is gone.
  auto at = std::lower_bound(t.seq.begin(), t.seq.end(), seq);
  if (at == t.seq.end() || *at != seq) return std::string::npos;
  return static_cast<size_t>(at - t.seq.begin());
}

}  // namespace

Model::Model() : tables_(std::make_unique<Tables>()) {}
// Defined here, where Tables is complete: deleting through the unique_ptr needs the full type.
Model::~Model() = default;
// Moving takes the tables along and leaves the source with a null `tables_`, which is why the
// methods test it before use.
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;

// Adds what is missing: operator[] puts a null under an unknown name, and insert() later turns
// that null into an array.
json& Model::coll(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return data[std::string(name)];
  return data[std::string(name.substr(0, dot))][std::string(name.substr(dot + 1))];
}

const json& Model::coll(std::string_view name) const {
  size_t dot = name.find('.');
  // Without a dot the position is npos, and substr(0, npos) is the whole name. Unlike the other
  // overload, this one adds nothing to `data`.
  auto it = data.find(name.substr(0, dot));
  if (it == data.end()) return null_json();
  if (dot == std::string_view::npos) return *it;
  auto sub = it->find(name.substr(dot + 1));
  return sub == it->end() ? null_json() : *sub;
}

// A collection that is not an array gives an empty span. Writing through the span does not reach
// the indexes, so indexed members have to be altered with change().
std::span<json> Model::each(std::string_view name) {
  json& array = coll(name);
  if (!array.is_array()) return {};
  auto& v = array.get_ref<json::array_t&>();
  return {v.data(), v.size()};
}

namespace {

// Every element of `array` (beside `t`) that `match` accepts, in order; at most one when `first`.
// With an index the candidates are the elements filed under `text`; else every element.
template <class Match>
std::vector<json*> matching(json& array, Table* t, Index* ix, const std::string* text, bool first,
                            Match&& match) {
  std::vector<json*> out;
  if (!array.is_array()) return out;
  // Differing lengths show that the array was altered past insert() and erase(); the numbers then
  // no longer lead to the right positions, and the scan below answers from the array alone.
  if (ix && text && t->seq.size() == array.size()) {
    auto e = ix->entries.find(*text);
    // The index holds every element that has the text, so a missing entry already proves that
    // there is no match.
    if (e == ix->entries.end()) return out;
    // The numbers ascend along the array, so matches come out in the same order as from the scan.
    for (uint64_t seq : e->second) {
      size_t pos = position_of(*t, seq);
      // The entry only proposes candidates: "web" in a folded index may list both Web and WEB, of
      // which an exact search accepts one spelling.
      if (pos == std::string::npos || !match(array[pos])) continue;
      out.push_back(&array[pos]);
      if (first) break;
    }
    return out;
  }
  for (json& element : array) {
    if (!match(element)) continue;
    out.push_back(&element);
    if (first) break;
  }
  return out;
}

}  // namespace

json* Model::find(std::string_view name, std::string_view key, std::string_view value) {
  Table* t = tables_ ? tables_->table(name) : nullptr;
  Index* ix = index_of(t, key);
  // Only the index text is folded; the comparison below stays exact. A search for Web goes to the
  // entry "web" and still rejects an element named WEB.
  std::string text = ix && ix->def->folded ? lower(value) : std::string(value);
  auto found = matching(coll(name), t, ix, &text, true, [&](const json& e) {
    return has_value(e, key, [&](const json& v) {
      return v.is_string() && v.get_ref<const std::string&>() == value;
    });
  });
  return found.empty() ? nullptr : found.front();
}

json* Model::find(std::string_view name, std::string_view key, int64_t value) {
  Table* t = tables_ ? tables_->table(name) : nullptr;
  Index* ix = index_of(t, key);
  // The decimal form leads to the entry, and same_integer then accepts integers only, so a member
  // holding the text "7" is not found by the number 7.
  std::string text = std::to_string(value);
  auto found = matching(coll(name), t, ix, &text, true, [&](const json& e) {
    return has_value(e, key, [&](const json& v) { return same_integer(v, value); });
  });
  return found.empty() ? nullptr : found.front();
}

// Differs from the integer find() in passing false for `first`, so it goes on past the first
// match. No match gives an empty vector.
std::vector<json*> Model::find_all(std::string_view name, std::string_view key, int64_t value) {
  Table* t = tables_ ? tables_->table(name) : nullptr;
  Index* ix = index_of(t, key);
  std::string text = std::to_string(value);
  return matching(coll(name), t, ix, &text, false, [&](const json& e) {
    return has_value(e, key, [&](const json& v) { return same_integer(v, value); });
  });
}

// Collects all matches and returns the first in array order, or null when there is none.
json* Model::ifind(std::string_view name, std::string_view key, std::string_view value) {
  auto found = ifind_all(name, key, value);
  return found.empty() ? nullptr : found.front();
}

std::vector<json*> Model::find_all(std::string_view name, std::string_view key,
                                   std::string_view value) {
  Table* t = tables_ ? tables_->table(name) : nullptr;
  Index* ix = index_of(t, key);
  // The same folded entry and exact comparison as in find(), applied to every candidate.
  std::string text = ix && ix->def->folded ? lower(value) : std::string(value);
  return matching(coll(name), t, ix, &text, false, [&](const json& e) {
    return has_value(e, key, [&](const json& v) {
      return v.is_string() && v.get_ref<const std::string&>() == value;
    });
  });
}

std::vector<json*> Model::ifind_all(std::string_view name, std::string_view key,
                                    std::string_view value) {
  Table* t = tables_ ? tables_->table(name) : nullptr;
  Index* ix = index_of(t, key);
  if (ix && !ix->def->folded) ix = nullptr;  // an index of exact texts cannot answer this
  // Needed only for a folded index. With `ix` null, matching() ignores this text and compares each
  // element by equal_fold.
  std::string text = lower(value);
  return matching(coll(name), t, ix, &text, false, [&](const json& e) {
    return has_value(e, key, [&](const json& v) {
      return v.is_string() && equal_fold(v.get_ref<const std::string&>(), value);
    });
  });
}

json& Model::insert(std::string_view name, json element) {
  json& array = coll(name);
  // coll() leaves a null behind for a collection it has just added; other types are not replaced.
  if (array.is_null()) array = json::array();
  Table* t = tables_ ? tables_->table(name) : nullptr;
  array.push_back(std::move(element));
  // Holds when array and table were in step before the push. If they were not, the table is left
  // alone and the new element has no number until reindex().
  if (t && t->seq.size() + 1 == array.size()) {
    uint64_t seq = t->next++;
    // The number is higher than those already given, so appending it keeps `seq` ascending, as
    // position_of requires.
    t->seq.push_back(seq);
    add_element(*t, array.back(), seq);
  }
  // The reference is good until the next insert or erase on this collection, which may move its
  // elements.
  return array.back();
}

// The search is complete before the erasing starts, so the pointers are still good when they are
// turned into positions.
size_t Model::erase(std::string_view name, std::string_view key, std::string_view value) {
  return erase(name, find_all(name, key, value));
}

size_t Model::erase(std::string_view name, std::string_view key, int64_t value) {
  return erase(name, find_all(name, key, value));
}

size_t Model::erase(std::string_view name, std::vector<json*> elements) {
  json& array = coll(name);
  if (!array.is_array() || array.empty()) return 0;
  json* base = &array[0];
  std::vector<size_t> positions;
  // The pointers become positions before anything is erased, since an erase shifts the elements
  // behind it. Null and pointers outside this array are skipped and do not count in the result.
  for (json* e : elements)
    if (e >= base && e < base + array.size()) positions.push_back(static_cast<size_t>(e - base));
  // Erasing runs from the back: with positions 1 and 3, taking out 3 first leaves 1 where it was.
  std::sort(positions.begin(), positions.end(), std::greater<>());
  // An element passed twice must count once; a second erase at its position would take the element
  // that moved up into it.
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  Table* t = tables_ ? tables_->table(name) : nullptr;
  bool beside = t && t->seq.size() == array.size();
  for (size_t pos : positions) {
    if (beside) {
      // The index entries go first, while the element and its number are still there to find them
      // by.
      remove_element(*t, array[pos], t->seq[pos]);
      t->seq.erase(t->seq.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    array.erase(array.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return positions.size();
}

size_t Model::erase_if(std::string_view name, const std::function<bool(const json&)>& drop) {
  json& array = coll(name);
  if (!array.is_array()) return 0;
  Table* t = tables_ ? tables_->table(name) : nullptr;
  bool beside = t && t->seq.size() == array.size();
  json kept = json::array();
  // Survivors keep their numbers: 0, 1, 2 without the middle one becomes 0, 2, which is still
  // ascending.
  std::vector<uint64_t> kept_seq;
  for (size_t i = 0; i < array.size(); ++i) {
    if (drop(array[i])) continue;
    if (beside) kept_seq.push_back(t->seq[i]);
    // Moved to a new array in a single pass, so dropping many elements does not shift the rest
    // each time as erase() does.
    kept.push_back(std::move(array[i]));
  }
  size_t dropped = array.size() - kept.size();
  array = std::move(kept);
  if (beside) {
    t->seq = std::move(kept_seq);
    // The entries of dropped elements were not removed one by one, so the indexes are filled again
    // from what is left.
    fill_indexes(*t, array);
  }
  return dropped;
}

void Model::change(std::string_view name, json& element, const std::function<void(json&)>& fn) {
  json& array = coll(name);
  Table* t = tables_ ? tables_->table(name) : nullptr;
  // Stays npos when the element does not lie in this array or the table is out of step; `fn` then
  // runs without any work on the indexes.
  size_t pos = std::string::npos;
  if (t && array.is_array() && !array.empty() && t->seq.size() == array.size() &&
      &element >= &array[0] && &element < &array[0] + array.size())
    pos = static_cast<size_t>(&element - &array[0]);
  if (pos == std::string::npos) {
    fn(element);
    return;
  }
  // The element does not move, so it keeps its number throughout. `fn` must not insert into or
  // erase from this collection, as that would invalidate the element it is working on.
  uint64_t seq = t->seq[pos];
  // Entries are removed by the values before `fn` and added again by the values after it, so a
  // renamed element is no longer found under its old name.
  remove_element(*t, element, seq);
  try {
    fn(element);
  } catch (...) {
    // `fn` may have altered some members before it threw. The element is indexed as it now stands,
    // so the two agree even after half a change.
    add_element(*t, element, seq);
    throw;
  }
  add_element(*t, element, seq);
}

void Model::reindex() {
  // A model that was moved from has lost its tables, so they are made anew.
  if (!tables_) tables_ = std::make_unique<Tables>();
  for (Table& t : tables_->all) {
    // as_const selects the const coll(), so a collection that is absent is not added to `data`
    // just by indexing it.
    const json& array = std::as_const(*this).coll(t.name);
    size_t n = array.is_array() ? array.size() : 0;
    t.seq.resize(n);
    // Numbers start over as the positions: three elements get 0, 1 and 2, and the next insertion
    // gets 3.
    for (size_t i = 0; i < n; ++i) t.seq[i] = i;
    t.next = n;
    fill_indexes(t, array);
  }
}

// Returns an empty text when the indexes match `data`, else a description of the first difference
// found. It alters nothing in the model.
std::string Model::index_fault() const {
  if (!tables_) return "the model has no indexes";
  for (const Table& t : tables_->all) {
    const json& array = coll(t.name);
    size_t n = array.is_array() ? array.size() : 0;
    if (t.seq.size() != n)
      return "collection " + t.name + " has " + std::to_string(n) + " elements, its index " +
             std::to_string(t.seq.size());
    // Numbers must rise strictly and stay below `next`; otherwise the binary searches could miss
    // elements or an insertion could repeat a number.
    for (size_t i = 0; i < n; ++i)
      if ((i > 0 && t.seq[i] <= t.seq[i - 1]) || t.seq[i] >= t.next)
        return "collection " + t.name + ": sequence numbers out of order at " + std::to_string(i);
    // A second table with the same numbers is filled from the array, and the kept indexes then
    // have to equal it.
    Table fresh{t.name, t.seq, t.next, {}};
    for (const Index& ix : t.indexes) fresh.indexes.push_back(Index{ix.def, ix.key, {}});
    fill_indexes(fresh, array);
    for (size_t k = 0; k < t.indexes.size(); ++k) {
      const auto& have = t.indexes[k].entries;
      const auto& want = fresh.indexes[k].entries;
      if (have == want) continue;
      // First come texts that the kept index lacks or files under other numbers, as after a value
      // was added past change().
      for (const auto& [text, seqs] : want) {
        auto it = have.find(text);
        if (it == have.end() || it->second != seqs)
          return "index " + t.indexes[k].key + " of " + t.name + " misses \"" + text + "\"";
      }
      // Then texts that no element has any more, as after a member was overwritten without
      // change().
      for (const auto& [text, seqs] : have)
        if (!want.count(text))
          return "index " + t.indexes[k].key + " of " + t.name + " still has \"" + text + "\"";
    }
  }
  return "";
}

}  // namespace vantora::sim
