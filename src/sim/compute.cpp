// The compute API: signed query requests, answers named after the command, asynchronous jobs.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "sim/sshkeys.h"
#include "sim/util.h"

namespace vantora::sim {

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr size_t kMaxParams = 2000;
constexpr size_t kMaxUserData = 32768;  // Base64 text

struct ApiError {
  int code;
  int cs;
  std::string text;
};

[[noreturn]] void fail(int code, int cs, std::string text) {
  throw ApiError{code, cs, std::move(text)};
}
[[noreturn]] void param_fail(std::string text) {
  fail(431, 4350, std::move(text));
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
std::string now_text() {
  return api_time(std::chrono::system_clock::now());
}

// Strips internal members (names beginning with "_").
json public_view(const json& j) {
  json out = json::object();
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key().empty() || it.key()[0] != '_') out[it.key()] = it.value();
  return out;
}

struct Call {
  Engine& e;
  Model& m;
  std::string cmd;   // as sent
  std::string lcmd;  // lower-cased
  std::vector<std::pair<std::string, std::string>> params;
  std::string instance_type;
  std::string instance_id;

  std::optional<std::string> get(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return v;
    return std::nullopt;
  }
  // The value, or the empty text.
  std::string str(std::string_view name) const { return get(name).value_or(""); }
  bool has(std::string_view name) const { return get(name).has_value(); }
  bool nonempty(std::string_view name) const { return !str(name).empty(); }

