// The compute API: SSH key pairs and affinity groups.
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

// Both ways of making a key pair, generated or registered, go through this check before they
// insert, so no two entries can share a name.
void check_keypair_name(Call& c, const std::string& name) {
  // size() counts bytes, so the limit is 255 bytes: a name of 255 passes and one of 256 is
  // refused.
  if (name.size() > 255) param_fail("A key pair name is at most 255 characters long");
  if (c.m.ifind("sshkeypairs", "name", name))
    param_fail("A key pair with name '" + name + "' already exists.");
}

// cmd_create_affinity checks requests against this table and cmd_list_affinity_types lists it, so
// a type added here is accepted and listed at once.
const char* const kAffinityTypes[] = {"host anti-affinity", "host affinity"};

}  // namespace

// --- SSH key pairs

// A key pair made before the model's lock was taken (generation takes a while).
thread_local std::optional<GeneratedKeyPair> prepared_keypair;

json cmd_create_keypair(Call& c) {
  std::string name = c.required("name");
  check_keypair_name(c, name);
  // A pair that was prepared on this thread is used first; without one, the pair is obtained here.
  // Moving out of an optional leaves it engaged, so the reset that follows is needed: otherwise
  // the next call on this thread would take the emptied pair.
  GeneratedKeyPair kp = prepared_keypair ? std::move(*prepared_keypair) : take_rsa_keypair();
  prepared_keypair.reset();
  // The model keeps the name, fingerprint and public key. The private key is left out of the entry
  // and goes out in the reply below.
  c.m.insert("sshkeypairs",
             {{"name", name}, {"fingerprint", kp.fingerprint}, {"_publickey", kp.public_key}});
  return {{"keypair",
           {{"name", name}, {"fingerprint", kp.fingerprint}, {"privatekey", kp.private_key_pem}}}};
}

json cmd_register_keypair(Call& c) {
  std::string name = c.required("name");
  std::string key = c.required("publickey");
  // The key is parsed before the name is checked, so a request with a bad key and a taken name
  // reports the key. The fingerprint comes from the parsed key, while the stored text is the one
  // the caller sent.
  auto info = parse_public_key(key);
  if (!info) param_fail("Public key is invalid");
  check_keypair_name(c, name);
  c.m.insert("sshkeypairs",
             {{"name", name}, {"fingerprint", info->fingerprint}, {"_publickey", key}});
  return {{"keypair", {{"name", name}, {"fingerprint", info->fingerprint}}}};
}

json cmd_delete_keypair(Call& c) {
  std::string name = c.required("name");
  json* kp = c.m.ifind("sshkeypairs", "name", name);
  if (!kp)
    param_fail("A key pair with name '" + name + "' does not exist for account " +
               c.m.account()["name"].get<std::string>() + " in specified domain id");
  // The name is copied out first because kp points into the entry about to be erased. The erase
  // uses the stored spelling, since the lookup need not have matched the caller's exact spelling.
  std::string stored = (*kp)["name"];
  c.m.erase("sshkeypairs", "name", stored);
  return sync_success();
}

json cmd_list_keypairs(Call& c) {
  std::string name = c.str("name"), fp = c.str("fingerprint"), keyword = c.str("keyword");
  std::vector<json> out;
  // An empty parameter filters nothing, and those given must all match: name and fingerprint as a
  // whole, keyword as a part of the name.
  for (const json* one : named(c, "sshkeypairs", name)) {
    const json& kp = *one;
    if (!name.empty() && !equal_fold(kp["name"].get<std::string>(), name)) continue;
    if (!fp.empty() && !equal_fold(kp["fingerprint"].get<std::string>(), fp)) continue;
    if (!keyword.empty() && !icontains(kp["name"].get<std::string>(), keyword)) continue;
    out.push_back(public_view(kp));
  }
  return list_answer(c, "sshkeypair", out);
}

// --- affinity groups

json cmd_create_affinity(Call& c) {
  std::string name = c.required("name");
  std::string type = c.required("type");
  // The comparison is exact, so "Host Affinity" is refused although "host affinity" is known. With
  // type a std::string, == compares the text and not the pointers.
  if (std::none_of(std::begin(kAffinityTypes), std::end(kAffinityTypes),
                   [&](const char* t) { return type == t; }))
    param_fail("Unable to create affinity group, invalid affinity group type " + type);
  if (name.size() > 255) param_fail("An affinity group name is at most 255 characters long");
  if (c.m.ifind("affinitygroups", "name", name))
    param_fail("Unable to create affinity group, a group with name " + name + " already exists.");
  json ag = {{"id", new_uuid()},
             {"name", name},
             {"type", type},
             {"description", c.str("description")},
             {"account", c.m.account()["name"]}};
  c.m.insert("affinitygroups", ag);
  c.instance_type = "AffinityGroup";
  c.instance_id = ag["id"];
  return {{"affinitygroup", render_ag(c.m, ag)}};
}

json cmd_delete_affinity(Call& c) {
  json* ag = group_by_id_or_name(c, "affinitygroups");
  // The id is copied because ag points into the entry that the erase below removes.
  std::string id = (*ag)["id"];
  // A group stays as long as an instance lists its id; erasing it earlier would leave that
  // instance pointing at a group that is gone.
  if (c.m.find("virtualmachines", "affinitygroupids[]", id))
    fail(536, 4375, "Cannot delete affinity group " + id + ": it is in use by instances");
  c.m.erase("affinitygroups", "id", id);
  return {{"success", true}};
}

json cmd_list_affinity(Call& c) {
  std::string id = id_filter(c, "id", "affinitygroups");
  std::string vmid = id_filter(c, "virtualmachineid", "virtualmachines");
  std::string name = c.str("name"), type = c.str("type"), keyword = c.str("keyword");
  std::vector<json> out;
  // An id takes precedence in choosing the candidates, but a name sent with it is still checked in
  // the loop, so both must fit the same group.
  for (json* one :
       id.empty() ? named(c, "affinitygroups", name) : candidates(c, "affinitygroups", id)) {
    const json& ag = *one;
    if (!name.empty() && !equal_fold(ag["name"].get<std::string>(), name)) continue;
    if (!type.empty() && ag["type"] != type) continue;
    if (!keyword.empty() && !icontains(ag["name"].get<std::string>(), keyword)) continue;
    json r = render_ag(c.m, ag);
    if (!vmid.empty()) {
      // The instance ids are read from the rendered group, not from the stored entry, so render_ag
      // has to run before this filter. A group whose list lacks the instance is skipped.
      auto& ids = r["virtualmachineIds"];
      if (std::find(ids.begin(), ids.end(), vmid) == ids.end()) continue;
    }
    out.push_back(r);
  }
  return list_answer(c, "affinitygroup", out);
}

json cmd_list_affinity_types(Call& c) {
  std::vector<json> out;
  for (const char* type : kAffinityTypes) out.push_back({{"type", type}});
  return list_answer(c, "affinityGroupType", out);
}

}  // namespace vantora::sim::compute_detail
