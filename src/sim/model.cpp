#include "sim/model.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "sim/util.h"

namespace vantora::sim {

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

const char* kCollections[] = {
    "virtualmachines",   "volumes",  "securitygroups", "affinitygroups", "sshkeypairs",
    "publicipaddresses", "networks", "tags",           "asyncjobs",      "expunged"};

void require(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument(what);
}

std::string text_member(const json& j, const char* name, const std::string& where) {
  require(j.is_object() && j.contains(name) && j[name].is_string() &&
              !j[name].get<std::string>().empty(),
          where + ": member \"" + name + "\" must be a non-empty text");
  return j[name].get<std::string>();
}

int64_t int_member(const json& j, const char* name, int64_t def, const std::string& where) {
  if (!j.contains(name)) return def;
  require(j[name].is_number_integer(), where + ": member \"" + name + "\" must be an integer");
  return j[name].get<int64_t>();
}

bool bool_member(const json& j, const char* name, bool def, const std::string& where) {
  if (!j.contains(name)) return def;
  require(j[name].is_boolean(), where + ": member \"" + name + "\" must be true or false");
  return j[name].get<bool>();
}

}  // namespace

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

Model Model::seeded(const json& catalogue_in) {
  const json catalogue = catalogue_in.is_null() ? builtin_catalogue() : catalogue_in;
  require(catalogue.is_object(), "catalogue: must be a JSON object");
  for (const char* part : {"zones", "serviceofferings", "templates", "networkofferings"})
    require(catalogue.contains(part) && catalogue[part].is_array() && !catalogue[part].empty(),
            std::string("catalogue: \"") + part + "\" must be a non-empty array");
  require(catalogue["zones"].size() <= 32, "catalogue: at most 32 zones");

  const std::string created = api_time(std::chrono::system_clock::now());
  Model m;
  json& d = m.data;
  d["version"] = 1;
  d["account"] = {{"name", "sim-account"},
                  {"id", new_uuid()},
                  {"domain", "ROOT"},
                  {"domainid", new_uuid()},
                  {"userid", new_uuid()}};
  for (const char* c : kCollections) d[c] = json::array();
  d["dns"] = {{"domains", json::array()},
              {"records", json::array()},
              {"next_domain_id", 1},
              {"next_record_id", 1}};
  d["vmcounter"] = 0;

  d["zones"] = json::array();
  int index = 0;
  for (const json& z : catalogue["zones"]) {
    std::string where = "catalogue zone " + std::to_string(index);
    std::string name = text_member(z, "name", where);
    require(!m.ifind("zones", "name", name), where + ": duplicate zone name " + name);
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

  d["serviceofferings"] = json::array();
  int i = 0;
  for (const json& so : catalogue["serviceofferings"]) {
    std::string where = "catalogue service offering " + std::to_string(i++);
    std::string name = text_member(so, "name", where);
    int64_t cpus = int_member(so, "cpunumber", 1, where);
    int64_t mem = int_member(so, "memory", 1024, where);
    require(cpus > 0 && mem > 0, where + ": cpunumber and memory must be positive");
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

  d["templates"] = json::array();
  i = 0;
  for (const json& t : catalogue["templates"]) {
    std::string where = "catalogue template " + std::to_string(i++);
    std::string name = text_member(t, "name", where);
    int64_t size = int_member(t, "size_gib", 10, where);
    require(size >= 1 && size <= 4096, where + ": size_gib must be from 1 to 4096");
    bool featured = bool_member(t, "featured", true, where);
    bool password = bool_member(t, "passwordenabled", true, where);
    json details = json::object();
    if (t.contains("username")) details["username"] = text_member(t, "username", where);
    for (const json& z : d["zones"]) {
      d["templates"].push_back({{"id", new_uuid()},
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
                                {"tags", json::array()}});
    }
  }

  d["networkofferings"] = json::array();
  i = 0;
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

  d["securitygroups"].push_back({{"id", new_uuid()},
                                 {"name", "default"},
                                 {"description", "Default Security Group"},
                                 {"account", d["account"]["name"]},
                                 {"ingressrule", json::array()},
                                 {"egressrule", json::array()}});
  return m;
}

Model Model::from_state(const json& state) {
  require(state.is_object() && state.value("version", 0) == 1,
          "state: not a state file of this program (version 1)");
  for (const char* c : {"zones", "serviceofferings", "templates", "networkofferings"})
    require(state.contains(c) && state[c].is_array(), std::string("state: missing ") + c);
  for (const char* c : kCollections)
    require(state.contains(c) && state[c].is_array(), std::string("state: missing ") + c);
  require(state.contains("account") && state["account"].is_object(), "state: missing account");
  require(state.contains("dns") && state["dns"].is_object() &&
              state["dns"].value("domains", json()).is_array() &&
              state["dns"].value("records", json()).is_array(),
          "state: missing dns");
  Model m;
  m.data = state;
  return m;
}

namespace {

// The text member `key` of an object, without copying the key or the value; null if absent.
const std::string* text_of(const json& e, std::string_view key) {
  if (!e.is_object()) return nullptr;
  auto it = e.find(key);
  if (it == e.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

json* Model::find(const char* name, std::string_view key, std::string_view value) {
  auto c = data.find(name);
  if (c == data.end() || !c->is_array()) return nullptr;
  for (json& e : *c)
    if (const std::string* v = text_of(e, key); v && *v == value) return &e;
  return nullptr;
}

json* Model::ifind(const char* name, std::string_view key, std::string_view value) {
  auto c = data.find(name);
  if (c == data.end() || !c->is_array()) return nullptr;
  for (json& e : *c)
    if (const std::string* v = text_of(e, key); v && equal_fold(*v, value)) return &e;
  return nullptr;
}

size_t Model::erase(const char* name, std::string_view key, std::string_view value) {
  auto c = data.find(name);
  if (c == data.end() || !c->is_array()) return 0;
  auto end = std::remove_if(c->begin(), c->end(), [&](const json& e) {
    const std::string* v = text_of(e, key);
    return v && *v == value;
  });
  size_t n = static_cast<size_t>(c->end() - end);
  c->erase(end, c->end());
  return n;
}

}  // namespace vantora::sim
