// The compute API: zones, offerings, templates, instances and their volumes.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/compute_internal.h"

namespace vantora::sim::compute_detail {

// Answers compute commands from the JSON collections held in the model `c.m`. The list handlers
// read their filters first, skip the objects that do not match and pass the rest to `list_answer`.
// Deploying is split in two: a chain of check steps fills one `Deploy` record, then the instance
// and its root volume are built from it and stored last, so a refused request never gets as far as
// the inserts. `param_fail` and `c.invalid` do not return, so the code after a check can rely on
// it having passed. The handlers that edit an object likewise check before they write.
json cmd_list_zones(Call& c) {
  std::string id = id_filter(c, "id", "zones");
  std::string name = c.str("name");
  std::string keyword = c.str("keyword");
  std::vector<json> out;
  for (const json& z : c.m.coll("zones")) {
    if (!id.empty() && z["id"] != id) continue;
    if (!name.empty() && !equal_fold(z["name"].get<std::string>(), name)) continue;
    if (!keyword.empty() && !icontains(z["name"].get<std::string>(), keyword)) continue;
    out.push_back(public_view(z));
  }
  return list_answer(c, "zone", out);
}

json cmd_list_network_offerings(Call& c) {
  std::string id = id_filter(c, "id", "networkofferings");
  // Called for its check alone: the zone must exist, but its id is dropped because the offerings
  // are not compared by zone.
  id_filter(c, "zoneid", "zones");
  std::string name = c.str("name"), keyword = c.str("keyword");
  std::vector<json> out;
  for (const json& no : c.m.coll("networkofferings")) {
    if (!id.empty() && no["id"] != id) continue;
    if (!name.empty() && !equal_fold(no["name"].get<std::string>(), name)) continue;
    if (!keyword.empty() && !icontains(no["name"].get<std::string>(), keyword)) continue;
    // These four filters compare the offering's field of the same name. A mismatch has to leave
    // this inner loop and skip the offering as well; a plain `continue` would only move on to the
    // next field name, hence the `goto`.
    for (const char* k : {"availability", "state", "traffictype", "guestiptype"})
      if (c.nonempty(k) && !equal_fold(no[k].get<std::string>(), c.str(k))) goto skip;
    out.push_back(public_view(no));
  skip:;
  }
  return list_answer(c, "networkoffering", out);
}

json cmd_list_service_offerings(Call& c) {
  std::string id = id_filter(c, "id", "serviceofferings");
  std::string vmid = c.uuid("virtualmachineid");
  std::string current;
  // With an instance given, the list shows what it could change to, so its present offering is
  // left out below. This matches `cmd_scale`, which refuses a change to the same offering.
  if (!vmid.empty()) current = vm_by_id(c, "virtualmachineid", vmid)["serviceofferingid"];
  std::string name = c.str("name"), keyword = c.str("keyword");
  // There are no system offerings to list, so asking for them gives an empty object. This comes
  // after the id look-ups, so a bad id is still refused first.
  if (c.boolean("issystem").value_or(false) || c.nonempty("systemvmtype")) return json::object();
  // Three cases: absent lists both kinds, true only restricted offerings, false only the others.
  // An offering without the field counts as not restricted.
  auto restricted = c.boolean("restricted");
  std::vector<json> out;
  for (const json& so : c.m.coll("serviceofferings")) {
    if (!id.empty() && so["id"] != id) continue;
    if (!current.empty() && so["id"] == current) continue;
    if (!name.empty() && !equal_fold(so["name"].get<std::string>(), name)) continue;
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
  // The comparison uses the lower-cased filter, so "Featured" is accepted, while the error repeats
  // the value as it was sent.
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
    // "executable" and "all" pass through these four tests untouched, while "sharedexecutable"
    // rejects every template. A template that is both public and featured appears under "featured"
    // and not under "community".
    if (filter == "featured" && !featured) continue;
    if (filter == "community" && (featured || !t.value("ispublic", false))) continue;
    if ((filter == "self" || filter == "selfexecutable") && !own) continue;
    if (filter == "sharedexecutable") continue;
    if (!id.empty() && t["id"] != id) continue;
    if (!zoneid.empty() && t["zoneid"] != zoneid) continue;
    if (!name.empty() && !equal_fold(t["name"].get<std::string>(), name)) continue;
    if (!keyword.empty() && !icontains(t["name"].get<std::string>(), keyword)) continue;
    if (!tags_match(c, t["id"])) continue;
    out.push_back(render_template(c.m, t));
  }
  return list_answer(c, "template", out);
}

namespace {

// A deploy's request, checked: everything is looked at before the instance is made.
struct Deploy {
  // The ids are kept in lower case, as `c.uuid` returns them. The pointers below refer to objects
  // found in the model and are used only before `cmd_deploy` inserts anything.
  std::string zid, tid, soid;
  json* zone = nullptr;
  json* tpl = nullptr;
  json* kp = nullptr;  // the key pair, when one is named
  int64_t root_gib = 0;
  std::vector<std::string> sgs, ags;
  int64_t counter = 0;  // the instance's number (its root volume's name)
  std::string id, name, displayname, keyboard, userdata, fixed;
  bool ip6 = false;
  std::vector<std::string> networks;  // private networks beside the zone's
};

// The zone, size and template, and the root disk's size.
void check_image(Call& c, Deploy& d) {
  // Runs before the other checks because `check_addresses` needs both `zone` and `zid`.
  d.soid = c.uuid("serviceofferingid", true);
  d.tid = c.uuid("templateid", true);
  d.zid = c.uuid("zoneid", true);
  d.zone = &zone_by_id(c, "zoneid", d.zid);
  if (!c.m.find("serviceofferings", "id", d.soid)) c.invalid("serviceofferingid", d.soid);
  d.tpl = c.m.find("templates", "id", d.tid);
  if (!d.tpl) c.invalid("templateid", d.tid);
  // A template belongs to one zone, so an existing template can still be the wrong one for this
  // deploy.
  if ((*d.tpl)["zoneid"] != d.zid)
    param_fail("Template " + d.tid + " is not available in zone " +
               (*d.zone)["name"].get<std::string>());
  // Rounds the template's bytes up to whole GiB. A template of 2.5 GiB gives 3, so the smallest
  // root disk accepted is 3 and a `rootdisksize` of 2 is refused.
  int64_t tsize_gib = ((*d.tpl)["size"].get<int64_t>() + kGiB - 1) / kGiB;
  d.root_gib = c.integer("rootdisksize", 1, 65536).value_or(tsize_gib);
  if (d.root_gib < tsize_gib)
    param_fail("Unsupported: rootdisksize " + std::to_string(d.root_gib) +
               "GB is smaller than the template size " + std::to_string(tsize_gib) + "GB");
  // `size` is refused even when sent empty, while an empty `diskofferingid` counts as not given.
  if (c.has("size") || c.nonempty("diskofferingid"))
    param_fail("Data disks are not supported in this zone");
}

// The key pair and the security and affinity groups (the default group when none is named).
void check_access(Call& c, Deploy& d) {
  std::string keypair = c.str("keypair");
  if (!keypair.empty()) {
    d.kp = c.m.ifind("sshkeypairs", "name", keypair);
    if (!d.kp)
      param_fail("A key pair with name '" + keypair + "' was not found for account " +
                 c.m.account()["name"].get<std::string>());
  }
  d.sgs = resolve_groups(c, "securitygroupids", "securitygroupnames", "securitygroups",
                         "security group");
  d.ags = resolve_groups(c, "affinitygroupids", "affinitygroupnames", "affinitygroups",
                         "affinity group");
  // After this step `sgs` holds at least one group. `cmd_update_vm` keeps the same rule by
  // refusing an empty list. Affinity groups have no default and may stay empty.
  if (d.sgs.empty()) {
    json* def = c.m.find("securitygroups", "name", "default");
    if (!def) param_fail("The account has no default security group; give one explicitly");
    d.sgs.push_back((*def)["id"]);
  }
}

// The host name and the name shown, each standing in for the other when one is missing.
void check_names(Call& c, Deploy& d) {
  d.displayname = c.str("displayname");
  d.name = c.str("name");
  // A bad `name` is refused, but a display name that cannot serve as a host name is no error: it
  // is only passed over when the host name is chosen below.
  if (!d.name.empty() && !valid_hostname(d.name))
    param_fail("Invalid parameter name: " + d.name +
               " is not a valid host name (letters, digits and hyphens, at most 63)");
  if (d.displayname.size() > 255) param_fail("The display name is too long");
  // Only worked out here. `cmd_deploy` writes it back once all checks have passed, so a refused
  // deploy uses up no number.
  d.counter = c.m.data.value("vmcounter", int64_t{0}) + 1;
  // The id must exist before the next step, which may build the host name from it. With only the
  // display name "my server" sent, the host name becomes "VM-" and this id, and the display name
  // stays as sent.
  d.id = new_uuid();
  if (d.name.empty()) d.name = valid_hostname(d.displayname) ? d.displayname : "VM-" + d.id;
  if (d.displayname.empty()) d.displayname = d.name;
}

// The keyboard, user data and whether the default NIC gets an IPv6 address.
void check_settings(Call& c, Deploy& d) {
  d.keyboard = c.str("keyboard");
  static const char* kKeyboards[] = {"de", "de-ch", "es",    "fi", "fr", "fr-be", "fr-ch", "is",
                                     "it", "jp",    "nl-be", "no", "pt", "uk",    "us"};
  if (!d.keyboard.empty() && std::none_of(std::begin(kKeyboards), std::end(kKeyboards),
                                          [&](const char* k) { return d.keyboard == k; }))
    c.invalid("keyboard", d.keyboard);
  d.userdata = c.str("userdata");
  check_userdata(c, d.userdata);
  auto details = c.text_map("details");
  // Either source is enough: `details` can turn IPv6 on even when the `ip6` parameter says false.
  // The key must be exactly "ip6", since `text_map` keeps the letter case of keys.
  d.ip6 = c.boolean("ip6").value_or(false) ||
          (details.count("ip6") && equal_fold(details["ip6"], "true"));
}

// A fixed address in the zone's network, and the private networks to attach.
void check_addresses(Call& c, Deploy& d) {
  d.fixed = c.str("ipaddress");
  if (!d.fixed.empty()) {
    auto a = parse_ipv4(d.fixed);
    uint32_t base = guest_base(*d.zone);
    if (!a || *a < base + 2 || *a >= base + 0xffff)
      param_fail("The requested IP address " + d.fixed + " is not in the zone's guest network");
    if (used_guest_addresses(c.m, d.zid).count(*a))
      param_fail("The requested IP address " + d.fixed + " is already in use");
  }
  d.networks = c.uuid_list("networkids");
  for (const auto& nid : d.networks) {
    json* n = c.m.find("networks", "id", nid);
    if (!n) c.invalid("networkids", nid);
    if ((*n)["zoneid"] != d.zid) param_fail("Network " + nid + " is not in zone " + d.zid);
  }
}

// A NIC on a private network, with the first free address of its range when it has one.
json private_nic(Call& c, const std::string& nid) {
  // The result is dereferenced unchecked, so the network must exist; `check_addresses` has made
  // sure of that for each id in `networks`.
  json& net = *c.m.find("networks", "id", nid);
  Range r = range_of(net);
  json nic = {{"id", new_uuid()},
              {"networkid", nid},
              {"type", "Isolated"},
              {"traffictype", "Guest"},
              {"isdefault", false},
              {"macaddress", new_mac()},
              {"secondaryip", json::array()}};
  // Without a managed range the NIC gets no `ipaddress` member at all, so readers need a default,
  // as in `cmd_list_vms`. With a range starting at .10 and .10 and .11 in use, the search stops at
  // .12.
  if (r.managed) {
    auto used = used_in_network(c.m, nid);
    for (uint32_t a = r.start; a <= r.end; ++a)
      if (!used.count(a)) {
        nic["ipaddress"] = format_ipv4(a);
        nic["netmask"] = net["netmask"];
        break;
      }
  }
  return nic;
}

// Builds the object in memory only; `cmd_deploy` stores it. The state is final from the start:
// "Running" unless `startvm` is false, with no state in between.
json new_instance(Call& c, const Deploy& d) {
  json vm = {{"id", d.id},
             {"name", d.name},
             {"displayname", d.displayname},
             {"created", now_text()},
             {"state", c.boolean("startvm").value_or(true) ? "Running" : "Stopped"},
             {"zoneid", d.zid},
             {"templateid", d.tid},
             {"serviceofferingid", d.soid},
             {"keypair", d.kp ? (*d.kp)["name"] : json("")},
             {"group", c.str("group")},
             {"userdata", d.userdata},
             {"keyboard", d.keyboard},
             {"details", json::object()},
             {"securitygroupids", d.sgs},
             {"affinitygroupids", d.ags},
             {"passwordenabled", (*d.tpl).value("passwordenabled", false)},
             {"nics", json::array()}};
  // The default NIC goes in first, and the private ones follow in the order of `networkids`.
  vm["nics"].push_back(new_default_nic(c, *d.zone, d.ip6, d.fixed));
  for (const auto& nid : d.networks) vm["nics"].push_back(private_nic(c, nid));
  return vm;
}

// The first password of an instance whose template has one (empty otherwise). Only the password
// encrypted for the key pair is kept, as the cloud keeps it.
std::string initial_password(json& vm, const json* kp) {
  if (!vm["passwordenabled"].get<bool>()) return "";
  std::string password = random_password();
  // Without a key pair, or when its key cannot be parsed or used to encrypt, nothing is stored.
  // The password then appears only in the deploy answer, and `cmd_get_password` reports that there
  // is none. The leading underscore marks the member as internal, so `public_view` strips it.
  if (kp) {
    if (auto info = parse_public_key((*kp)["_publickey"].get<std::string>()))
      if (auto enc = rsa_encrypt_base64(info->blob, password)) vm["_encryptedpassword"] = *enc;
  }
  return password;
}

// The size turns from GiB into bytes here, so 10 becomes 10737418240. The creation time is copied
// from the instance so that both show the same moment.
json root_volume(const Deploy& d, const json& vm) {
  return {{"id", new_uuid()},         {"name", "ROOT-" + std::to_string(d.counter)},
          {"type", "ROOT"},           {"size", d.root_gib * kGiB},
          {"virtualmachineid", d.id}, {"zoneid", d.zid},
          {"templateid", d.tid},      {"created", vm["created"]}};
}

}  // namespace

// The order matters: `check_image` finds the zone that `check_addresses` uses, and
// `initial_password` may add a member to `vm`, so it runs before `vm` is stored.
json cmd_deploy(Call& c) {
  Deploy d;
  check_image(c, d);
  check_access(c, d);
  check_names(c, d);
  check_settings(c, d);
  check_addresses(c, d);
  json vm = new_instance(c, d);
  std::string password = initial_password(vm, d.kp);
  json vol = root_volume(d, vm);
  // Links the two both ways: the volume already carries the instance's id, taken from `Deploy`.
  vm["rootvolumeid"] = vol["id"];
  c.m.data["vmcounter"] = d.counter;
  c.m.insert("volumes", vol);
  json result = vm_result(c, c.m.insert("virtualmachines", vm));
  // Added to the answer alone, never to the stored instance, so the plain password is not kept in
  // the model.
  if (!password.empty()) result["virtualmachine"]["password"] = password;
  return result;
}

// The state is set whatever it was before, so starting a running instance succeeds and changes
// nothing.
json cmd_start(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  vm["state"] = "Running";
  return vm_result(c, vm);
}

json cmd_stop(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  // Read only so that a value that is not a boolean is refused; forced or not, the instance stops
  // at once.
  c.boolean("forced");
  vm["state"] = "Stopped";
  return vm_result(c, vm);
}

// Changes nothing in the model: a running instance is simply reported as still running.
json cmd_reboot(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  if (vm["state"] != "Running")
    param_fail("Unable to reboot virtual machine " + vm["id"].get<std::string>() + " in state " +
               vm["state"].get<std::string>() + "; it must be running");
  return vm_result(c, vm);
}

json cmd_destroy(Call& c) {
  std::string id = c.uuid("id", true);
  json& vm = vm_by_id(c, "id", id);
  // The answer has to be rendered before the instance is removed, as `vm` must not be used
  // afterwards. "Destroyed" is therefore written into the answer and not into the model.
  json result = vm_result(c, vm);
  result["virtualmachine"]["state"] = "Destroyed";
  destroy_vm_locked(c.m, id);
  return result;
}

json cmd_update_vm(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  // Everything is checked first: a refusal changes nothing.
  std::optional<std::vector<std::string>> sgs;
  if (c.has("securitygroupids") || c.has("securitygroupnames")) {
    sgs = resolve_groups(c, "securitygroupids", "securitygroupnames", "securitygroups",
                         "security group");
    if (sgs->empty()) param_fail("An instance needs at least one security group");
  }
  if (c.has("userdata")) check_userdata(c, c.str("userdata"));
  if (c.nonempty("name") && !valid_hostname(c.str("name")))
    param_fail("Invalid host name " + c.str("name"));
  auto details = c.text_map("details");
  // `userdata` and `group` are tested with `has`, so an empty value clears them. The two names are
  // tested with `nonempty`, so an empty value leaves them as they are.
  c.m.change("virtualmachines", vm, [&](json& v) {
    if (sgs) v["securitygroupids"] = *sgs;
    if (c.has("userdata")) v["userdata"] = c.str("userdata");
    if (c.nonempty("name")) v["name"] = c.str("name");
    if (c.nonempty("displayname")) v["displayname"] = c.str("displayname");
    if (c.has("group")) v["group"] = c.str("group");
    // Merged key by key: a key that is sent replaces the old value, and keys that are not sent
    // stay.
    for (auto& [k, val] : details) v["details"][k] = val;
  });
  return vm_result(c, vm);
}

// Checks run from the request to the instance: an unknown offering is reported first, then an
// instance that is not stopped, then an offering it already has.
json cmd_scale(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  std::string so = c.uuid("serviceofferingid", true);
  if (!c.m.find("serviceofferings", "id", so)) c.invalid("serviceofferingid", so);
  require_stopped(c, vm, "scale");
  if (vm["serviceofferingid"] == so)
    param_fail("Not upgrading vm " + vm["id"].get<std::string>() +
               " since it already has the requested service offering");
  vm["serviceofferingid"] = so;
  // The answer holds only a success flag, so the instance concerned is recorded on the call
  // itself.
  c.instance_type = "VirtualMachine";
  c.instance_id = vm["id"];
  return {{"success", true}};
}

json cmd_get_password(Call& c) {
  json& vm = vm_by_id(c, "id", c.uuid("id", true));
  // Reading does not clear the stored text, so the command can be repeated with the same answer.
  std::string enc = vm.value("_encryptedpassword", "");
  if (enc.empty()) param_fail("No password for VM with specified id found.");
  return {{"password", {{"encryptedpassword", enc}}}};
}

// The user data comes back as it was stored, without decoding its Base64 text.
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
  // The lowest size allowed is 1, so 0 can only mean that the parameter was absent or empty.
  // `required` then fails with the usual message for a missing parameter.
  int64_t size = c.integer("size", 1, 65536).value_or(0);
  if (size == 0) c.required("size");
  int64_t current = (*vol)["size"].get<int64_t>();
  // Compared in bytes, and an equal size is refused too: a volume of 10 GiB accepts 11 but not 10.
  // The largest size, 65536 GiB, is 2^46 bytes and fits in `int64_t`.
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
  // Unlike the filters above, only the format of this id is checked. A network that no instance is
  // attached to gives an empty list and no error.
  std::string netid = c.uuid("networkid");
  std::string name = c.str("name"), state = c.str("state"), keyword = c.str("keyword");
  std::string ip = c.str("ipaddress"), group = c.str("group");
  std::vector<json> out;
  for (json* one : candidates(c, "virtualmachines", id)) {
    json& vm = *one;
    if (!ids.empty() && std::find(ids.begin(), ids.end(), vm["id"]) == ids.end()) continue;
    if (!zoneid.empty() && vm["zoneid"] != zoneid) continue;
    if (!tid.empty() && vm["templateid"] != tid) continue;
    if (!soid.empty() && vm["serviceofferingid"] != soid) continue;
    if (!name.empty() && !equal_fold(vm["name"].get<std::string>(), name)) continue;
    if (!state.empty() && !equal_fold(vm["state"].get<std::string>(), state)) continue;
    if (!keyword.empty() && !icontains(vm["name"].get<std::string>(), keyword) &&
        !icontains(vm["displayname"].get<std::string>(), keyword))
      continue;
    if (!agid.empty()) {
      auto& a = vm["affinitygroupids"];
      if (std::find(a.begin(), a.end(), agid) == a.end()) continue;
    }
    // Network and address must match on the same NIC. An instance with one NIC in the network and
    // the address on another is not listed.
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
  // With an id given, `candidates` yields just that volume, but the remaining filters still apply
  // and can leave the list empty.
  for (json* one : candidates(c, "volumes", id)) {
    json& vol = *one;
    if (!vmid.empty() && vol["virtualmachineid"] != vmid) continue;
    if (!zoneid.empty() && vol["zoneid"] != zoneid) continue;
    if (!name.empty() && !equal_fold(vol["name"].get<std::string>(), name)) continue;
    if (!type.empty() && !equal_fold(vol["type"].get<std::string>(), type)) continue;
    if (!keyword.empty() && !icontains(vol["name"].get<std::string>(), keyword)) continue;
    if (!tags_match(c, vol["id"])) continue;
    out.push_back(render_volume(c.m, vol));
  }
  return list_answer(c, "volume", out);
}

}  // namespace vantora::sim::compute_detail
