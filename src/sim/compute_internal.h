// Shared parts of the compute API: the call being answered with its parameter accessors, errors,
// look-ups, rendering and the command handlers the command table in compute.cpp points to.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/engine.h"
#include "sim/sshkeys.h"
#include "sim/util.h"

namespace vantora::sim::compute_detail {

inline constexpr int64_t kGiB = int64_t{1} << 30;
inline constexpr size_t kMaxParams = 2000;
inline constexpr size_t kMaxUserData = 32768;  // Base64 text
inline constexpr size_t kKeptJobs = 1000;      // jobs kept for queryAsyncJobResult

struct ApiError {
  int code;
  int cs;
  std::string text;
};

[[noreturn]] void fail(int code, int cs, std::string text);
[[noreturn]] void param_fail(std::string text);

int64_t now_ms();
std::string now_text();

// Strips internal members (names beginning with "_").
json public_view(const json& j);

struct Call {
  Engine& e;
  Model& m;
  std::string cmd;   // as sent
  std::string lcmd;  // lower-cased
  // Decoded, in arrival order. Names are matched without regard to case, as the API does.
  std::vector<std::pair<std::string, std::string>> params;
  std::string instance_type;
  std::string instance_id;
  // The parameters the command's row in the command table declares (nullptr: not checked).
  const std::vector<std::string>* declared = nullptr;

  // A handler reading a parameter its row does not declare is a fault of this program: it fails
  // the command (530) instead of letting listApis describe another command than the one served.
  void check_declared(std::string_view name) const {
    if (!declared) return;
    for (const std::string& d : *declared)
      if (d == name) return;
    throw std::logic_error("command " + cmd + " reads parameter " + std::string(name) +
                           ", which the command table does not declare");
  }

