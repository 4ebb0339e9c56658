// The compute API: security groups and their rules.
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

// ----- security-group rules --------------------------------------------------------------------

const char* kProtocols[] = {"tcp", "udp", "icmp", "icmpv6", "ah", "esp", "gre", "ipip", "all"};

bool valid_cidr(const std::string& s, std::string& canonical) {
  size_t slash = s.find('/');
  if (slash == std::string::npos) return false;
  std::string addr = s.substr(0, slash), len = s.substr(slash + 1);
  // std::stoi throws on text that does not start with a number, so the digits are checked first.
  // Three digits at most keep `n` at 999 or below, well inside an int.
  if (len.empty() || len.size() > 3 || len.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int n = std::stoi(len);
  if (auto a = parse_ipv4(addr)) {
    if (n > 32) return false;
    // Shifting a 32-bit value by 32 is undefined in C++, so a length of 0 gets its mask directly.
    // For /24 the shift is 8 and the mask 0xffffff00.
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

// `list` is both the key of the rule array inside the stored group and the key of the array in the
// answer: "ingressrule" or "egressrule". Every parameter is checked and every rule built before
// c.m.change runs, so a request refused for its fifth CIDR has not added the first four.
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
  // `base` collects what all rules of this request share; each CIDR or group below adds its own
  // fields to a copy of it.
  json base = {{"protocol", protocol}};
  if (c.nonempty("description")) base["description"] = c.str("description");
  if (icmp) {
    if (c.has("startport") || c.has("endport")) {
      // A client may send the port parameters with ICMP as long as they are 0; any other port is
      // refused.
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
      // Ports are optional for the remaining protocols, and one alone is completed: startport 80
      // gives 80-80, endport 80 gives 0-80. With neither, the rule has no port fields at all.
      int64_t s = start.value_or(0), e = end.value_or(s);
      if (s > e) param_fail("Invalid port range " + std::to_string(s) + "-" + std::to_string(e));
      base["startport"] = s;
      base["endport"] = e;
    }
  }
  // One entry for each CIDR and each named group: two CIDRs and one group ask for three rules.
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
    // The name is taken from the stored group, not from the request, so a rule holds the group's
    // own spelling and compares equal to earlier rules for that group.
    r["securitygroupname"] = (*other)["name"];
    r["account"] = c.m.account()["name"];
    wanted.push_back(r);
  }
  if (wanted.empty())
    param_fail("At least one cidr or at least one security group needs to be specified");

  // The answer is the group with both rule arrays emptied; only rules created by this call are put
  // back in. A request made up of duplicates therefore succeeds with two empty arrays.
  json answer = public_view(*sg);
  answer["ingressrule"] = json::array();
  answer["egressrule"] = json::array();
  c.m.change("securitygroups", *sg, [&](json& group) {
    for (json& r : wanted) {
      bool duplicate = false;
      for (const json& have : group[list]) {
        json a = have;
        // A wanted rule has no id yet, so the stored id must go from the copy or nothing would
        // ever compare equal.
        a.erase("ruleid");
        json b = r;
        // Descriptions count only when both rules have one. A rule described as "web" matches the
        // same rule without a description, but "web" and "db" make two rules.
        if (a.contains("description") != b.contains("description")) {
          a.erase("description");
          b.erase("description");
        }
        if (a == b) duplicate = true;
      }
      if (duplicate) continue;  // an existing rule is not created twice
      json rule = {{"ruleid", new_uuid()}};
      rule.update(r);
      group[list].push_back(rule);
      answer[list].push_back(rule);
    }
  });
  // start_job copies these two fields into the job it records, and job_view shows them to the
  // client.
  c.instance_type = "SecurityGroup";
  c.instance_id = (*sg)["id"];
  return {{"securitygroup", answer}};
}

json revoke_rule(Call& c, const char* list, const char* kind) {
  std::string id = c.uuid("id", true);
  // The path searches the ids inside one kind of rule array, such as "ingressrule[].ruleid", so
  // the id of an ingress rule is not found when an egress rule is to be revoked.
  json* sg = c.m.find("securitygroups", std::string(list) + "[].ruleid", id);
  if (!sg) param_fail(std::string("Unable to find ") + kind + " rule with id " + id);
  c.m.change("securitygroups", *sg, [&](json& group) {
    json& rules = group[list];
    // erase must not be given the end iterator; this relies on the lookup above having found the
    // id in this same array.
    rules.erase(std::find_if(rules.begin(), rules.end(), [&](const json& r) {
      return r.is_object() && r.value("ruleid", json()) == id;
    }));
  });
  return {{"success", true}};
}

}  // namespace

// --- security groups

json cmd_create_sg(Call& c) {
  std::string name = c.required("name");
  if (name.size() > 255) param_fail("A security group name is at most 255 characters long");
  if (c.m.ifind("securitygroups", "name", name))
    param_fail("Unable to create security group, a group with name " + name + " already exists.");
  // Both rule arrays exist from the start, so authorize_rules can loop over them and append
  // without a special case for a new group.
  json sg = {{"id", new_uuid()},
             {"name", name},
             {"description", c.str("description")},
             {"account", c.m.account()["name"]},
             {"ingressrule", json::array()},
             {"egressrule", json::array()}};
  c.m.insert("securitygroups", sg);
  return {{"securitygroup", render_sg(c.m, sg)}};
}

json cmd_delete_sg(Call& c) {
  json* sg = group_by_id_or_name(c, "securitygroups");
  // The id is copied out because `sg` points into the model and cannot be used once the group is
  // erased.
  std::string id = (*sg)["id"];
  if ((*sg)["name"] == "default") param_fail("The network default group can't be removed");
  if (c.m.find("virtualmachines", "securitygroupids[]", id))
    fail(536, 4375, "Cannot delete group when it's in use by virtual machines");
  c.m.erase("securitygroups", "id", id);
  // Tags refer to their resource only by id, so they have to be removed here or cmd_list_tags
  // would go on showing them for a group that is gone.
  c.m.erase("tags", "resourceid", id);
  return sync_success();
}

json cmd_list_sgs(Call& c) {
  std::string id = id_filter(c, "id", "securitygroups");
  std::string vmid = id_filter(c, "virtualmachineid", "virtualmachines");
  std::string name = c.str("securitygroupname"), keyword = c.str("keyword");
  json* vm = vmid.empty() ? nullptr : c.m.find("virtualmachines", "id", vmid);
  std::vector<json> out;
  for (json* one :
       id.empty() ? named(c, "securitygroups", name) : candidates(c, "securitygroups", id)) {
    const json& sg = *one;
    // This matters when a request gives both an id and a name: the candidates are then chosen by
    // id alone, and the name has to be tested here.
    if (!name.empty() && !equal_fold(sg["name"].get<std::string>(), name)) continue;
    if (!keyword.empty() && !icontains(sg["name"].get<std::string>(), keyword)) continue;
    if (vm) {
      // A machine lists its groups by id; with a machine given, only groups in that list are
      // answered.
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

}  // namespace vantora::sim::compute_detail
