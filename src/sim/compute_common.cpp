// Helpers shared by the compute API's command handlers: errors, look-ups, rendering, lists.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/compute_internal.h"

namespace vantora::sim {

namespace compute_detail {

// Gives command handlers the steps they share: finding records in the model, checking parameters,
// choosing addresses and shaping answers. Stored records refer to each other by id, and the render
// functions copy a record without its internal members, then join names from other collections on
// every call. Addresses in use have no table of their own; they are gathered by scanning the NICs
// of all instances, so a chosen address counts as taken only once its NIC is stored. Errors leave
// as a thrown ApiError, which is why code after a failed check can rely on that check. Look-ups
// hand out pointers into the model, not copies.
[[noreturn]] void fail(int code, int cs, std::string text) {
  throw ApiError{code, cs, std::move(text)};
}
// Uses one fixed code pair for every rejected parameter. It never returns, so callers may
// dereference a checked value straight after the call without an else branch.
[[noreturn]] void param_fail(std::string text) {
  fail(431, 4350, std::move(text));
}

// Wall-clock time, so it can jump when the system clock is adjusted; differences between two
// readings are not a reliable duration.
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
  // Only the top level is filtered: an underscore name inside a nested object or array is copied
  // with its parent. An empty name counts as public.
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key().empty() || it.key()[0] != '_') out[it.key()] = it.value();
  return out;
}

// ----- look-ups --------------------------------------------------------------------------------

json& zone_by_id(Call& c, const std::string& param, const std::string& id) {
  json* z = c.m.find("zones", "id", id);
  // The dereference below relies on c.invalid leaving by exception when the id is unknown.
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

// A zone without a stored index counts as index 0 and so shares its address ranges with the zone
// that really has index 0.
int zone_index(const json& zone) {
  return zone.value("_index", 0);
}

uint32_t guest_base(const json& zone) {
  return (100u << 24) | (static_cast<uint32_t>(64 + zone_index(zone)) << 16);
}

// Builds a /48 under the documentation prefix from the index plus one, written in hex: index 0
// gives "2001:db8:1::", index 15 gives "2001:db8:10::".
std::string ip6_prefix(const json& zone) {
  static const char* hex = "0123456789abcdef";
  int v = zone_index(zone) + 1;
  std::string h;
  do {
    // Remainders come out lowest digit first, so each one goes in at the front.
    h.insert(h.begin(), hex[v % 16]);
    v /= 16;
  } while (v);
  return "2001:db8:" + h + "::";
}

// Writes lower-case hex without leading zeros, the short form of an IPv6 group: 0x1f gives "1f".
// The do loop runs at least once, so 0 gives "0" and not an empty string. Nothing is cut to 16
// bits; the caller has to pass at most 0xffff.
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
  // An unknown zone leaves the network id empty, so NICs that name a network are all skipped.
  std::string netid = zone ? zone->value("_guestnetworkid", "") : "";
  for (json& vm : m.coll("virtualmachines")) {
    // The access is non-const, so a missing member is created as null in the record, and looping
    // over null runs zero times.
    for (json& nic : vm["nics"]) {
      if (nic.value("networkid", "") != netid) continue;
      if (auto a = parse_ipv4(nic.value("ipaddress", ""))) used.insert(*a);
      for (json& s : nic["secondaryip"])
        if (auto a = parse_ipv4(s.value("ipaddress", ""))) used.insert(*a);
    }
  }
  return used;
}

// Returns the lowest free address and reserves nothing: a second call before the NIC is stored in
// the model gets the same address again.
std::string allocate_guest_address(Call& c, const json& zone) {
  auto used = used_guest_addresses(c.m, zone["id"]);
  uint32_t base = guest_base(zone);
  for (uint32_t a = base + 2; a < base + 0xffff; ++a)
    if (!used.count(a)) return format_ipv4(a);
  fail(533, 4320,
       "Insufficient address capacity: no free address in zone " + zone["name"].get<std::string>());
}

// Builds the NIC but does not attach it; the caller has to store it in an instance. A non-empty
// fixed address is used as given, with no check here of its format, range or whether it is in use.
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
    // Setting the lowest bit keeps both groups non-zero, so the result cannot equal the gateway,
    // which ends in "::1". For example, r = 0x00020004 gives a = 3 and b = 5, so zone index 0
    // yields "2001:db8:1::3:5".
    uint32_t a = (r >> 16) | 1, b = (r & 0xffff) | 1;
    nic["ip6address"] = ip6_prefix(zone) + hex16(a) + ":" + hex16(b);
    nic["ip6cidr"] = ip6_prefix(zone) + "/64";
    nic["ip6gateway"] = ip6_prefix(zone) + "1";
  }
  return nic;
}

// Tags live in a collection of their own and point at their owner through resourceid, so the
// owner's record need not change when tags do.
std::vector<json> tags_of(Model& m, const std::string& id) {
  std::vector<json> out;
  for (const json* t : m.find_all("tags", "resourceid", id)) out.push_back(public_view(*t));
  return out;
}