  [[noreturn]] void invalid(std::string_view name, std::string_view value) const {
    param_fail("Unable to execute API command " + lcmd +
               " due to invalid value. Invalid parameter " + std::string(name) +
               " value=" + std::string(value) +
               " due to incorrect long value format, or entity does not exist or due to "
               "incorrect parameter annotation for the field in api cmd class.");
  }
  std::string required(std::string_view name) const {
    auto v = get(name);
    if (!v || v->empty())
      param_fail("Unable to execute API command " + lcmd + " due to missing parameter " +
                 std::string(name));
    return *v;
  }
  // A UUID parameter in lower case, or the empty text when absent.
  std::string uuid(std::string_view name, bool needed = false) const {
    std::string v = needed ? required(name) : str(name);
    if (v.empty()) return v;
    if (!is_uuid(v)) invalid(name, v);
    return lower(v);
  }
  std::vector<std::string> uuid_list(std::string_view name) const {
    std::vector<std::string> out;
    std::string v = str(name);
    size_t pos = 0;
    while (!v.empty() && pos <= v.size()) {
      size_t comma = v.find(',', pos);
      if (comma == std::string::npos) comma = v.size();
      std::string item = v.substr(pos, comma - pos);
      if (!is_uuid(item)) invalid(name, v);
      out.push_back(lower(item));
      pos = comma + 1;
    }
    return out;
  }
  std::vector<std::string> text_list(std::string_view name) const {
    std::vector<std::string> out;
    std::string v = str(name);
    size_t pos = 0;
    while (!v.empty() && pos <= v.size()) {
      size_t comma = v.find(',', pos);
      if (comma == std::string::npos) comma = v.size();
      std::string item = v.substr(pos, comma - pos);
      if (!item.empty()) out.push_back(item);
      pos = comma + 1;
    }
    return out;
  }
  std::optional<bool> boolean(std::string_view name) const {
    auto v = get(name);
    if (!v || v->empty()) return std::nullopt;
    if (iequals(*v, "true")) return true;
    if (iequals(*v, "false")) return false;
    param_fail("Unable to execute API command " + lcmd +
               " due to invalid value. Invalid parameter " + std::string(name) + " value=" + *v +
               " is not a boolean");
  }
  std::optional<int64_t> integer(std::string_view name, int64_t min, int64_t max) const {
    auto v = get(name);
    if (!v || v->empty()) return std::nullopt;
    int64_t out = 0;
    size_t i = 0;
    bool neg = false;
    if ((*v)[0] == '-') {
      neg = true;
      i = 1;
    }
    if (i >= v->size() || v->size() - i > 18) invalid(name, *v);  // no overflow
    for (; i < v->size(); ++i) {
      if ((*v)[i] < '0' || (*v)[i] > '9') invalid(name, *v);
      out = out * 10 + ((*v)[i] - '0');
    }
    if (neg) out = -out;
    if (out < min || out > max)
      param_fail("Unable to execute API command " + lcmd +
                 " due to invalid value. Invalid parameter " + std::string(name) + " value=" + *v +
                 " is out of range [" + std::to_string(min) + ", " + std::to_string(max) + "]");
    return out;
  }
  // "name[i].key=value" entries as a map (the client's encoding of text maps).
  std::map<std::string, std::string> text_map(std::string_view name) const {
    std::map<std::string, std::string> out;
    std::string prefix = std::string(name) + "[";
    for (const auto& [k, v] : params) {
      if (k.compare(0, prefix.size(), prefix) != 0) continue;
      size_t close = k.find("].", prefix.size());
      if (close == std::string::npos) continue;
      out[k.substr(close + 2)] = v;
    }
    return out;
  }
  // "name[i].field=value" entries as records in index order.
  std::vector<std::map<std::string, std::string>> records(std::string_view name) const {
    std::map<long, std::map<std::string, std::string>> by_index;
    std::string prefix = std::string(name) + "[";
    for (const auto& [k, v] : params) {
      if (k.compare(0, prefix.size(), prefix) != 0) continue;
      size_t close = k.find("].", prefix.size());
      if (close == std::string::npos || close == prefix.size() || close - prefix.size() > 6)
        continue;
      std::string idx = k.substr(prefix.size(), close - prefix.size());
      if (idx.find_first_not_of("0123456789") != std::string::npos) continue;
      by_index[std::stol(idx)][lower(k.substr(close + 2))] = v;
    }
    std::vector<std::map<std::string, std::string>> out;
    for (auto& [i, r] : by_index) out.push_back(std::move(r));
    return out;
  }
};

// ----- look-ups --------------------------------------------------------------------------------

json& zone_by_id(Call& c, const std::string& param, const std::string& id) {
  json* z = c.m.find("zones", "id", id);
  if (!z) c.invalid(param, id);
  return *z;
}

json* zone_of(Model& m, const std::string& id) {
  return m.find("zones", "id", id);
}

json& vm_by_id(Call& c, const std::string& param, const std::string& id) {
  json* vm = c.m.find("virtualmachines", "id", id);
  if (!vm) c.invalid(param, id);
  return *vm;
}

int zone_index(const json& zone) {
  return zone.value("_index", 0);
}

uint32_t guest_base(const json& zone) {
  return (100u << 24) | (static_cast<uint32_t>(64 + zone_index(zone)) << 16);
}

std::string ip6_prefix(const json& zone) {
  static const char* hex = "0123456789abcdef";
  int v = zone_index(zone) + 1;
  std::string h;
  do {
    h.insert(h.begin(), hex[v % 16]);
    v /= 16;
  } while (v);
  return "2001:db8:" + h + "::";
}

std::string hex16(uint32_t v) {
  static const char* hex = "0123456789abcdef";
  std::string h;
  do {
    h.insert(h.begin(), hex[v % 16]);
    v /= 16;
  } while (v);
  return h;
}

// Addresses in use in a zone's shared guest network (instances and their secondary addresses).
std::set<uint32_t> used_guest_addresses(Model& m, const std::string& zoneid) {
  std::set<uint32_t> used;
  json* zone = zone_of(m, zoneid);
  std::string netid = zone ? zone->value("_guestnetworkid", "") : "";
  for (json& vm : m.coll("virtualmachines")) {
    for (json& nic : vm["nics"]) {
      if (nic.value("networkid", "") != netid) continue;
      if (auto a = parse_ipv4(nic.value("ipaddress", ""))) used.insert(*a);
      for (json& s : nic["secondaryip"])
        if (auto a = parse_ipv4(s.value("ipaddress", ""))) used.insert(*a);
    }
  }
  return used;
}

std::string allocate_guest_address(Call& c, const json& zone) {
  auto used = used_guest_addresses(c.m, zone["id"]);
  uint32_t base = guest_base(zone);
  for (uint32_t a = base + 2; a < base + 0xffff; ++a)
    if (!used.count(a)) return format_ipv4(a);
  fail(533, 4320,
       "Insufficient address capacity: no free address in zone " + zone["name"].get<std::string>());
}

json new_default_nic(Call& c, const json& zone, bool ip6, const std::string& fixed) {
  std::string address = fixed.empty() ? allocate_guest_address(c, zone) : fixed;
  json nic = {{"id", new_uuid()},
              {"networkid", zone["_guestnetworkid"]},
              {"type", "Shared"},
              {"traffictype", "Guest"},
              {"isdefault", true},
              {"macaddress", new_mac()},
              {"ipaddress", address},
              {"netmask", "255.255.0.0"},
              {"gateway", format_ipv4(guest_base(zone) + 1)},
              {"secondaryip", json::array()}};
  if (ip6) {
    uint32_t r = 0;
    auto h = random_hex(4);
    r = static_cast<uint32_t>(std::stoul(h, nullptr, 16));
    uint32_t a = (r >> 16) | 1, b = (r & 0xffff) | 1;
    nic["ip6address"] = ip6_prefix(zone) + hex16(a) + ":" + hex16(b);
    nic["ip6cidr"] = ip6_prefix(zone) + "/64";
    nic["ip6gateway"] = ip6_prefix(zone) + "1";
  }
  return nic;
}

std::vector<json> tags_of(Model& m, const std::string& id) {
  std::vector<json> out;
  for (const json& t : m.coll("tags"))
    if (t.value("resourceid", "") == id) out.push_back(public_view(t));
  return out;
}

json tag_array(Model& m, const std::string& id) {
  json a = json::array();
  for (auto& t : tags_of(m, id)) a.push_back(t);
  return a;
}

// ----- rendering -------------------------------------------------------------------------------

json render_sg(Model& m, const json& sg) {
  json out = public_view(sg);
  out["tags"] = tag_array(m, sg["id"]);
  return out;
}

json render_ag(Model& m, const json& ag) {
  json out = public_view(ag);
  json ids = json::array();
  for (const json& vm : m.coll("virtualmachines"))
    for (const json& id : vm["affinitygroupids"])
      if (id == ag["id"]) ids.push_back(vm["id"]);
  out["virtualmachineIds"] = ids;
  return out;
}

std::string network_name(Model& m, const std::string& netid) {
  if (json* n = m.find("networks", "id", netid)) return n->value("name", "");
  for (const json& z : m.coll("zones"))
    if (z.value("_guestnetworkid", "") == netid) return "guestNetworkForBasicZone";
  return "";
}

json render_nic(Model& m, const json& vm, const json& nic) {
  json out = public_view(nic);
  out["virtualmachineid"] = vm["id"];
  out["networkname"] = network_name(m, nic["networkid"]);
  json sec = json::array();
  for (const json& s : nic["secondaryip"])
    sec.push_back({{"id", s["id"]},
                   {"ipaddress", s["ipaddress"]},
                   {"nicid", nic["id"]},
                   {"networkid", nic["networkid"]},
                   {"virtualmachineid", vm["id"]}});
  out["secondaryip"] = sec;
  return out;
}

json render_vm(Model& m, const json& vm) {
  json out = {{"id", vm["id"]},
              {"name", vm["name"]},
              {"displayname", vm["displayname"]},
              {"account", m.account()["name"]},
              {"accountid", m.account()["id"]},
              {"domain", m.account()["domain"]},
              {"domainid", m.account()["domainid"]},
              {"created", vm["created"]},
              {"state", vm["state"]},
              {"haenable", false},
              {"hypervisor", "KVM"},
              {"rootdeviceid", 0},
              {"rootdevicetype", "ROOT"},
              {"passwordenabled", vm.value("passwordenabled", false)},
              {"zoneid", vm["zoneid"]},
              {"templateid", vm["templateid"]},
              {"serviceofferingid", vm["serviceofferingid"]},
              {"cpuused", "0%"},
              {"networkkbsread", 0},
              {"networkkbswrite", 0},
              {"diskioread", 0},
              {"diskiowrite", 0},
              {"diskkbsread", 0},
              {"diskkbswrite", 0},
              {"isdynamicallyscalable", false}};
  if (!vm.value("keypair", "").empty()) out["keypair"] = vm["keypair"];
  if (!vm.value("group", "").empty()) out["group"] = vm["group"];
  if (vm.contains("details") && !vm["details"].empty()) out["details"] = vm["details"];
  if (json* z = m.find("zones", "id", vm.value("zoneid", ""))) out["zonename"] = (*z)["name"];
  if (json* t = m.find("templates", "id", vm.value("templateid", ""))) {
    out["templatename"] = (*t)["name"];
    out["templatedisplaytext"] = (*t)["displaytext"];
    out["ostypeid"] = (*t)["ostypeid"];
  }
  if (json* so = m.find("serviceofferings", "id", vm.value("serviceofferingid", ""))) {
    out["serviceofferingname"] = (*so)["name"];
    out["cpunumber"] = (*so)["cpunumber"];
    out["cpuspeed"] = (*so)["cpuspeed"];
    out["memory"] = (*so)["memory"];
  }
  json sgs = json::array();
  for (const json& id : vm["securitygroupids"])
    if (json* sg = m.find("securitygroups", "id", id.get<std::string>()))
      sgs.push_back({{"id", (*sg)["id"]},
                     {"name", (*sg)["name"]},
                     {"description", (*sg)["description"]},
                     {"account", (*sg)["account"]}});
  out["securitygroup"] = sgs;
  json ags = json::array();
  for (const json& id : vm["affinitygroupids"])
    if (json* ag = m.find("affinitygroups", "id", id.get<std::string>()))
      ags.push_back({{"id", (*ag)["id"]},
                     {"name", (*ag)["name"]},
                     {"type", (*ag)["type"]},
                     {"description", (*ag)["description"]},
                     {"account", (*ag)["account"]}});
  out["affinitygroup"] = ags;
  json nics = json::array();
  for (const json& nic : vm["nics"]) nics.push_back(render_nic(m, vm, nic));
  out["nic"] = nics;
  out["tags"] = tag_array(m, vm["id"]);
  return out;
}

json render_volume(Model& m, const json& vol) {
  json out = public_view(vol);
  out["account"] = m.account()["name"];
  out["state"] = "Ready";
  out["destroyed"] = false;
  out["hypervisor"] = "KVM";
  out["storagetype"] = "local";
  out["quiescevm"] = false;
  out["displayvolume"] = true;
  if (json* z = zone_of(m, vol.value("zoneid", ""))) out["zonename"] = (*z)["name"];
  if (json* vm = m.find("virtualmachines", "id", vol.value("virtualmachineid", ""))) {
    out["vmname"] = (*vm)["name"];
    out["vmdisplayname"] = (*vm)["displayname"];
    out["vmstate"] = (*vm)["state"];
    out["deviceid"] = 0;
    out["attached"] = (*vm)["created"];
    if (json* so = m.find("serviceofferings", "id", vm->value("serviceofferingid", ""))) {
      out["serviceofferingid"] = (*so)["id"];
      out["serviceofferingname"] = (*so)["name"];
      out["serviceofferingdisplaytext"] = (*so)["displaytext"];
    }
  }
  if (json* t = m.find("templates", "id", vol.value("templateid", ""))) {
    out["templatename"] = (*t)["name"];
    out["templatedisplaytext"] = (*t)["displaytext"];
  }
  out["tags"] = tag_array(m, vol["id"]);
  return out;
}

json render_ip(Model& m, const json& ip) {
  json out = public_view(ip);
  out["account"] = m.account()["name"];
  out["iselastic"] = true;
  out["issourcenat"] = false;
  out["isstaticnat"] = false;
  out["issystem"] = false;
  out["isportable"] = false;
  out["forvirtualnetwork"] = false;
  out["state"] = "Allocated";
  out["purpose"] = "ElasticIP";
  if (json* z = zone_of(m, ip.value("zoneid", ""))) out["zonename"] = (*z)["name"];
  out["tags"] = tag_array(m, ip["id"]);
  return out;
}

json render_network(Model& m, const json& net) {
  json out = public_view(net);
  out["account"] = m.account()["name"];
  out["type"] = "Isolated";
  out["traffictype"] = "Guest";
  out["state"] = "Implemented";
  out["broadcastdomaintype"] = "Vxlan";
  out["canusefordeploy"] = true;
  out["isdefault"] = false;
  out["issystem"] = false;
  out["ispersistent"] = false;
  out["restartrequired"] = false;
  out["specifyipranges"] = true;
  out["subdomainaccess"] = false;
  out["service"] = json::array();
  if (json* z = zone_of(m, net.value("zoneid", ""))) out["zonename"] = (*z)["name"];
  if (json* no = m.find("networkofferings", "id", net.value("networkofferingid", ""))) {
    out["networkofferingname"] = (*no)["name"];
    out["networkofferingdisplaytext"] = (*no)["displaytext"];
    out["networkofferingavailability"] = (*no)["availability"];
    out["networkofferingconservemode"] = (*no)["conservemode"];
  }
  for (const char* k : {"startip", "endip", "netmask"})
    if (out.contains(k) && out[k].get<std::string>().empty()) out.erase(k);
  if (out.contains("startip") && out.contains("netmask")) {
    uint32_t mask = *parse_ipv4(out["netmask"].get<std::string>());
    uint32_t start = *parse_ipv4(out["startip"].get<std::string>());
    out["cidr"] = format_ipv4(start & mask) + "/" + std::to_string(*netmask_prefix(mask));
  }
  out["tags"] = tag_array(m, net["id"]);
  return out;
}

json render_template(Model& m, const json& t) {
  json out = public_view(t);
  out["tags"] = tag_array(m, t["id"]);
  return out;
}

// ----- lists -----------------------------------------------------------------------------------

json list_answer(Call& c, const char* member, const std::vector<json>& items) {
  auto page = c.integer("page", 1, 1 << 30);
  auto pagesize = c.integer("pagesize", 1, 500);
  if (items.empty()) return json::object();
  size_t from = 0, count = items.size();
  if (pagesize) {
    from = static_cast<size_t>((page.value_or(1) - 1) * *pagesize);
    count = static_cast<size_t>(*pagesize);
  } else if (page && *page > 1) {
    from = items.size();
  }
  json out = {{"count", items.size()}};
  if (from >= items.size()) return out;
  json arr = json::array();
  for (size_t i = from; i < items.size() && i < from + count; ++i) arr.push_back(items[i]);
  out[member] = arr;
  return out;
}

// An id filter of a list: it must name an existing object of that collection.
std::string id_filter(Call& c, const char* param, const char* collection, const char* key = "id") {
  std::string id = c.uuid(param);
  if (!id.empty() && !c.m.find(collection, key, id)) c.invalid(param, id);
  return id;
}

// Tag filters "tags[i].key" / "tags[i].value": every one must match a tag of the object.
bool tags_match(Call& c, const std::string& id) {
  for (const auto& want : c.records("tags")) {
    bool found = false;
    auto k = want.find("key");
    auto v = want.find("value");
    for (const json& t : c.m.coll("tags")) {
      if (t.value("resourceid", "") != id) continue;
      if (k != want.end() && t.value("key", "") != k->second) continue;
      if (v != want.end() && t.value("value", "") != v->second) continue;
      found = true;
    }
    if (!found) return false;
  }
  return true;
}

// ----- jobs ------------------------------------------------------------------------------------

json job_view(Model& m, const json& job, bool finished) {
  json out = {{"jobid", job["jobid"]},           {"cmd", job["cmd"]},
              {"created", job["created"]},       {"accountid", m.account()["id"]},
              {"userid", m.account()["userid"]}, {"jobprocstatus", 0}};
  if (!job.value("jobinstancetype", "").empty()) {
    out["jobinstancetype"] = job["jobinstancetype"];
    out["jobinstanceid"] = job["jobinstanceid"];
  }
  if (!finished) {
    out["jobstatus"] = 0;
    out["jobresultcode"] = 0;
    return out;
  }
  out["jobstatus"] = job["jobstatus"];
  out["jobresultcode"] = job["jobresultcode"];
  out["jobresulttype"] = "object";
  out["jobresult"] = job["jobresult"];
  return out;
}

bool job_finished(const json& job) {
  return now_ms() >= job.value("_ready_ms", int64_t{0});
}

json start_job(Call& c, int status, int code, json result) {
  json job = {{"jobid", new_uuid()},
              {"cmd", c.cmd},
              {"created", now_text()},
              {"_ready_ms", now_ms() + c.e.job_delay.count()},
              {"jobstatus", status},
              {"jobresultcode", code},
              {"jobresult", std::move(result)},
              {"jobinstancetype", c.instance_type},
              {"jobinstanceid", c.instance_id}};
  json& jobs = c.m.coll("asyncjobs");
  jobs.push_back(job);
  if (jobs.size() > 1000) jobs.erase(jobs.begin(), jobs.begin() + 200);
  bool done = c.e.job_delay.count() <= 0;
  json out = job_view(c.m, job, done);
  if (!c.instance_id.empty() && c.instance_type == "VirtualMachine") out["id"] = c.instance_id;
  if (!done) {
    // The immediate answer of a pending job: its id and status, as the API gives them.
    json brief = {{"jobid", job["jobid"]}, {"jobstatus", 0}};
    if (out.contains("id")) brief["id"] = out["id"];
    return brief;
  }
  return out;
}

// ----- security-group rules --------------------------------------------------------------------

const char* kProtocols[] = {"tcp", "udp", "icmp", "icmpv6", "ah", "esp", "gre", "ipip", "all"};

bool valid_cidr(const std::string& s, std::string& canonical) {
  size_t slash = s.find('/');
  if (slash == std::string::npos) return false;
  std::string addr = s.substr(0, slash), len = s.substr(slash + 1);
  if (len.empty() || len.size() > 3 || len.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int n = std::stoi(len);
  if (auto a = parse_ipv4(addr)) {
    if (n > 32) return false;
    uint32_t mask = n == 0 ? 0 : (0xffffffffu << (32 - n));
    canonical = format_ipv4(*a & mask) + "/" + std::to_string(n);
    return true;
  }
  if (is_ipv6(addr) && n <= 128) {
    canonical = lower(addr) + "/" + std::to_string(n);
    return true;
  }
  return false;
}

json authorize_rules(Call& c, const char* list) {
  std::string sgid = c.uuid("securitygroupid");
  std::string sgname = c.str("securitygroupname");
  if (!sgid.empty() && !sgname.empty())
    param_fail("securitygroupid and securitygroupname parameters are mutually exclusive");
  json* sg = nullptr;
  if (!sgid.empty()) {
    sg = c.m.find("securitygroups", "id", sgid);
    if (!sg) c.invalid("securitygroupid", sgid);
  } else if (!sgname.empty()) {
    sg = c.m.ifind("securitygroups", "name", sgname);
    if (!sg) param_fail("Unable to find security group " + sgname);
  } else {
    param_fail("Either securitygroupid or securitygroupname is required");
  }
  std::string protocol = lower(c.str("protocol"));
  if (protocol.empty()) protocol = "tcp";
  if (std::none_of(std::begin(kProtocols), std::end(kProtocols),
                   [&](const char* p) { return protocol == p; }))
    param_fail("Invalid protocol " + c.str("protocol"));
  bool icmp = protocol == "icmp" || protocol == "icmpv6";
  bool ports = protocol == "tcp" || protocol == "udp";
  json base = {{"protocol", protocol}};
  if (c.nonempty("description")) base["description"] = c.str("description");
  if (icmp) {
    if (c.has("startport") || c.has("endport")) {
      if (c.integer("startport", 0, 65535).value_or(0) != 0 ||
          c.integer("endport", 0, 65535).value_or(0) != 0)
        param_fail("Start and end port must not be specified for protocol " + protocol);
    }
    base["icmptype"] = c.integer("icmptype", 0, 255).value_or(0);
    base["icmpcode"] = c.integer("icmpcode", 0, 255).value_or(0);
  } else if (ports) {
    auto start = c.integer("startport", 0, 65535);
    auto end = c.integer("endport", 0, 65535);
    if (!start && !end) param_fail("Start port and end port are required for protocol " + protocol);
    int64_t s = start.value_or(*end), e = end.value_or(*start);
    if (s > e) param_fail("Invalid port range " + std::to_string(s) + "-" + std::to_string(e));
    base["startport"] = s;
    base["endport"] = e;
  } else {
    auto start = c.integer("startport", 0, 65535);
    auto end = c.integer("endport", 0, 65535);
    if (start || end) {
      int64_t s = start.value_or(0), e = end.value_or(s);
      if (s > e) param_fail("Invalid port range " + std::to_string(s) + "-" + std::to_string(e));
      base["startport"] = s;
      base["endport"] = e;
    }
  }
  std::vector<json> wanted;
  for (const std::string& raw : c.text_list("cidrlist")) {
    std::string cidr;
    if (!valid_cidr(raw, cidr)) param_fail("Invalid cidr " + raw);
    json r = base;
    r["cidr"] = cidr;
    wanted.push_back(r);
  }
  for (const auto& rec : c.records("usersecuritygrouplist")) {
    auto g = rec.find("group");
    if (g == rec.end() || g->second.empty())
      param_fail("Invalid usersecuritygrouplist: a group name is required");
    json* other = c.m.ifind("securitygroups", "name", g->second);
    if (!other) param_fail("Unable to find security group " + g->second);
    json r = base;
    r["securitygroupname"] = (*other)["name"];
    r["account"] = c.m.account()["name"];
    wanted.push_back(r);
  }
  if (wanted.empty())
    param_fail("At least one cidr or at least one security group needs to be specified");

  json answer = public_view(*sg);
  answer["ingressrule"] = json::array();
  answer["egressrule"] = json::array();
  for (json& r : wanted) {
    bool duplicate = false;
    for (const json& have : (*sg)[list]) {
      json a = have;
      a.erase("ruleid");
      json b = r;
      if (a.contains("description") != b.contains("description")) {
        a.erase("description");
        b.erase("description");
      }
      if (a == b) duplicate = true;
    }
    if (duplicate) continue;  // an existing rule is not created twice
    json rule = {{"ruleid", new_uuid()}};
    rule.update(r);
    (*sg)[list].push_back(rule);
    answer[list].push_back(rule);
  }
  c.instance_type = "SecurityGroup";
  c.instance_id = (*sg)["id"];
  return {{"securitygroup", answer}};
}

json revoke_rule(Call& c, const char* list, const char* kind) {
  std::string id = c.uuid("id", true);
  for (json& sg : c.m.coll("securitygroups")) {
    json& rules = sg[list];
    for (auto it = rules.begin(); it != rules.end(); ++it) {
      if ((*it)["ruleid"] == id) {
        rules.erase(it);
        return {{"success", true}};
      }
    }
  }
  param_fail(std::string("Unable to find ") + kind + " rule with id " + id);
}

// ----- health checks ---------------------------------------------------------------------------

json healthcheck_from(Call& c, const json& current) {
  json hc = current.is_object() ? current : json::object();
  if (c.nonempty("mode")) {
    std::string mode = lower(c.str("mode"));
    if (mode != "tcp" && mode != "http") param_fail("Invalid healthcheck mode " + c.str("mode"));
    hc["mode"] = mode;
  }
  if (auto v = c.integer("port", 1, 65535)) hc["port"] = *v;
  if (c.has("path")) hc["path"] = c.str("path");
  if (auto v = c.integer("interval", 5, 300)) hc["interval"] = *v;
  if (auto v = c.integer("timeout", 2, 60)) hc["timeout"] = *v;
  if (auto v = c.integer("strikes-ok", 1, 20)) hc["strikes-ok"] = *v;
  if (auto v = c.integer("strikes-fail", 1, 20)) hc["strikes-fail"] = *v;
  if (!hc.contains("mode")) {
    if (!hc.empty()) param_fail("Healthcheck parameters require a healthcheck mode");
    return json();
  }
  if (!hc.contains("port")) param_fail("A healthcheck port is required");
  if (!hc.contains("interval")) hc["interval"] = 10;
  if (!hc.contains("timeout")) hc["timeout"] = 2;
  if (!hc.contains("strikes-ok")) hc["strikes-ok"] = 2;
  if (!hc.contains("strikes-fail")) hc["strikes-fail"] = 3;
  std::string path = hc.value("path", "");
  if (hc["mode"] == "http" && path.empty())
    param_fail("A healthcheck path is required in http mode");
  if (hc["mode"] == "tcp" && !path.empty())
    param_fail("A healthcheck path must not be given in tcp mode");
  if (hc["mode"] == "tcp") hc.erase("path");
  if (hc["timeout"].get<int64_t>() >= hc["interval"].get<int64_t>())
    param_fail("The healthcheck timeout must be lower than the interval");
  return hc;
}

// ----- private networks ------------------------------------------------------------------------

struct Range {
  uint32_t start = 0, end = 0, mask = 0;
  bool managed = false;
};

Range range_of(const json& net) {
  Range r;
  auto s = parse_ipv4(net.value("startip", ""));
  auto e = parse_ipv4(net.value("endip", ""));
  auto m = parse_ipv4(net.value("netmask", ""));
  if (s && e && m) r = {*s, *e, *m, true};
  return r;
}

std::set<uint32_t> used_in_network(Model& m, const std::string& netid,
                                   const std::string& except_nic = "") {
  std::set<uint32_t> used;
  for (json& vm : m.coll("virtualmachines"))
    for (json& nic : vm["nics"]) {
      if (nic.value("networkid", "") != netid) continue;
      if (nic["id"] != except_nic)
        if (auto a = parse_ipv4(nic.value("ipaddress", ""))) used.insert(*a);
      for (json& s : nic["secondaryip"])
        if (auto a = parse_ipv4(s.value("ipaddress", ""))) used.insert(*a);
    }
  return used;
}

void check_range_params(Call& c, std::string& start, std::string& end, std::string& mask) {
  for (auto* p : {&start, &end, &mask})
    if (!p->empty() && !parse_ipv4(*p)) param_fail("Invalid IPv4 address " + *p);
  if (start.empty() != end.empty()) param_fail("startip and endip must be given together");
  if (!start.empty() && mask.empty()) param_fail("netmask is required with startip and endip");
  if (!mask.empty() && !netmask_prefix(*parse_ipv4(mask))) param_fail("Invalid netmask " + mask);
  if (!start.empty()) {
    uint32_t s = *parse_ipv4(start), e = *parse_ipv4(end), m = *parse_ipv4(mask);
    if (s > e) param_fail("startip must not be greater than endip");
    if ((s & m) != (e & m)) param_fail("startip and endip must be in the same subnet");
  }
  (void)c;
}

// ----- instances -------------------------------------------------------------------------------

bool valid_hostname(const std::string& s) {
  if (s.empty() || s.size() > 63) return false;
  if (!std::isalnum(static_cast<unsigned char>(s.front())) ||
      !std::isalnum(static_cast<unsigned char>(s.back())))
    return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-';
  });
}