  std::optional<std::string> get(std::string_view name) const {
    check_declared(name);
    for (const auto& [k, v] : params)
      if (equal_fold(k, name)) return v;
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
    if (equal_fold(*v, "true")) return true;
    if (equal_fold(*v, "false")) return false;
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
    check_declared(name);
    std::map<std::string, std::string> out;
    std::string prefix = std::string(name) + "[";
    for (const auto& [k, v] : params) {
      if (!equal_fold(std::string_view(k).substr(0, prefix.size()), prefix)) continue;
      size_t close = k.find("].", prefix.size());
      if (close == std::string::npos) continue;
      out[k.substr(close + 2)] = v;
    }
    return out;
  }
  // "name[i].field=value" entries as records in index order.
  std::vector<std::map<std::string, std::string>> records(std::string_view name) const {
    check_declared(name);
    std::map<long, std::map<std::string, std::string>> by_index;
    std::string prefix = std::string(name) + "[";
    for (const auto& [k, v] : params) {
      if (!equal_fold(std::string_view(k).substr(0, prefix.size()), prefix)) continue;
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

json& zone_by_id(Call& c, const std::string& param, const std::string& id);
json* zone_of(Model& m, const std::string& id);
json& vm_by_id(Call& c, const std::string& param, const std::string& id);
int zone_index(const json& zone);
uint32_t guest_base(const json& zone);
std::string ip6_prefix(const json& zone);
std::string hex16(uint32_t v);
// Addresses in use in a zone's shared guest network (instances and their secondary addresses).
std::set<uint32_t> used_guest_addresses(Model& m, const std::string& zoneid);
std::string allocate_guest_address(Call& c, const json& zone);
json new_default_nic(Call& c, const json& zone, bool ip6, const std::string& fixed);
std::vector<json> tags_of(Model& m, const std::string& id);
json tag_array(Model& m, const std::string& id);
// A security or affinity group named by "id" or "name" (exactly one of them).
json* group_by_id_or_name(Call& c, const char* collection);

// ----- rendering -------------------------------------------------------------------------------

json render_sg(Model& m, const json& sg);
json render_ag(Model& m, const json& ag);
std::string network_name(Model& m, const std::string& netid);
json render_nic(Model& m, const json& vm, const json& nic);
json render_vm(Model& m, const json& vm);
json render_volume(Model& m, const json& vol);
json render_ip(Model& m, const json& ip);
json render_network(Model& m, const json& net);
json render_template(Model& m, const json& t);

// ----- lists -----------------------------------------------------------------------------------

json list_answer(Call& c, const char* member, const std::vector<json>& items);
// The answer of a command that answers at once with a success flag: the API gives it as the
// text "true" there (job results carry the JSON value true).
json sync_success();
// An id filter of a list: it must name an existing object of that collection.
std::string id_filter(Call& c, const char* param, const char* collection, const char* key = "id");
// The objects of a collection a list looks at: the one with `id` when the list is filtered by
// an id (found directly instead of comparing every object), else all of them in order.
std::vector<json*> candidates(Call& c, const char* collection, const std::string& id);
// The same for a list filtered by name (in any letter case): the objects of that name, found
// directly, or all of them when no name is given.
std::vector<json*> named(Call& c, const char* collection, const std::string& name);
// Tag filters "tags[i].key" / "tags[i].value": every one must match a tag of the object.
bool tags_match(Call& c, const std::string& id);

// ----- jobs ------------------------------------------------------------------------------------

json job_view(Model& m, const json& job, bool finished);
bool job_finished(const json& job);
json start_job(Call& c, int status, int code, json result);

// ----- private networks ------------------------------------------------------------------------

struct Range {
  uint32_t start = 0, end = 0, mask = 0;
  bool managed = false;
};

Range range_of(const json& net);
std::set<uint32_t> used_in_network(Model& m, const std::string& netid,
                                   const std::string& except_nic = "");
void check_range_params(Call& c, std::string& start, std::string& end, std::string& mask);

// ----- instances -------------------------------------------------------------------------------

bool valid_hostname(const std::string& s);
void check_userdata(Call& c, const std::string& ud);
std::vector<std::string> resolve_groups(Call& c, const char* ids_param, const char* names_param,
                                        const char* collection, const char* what);
void require_stopped(Call& c, const json& vm, const std::string& what);
json vm_result(Call& c, json& vm);
std::string random_password();

// ----- key pairs -------------------------------------------------------------------------------

// A key pair made before the model's lock was taken (generation takes a while).
extern thread_local std::optional<GeneratedKeyPair> prepared_keypair;

// ----- command handlers ------------------------------------------------------------------------

// zones, offerings, templates, instances, volumes (compute_instances.cpp)
json cmd_list_zones(Call& c);
json cmd_list_network_offerings(Call& c);
json cmd_list_service_offerings(Call& c);
json cmd_list_templates(Call& c);
json cmd_deploy(Call& c);
json cmd_start(Call& c);
json cmd_stop(Call& c);
json cmd_reboot(Call& c);
json cmd_destroy(Call& c);
json cmd_update_vm(Call& c);
json cmd_scale(Call& c);
json cmd_get_password(Call& c);
json cmd_get_userdata(Call& c);
json cmd_resize_volume(Call& c);
json cmd_list_vms(Call& c);
json cmd_list_volumes(Call& c);

// tags and jobs (compute_tags_jobs.cpp)
json cmd_create_tags(Call& c);
json cmd_delete_tags(Call& c);
json cmd_list_tags(Call& c);
json cmd_query_job(Call& c);
json cmd_list_jobs(Call& c);

// SSH key pairs and affinity groups (compute_keypairs_affinity.cpp)
json cmd_create_keypair(Call& c);
json cmd_register_keypair(Call& c);
json cmd_delete_keypair(Call& c);
json cmd_list_keypairs(Call& c);
json cmd_create_affinity(Call& c);
json cmd_delete_affinity(Call& c);
json cmd_list_affinity(Call& c);
json cmd_list_affinity_types(Call& c);

// security groups and rules (compute_security_groups.cpp)
json cmd_create_sg(Call& c);
json cmd_delete_sg(Call& c);
json cmd_list_sgs(Call& c);
json cmd_authorize_ingress(Call& c);
json cmd_authorize_egress(Call& c);
json cmd_revoke_ingress(Call& c);
json cmd_revoke_egress(Call& c);

// public addresses, private networks, NICs (compute_networking.cpp)
json cmd_associate_ip(Call& c);
json cmd_disassociate_ip(Call& c);
json cmd_update_ip(Call& c);
json cmd_list_ips(Call& c);
json cmd_list_port_forwarding(Call& c);
json cmd_list_ip_forwarding(Call& c);
json cmd_create_network(Call& c);
json cmd_update_network(Call& c);
json cmd_delete_network(Call& c);
json cmd_list_networks(Call& c);
json cmd_add_ip_to_nic(Call& c);
json cmd_remove_ip_from_nic(Call& c);
json cmd_activate_ip6(Call& c);
json cmd_list_nics(Call& c);
json cmd_add_nic(Call& c);
json cmd_remove_nic(Call& c);
json cmd_update_nic_ip(Call& c);

}  // namespace vantora::sim::compute_detail