// An object without tags gets an empty array, so the rendered member is present either way.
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
  // Membership is stored on the instances, not on the group, so the list is built by searching
  // them. The type check comes first because get_ref throws on anything but a string.
  if (ag["id"].is_string())
    for (const json* vm : m.find_all("virtualmachines", "affinitygroupids[]",
                                     ag["id"].get_ref<const std::string&>()))
      ids.push_back((*vm)["id"]);
  out["virtualmachineIds"] = ids;
  return out;
}

std::string network_name(Model& m, const std::string& netid) {
  if (json* n = m.find("networks", "id", netid)) return n->value("name", "");
  // A zone's shared guest network is known here through the zone's internal member, so it is
  // matched there and gets a fixed name. An id found in neither place gives an empty name.
  for (const json& z : m.coll("zones"))
    if (z.value("_guestnetworkid", "") == netid) return "guestNetworkForBasicZone";
  return "";
}

json render_nic(Model& m, const json& vm, const json& nic) {
  json out = public_view(nic);
  out["virtualmachineid"] = vm["id"];
  out["networkname"] = network_name(m, nic["networkid"]);
  json sec = json::array();
  // Rebuilds each secondary address with the ids of its NIC, network and instance, replacing the
  // stored list that public_view copied.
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
  // Lists the members one by one instead of starting from public_view, so a newly stored instance
  // field stays out of answers until it is added here. The record is const, so members read with
  // operator[] must exist; the usage figures are constants.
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
  // Optional members are left out when empty. The default of value() covers only a missing member:
  // a stored null would make it throw.
  if (!vm.value("keypair", "").empty()) out["keypair"] = vm["keypair"];
  if (!vm.value("group", "").empty()) out["group"] = vm["group"];
  if (vm.contains("details") && !vm["details"].empty()) out["details"] = vm["details"];
  if (json* z = m.find("zones", "id", vm.value("zoneid", ""))) out["zonename"] = (*z)["name"];
  // If the template is gone, templateid stays in the answer and only the joined members are
  // missing. The zone and the service offering are treated alike.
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
  // Ids of groups that no longer exist are passed over, so the answer can hold fewer groups than
  // the instance record.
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
  // The fixed members are written after the copy, so they win over stored members of the same
  // name.
  json out = public_view(vol);
  out["account"] = m.account()["name"];
  out["state"] = "Ready";
  out["destroyed"] = false;
  out["hypervisor"] = "KVM";
  out["storagetype"] = "local";
  out["quiescevm"] = false;
  out["displayvolume"] = true;
  if (json* z = zone_of(m, vol.value("zoneid", ""))) out["zonename"] = (*z)["name"];
  // Members about the instance appear only while the volume points at an existing one. Its
  // creation time stands in as the attach time, and the service offering shown is the instance's.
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
  // An unset range is stored as empty strings; dropping those members here also lets the
  // contains() tests below decide whether a cidr can be derived.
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
  // Both paging parameters are read before the empty-list return, so they are examined even when
  // there is nothing to list. An empty list answers with a bare object, without a count.
  auto page = c.integer("page", 1, 1 << 30);
  auto pagesize = c.integer("pagesize", 1, 500);
  if (items.empty()) return json::object();
  size_t from = 0, count = items.size();
  if (pagesize) {
    // With 45 items, page 3 and pagesize 20, from is 40 and the answer holds the last 5 items,
    // while count still reports 45.
    from = static_cast<size_t>((page.value_or(1) - 1) * *pagesize);
    count = static_cast<size_t>(*pagesize);
  } else if (page && *page > 1) {
    // Without a page size the whole list is page 1, so any later page lies past the end.
    from = items.size();
  }
  json out = {{"count", items.size()}};
  // A page past the end answers with the total count alone and leaves the list member out.
  if (from >= items.size()) return out;
  json arr = json::array();
  for (size_t i = from; i < items.size() && i < from + count; ++i) arr.push_back(items[i]);
  out[member] = arr;
  return out;
}

json sync_success() {
  // The value is the string "true", not a JSON boolean.
  return {{"success", "true"}};
}

// An id filter of a list: it must name an existing object of that collection.
std::string id_filter(Call& c, const char* param, const char* collection, const char* key) {
  std::string id = c.uuid(param);
  if (!id.empty() && !c.m.find(collection, key, id)) c.invalid(param, id);
  return id;
}

// An empty id means no filter and selects the whole collection. An unknown id gives an empty
// result here; id_filter is the one that rejects it.
std::vector<json*> candidates(Call& c, const char* collection, const std::string& id) {
  std::vector<json*> out;
  if (!id.empty()) {
    if (json* one = c.m.find(collection, "id", id)) out.push_back(one);
    return out;
  }
  auto all = c.m.each(collection);
  out.reserve(all.size());
  for (json& e : all) out.push_back(&e);
  return out;
}

std::vector<json*> named(Call& c, const char* collection, const std::string& name) {
  if (!name.empty()) return c.m.ifind_all(collection, "name", name);
  return candidates(c, collection, "");
}