void check_userdata(Call& c, const std::string& ud) {
  if (ud.size() > kMaxUserData)
    param_fail("User data is too long: " + std::to_string(ud.size()) + " bytes, at most " +
               std::to_string(kMaxUserData));
  if (!base64_decode(ud)) param_fail("User data is not base64 encoded");
  (void)c;
}

std::vector<std::string> resolve_groups(Call& c, const char* ids_param, const char* names_param,
                                        const char* collection, const char* what) {
  auto ids = c.uuid_list(ids_param);
  auto names = c.text_list(names_param);
  if (!ids.empty() && !names.empty())
    param_fail(std::string(ids_param) + " and " + names_param +
               " parameters are mutually exclusive");
  std::vector<std::string> out;
  for (const auto& id : ids) {
    if (!c.m.find(collection, "id", id)) c.invalid(ids_param, id);
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  for (const auto& name : names) {
    json* g = c.m.ifind(collection, "name", name);
    if (!g) param_fail(std::string("Unable to find ") + what + " by name " + name);
    std::string id = (*g)["id"];
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

void require_stopped(Call& c, const json& vm, const std::string& what) {
  if (vm["state"] != "Stopped")
    param_fail("Unable to " + what + " virtual machine " + vm["id"].get<std::string>() +
               " in state " + vm["state"].get<std::string>() + "; it must be stopped first");
  (void)c;
}

json vm_result(Call& c, json& vm) {
  c.instance_type = "VirtualMachine";
  c.instance_id = vm["id"];
  return {{"virtualmachine", render_vm(c.m, vm)}};
}

std::string random_password() {
  return random_text(12, "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
}

}  // namespace

void destroy_vm_locked(Model& m, const std::string& id) {
  json* vm = m.find("virtualmachines", "id", id);
  if (!vm) return;
  std::string rootvol = vm->value("rootvolumeid", "");
  m.erase("volumes", "virtualmachineid", id);
  if (!rootvol.empty()) m.erase("volumes", "id", rootvol);
  m.erase("tags", "resourceid", id);
  m.erase("virtualmachines", "id", id);
  json& ex = m.coll("expunged");
  ex.push_back(id);
  if (ex.size() > 5000) ex.erase(ex.begin(), ex.begin() + 1000);
}

namespace {

// ----- command handlers ------------------------------------------------------------------------

json cmd_list_zones(Call& c) {
  std::string id = id_filter(c, "id", "zones");
  std::string name = c.str("name");
  std::string keyword = c.str("keyword");
  std::vector<json> out;
  for (const json& z : c.m.coll("zones")) {
    if (!id.empty() && z["id"] != id) continue;
    if (!name.empty() && !iequals(z["name"].get<std::string>(), name)) continue;
    if (!keyword.empty() && !icontains(z["name"].get<std::string>(), keyword)) continue;
    out.push_back(public_view(z));
  }
  return list_answer(c, "zone", out);
}

json cmd_list_network_offerings(Call& c) {
  std::string id = id_filter(c, "id", "networkofferings");
  id_filter(c, "zoneid", "zones");
  std::string name = c.str("name"), keyword = c.str("keyword");
  std::vector<json> out;
  for (const json& no : c.m.coll("networkofferings")) {
    if (!id.empty() && no["id"] != id) continue;
    if (!name.empty() && !iequals(no["name"].get<std::string>(), name)) continue;
    if (!keyword.empty() && !icontains(no["name"].get<std::string>(), keyword)) continue;
    for (const char* k : {"availability", "state", "traffictype", "guestiptype"})
      if (c.nonempty(k) && !iequals(no[k].get<std::string>(), c.str(k))) goto skip;
    out.push_back(public_view(no));
  skip:;
  }
  return list_answer(c, "networkoffering", out);
}

json cmd_list_service_offerings(Call& c) {
  std::string id = id_filter(c, "id", "serviceofferings");
  std::string vmid = c.uuid("virtualmachineid");
  std::string current;
  if (!vmid.empty()) current = vm_by_id(c, "virtualmachineid", vmid)["serviceofferingid"];
  std::string name = c.str("name"), keyword = c.str("keyword");
  if (c.boolean("issystem").value_or(false) || c.nonempty("systemvmtype")) return json::object();
  auto restricted = c.boolean("restricted");
  std::vector<json> out;
  for (const json& so : c.m.coll("serviceofferings")) {
    if (!id.empty() && so["id"] != id) continue;
    if (!current.empty() && so["id"] == current) continue;
    if (!name.empty() && !iequals(so["name"].get<std::string>(), name)) continue;
    if (!keyword.empty() && !icontains(so["name"].get<std::string>(), keyword)) continue;
    if (restricted && so.value("restricted", false) != *restricted) continue;
    out.push_back(public_view(so));
  }
  return list_answer(c, "serviceoffering", out);
}

json cmd_list_templates(Call& c) {
  std::string filter = lower(c.required("templatefilter"));
  static const char* kFilters[] = {
      "featured", "self", "selfexecutable", "sharedexecutable", "executable", "community", "all"};
  if (std::none_of(std::begin(kFilters), std::end(kFilters),
                   [&](const char* f) { return filter == f; }))
    c.invalid("templatefilter", c.str("templatefilter"));
  std::string id = id_filter(c, "id", "templates");
  std::string zoneid = id_filter(c, "zoneid", "zones");
  std::string name = c.str("name"), keyword = c.str("keyword");
  std::vector<json> out;
  for (const json& t : c.m.coll("templates")) {
    bool featured = t.value("isfeatured", false);
    bool own = t.value("account", "") == c.m.account()["name"];
    if (filter == "featured" && !featured) continue;
    if (filter == "community" && (featured || !t.value("ispublic", false))) continue;
    if ((filter == "self" || filter == "selfexecutable") && !own) continue;
    if (filter == "sharedexecutable") continue;
    if (!id.empty() && t["id"] != id) continue;
    if (!zoneid.empty() && t["zoneid"] != zoneid) continue;
    if (!name.empty() && !iequals(t["name"].get<std::string>(), name)) continue;
    if (!keyword.empty() && !icontains(t["name"].get<std::string>(), keyword)) continue;
    if (!tags_match(c, t["id"])) continue;
    out.push_back(render_template(c.m, t));
  }
  return list_answer(c, "template", out);
}

json cmd_deploy(Call& c) {
  std::string soid = c.uuid("serviceofferingid", true);
  std::string tid = c.uuid("templateid", true);
  std::string zid = c.uuid("zoneid", true);
  json& zone = zone_by_id(c, "zoneid", zid);
  if (!c.m.find("serviceofferings", "id", soid)) c.invalid("serviceofferingid", soid);
  json* tpl = c.m.find("templates", "id", tid);
  if (!tpl) c.invalid("templateid", tid);
  if ((*tpl)["zoneid"] != zid)
    param_fail("Template " + tid + " is not available in zone " + zone["name"].get<std::string>());
  int64_t tsize_gib = ((*tpl)["size"].get<int64_t>() + kGiB - 1) / kGiB;
  int64_t root = c.integer("rootdisksize", 1, 65536).value_or(tsize_gib);
  if (root < tsize_gib)
    param_fail("Unsupported: rootdisksize " + std::to_string(root) +
               "GB is smaller than the template size " + std::to_string(tsize_gib) + "GB");
  if (c.has("size") || c.nonempty("diskofferingid"))
    param_fail("Data disks are not supported in this zone");
  std::string keypair = c.str("keypair");
  json* kp = nullptr;
  if (!keypair.empty()) {
    kp = c.m.ifind("sshkeypairs", "name", keypair);
    if (!kp)
      param_fail("A key pair with name '" + keypair + "' was not found for account " +
                 c.m.account()["name"].get<std::string>());
  }
  auto sgs = resolve_groups(c, "securitygroupids", "securitygroupnames", "securitygroups",
                            "security group");
  auto ags = resolve_groups(c, "affinitygroupids", "affinitygroupnames", "affinitygroups",
                            "affinity group");
  if (sgs.empty()) {
    json* def = c.m.find("securitygroups", "name", "default");
    if (!def) param_fail("The account has no default security group; give one explicitly");
    sgs.push_back((*def)["id"]);
  }
  std::string displayname = c.str("displayname");
  std::string name = c.str("name");
  if (!name.empty() && !valid_hostname(name))
    param_fail("Invalid parameter name: " + name +
               " is not a valid host name (letters, digits and hyphens, at most 63)");
  if (displayname.size() > 255) param_fail("The display name is too long");
  int64_t counter = c.m.data.value("vmcounter", int64_t{0}) + 1;
  c.m.data["vmcounter"] = counter;
  std::string id = new_uuid();
  if (name.empty()) name = valid_hostname(displayname) ? displayname : "VM-" + id;
  if (displayname.empty()) displayname = name;
  std::string keyboard = c.str("keyboard");
  static const char* kKeyboards[] = {"de", "de-ch", "es",    "fi", "fr", "fr-be", "fr-ch", "is",
                                     "it", "jp",    "nl-be", "no", "pt", "uk",    "us"};
  if (!keyboard.empty() && std::none_of(std::begin(kKeyboards), std::end(kKeyboards),
                                        [&](const char* k) { return keyboard == k; }))
    c.invalid("keyboard", keyboard);
  std::string userdata = c.str("userdata");
  check_userdata(c, userdata);
  auto details = c.text_map("details");
  bool ip6 =
      c.boolean("ip6").value_or(false) || (details.count("ip6") && iequals(details["ip6"], "true"));
  std::string fixed = c.str("ipaddress");
  if (!fixed.empty()) {
    auto a = parse_ipv4(fixed);
    uint32_t base = guest_base(zone);
    if (!a || *a < base + 2 || *a >= base + 0xffff)
      param_fail("The requested IP address " + fixed + " is not in the zone's guest network");
    if (used_guest_addresses(c.m, zid).count(*a))
      param_fail("The requested IP address " + fixed + " is already in use");
  }
  std::vector<std::string> extra_networks = c.uuid_list("networkids");
  for (const auto& nid : extra_networks) {
    json* n = c.m.find("networks", "id", nid);
    if (!n) c.invalid("networkids", nid);
    if ((*n)["zoneid"] != zid) param_fail("Network " + nid + " is not in zone " + zid);
  }

  json vm = {{"id", id},
             {"name", name},
             {"displayname", displayname},
             {"created", now_text()},
             {"state", c.boolean("startvm").value_or(true) ? "Running" : "Stopped"},
             {"zoneid", zid},
             {"templateid", tid},
             {"serviceofferingid", soid},
             {"keypair", kp ? (*kp)["name"] : json("")},
             {"group", c.str("group")},
             {"userdata", userdata},
             {"keyboard", keyboard},
             {"details", json::object()},
             {"securitygroupids", sgs},
             {"affinitygroupids", ags},
             {"passwordenabled", (*tpl).value("passwordenabled", false)},
             {"nics", json::array()}};
  vm["nics"].push_back(new_default_nic(c, zone, ip6, fixed));
  for (const auto& nid : extra_networks) {
    json& net = *c.m.find("networks", "id", nid);
    Range r = range_of(net);
    json nic = {{"id", new_uuid()},
                {"networkid", nid},
                {"type", "Isolated"},
                {"traffictype", "Guest"},
                {"isdefault", false},
                {"macaddress", new_mac()},
                {"secondaryip", json::array()}};
    if (r.managed) {
      auto used = used_in_network(c.m, nid);
      for (uint32_t a = r.start; a <= r.end; ++a)
        if (!used.count(a)) {
          nic["ipaddress"] = format_ipv4(a);
          nic["netmask"] = net["netmask"];
          break;
        }
    }
    vm["nics"].push_back(nic);
  }
  std::string password;
  if (vm["passwordenabled"].get<bool>()) {
    password = random_password();
    // Only the password encrypted for the key pair is kept, as the cloud keeps it.
    if (kp) {
      if (auto info = parse_public_key((*kp)["_publickey"].get<std::string>()))
        if (auto enc = rsa_encrypt_base64(info->blob, password)) vm["_encryptedpassword"] = *enc;
    }
  }
  json vol = {{"id", new_uuid()},       {"name", "ROOT-" + std::to_string(counter)},
              {"type", "ROOT"},         {"size", root * kGiB},
              {"virtualmachineid", id}, {"zoneid", zid},
              {"templateid", tid},      {"created", vm["created"]}};
  vm["rootvolumeid"] = vol["id"];
  c.m.coll("volumes").push_back(vol);
  c.m.coll("virtualmachines").push_back(vm);
  json& stored = c.m.coll("virtualmachines").back();
  json result = vm_result(c, stored);
  if (!password.empty()) result["virtualmachine"]["password"] = password;
  return result;
}

json cmd_start(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  vm["state"] = "Running";
  return vm_result(c, vm);
}

json cmd_stop(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  c.boolean("forced");
  vm["state"] = "Stopped";
  return vm_result(c, vm);
}

json cmd_destroy(Call& c) {
  std::string id = c.uuid("id", true);
  json& vm = vm_by_id(c, "id", id);
  json result = vm_result(c, vm);
  result["virtualmachine"]["state"] = "Destroyed";
  destroy_vm_locked(c.m, id);
  return result;
}

json cmd_update_vm(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  if (c.has("securitygroupids") || c.has("securitygroupnames")) {
    auto sgs = resolve_groups(c, "securitygroupids", "securitygroupnames", "securitygroups",
                              "security group");
    if (sgs.empty()) param_fail("An instance needs at least one security group");
    vm["securitygroupids"] = sgs;
  }
  if (c.has("userdata")) {
    std::string ud = c.str("userdata");
    check_userdata(c, ud);
    vm["userdata"] = ud;
  }
  if (c.nonempty("name")) {
    if (!valid_hostname(c.str("name"))) param_fail("Invalid host name " + c.str("name"));
    vm["name"] = c.str("name");
  }
  if (c.nonempty("displayname")) vm["displayname"] = c.str("displayname");
  if (c.has("group")) vm["group"] = c.str("group");
  auto details = c.text_map("details");
  for (auto& [k, v] : details) vm["details"][k] = v;
  return vm_result(c, vm);
}

json cmd_scale(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  std::string so = c.uuid("serviceofferingid", true);
  if (!c.m.find("serviceofferings", "id", so)) c.invalid("serviceofferingid", so);
  require_stopped(c, vm, "scale");
  if (vm["serviceofferingid"] == so)
    param_fail("Not upgrading vm " + vm["id"].get<std::string>() +
               " since it already has the requested service offering");
  vm["serviceofferingid"] = so;
  c.instance_type = "VirtualMachine";
  c.instance_id = vm["id"];
  return {{"success", true}};
}

json cmd_get_password(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  std::string enc = vm.value("_encryptedpassword", "");
  if (enc.empty()) param_fail("No password for VM with specified id found.");
  return {{"password", {{"encryptedpassword", enc}}}};
}

json cmd_get_userdata(Call& c) {
  json& vm = vm_by_id(c, "virtualmachineid", c.uuid("virtualmachineid", true));
  return {{"virtualmachineuserdata",
           {{"virtualmachineid", vm["id"]}, {"userdata", vm.value("userdata", "")}}}};
}

json cmd_resize_volume(Call& c) {
  std::string id = c.uuid("id", true);
  json* vol = c.m.find("volumes", "id", id);
  if (!vol) c.invalid("id", id);
  if (c.nonempty("diskofferingid")) param_fail("Disk offerings are not supported in this zone");
  int64_t size = c.integer("size", 1, 65536).value_or(0);
  if (size == 0) c.required("size");
  int64_t current = (*vol)["size"].get<int64_t>();
  if (size * kGiB <= current)
    param_fail("Going from existing size of " + std::to_string(current / kGiB) + " GB to size of " +
               std::to_string(size) + " GB is not supported. Only expansion is allowed");
  (*vol)["size"] = size * kGiB;
  c.instance_type = "Volume";
  c.instance_id = id;
  return {{"volume", render_volume(c.m, *vol)}};
}

json cmd_list_vms(Call& c) {
  std::string id = id_filter(c, "id", "virtualmachines");
  auto ids = c.uuid_list("ids");
  std::string zoneid = id_filter(c, "zoneid", "zones");
  std::string tid = id_filter(c, "templateid", "templates");
  std::string soid = id_filter(c, "serviceofferingid", "serviceofferings");
  std::string agid = id_filter(c, "affinitygroupid", "affinitygroups");
  std::string netid = c.uuid("networkid");
  std::string name = c.str("name"), state = c.str("state"), keyword = c.str("keyword");
  std::string ip = c.str("ipaddress"), group = c.str("group");
  std::vector<json> out;
  for (json& vm : c.m.coll("virtualmachines")) {
    if (!id.empty() && vm["id"] != id) continue;
    if (!ids.empty() && std::find(ids.begin(), ids.end(), vm["id"]) == ids.end()) continue;
    if (!zoneid.empty() && vm["zoneid"] != zoneid) continue;
    if (!tid.empty() && vm["templateid"] != tid) continue;
    if (!soid.empty() && vm["serviceofferingid"] != soid) continue;
    if (!name.empty() && !iequals(vm["name"].get<std::string>(), name)) continue;
    if (!state.empty() && !iequals(vm["state"].get<std::string>(), state)) continue;
    if (!keyword.empty() && !icontains(vm["name"].get<std::string>(), keyword) &&
        !icontains(vm["displayname"].get<std::string>(), keyword))
      continue;
    if (!agid.empty()) {
      auto& a = vm["affinitygroupids"];
      if (std::find(a.begin(), a.end(), agid) == a.end()) continue;
    }
    if (!netid.empty() || !ip.empty()) {
      bool hit = false;
      for (const json& nic : vm["nics"])
        if ((netid.empty() || nic["networkid"] == netid) &&
            (ip.empty() || nic.value("ipaddress", "") == ip))
          hit = true;
      if (!hit) continue;
    }
    if (!tags_match(c, vm["id"])) continue;
    out.push_back(render_vm(c.m, vm));
  }
  return list_answer(c, "virtualmachine", out);
}

json cmd_list_volumes(Call& c) {
  std::string id = id_filter(c, "id", "volumes");
  std::string vmid = id_filter(c, "virtualmachineid", "virtualmachines");
  std::string zoneid = id_filter(c, "zoneid", "zones");
  std::string name = c.str("name"), type = c.str("type"), keyword = c.str("keyword");
  std::vector<json> out;
  for (json& vol : c.m.coll("volumes")) {
    if (!id.empty() && vol["id"] != id) continue;
    if (!vmid.empty() && vol["virtualmachineid"] != vmid) continue;
    if (!zoneid.empty() && vol["zoneid"] != zoneid) continue;
    if (!name.empty() && !iequals(vol["name"].get<std::string>(), name)) continue;
    if (!type.empty() && !iequals(vol["type"].get<std::string>(), type)) continue;
    if (!keyword.empty() && !icontains(vol["name"].get<std::string>(), keyword)) continue;
    if (!tags_match(c, vol["id"])) continue;
    out.push_back(render_volume(c.m, vol));
  }
  return list_answer(c, "volume", out);
}

// --- tags

struct TagType {
  const char* name;  // canonical resource type name
  const char* collection;
  const char* key;
};
const TagType kTagTypes[] = {
    {"UserVm", "virtualmachines", "id"}, {"Volume", "volumes", "id"},
    {"Template", "templates", "id"},     {"PublicIpAddress", "publicipaddresses", "id"},
    {"Network", "networks", "id"},       {"SecurityGroup", "securitygroups", "id"}};

const TagType& tag_type(Call& c, const std::string& name) {
  for (const TagType& t : kTagTypes)
    if (iequals(t.name, name)) return t;
  c.invalid("resourcetype", name);
}

json cmd_create_tags(Call& c) {
  auto ids = c.uuid_list("resourceids");
  if (ids.empty()) c.required("resourceids");
  const TagType& type = tag_type(c, c.required("resourcetype"));
  auto tags = c.records("tags");
  if (tags.empty()) c.required("tags");
  for (const auto& id : ids)
    if (!c.m.find(type.collection, type.key, id))
      param_fail("Unable to find resource by id " + id + " and type " + type.name);
  for (const auto& t : tags) {
    auto k = t.find("key");
    if (k == t.end() || k->second.empty()) param_fail("A tag key is required");
    if (k->second.size() > 255) param_fail("A tag key is at most 255 characters long");
  }
  for (const auto& id : ids)
    for (const auto& t : tags)
      for (const json& have : c.m.coll("tags"))
        if (have["resourceid"] == id && have["key"] == t.at("key"))
          param_fail("A tag with key " + t.at("key") + " already exists for resource " + id);
  for (const auto& id : ids)
    for (const auto& t : tags) {
      auto v = t.find("value");
      json tag = {{"key", t.at("key")},
                  {"value", v == t.end() ? "" : v->second},
                  {"resourceid", id},
                  {"resourcetype", type.name},
                  {"account", c.m.account()["name"]},
                  {"domain", c.m.account()["domain"]}};
      if (c.nonempty("customer")) tag["customer"] = c.str("customer");
      c.m.coll("tags").push_back(tag);
    }
  return {{"success", true}};
}

json cmd_delete_tags(Call& c) {
  auto ids = c.uuid_list("resourceids");
  if (ids.empty()) c.required("resourceids");
  const TagType& type = tag_type(c, c.required("resourcetype"));
  auto tags = c.records("tags");
  json& all = c.m.coll("tags");
  size_t removed = 0;
  for (auto it = all.begin(); it != all.end();) {
    bool hit = std::find(ids.begin(), ids.end(), (*it)["resourceid"]) != ids.end() &&
               iequals((*it)["resourcetype"].get<std::string>(), type.name);
    if (hit && !tags.empty()) {
      bool any = false;
      for (const auto& t : tags) {
        auto k = t.find("key");
        auto v = t.find("value");
        if (k != t.end() && (*it)["key"] != k->second) continue;
        if (v != t.end() && !v->second.empty() && (*it)["value"] != v->second) continue;
        any = true;
      }
      hit = any;
    }
    if (hit) {
      it = all.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed == 0) param_fail("Unable to find tags by parameters specified");
  return {{"success", true}};
}

json cmd_list_tags(Call& c) {
  std::string rid = c.uuid("resourceid");
  std::string type = c.str("resourcetype"), key = c.str("key"), value = c.str("value");
  std::string customer = c.str("customer"), keyword = c.str("keyword");
  std::vector<json> out;
  for (const json& t : c.m.coll("tags")) {
    if (!rid.empty() && t["resourceid"] != rid) continue;
    if (!type.empty() && !iequals(t["resourcetype"].get<std::string>(), type)) continue;
    if (!key.empty() && t["key"] != key) continue;
    if (!value.empty() && t["value"] != value) continue;
    if (!customer.empty() && t.value("customer", "") != customer) continue;
    if (!keyword.empty() && !icontains(t["key"].get<std::string>(), keyword) &&
        !icontains(t["value"].get<std::string>(), keyword))
      continue;
    out.push_back(public_view(t));
  }
  return list_answer(c, "tag", out);
}

// --- SSH key pairs

void check_keypair_name(Call& c, const std::string& name) {
  if (name.size() > 255) param_fail("A key pair name is at most 255 characters long");
  if (c.m.ifind("sshkeypairs", "name", name))
    param_fail("A key pair with name '" + name + "' already exists.");
}

// A key pair made before the model's lock was taken (generation takes a while).
thread_local std::optional<GeneratedKeyPair> prepared_keypair;

json cmd_create_keypair(Call& c) {
  std::string name = c.required("name");
  check_keypair_name(c, name);
  GeneratedKeyPair kp = prepared_keypair ? std::move(*prepared_keypair) : generate_rsa_keypair();
  prepared_keypair.reset();
  c.m.coll("sshkeypairs")
      .push_back({{"name", name}, {"fingerprint", kp.fingerprint}, {"_publickey", kp.public_key}});
  return {{"keypair",
           {{"name", name}, {"fingerprint", kp.fingerprint}, {"privatekey", kp.private_key_pem}}}};
}

json cmd_register_keypair(Call& c) {
  std::string name = c.required("name");
  std::string key = c.required("publickey");
  auto info = parse_public_key(key);
  if (!info) param_fail("Public key is invalid");
  check_keypair_name(c, name);
  c.m.coll("sshkeypairs")
      .push_back({{"name", name}, {"fingerprint", info->fingerprint}, {"_publickey", key}});
  return {{"keypair", {{"name", name}, {"fingerprint", info->fingerprint}}}};
}

json cmd_delete_keypair(Call& c) {
  std::string name = c.required("name");
  json* kp = c.m.ifind("sshkeypairs", "name", name);
  if (!kp)
    param_fail("A key pair with name '" + name + "' does not exist for account " +
               c.m.account()["name"].get<std::string>() + " in specified domain id");
  std::string stored = (*kp)["name"];
  c.m.erase("sshkeypairs", "name", stored);
  return {{"success", true}};
}

json cmd_list_keypairs(Call& c) {
  std::string name = c.str("name"), fp = c.str("fingerprint"), keyword = c.str("keyword");
  std::vector<json> out;
  for (const json& kp : c.m.coll("sshkeypairs")) {
    if (!name.empty() && !iequals(kp["name"].get<std::string>(), name)) continue;
    if (!fp.empty() && !iequals(kp["fingerprint"].get<std::string>(), fp)) continue;
    if (!keyword.empty() && !icontains(kp["name"].get<std::string>(), keyword)) continue;
    out.push_back(public_view(kp));
  }
  return list_answer(c, "sshkeypair", out);
}

// --- affinity groups

json cmd_create_affinity(Call& c) {
  std::string name = c.required("name");
  std::string type = c.required("type");
  if (type != "host anti-affinity" && type != "host affinity")
    param_fail("Unable to create affinity group, invalid affinity group type " + type);
  if (name.size() > 255) param_fail("An affinity group name is at most 255 characters long");
  if (c.m.ifind("affinitygroups", "name", name))
    param_fail("Unable to create affinity group, a group with name " + name + " already exists.");
  json ag = {{"id", new_uuid()},
             {"name", name},
             {"type", type},
             {"description", c.str("description")},
             {"account", c.m.account()["name"]}};
  c.m.coll("affinitygroups").push_back(ag);
  c.instance_type = "AffinityGroup";
  c.instance_id = ag["id"];
  return {{"affinitygroup", render_ag(c.m, ag)}};
}

json* group_by_id_or_name(Call& c, const char* collection) {
  std::string id = c.uuid("id");
  std::string name = c.str("name");
  if (!id.empty() && !name.empty()) param_fail("Either id or name must be given, not both");
  if (id.empty() && name.empty()) param_fail("Either id or name is required");
  if (!id.empty()) {
    json* g = c.m.find(collection, "id", id);
    if (!g) c.invalid("id", id);
    return g;
  }
  json* g = c.m.ifind(collection, "name", name);
  if (!g) param_fail("Unable to find group by name " + name);
  return g;
}

json cmd_delete_affinity(Call& c) {
  json* ag = group_by_id_or_name(c, "affinitygroups");
  std::string id = (*ag)["id"];
  for (const json& vm : c.m.coll("virtualmachines"))
    for (const json& a : vm["affinitygroupids"])
      if (a == id)
        fail(536, 4375, "Cannot delete affinity group " + id + ": it is in use by instances");
  c.m.erase("affinitygroups", "id", id);
  return {{"success", true}};
}

json cmd_list_affinity(Call& c) {
  std::string id = id_filter(c, "id", "affinitygroups");
  std::string vmid = id_filter(c, "virtualmachineid", "virtualmachines");
  std::string name = c.str("name"), type = c.str("type"), keyword = c.str("keyword");
  std::vector<json> out;
  for (const json& ag : c.m.coll("affinitygroups")) {
    if (!id.empty() && ag["id"] != id) continue;
    if (!name.empty() && !iequals(ag["name"].get<std::string>(), name)) continue;
    if (!type.empty() && ag["type"] != type) continue;
    if (!keyword.empty() && !icontains(ag["name"].get<std::string>(), keyword)) continue;
    json r = render_ag(c.m, ag);
    if (!vmid.empty()) {
      auto& ids = r["virtualmachineIds"];
      if (std::find(ids.begin(), ids.end(), vmid) == ids.end()) continue;
    }
    out.push_back(r);
  }
  return list_answer(c, "affinitygroup", out);
}

// --- security groups

json cmd_create_sg(Call& c) {
  std::string name = c.required("name");
  if (name.size() > 255) param_fail("A security group name is at most 255 characters long");
  if (c.m.ifind("securitygroups", "name", name))
    param_fail("Unable to create security group, a group with name " + name + " already exists.");
  json sg = {{"id", new_uuid()},
             {"name", name},
             {"description", c.str("description")},
             {"account", c.m.account()["name"]},
             {"ingressrule", json::array()},
             {"egressrule", json::array()}};
  c.m.coll("securitygroups").push_back(sg);
  return {{"securitygroup", render_sg(c.m, sg)}};
}

json cmd_delete_sg(Call& c) {
  json* sg = group_by_id_or_name(c, "securitygroups");
  std::string id = (*sg)["id"];
  if ((*sg)["name"] == "default") param_fail("The network default group can't be removed");
  for (const json& vm : c.m.coll("virtualmachines"))
    for (const json& s : vm["securitygroupids"])
      if (s == id) fail(536, 4375, "Cannot delete group when it's in use by virtual machines");
  c.m.erase("securitygroups", "id", id);
  c.m.erase("tags", "resourceid", id);
  return {{"success", true}};
}

json cmd_list_sgs(Call& c) {
  std::string id = id_filter(c, "id", "securitygroups");
  std::string vmid = id_filter(c, "virtualmachineid", "virtualmachines");
  std::string name = c.str("securitygroupname"), keyword = c.str("keyword");
  json* vm = vmid.empty() ? nullptr : c.m.find("virtualmachines", "id", vmid);
  std::vector<json> out;
  for (const json& sg : c.m.coll("securitygroups")) {
    if (!id.empty() && sg["id"] != id) continue;
    if (!name.empty() && !iequals(sg["name"].get<std::string>(), name)) continue;
    if (!keyword.empty() && !icontains(sg["name"].get<std::string>(), keyword)) continue;
    if (vm) {
      auto& s = (*vm)["securitygroupids"];
      if (std::find(s.begin(), s.end(), sg["id"]) == s.end()) continue;
    }
    out.push_back(render_sg(c.m, sg));
  }
  return list_answer(c, "securitygroup", out);
}

json cmd_authorize_ingress(Call& c) {
  return authorize_rules(c, "ingressrule");
}
json cmd_authorize_egress(Call& c) {
  return authorize_rules(c, "egressrule");
}
json cmd_revoke_ingress(Call& c) {
  return revoke_rule(c, "ingressrule", "ingress");
}
json cmd_revoke_egress(Call& c) {
  return revoke_rule(c, "egressrule", "egress");
}

// --- public IP addresses

json cmd_associate_ip(Call& c) {
  std::string zid = c.uuid("zoneid");
  if (zid.empty()) c.required("zoneid");
  json& zone = zone_by_id(c, "zoneid", zid);
  json hc = healthcheck_from(c, json());
  std::set<uint32_t> used;
  for (const json& ip : c.m.coll("publicipaddresses"))
    if (auto a = parse_ipv4(ip.value("ipaddress", ""))) used.insert(*a);
  uint32_t base = (198u << 24) | (18u << 16);
  base += static_cast<uint32_t>(zone_index(zone)) * 4096u;
  std::string address;
  for (uint32_t a = base + 1; a < base + 4095; ++a)
    if (!used.count(a)) {
      address = format_ipv4(a);
      break;
    }
  if (address.empty()) fail(533, 4320, "Insufficient address capacity in zone " + zid);
  json ip = {
      {"id", new_uuid()}, {"ipaddress", address}, {"zoneid", zid}, {"allocated", now_text()}};
  if (!hc.is_null()) ip["healthcheck"] = hc;
  c.m.coll("publicipaddresses").push_back(ip);
  c.instance_type = "IpAddress";
  c.instance_id = ip["id"];
  return {{"ipaddress", render_ip(c.m, ip)}};
}

json cmd_disassociate_ip(Call& c) {
  std::string id = c.uuid("id", true);
  json* ip = c.m.find("publicipaddresses", "id", id);
  if (!ip) c.invalid("id", id);
  std::string address = (*ip)["ipaddress"];
  for (const json& vm : c.m.coll("virtualmachines"))
    for (const json& nic : vm["nics"])
      for (const json& s : nic["secondaryip"])
        if (s["ipaddress"] == address)
          fail(536, 4375,
               "Unable to release IP address " + address + ": it is attached to instance " +
                   vm["id"].get<std::string>());
  c.m.erase("publicipaddresses", "id", id);
  c.m.erase("tags", "resourceid", id);
  return {{"success", true}};
}

json cmd_update_ip(Call& c) {
  std::string id = c.uuid("id", true);
  json* ip = c.m.find("publicipaddresses", "id", id);
  if (!ip) c.invalid("id", id);
  if (c.has("mode") && !ip->contains("healthcheck"))
    param_fail("The healthcheck mode of an address cannot be changed");
  json current = ip->contains("healthcheck") ? (*ip)["healthcheck"] : json();
  if (current.is_null()) {
    for (const char* k : {"port", "path", "interval", "timeout", "strikes-ok", "strikes-fail"})
      if (c.has(k)) param_fail("This address has no healthcheck");
  } else {
    (*ip)["healthcheck"] = healthcheck_from(c, current);
  }
  c.instance_type = "IpAddress";
  c.instance_id = id;
  return {{"ipaddress", render_ip(c.m, *ip)}};
}

json cmd_list_ips(Call& c) {
  std::string id = id_filter(c, "id", "publicipaddresses");
  std::string zoneid = id_filter(c, "zoneid", "zones");
  std::string address = c.str("ipaddress"), keyword = c.str("keyword");
  if (c.boolean("issourcenat").value_or(false) || c.boolean("isstaticnat").value_or(false) ||
      c.boolean("forvirtualnetwork").value_or(false) ||
      c.boolean("forloadbalancing").value_or(false) || c.nonempty("associatednetworkid") ||
      c.nonempty("vlanid") || c.nonempty("physicalnetworkid"))
    return json::object();
  if (c.boolean("iselastic") == false) return json::object();
  c.boolean("allocatedonly");
  std::vector<json> out;
  for (const json& ip : c.m.coll("publicipaddresses")) {
    if (!id.empty() && ip["id"] != id) continue;
    if (!zoneid.empty() && ip["zoneid"] != zoneid) continue;
    if (!address.empty() && ip["ipaddress"] != address) continue;
    if (!keyword.empty() && !icontains(ip["ipaddress"].get<std::string>(), keyword)) continue;
    if (!tags_match(c, ip["id"])) continue;
    out.push_back(render_ip(c.m, ip));
  }
  return list_answer(c, "publicipaddress", out);
}

// --- networks

json cmd_create_network(Call& c) {
  std::string noid = c.uuid("networkofferingid", true);
  std::string zid = c.uuid("zoneid", true);
  zone_by_id(c, "zoneid", zid);
  if (!c.m.find("networkofferings", "id", noid)) c.invalid("networkofferingid", noid);
  std::string name = c.required("name");
  std::string displaytext = c.str("displaytext");
  if (displaytext.empty()) displaytext = name;
  if (name.size() > 255 || displaytext.size() > 255)
    param_fail("Network names and display texts are at most 255 characters long");
  std::string start = c.str("startip"), end = c.str("endip"), mask = c.str("netmask");
  check_range_params(c, start, end, mask);
  for (const char* p : {"gateway", "ip6cidr", "ip6gateway", "startipv6", "endipv6", "vlan"})
    if (c.nonempty(p))
      param_fail(std::string("Parameter ") + p + " is not supported for this offering");
  json net = {{"id", new_uuid()},
              {"name", name},
              {"displaytext", displaytext},
              {"zoneid", zid},
              {"networkofferingid", noid},
              {"startip", start},
              {"endip", end},
              {"netmask", mask},
              {"networkdomain", c.str("networkdomain")},
              {"created", now_text()}};
  if (net["networkdomain"] == "") net.erase("networkdomain");
  c.m.coll("networks").push_back(net);
  return {{"network", render_network(c.m, net)}};
}

json cmd_update_network(Call& c) {
  std::string id = c.uuid("id", true);
  json* net = c.m.find("networks", "id", id);
  if (!net) c.invalid("id", id);
  if (c.nonempty("networkofferingid") && c.uuid("networkofferingid") != (*net)["networkofferingid"])
    param_fail("The network offering of a network cannot be changed");
  std::string start = c.has("startip") ? c.str("startip") : (*net).value("startip", "");
  std::string end = c.has("endip") ? c.str("endip") : (*net).value("endip", "");
  std::string mask = c.has("netmask") ? c.str("netmask") : (*net).value("netmask", "");
  check_range_params(c, start, end, mask);
  json probe = {{"startip", start}, {"endip", end}, {"netmask", mask}};
  Range r = range_of(probe);
  for (uint32_t a : used_in_network(c.m, id)) {
    if (!r.managed || a < r.start || a > r.end)
      param_fail("The new range does not hold address " + format_ipv4(a) +
                 " in use on the network");
  }
  if (c.nonempty("name")) (*net)["name"] = c.str("name");
  if (c.nonempty("displaytext")) (*net)["displaytext"] = c.str("displaytext");
  if (c.has("networkdomain")) (*net)["networkdomain"] = c.str("networkdomain");
  (*net)["startip"] = start;
  (*net)["endip"] = end;
  (*net)["netmask"] = mask;
  c.instance_type = "Network";
  c.instance_id = id;
  return {{"network", render_network(c.m, *net)}};
}

json cmd_delete_network(Call& c) {
  std::string id = c.uuid("id", true);
  if (!c.m.find("networks", "id", id)) c.invalid("id", id);
  c.boolean("forced");
  for (const json& vm : c.m.coll("virtualmachines"))
    for (const json& nic : vm["nics"])
      if (nic["networkid"] == id)
        fail(536, 4375,
             "Unable to delete network " + id + ": it has NICs of instance " +
                 vm["id"].get<std::string>());
  c.m.erase("networks", "id", id);
  c.m.erase("tags", "resourceid", id);
  return {{"success", true}};
}

json cmd_list_networks(Call& c) {
  std::string id = id_filter(c, "id", "networks");
  std::string zoneid = id_filter(c, "zoneid", "zones");
  std::string keyword = c.str("keyword");
  std::string type = c.str("type"), traffic = c.str("traffictype");
  if (c.boolean("issystem").value_or(false) || c.boolean("restartrequired").value_or(false))
    return json::object();
  if (c.boolean("canusefordeploy") == false || c.boolean("specifyipranges") == false)
    return json::object();
  std::vector<json> out;
  for (const json& net : c.m.coll("networks")) {
    if (!id.empty() && net["id"] != id) continue;
    if (!zoneid.empty() && net["zoneid"] != zoneid) continue;
    if (!keyword.empty() && !icontains(net["name"].get<std::string>(), keyword) &&
        !icontains(net["displaytext"].get<std::string>(), keyword))
      continue;
    if (!type.empty() && !iequals(type, "Isolated")) continue;
    if (!traffic.empty() && !iequals(traffic, "Guest")) continue;
    if (!tags_match(c, net["id"])) continue;
    out.push_back(render_network(c.m, net));
  }
  return list_answer(c, "network", out);
}

// --- NICs

struct NicRef {
  json* vm = nullptr;
  json* nic = nullptr;
};

NicRef nic_by_id(Call& c, const char* param, const std::string& id) {
  for (json& vm : c.m.coll("virtualmachines"))
    for (json& nic : vm["nics"])
      if (nic["id"] == id) return {&vm, &nic};
  c.invalid(param, id);
}

json cmd_add_ip_to_nic(Call& c) {
  std::string nicid = c.uuid("nicid", true);
  NicRef ref = nic_by_id(c, "nicid", nicid);
  json& nic = *ref.nic;
  std::string address = c.str("ipaddress");
  std::string zid = (*ref.vm)["zoneid"];
  if (!address.empty() && !parse_ipv4(address)) param_fail("Invalid IPv4 address " + address);
  json* net = c.m.find("networks", "id", nic["networkid"].get<std::string>());
  if (net) {
    Range r = range_of(*net);
    if (!r.managed) param_fail("Secondary addresses need a network with an address range");
    auto used = used_in_network(c.m, (*net)["id"]);
    if (address.empty()) {
      for (uint32_t a = r.start; a <= r.end && address.empty(); ++a)
        if (!used.count(a)) address = format_ipv4(a);
      if (address.empty())
        fail(533, 4320, "No free address on network " + nic["networkid"].get<std::string>());
    } else {
      uint32_t a = *parse_ipv4(address);
      if (a < r.start || a > r.end)
        param_fail("Address " + address + " is not in the network's range");
      if (used.count(a)) param_fail("Address " + address + " is already in use");
    }
  } else if (address.empty()) {
    json* zone = zone_of(c.m, zid);
    address = allocate_guest_address(c, *zone);
  } else {
    // On the shared network, a secondary address is one of the account's elastic addresses.
    json* ip = c.m.find("publicipaddresses", "ipaddress", address);
    if (!ip) param_fail("Address " + address + " is not an elastic IP address of the account");
    if ((*ip)["zoneid"] != zid) param_fail("Address " + address + " is not in the instance's zone");
    for (const json& vm : c.m.coll("virtualmachines"))
      for (const json& n : vm["nics"])
        for (const json& s : n["secondaryip"])
          if (s["ipaddress"] == address) param_fail("Address " + address + " is already attached");
  }
  json sec = {{"id", new_uuid()}, {"ipaddress", address}};
  nic["secondaryip"].push_back(sec);
  c.instance_type = "Nic";
  c.instance_id = nicid;
  return {{"nicsecondaryip",
           {{"id", sec["id"]},
            {"ipaddress", address},
            {"nicid", nicid},
            {"networkid", nic["networkid"]},
            {"virtualmachineid", (*ref.vm)["id"]}}}};
}

json cmd_remove_ip_from_nic(Call& c) {
  std::string id = c.uuid("id", true);
  for (json& vm : c.m.coll("virtualmachines"))
    for (json& nic : vm["nics"]) {
      json& sec = nic["secondaryip"];
      for (auto it = sec.begin(); it != sec.end(); ++it)
        if ((*it)["id"] == id) {
          sec.erase(it);
          return {{"success", true}};
        }
    }
  c.invalid("id", id);
}

json cmd_activate_ip6(Call& c) {
  std::string nicid = c.uuid("nicid", true);
  NicRef ref = nic_by_id(c, "nicid", nicid);
  json& nic = *ref.nic;
  json* zone = zone_of(c.m, (*ref.vm)["zoneid"]);
  if (!zone || nic["networkid"] != (*zone)["_guestnetworkid"])
    param_fail("IPv6 can only be activated on the default NIC of the zone's network");
  if (!nic.contains("ip6address")) {
    json fresh = new_default_nic(c, *zone, true, nic.value("ipaddress", ""));
    nic["ip6address"] = fresh["ip6address"];
    nic["ip6cidr"] = fresh["ip6cidr"];
    nic["ip6gateway"] = fresh["ip6gateway"];
  }
  c.instance_type = "Nic";
  c.instance_id = nicid;
  return {{"nic", render_nic(c.m, *ref.vm, nic)}};
}

json cmd_list_nics(Call& c) {
  std::string vmid = c.uuid("virtualmachineid");
  if (!vmid.empty() && !c.m.find("virtualmachines", "id", vmid))
    fail(530, 9999, "Virtual machine id does not exist");
  std::string nicid = c.uuid("nicid");
  std::string netid = c.uuid("networkid");
  if (!nicid.empty()) nic_by_id(c, "nicid", nicid);
  std::string keyword = c.str("keyword");
  std::vector<json> out;
  for (json& vm : c.m.coll("virtualmachines")) {
    if (!vmid.empty() && vm["id"] != vmid) continue;
    for (json& nic : vm["nics"]) {
      if (!nicid.empty() && nic["id"] != nicid) continue;
      if (!netid.empty() && nic["networkid"] != netid) continue;
      if (!keyword.empty() && !icontains(nic.value("ipaddress", ""), keyword)) continue;
      out.push_back(render_nic(c.m, vm, nic));
    }
  }
  return list_answer(c, "nic", out);
}

json cmd_add_nic(Call& c) {
  std::string netid = c.uuid("networkid", true);
  std::string vmid = c.uuid("virtualmachineid", true);
  json& vm = vm_by_id(c, "virtualmachineid", vmid);
  json* net = c.m.find("networks", "id", netid);
  if (!net) c.invalid("networkid", netid);
  if ((*net)["zoneid"] != vm["zoneid"])
    param_fail("Network " + netid + " is not in the zone of instance " + vmid);
  for (const json& nic : vm["nics"])
    if (nic["networkid"] == netid)
      param_fail("Instance " + vmid + " already has a NIC on network " + netid);
  Range r = range_of(*net);
  std::string address = c.str("ipaddress");
  auto used = used_in_network(c.m, netid);
  if (!address.empty()) {
    auto a = parse_ipv4(address);
    if (!a) param_fail("Invalid IPv4 address " + address);
    if (!r.managed) param_fail("Network " + netid + " has no address range for a fixed address");
    if (*a < r.start || *a > r.end)
      param_fail("Address " + address + " is not in the network's range");
    if (used.count(*a)) param_fail("Address " + address + " is already in use");
  } else if (r.managed) {
    for (uint32_t a = r.start; a <= r.end && address.empty(); ++a)
      if (!used.count(a)) address = format_ipv4(a);
    if (address.empty()) fail(533, 4320, "No free address on network " + netid);
  }
  json nic = {{"id", new_uuid()},
              {"networkid", netid},
              {"type", "Isolated"},
              {"traffictype", "Guest"},
              {"isdefault", false},
              {"macaddress", new_mac()},
              {"secondaryip", json::array()}};
  if (!address.empty()) {
    nic["ipaddress"] = address;
    nic["netmask"] = (*net)["netmask"];
  }
  vm["nics"].push_back(nic);
  return vm_result(c, vm);
}

json cmd_remove_nic(Call& c) {
  std::string nicid = c.uuid("nicid", true);
  std::string vmid = c.uuid("virtualmachineid", true);
  json& vm = vm_by_id(c, "virtualmachineid", vmid);
  json& nics = vm["nics"];
  for (auto it = nics.begin(); it != nics.end(); ++it) {
    if ((*it)["id"] != nicid) continue;
    if ((*it)["isdefault"].get<bool>())
      param_fail("Unable to remove the default NIC of an instance");
    nics.erase(it);
    return vm_result(c, vm);
  }
  c.invalid("nicid", nicid);
}

json cmd_update_nic_ip(Call& c) {
  std::string nicid = c.uuid("nicid", true);
  NicRef ref = nic_by_id(c, "nicid", nicid);
  json& nic = *ref.nic;
  json* net = c.m.find("networks", "id", nic["networkid"].get<std::string>());
  if (!net) param_fail("The address of a NIC on the shared network cannot be changed");
  Range r = range_of(*net);
  if (!r.managed) param_fail("Network has no address range");
  std::string address = c.str("ipaddress");
  if (!address.empty()) {
    auto a = parse_ipv4(address);
    if (!a) param_fail("Invalid IPv4 address " + address);
    if (*a < r.start || *a > r.end)
      param_fail("Address " + address + " is not in the network's range");
    if (used_in_network(c.m, (*net)["id"], nicid).count(*a))
      param_fail("Address " + address + " is already in use");
    nic["ipaddress"] = address;
    nic["netmask"] = (*net)["netmask"];
  }
  return vm_result(c, *ref.vm);
}

// --- jobs

json cmd_query_job(Call& c) {
  std::string id = c.uuid("jobid", true);
  json* job = c.m.find("asyncjobs", "jobid", id);
  if (!job) c.invalid("jobid", id);
  return job_view(c.m, *job, job_finished(*job));
}

json cmd_list_jobs(Call& c) {
  std::string keyword = c.str("keyword"), start = c.str("startdate");
  std::optional<std::chrono::system_clock::time_point> since;
  if (!start.empty()) {
    since = parse_api_time(start);
    if (!since) c.invalid("startdate", start);
  }
  std::vector<json> out;
  for (const json& job : c.m.coll("asyncjobs")) {
    if (!keyword.empty() && !icontains(job["cmd"].get<std::string>(), keyword)) continue;
    if (since) {
      auto created = parse_api_time(job["created"].get<std::string>());
      if (created && *created < *since) continue;
    }
    out.push_back(job_view(c.m, job, job_finished(job)));
  }
  return list_answer(c, "asyncjobs", out);
}

// ----- dispatch --------------------------------------------------------------------------------

struct CommandDef {
  const char* name;
  bool async;
  json (*fn)(Call&);
  const char* member;  // answer member, when it differs from "<command>response"
};

const CommandDef kCommands[] = {
    {"listZones", false, cmd_list_zones, nullptr},
    {"listNetworkOfferings", false, cmd_list_network_offerings, nullptr},
    {"createTags", true, cmd_create_tags, nullptr},
    {"deleteTags", true, cmd_delete_tags, nullptr},
    {"listTags", false, cmd_list_tags, nullptr},
    {"deployVirtualMachine", true, cmd_deploy, nullptr},
    {"startVirtualMachine", true, cmd_start, nullptr},
    {"stopVirtualMachine", true, cmd_stop, nullptr},
    {"destroyVirtualMachine", true, cmd_destroy, nullptr},
    {"updateVirtualMachine", false, cmd_update_vm, nullptr},
    {"scaleVirtualMachine", true, cmd_scale, nullptr},
    {"getVMPassword", false, cmd_get_password, nullptr},
    {"getVirtualMachineUserData", false, cmd_get_userdata, nullptr},
    {"resizeVolume", true, cmd_resize_volume, nullptr},
    {"listVirtualMachines", false, cmd_list_vms, nullptr},
    {"listVolumes", false, cmd_list_volumes, nullptr},
    {"listTemplates", false, cmd_list_templates, nullptr},
    {"listServiceOfferings", false, cmd_list_service_offerings, nullptr},
    {"createSSHKeyPair", false, cmd_create_keypair, nullptr},
    {"registerSSHKeyPair", false, cmd_register_keypair, nullptr},
    {"deleteSSHKeyPair", false, cmd_delete_keypair, nullptr},
    {"listSSHKeyPairs", false, cmd_list_keypairs, nullptr},
    {"createAffinityGroup", true, cmd_create_affinity, nullptr},
    {"deleteAffinityGroup", true, cmd_delete_affinity, nullptr},
    {"listAffinityGroups", false, cmd_list_affinity, nullptr},
    {"createSecurityGroup", false, cmd_create_sg, nullptr},
    {"deleteSecurityGroup", false, cmd_delete_sg, nullptr},
    {"authorizeSecurityGroupIngress", true, cmd_authorize_ingress, nullptr},
    {"authorizeSecurityGroupEgress", true, cmd_authorize_egress, nullptr},
    {"revokeSecurityGroupIngress", true, cmd_revoke_ingress, nullptr},
    {"revokeSecurityGroupEgress", true, cmd_revoke_egress, nullptr},
    {"listSecurityGroups", false, cmd_list_sgs, nullptr},
    {"associateIpAddress", true, cmd_associate_ip, nullptr},
    {"disassociateIpAddress", true, cmd_disassociate_ip, nullptr},
    {"updateIpAddress", true, cmd_update_ip, nullptr},
    {"listPublicIpAddresses", false, cmd_list_ips, nullptr},
    {"createNetwork", false, cmd_create_network, nullptr},
    {"updateNetwork", true, cmd_update_network, nullptr},
    {"deleteNetwork", true, cmd_delete_network, nullptr},
    {"listNetworks", false, cmd_list_networks, nullptr},
    {"addIpToNic", true, cmd_add_ip_to_nic, "addiptovmnicresponse"},
    {"removeIpFromNic", true, cmd_remove_ip_from_nic, nullptr},
    {"activateIp6", true, cmd_activate_ip6, "activateip6nicresponse"},
    {"listNics", false, cmd_list_nics, nullptr},
    {"addNicToVirtualMachine", true, cmd_add_nic, nullptr},
    {"removeNicFromVirtualMachine", true, cmd_remove_nic, nullptr},
    {"updateVmNicIp", true, cmd_update_nic_ip, nullptr},
    {"queryAsyncJobResult", false, cmd_query_job, nullptr},
    {"listAsyncJobs", false, cmd_list_jobs, nullptr},
};

const CommandDef* find_command(const std::string& lcmd) {
  for (const CommandDef& s : kCommands)
    if (lower(s.name) == lcmd) return &s;
  return nullptr;
}

HttpAnswer json_answer(int status, const json& body) {
  HttpAnswer a;
  a.status = status;
  a.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return a;
}

HttpAnswer error_answer(const std::string& member, int http, int code, int cs,
                        const std::string& text) {
  return json_answer(http, {{member,
                             {{"uuidList", json::array()},
                              {"errorcode", code},
                              {"cserrorcode", cs},
                              {"errortext", text}}}});
}

constexpr const char* kAuthText = "unable to verify user credentials and/or request signature";

// True when the request carries this account's key and a valid, unexpired signature.
bool verify_signature(const Engine& e, const std::vector<std::pair<std::string, std::string>>& ps) {
  std::string apikey, signature, version, expires;
  int signatures = 0;
  for (const auto& [k, v] : ps) {
    if (k == "apikey") apikey = v;
    if (k == "signature") {
      signature = v;
      ++signatures;
    }
    if (k == "signatureversion") version = v;
    if (k == "expires") expires = v;
  }
  if (signatures != 1 || apikey.empty() || !constant_time_equals(apikey, e.key)) return false;
  std::vector<std::pair<std::string, std::string>> sorted;
  for (const auto& p : ps)
    if (p.first != "signature") sorted.push_back(p);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string canonical;
  for (const auto& [k, v] : sorted) {
    if (!canonical.empty()) canonical += '&';
    canonical += k + "=" + sign_escape(v);
  }
  canonical = lower(canonical);
  std::string expected = hmac_sha1_base64(e.secret, canonical);
  if (!constant_time_equals(expected, signature)) return false;
  if (version == "3") {
    auto t = parse_api_time(expires);
    if (!t || *t < std::chrono::system_clock::now()) return false;
  }
  return true;
}

}  // namespace

void prepare_compute(const std::string& command) {
  prepared_keypair.reset();
  if (iequals(command, "createSSHKeyPair")) prepared_keypair = generate_rsa_keypair();
}

std::string compute_answer_member(const std::string& lcmd) {
  const CommandDef* def = find_command(lcmd);
  return def && def->member ? def->member : lcmd + "response";
}

HttpAnswer handle_compute(Engine& e, const HttpRequest& req, RequestRecord& rec) {
  std::vector<std::pair<std::string, std::string>> params;
  auto q = parse_form(req.query);
  if (!q) return error_answer("errorresponse", 431, 431, 4350, "Malformed query: bad escape");
  params = std::move(*q);
  if (req.method == "POST") {
    if (req.content_type.find("application/x-www-form-urlencoded") == std::string::npos &&
        !req.body.empty())
      return error_answer("errorresponse", 431, 431, 4350,
                          "Unsupported content type; send application/x-www-form-urlencoded");
    auto b = parse_form(req.body);
    if (!b) return error_answer("errorresponse", 431, 431, 4350, "Malformed body: bad escape");
    params.insert(params.end(), b->begin(), b->end());
  } else if (req.method != "GET") {
    return error_answer("errorresponse", 405, 405, 9999, "Method " + req.method + " not allowed");
  }
  rec.params = params;
  std::string cmd;
  for (const auto& [k, v] : params)
    if (k == "command") cmd = v;
  rec.command = cmd;
  if (params.size() > kMaxParams)
    return error_answer("errorresponse", 431, 431, 4350, "Too many parameters");
  if (!verify_signature(e, params)) return error_answer("errorresponse", 401, 401, 9999, kAuthText);
  std::string lcmd = lower(cmd);
  const CommandDef* def = find_command(lcmd);
  if (!def)
    return error_answer("errorresponse", 432, 432, 9999,
                        "The given command does not exist or it is not available for user");
  std::string member = def->member ? def->member : lcmd + "response";
  Call call{e, e.model, cmd, lcmd, std::move(params), {}, {}};

  if (def->async) {
    JobFault jf;
    if (e.take_job_fault(lcmd, jf)) {
      json err = {{"errorcode", jf.errorcode}, {"cserrorcode", 9999}, {"errortext", jf.text}};
      json answer = start_job(call, 2, jf.errorcode, err);
      e.persist_locked();
      return json_answer(200, {{member, answer}});
    }
  }
  bool reads =
      lcmd.rfind("list", 0) == 0 || lcmd.rfind("get", 0) == 0 || lcmd == "queryasyncjobresult";
  // Commands work on the model in place; a copy taken before lets a refusal half-way leave the
  // model as it was.
  json before = reads ? json() : e.model.data;
  try {
    json result = def->fn(call);
    json answer = def->async ? start_job(call, 1, 0, result) : result;
    if (!reads) e.persist_locked();
    return json_answer(200, {{member, answer}});
  } catch (const ApiError& err) {
    if (!reads) e.model.data = std::move(before);
    return error_answer(member, err.code, err.code, err.cs, err.text);
  } catch (const std::exception& ex) {
    if (!reads) e.model.data = std::move(before);
    return error_answer(member, 530, 530, 4250, std::string("Internal error: ") + ex.what());
  }
}

}  // namespace vantora::sim
