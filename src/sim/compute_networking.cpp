// The compute API: public (elastic) addresses, private networks and NICs.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/compute_internal.h"

namespace vantora::sim::compute_detail {

namespace {

// ----- health checks ---------------------------------------------------------------------------

json healthcheck_from(Call& c, const json& current) {
  // Parameters are merged over a copy of the current check: cmd_associate_ip passes null and
  // starts from an empty object, cmd_update_ip passes the stored check so that fields not sent
  // keep their values. The rules are tested on the merged result, and the caller's object stays
  // untouched until it stores what is returned.
  json hc = current.is_object() ? current : json::object();
  if (c.nonempty("mode")) {
    // The mode is kept in lower case, so "HTTP" becomes "http" and the exact comparisons below
    // hold. The error quotes the text as it was sent.
    std::string mode = lower(c.str("mode"));
    if (mode != "tcp" && mode != "http") param_fail("Invalid healthcheck mode " + c.str("mode"));
    hc["mode"] = mode;
  }
  // A parameter that yields no value leaves the key alone: an update with only interval=30 keeps
  // the stored port, timeout and strikes.
  if (auto v = c.integer("port", 1, 65535)) hc["port"] = *v;
  // has() is used here instead of nonempty(), so an empty path that is sent overwrites a stored
  // one.
  if (c.has("path")) hc["path"] = c.str("path");
  if (auto v = c.integer("interval", 5, 300)) hc["interval"] = *v;
  if (auto v = c.integer("timeout", 2, 60)) hc["timeout"] = *v;
  if (auto v = c.integer("strikes-ok", 1, 20)) hc["strikes-ok"] = *v;
  if (auto v = c.integer("strikes-fail", 1, 20)) hc["strikes-fail"] = *v;
  // Without a mode there are two cases: nothing was given, and the null result means "no
  // healthcheck", or some other field such as a port was given, which is refused.
  if (!hc.contains("mode")) {
    if (!hc.empty()) param_fail("Healthcheck parameters require a healthcheck mode");
    return json();
  }
  if (!hc.contains("port")) param_fail("A healthcheck port is required");
  // Defaults come after the merge and fill only the gaps, so they do not override a stored or sent
  // value.
  if (!hc.contains("interval")) hc["interval"] = 10;
  if (!hc.contains("timeout")) hc["timeout"] = 2;
  if (!hc.contains("strikes-ok")) hc["strikes-ok"] = 2;
  if (!hc.contains("strikes-fail")) hc["strikes-fail"] = 3;
  std::string path = hc.value("path", "");
  if (hc["mode"] == "http" && path.empty())
    param_fail("A healthcheck path is required in http mode");
  // A stored path is carried over by the merge, so changing an http check to tcp takes an empty
  // path in the same request; mode=tcp alone is refused if a path is stored.
  if (hc["mode"] == "tcp" && !path.empty())
    param_fail("A healthcheck path must not be given in tcp mode");
  // By now the path can only be empty; dropping the key keeps it out of a tcp check.
  if (hc["mode"] == "tcp") hc.erase("path");
  // This runs on the final values, defaults included: timeout=10 sent alone with a port and mode
  // fails against the default interval of 10, while interval=5 passes with the default timeout of
  // 2.
  if (hc["timeout"].get<int64_t>() >= hc["interval"].get<int64_t>())
    param_fail("The healthcheck timeout must be lower than the interval");
  return hc;
}

// Both pointers refer to entries inside the model and own nothing. Writing through nic changes the
// stored NIC, and adding or erasing NICs of that instance can leave the pointer dangling.
struct NicRef {
  json* vm = nullptr;
  json* nic = nullptr;
};

// The first lookup finds the instance that has a NIC with this id, the loop then finds the NIC
// itself. An unknown id ends in c.invalid under the caller's parameter name, so callers use the
// result without a null check.
NicRef nic_by_id(Call& c, const char* param, const std::string& id) {
  if (json* vm = c.m.find("virtualmachines", "nics[].id", id))
    for (json& nic : (*vm)["nics"])
      if (nic["id"] == id) return {vm, &nic};
  c.invalid(param, id);
}

}  // namespace

// --- public IP addresses

json cmd_associate_ip(Call& c) {
  std::string zid = c.uuid("zoneid");
  if (zid.empty()) c.required("zoneid");
  json& zone = zone_by_id(c, "zoneid", zid);
  // The healthcheck is worked out before an address is picked, so bad parameters are refused with
  // nothing inserted.
  json hc = healthcheck_from(c, json());
  // Addresses in use are gathered from all zones; those of other zones lie outside the block
  // searched below and do no harm.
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
  // The key is set only for a real check, because cmd_update_ip takes its presence as the sign
  // that the address has one.
  if (!hc.is_null()) ip["healthcheck"] = hc;
  c.m.insert("publicipaddresses", ip);
  c.instance_type = "IpAddress";
  c.instance_id = ip["id"];
  return {{"ipaddress", render_ip(c.m, ip)}};
}

json cmd_disassociate_ip(Call& c) {
  std::string id = c.uuid("id", true);
  json* ip = c.m.find("publicipaddresses", "id", id);
  if (!ip) c.invalid("id", id);
  std::string address = (*ip)["ipaddress"];
  // The search goes by address text because a secondary address on a NIC has an id of its own and
  // does not hold the id of the elastic address.
  for (const json& vm : c.m.coll("virtualmachines"))
    for (const json& nic : vm["nics"])
      for (const json& s : nic["secondaryip"])
        if (s["ipaddress"] == address)
          fail(536, 4375,
               "Unable to release IP address " + address + ": it is attached to instance " +
                   vm["id"].get<std::string>());
  c.m.erase("publicipaddresses", "id", id);
  // Tags refer to the address by its id, so they go with it; otherwise they would stay behind for
  // a resource that no longer exists.
  c.m.erase("tags", "resourceid", id);
  return {{"success", true}};
}

json cmd_update_ip(Call& c) {
  std::string id = c.uuid("id", true);
  json* ip = c.m.find("publicipaddresses", "id", id);
  if (!ip) c.invalid("id", id);
  // A mode is accepted only where a healthcheck already exists, so this command cannot turn a
  // plain address into one with a check.
  if (c.has("mode") && !ip->contains("healthcheck"))
    param_fail("The healthcheck mode of an address cannot be changed");
  json current = ip->contains("healthcheck") ? (*ip)["healthcheck"] : json();
  // For a plain address, any check field is refused, and a request without them returns the
  // address unchanged. For the others, a refusal inside healthcheck_from comes before the
  // assignment, so the stored check survives.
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
  // Asking for one of these kinds gives an empty object at once, without looking at the stored
  // addresses.
  if (c.boolean("issourcenat").value_or(false) || c.boolean("isstaticnat").value_or(false) ||
      c.boolean("forvirtualnetwork").value_or(false) ||
      c.boolean("forloadbalancing").value_or(false) || c.nonempty("associatednetworkid") ||
      c.nonempty("vlanid") || c.nonempty("physicalnetworkid"))
    return json::object();
  // The value is optional, and an empty optional is not equal to false: only an explicit
  // iselastic=false ends here, a missing one goes on.
  if (c.boolean("iselastic") == false) return json::object();
  c.boolean("allocatedonly");
  std::vector<json> out;
  for (json* one : candidates(c, "publicipaddresses", id)) {
    const json& ip = *one;
    if (!zoneid.empty() && ip["zoneid"] != zoneid) continue;
    if (!address.empty() && ip["ipaddress"] != address) continue;
    if (!keyword.empty() && !icontains(ip["ipaddress"].get<std::string>(), keyword)) continue;
    if (!tags_match(c, ip["id"])) continue;
    out.push_back(render_ip(c.m, ip));
  }
  return list_answer(c, "publicipaddress", out);
}

// Port forwarding and static NAT rules belong to advanced zones; the zones here are basic ones
// (elastic addresses and security groups), so these lists are always empty. General-purpose
// clients list them with instances.
json cmd_list_port_forwarding(Call& c) {
  id_filter(c, "ipaddressid", "publicipaddresses");
  return list_answer(c, "portforwardingrule", {});
}
json cmd_list_ip_forwarding(Call& c) {
  id_filter(c, "ipaddressid", "publicipaddresses");
  id_filter(c, "virtualmachineid", "virtualmachines");
  return list_answer(c, "ipforwardingrule", {});
}

// --- networks

json cmd_create_network(Call& c) {
  std::string noid = c.uuid("networkofferingid", true);
  std::string zid = c.uuid("zoneid", true);
  zone_by_id(c, "zoneid", zid);
  if (!c.m.find("networkofferings", "id", noid)) c.invalid("networkofferingid", noid);
  std::string name = c.required("name");
  std::string displaytext = c.str("displaytext");
  // A missing display text takes the name, before the length check and the insert, so the stored
  // text is not empty.
  if (displaytext.empty()) displaytext = name;
  if (name.size() > 255 || displaytext.size() > 255)
    param_fail("Network names and display texts are at most 255 characters long");
  std::string start = c.str("startip"), end = c.str("endip"), mask = c.str("netmask");
  check_range_params(c, start, end, mask);
  // These are refused only with a value; an empty one passes and is not stored.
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
  // An empty domain is dropped, so a network made without one has no such key.
  if (net["networkdomain"] == "") net.erase("networkdomain");
  c.m.insert("networks", net);
  return {{"network", render_network(c.m, net)}};
}

json cmd_update_network(Call& c) {
  std::string id = c.uuid("id", true);
  json* net = c.m.find("networks", "id", id);
  if (!net) c.invalid("id", id);
  // Sending the network's present offering again is allowed; only a different one is refused.
  if (c.nonempty("networkofferingid") && c.uuid("networkofferingid") != (*net)["networkofferingid"])
    param_fail("The network offering of a network cannot be changed");
  // A missing field keeps its stored value, while an empty one that is sent replaces it. The three
  // values are then checked together, as the range the network would have.
  std::string start = c.has("startip") ? c.str("startip") : (*net).value("startip", "");
  std::string end = c.has("endip") ? c.str("endip") : (*net).value("endip", "");
  std::string mask = c.has("netmask") ? c.str("netmask") : (*net).value("netmask", "");
  check_range_params(c, start, end, mask);
  // range_of reads a network object, so the new values go into a temporary one and the stored
  // network stays as it is until the checks are over.
  json probe = {{"startip", start}, {"endip", end}, {"netmask", mask}};
  Range r = range_of(probe);
  for (uint32_t a : used_in_network(c.m, id)) {
    // Both ends belong to the range. If an address ending in .10 is in use, a new range of .20 to
    // .50 is refused, and so is having no managed range at all. The writes come after this loop,
    // so a refusal leaves the network unchanged.
    if (!r.managed || a < r.start || a > r.end)
      param_fail("The new range does not hold address " + format_ipv4(a) +
                 " in use on the network");
  }
  if (c.nonempty("name")) (*net)["name"] = c.str("name");
  if (c.nonempty("displaytext")) (*net)["displaytext"] = c.str("displaytext");
  // The domain can be emptied by sending an empty value, whereas an empty name or display text is
  // ignored above.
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
  // A network can go only when no instance has a NIC on it, since NICs refer to it by id. The
  // check comes before both erases, so a refusal removes nothing.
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
  // As with iselastic in cmd_list_ips, only an explicit false gives the empty answer; leaving the
  // parameter out does not.
  if (c.boolean("canusefordeploy") == false || c.boolean("specifyipranges") == false)
    return json::object();
  std::vector<json> out;
  for (json* one : candidates(c, "networks", id)) {
    const json& net = *one;
    if (!zoneid.empty() && net["zoneid"] != zoneid) continue;
    // The keyword may appear in the name or the display text; the network is skipped only when
    // both lack it.
    if (!keyword.empty() && !icontains(net["name"].get<std::string>(), keyword) &&
        !icontains(net["displaytext"].get<std::string>(), keyword))
      continue;
    // Type and traffic type are compared with fixed values, not with stored fields, so any other
    // value filters out every network.
    if (!type.empty() && !equal_fold(type, "Isolated")) continue;
    if (!traffic.empty() && !equal_fold(traffic, "Guest")) continue;
    if (!tags_match(c, net["id"])) continue;
    out.push_back(render_network(c.m, net));
  }
  return list_answer(c, "network", out);
}

// --- NICs

json cmd_add_ip_to_nic(Call& c) {
  std::string nicid = c.uuid("nicid", true);
  NicRef ref = nic_by_id(c, "nicid", nicid);
  json& nic = *ref.nic;
  std::string address = c.str("ipaddress");
  std::string zid = (*ref.vm)["zoneid"];
  if (!address.empty() && !parse_ipv4(address)) param_fail("Invalid IPv4 address " + address);
  // The NIC's network decides where the address comes from. One found in "networks" is a private
  // network with its own range; a NIC whose network is not found there is treated as being on the
  // shared network.
  json* net = c.m.find("networks", "id", nic["networkid"].get<std::string>());
  if (net) {
    Range r = range_of(*net);
    if (!r.managed) param_fail("Secondary addresses need a network with an address range");
    auto used = used_in_network(c.m, (*net)["id"]);
    if (address.empty()) {
      // Takes the lowest free address and stops as soon as it is set: with a range from .10 and
      // .10 and .11 in use, the result is .12.
      for (uint32_t a = r.start; a <= r.end && address.empty(); ++a)
        if (!used.count(a)) address = format_ipv4(a);
      if (address.empty())
        fail(533, 4320, "No free address on network " + nic["networkid"].get<std::string>());
    } else {
      // The text was already parsed successfully above, so the result can be dereferenced without
      // a test.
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
    // Every NIC of every instance is searched, so an elastic address is attached in one place at a
    // time.
    for (const json& vm : c.m.coll("virtualmachines"))
      for (const json& n : vm["nics"])
        for (const json& s : n["secondaryip"])
          if (s["ipaddress"] == address) param_fail("Address " + address + " is already attached");
  }
  // The entry gets a fresh id, also for an elastic address; cmd_remove_ip_from_nic expects this
  // id.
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
          // The erase invalidates the iterator, so the function returns at once. Only the NIC's
          // entry goes; an elastic address stays in "publicipaddresses" and can be attached again.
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
  // The default NIC is recognised by its network: it must be the guest network recorded in the
  // instance's zone.
  if (!zone || nic["networkid"] != (*zone)["_guestnetworkid"])
    param_fail("IPv6 can only be activated on the default NIC of the zone's network");
  if (!nic.contains("ip6address")) {
    // A whole new NIC is built only to obtain IPv6 values. Just its three IPv6 fields are copied,
    // so the id, MAC and IPv4 address stay. A NIC that already has an IPv6 address is returned as
    // it is, which makes a repeated call harmless.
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
  // Called only for its error on an unknown NIC. An unknown networkid is not checked and simply
  // gives an empty list.
  if (!nicid.empty()) nic_by_id(c, "nicid", nicid);
  std::string keyword = c.str("keyword");
  std::vector<json> out;
  for (json& vm : c.m.coll("virtualmachines")) {
    if (!vmid.empty() && vm["id"] != vmid) continue;
    for (json& nic : vm["nics"]) {
      if (!nicid.empty() && nic["id"] != nicid) continue;
      if (!netid.empty() && nic["networkid"] != netid) continue;
      // A NIC without an IPv4 address counts as having an empty one, so a keyword filters it out.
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
  // An instance has at most one NIC on a given network.
  for (const json& nic : vm["nics"])
    if (nic["networkid"] == netid)
      param_fail("Instance " + vmid + " already has a NIC on network " + netid);
  Range r = range_of(*net);
  std::string address = c.str("ipaddress");
  auto used = used_in_network(c.m, netid);
  // Three outcomes follow: a requested address is checked against the range and the addresses in
  // use, a managed range without a request gives its lowest free address, and a network without a
  // range leaves the address empty.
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
  // The NIC is never the default one, so cmd_remove_nic can take it away again. "secondaryip"
  // starts as an empty array because loops elsewhere look the key up on const NICs, where it has
  // to exist.
  json nic = {{"id", new_uuid()},
              {"networkid", netid},
              {"type", "Isolated"},
              {"traffictype", "Guest"},
              {"isdefault", false},
              {"macaddress", new_mac()},
              {"secondaryip", json::array()}};
  // Without an address, both keys are left out and not stored empty.
  if (!address.empty()) {
    nic["ipaddress"] = address;
    nic["netmask"] = (*net)["netmask"];
  }
  c.m.change("virtualmachines", vm, [&](json& v) { v["nics"].push_back(nic); });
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
    // The callback ignores its argument and erases through nics, which refers to the array of this
    // same instance. The iterator is invalid afterwards, so the loop must end with the return.
    c.m.change("virtualmachines", vm, [&](json&) { nics.erase(it); });
    return vm_result(c, vm);
  }
  // Reached when this instance has no such NIC, even if another instance does.
  c.invalid("nicid", nicid);
}

json cmd_update_nic_ip(Call& c) {
  std::string nicid = c.uuid("nicid", true);
  NicRef ref = nic_by_id(c, "nicid", nicid);
  json& nic = *ref.nic;
  json* net = c.m.find("networks", "id", nic["networkid"].get<std::string>());
  // A network not found in "networks" means the shared network here, as in cmd_add_ip_to_nic.
  if (!net) param_fail("The address of a NIC on the shared network cannot be changed");
  Range r = range_of(*net);
  if (!r.managed) param_fail("Network has no address range");
  std::string address = c.str("ipaddress");
  // Without an address nothing changes, and the reply shows the instance as it is.
  if (!address.empty()) {
    auto a = parse_ipv4(address);
    if (!a) param_fail("Invalid IPv4 address " + address);
    if (*a < r.start || *a > r.end)
      param_fail("Address " + address + " is not in the network's range");
    // The NIC's own id is passed along here, unlike in cmd_add_nic, where the NIC does not exist
    // yet.
    if (used_in_network(c.m, (*net)["id"], nicid).count(*a))
      param_fail("Address " + address + " is already in use");
    nic["ipaddress"] = address;
    // The netmask is taken from the network again, so it follows a mask changed since the NIC was
    // made.
    nic["netmask"] = (*net)["netmask"];
  }
  return vm_result(c, *ref.vm);
}

}  // namespace vantora::sim::compute_detail