// Tag filters "tags[i].key" / "tags[i].value": every one must match a tag of the object.
bool tags_match(Call& c, const std::string& id) {
  // Without filters the loop never runs and everything matches. Key and value of one filter must
  // be met by the same tag, and an omitted half accepts anything: a tag env=prod meets key "env"
  // alone, but not key "env" with value "dev".
  for (const auto& want : c.records("tags")) {
    bool found = false;
    auto k = want.find("key");
    auto v = want.find("value");
    for (const json* tag : c.m.find_all("tags", "resourceid", id)) {
      const json& t = *tag;
      if (k != want.end() && t.value("key", "") != k->second) continue;
      if (v != want.end() && t.value("value", "") != v->second) continue;
      found = true;
    }
    if (!found) return false;
  }
  return true;
}

// ----- private networks ------------------------------------------------------------------------
Range range_of(const json& net) {
  Range r;
  auto s = parse_ipv4(net.value("startip", ""));
  auto e = parse_ipv4(net.value("endip", ""));
  auto m = parse_ipv4(net.value("netmask", ""));
  // The range is filled in only when all three addresses parse; otherwise the default Range is
  // returned, so callers have to look at the last member before using the numbers.
  if (s && e && m) r = {*s, *e, *m, true};
  return r;
}

std::set<uint32_t> used_in_network(Model& m, const std::string& netid,
                                   const std::string& except_nic) {
  std::set<uint32_t> used;
  for (json& vm : m.coll("virtualmachines"))
    for (json& nic : vm["nics"]) {
      if (nic.value("networkid", "") != netid) continue;
      // The excepted NIC's primary address counts as free, so that NIC may be given the address it
      // already has. Its secondary addresses still count as used.
      if (nic["id"] != except_nic)
        if (auto a = parse_ipv4(nic.value("ipaddress", ""))) used.insert(*a);
      for (json& s : nic["secondaryip"])
        if (auto a = parse_ipv4(s.value("ipaddress", ""))) used.insert(*a);
    }
  return used;
}

void check_range_params(Call& c, std::string& start, std::string& end, std::string& mask) {
  // Runs first because the later checks dereference parse_ipv4 without testing it. Empty values
  // pass, so no range at all, or a netmask alone, is accepted.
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
  // The limit applies to the encoded text, which is about a third longer than the data it carries.
  // Checking it first keeps oversized input away from the decoder.
  if (ud.size() > kMaxUserData)
    param_fail("User data is too long: " + std::to_string(ud.size()) + " bytes, at most " +
               std::to_string(kMaxUserData));
  if (!base64_decode(ud)) param_fail("User data is not base64 encoded");
  (void)c;
}

// Turns either parameter into a list of ids in the order given, with repeats dropped. One unknown
// entry fails the whole request; if neither parameter is given, the result is empty.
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
    // Compares ids rather than names, so two spellings that find the same group add it once.
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

void require_stopped(Call& c, const json& vm, const std::string& what) {
  // Every state other than "Stopped" is refused, transitional ones included. The text in what is a
  // verb that completes the message.
  if (vm["state"] != "Stopped")
    param_fail("Unable to " + what + " virtual machine " + vm["id"].get<std::string>() +
               " in state " + vm["state"].get<std::string>() + "; it must be stopped first");
  (void)c;
}

json vm_result(Call& c, json& vm) {
  // Notes on the call which object the result concerns, in addition to returning the rendered
  // instance.
  c.instance_type = "VirtualMachine";
  c.instance_id = vm["id"];
  return {{"virtualmachine", render_vm(c.m, vm)}};
}

std::string random_password() {
  // The alphabet leaves out i, l, o, I, O, 0 and 1, which are easily misread when a password is
  // copied by hand.
  return random_text(12, "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
}

// Requires exactly one of id and name. Failed look-ups end in an error, so callers use the pointer
// without a null test.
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

}  // namespace compute_detail

// Does nothing for an unknown id, so a repeated call is harmless. The id is used again after the
// instance record is erased, so it must not refer to a string inside that record.
void destroy_vm_locked(Model& m, const std::string& id) {
  json* vm = m.find("virtualmachines", "id", id);
  if (!vm) return;
  // Copied out before anything is erased, since the instance record does not survive this
  // function.
  std::string rootvol = vm->value("rootvolumeid", "");
  // Removes every volume attached to the instance, not only the root volume. The next line catches
  // a root volume whose own record does not point back at the instance.
  m.erase("volumes", "virtualmachineid", id);
  if (!rootvol.empty()) m.erase("volumes", "id", rootvol);
  m.erase("tags", "resourceid", id);
  m.erase("virtualmachines", "id", id);
  m.insert("expunged", id);
  json& ex = m.coll("expunged");  // not indexed: trimmed in place
  // Trims in blocks: the insert that makes 5001 entries drops the first 1000 and leaves 4001, so
  // the costly erase at the front happens once per 1000 removals, not on each.
  if (ex.size() > 5000) ex.erase(ex.begin(), ex.begin() + 1000);
}

}  // namespace vantora::sim
