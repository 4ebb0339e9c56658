// The compute API: signed query requests, answers named after the command, asynchronous jobs.
// Request plumbing, the signature check and the one command table; the handlers live in the
// per-area files (compute_instances.cpp, compute_networking.cpp, ...).
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sim/compute_internal.h"

namespace vantora::sim {

using namespace compute_detail;

namespace {

// ----- dispatch --------------------------------------------------------------------------------

struct CommandDef {
  // The spelling is for reading; lookups compare it in lower case.
  const char* name;
  // When true, the handler's result is wrapped in a job instead of being answered directly.
  bool async;
  // Returns the result, or throws ApiError to refuse the call.
  json (*fn)(Call&);
  const char* member;  // answer member, when it differs from "<command>response"
};

// The one place a command is made known. Names matter beyond the lookup: handle_compute treats
// those starting with "list" or "get", and queryAsyncJobResult, as reads, with no persisting and
// no rollback, so a command that changes the model needs another kind of name.
const CommandDef kCommands[] = {
    {"listZones", false, cmd_list_zones, nullptr},
    {"listNetworkOfferings", false, cmd_list_network_offerings, nullptr},
    {"createTags", true, cmd_create_tags, nullptr},
    {"deleteTags", true, cmd_delete_tags, nullptr},
    {"listTags", false, cmd_list_tags, nullptr},
    {"deployVirtualMachine", true, cmd_deploy, nullptr},
    {"startVirtualMachine", true, cmd_start, nullptr},
    {"stopVirtualMachine", true, cmd_stop, nullptr},
    {"rebootVirtualMachine", true, cmd_reboot, nullptr},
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
    {"listAffinityGroupTypes", false, cmd_list_affinity_types, nullptr},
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
    {"listPortForwardingRules", false, cmd_list_port_forwarding, nullptr},
    {"listIpForwardingRules", false, cmd_list_ip_forwarding, nullptr},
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

// Expects a name already in lower case; "listZones" as written would not be found, "listzones" is.
// Gives null for an unknown command, else a pointer into the static table.
const CommandDef* find_command(const std::string& lcmd) {
  for (const CommandDef& s : kCommands)
    if (lower(s.name) == lcmd) return &s;
  return nullptr;
}

HttpAnswer json_answer(int status, const json& body) {
  HttpAnswer a;
  a.status = status;
  // Compact output. Invalid UTF-8, which a client can send in a parameter, is replaced; the
  // default would throw here.
  a.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return a;
}

// `member` is the outer key the client looks under, so a failed command answers under the same
// name as a successful one. Refusals made before the command is looked up use "errorresponse".
HttpAnswer error_answer(const std::string& member, int http, int code, int cs,
                        const std::string& text) {
  return json_answer(http, {{member,
                             {{"uuidList", json::array()},
                              {"errorcode", code},
                              {"cserrorcode", cs},
                              {"errortext", text}}}});
}

// One text for all failed checks, so the answer does not tell which one it was.
constexpr const char* kAuthText = "unable to verify user credentials and/or request signature";

// True when the request carries this account's key and a valid, unexpired signature.
bool verify_signature(const Engine& e, const std::vector<std::pair<std::string, std::string>>& ps) {
  std::string apikey, signature, version, expires;
  // Counted because exactly one signature is accepted. For the other names a repeated parameter
  // counts with its last value.
  int signatures = 0;
  for (const auto& [k, v] : ps) {
    if (equal_fold(k, "apikey")) apikey = v;
    if (equal_fold(k, "signature")) {
      signature = v;
      ++signatures;
    }
    if (equal_fold(k, "signatureversion")) version = v;
    if (equal_fold(k, "expires")) expires = v;
  }
  // The comparison takes the same time wherever the values differ, so timing does not reveal how
  // much of a key matched.
  if (signatures != 1 || apikey.empty() || !constant_time_equals(apikey, e.key)) return false;
  std::vector<std::pair<std::string, std::string>> sorted;
  for (const auto& p : ps)
    if (!equal_fold(p.first, "signature")) sorted.push_back(p);
  // Sorted by name as sent, before lower-casing, so an upper-case initial comes ahead of
  // lower-case ones. Being stable, the sort keeps repeated names in arrival order, which the
  // signer must match.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string canonical;
  for (const auto& [k, v] : sorted) {
    if (!canonical.empty()) canonical += '&';
    canonical += k + "=" + sign_escape(v);
  }
  // Names, values and escapes are all lowered before signing: apiKey=VTK1 and command=listZones
  // are signed as "apikey=vtk1&command=listzones".
  canonical = lower(canonical);
  std::string expected = hmac_sha1_base64(e.secret, canonical);
  if (!constant_time_equals(expected, signature)) return false;
  // The expiry is part of the signed text and is checked for signature version 3 alone. A time
  // that does not parse is refused like one in the past.
  if (version == "3") {
    auto t = parse_api_time(expires);
    if (!t || *t < std::chrono::system_clock::now()) return false;
  }
  return true;
}

}  // namespace

void prepare_compute(const std::string& command) {
  // Dropped first, so that a pair left from an earlier command is not picked up by this one.
  prepared_keypair.reset();
  if (equal_fold(command, "createSSHKeyPair")) prepared_keypair = take_rsa_keypair();
}

std::string compute_answer_member(const std::string& lcmd) {
  // Gives a name for unknown commands too. "addiptonic" becomes "addiptovmnicresponse" from the
  // table, "listzones" the plain "listzonesresponse".
  const CommandDef* def = find_command(lcmd);
  return def && def->member ? def->member : lcmd + "response";
}

// Parses and records the request, then checks the signature, finds the command and runs it. The
// engine's mutex must already be held, since the model is edited and persist_locked called without
// locking here. Refusals are returned as answers, and those thrown by a command are turned into
// answers too.
HttpAnswer handle_compute(Engine& e, const HttpRequest& req, RequestRecord& rec) {
  std::vector<std::pair<std::string, std::string>> params;
  auto q = parse_form(req.query);
  if (!q) return error_answer("errorresponse", 431, 431, 4350, "Malformed query: bad escape");
  params = std::move(*q);
  if (req.method == "POST") {
    // An empty body passes with whatever content type, as the query alone may carry the
    // parameters.
    if (req.content_type.find("application/x-www-form-urlencoded") == std::string::npos &&
        !req.body.empty())
      return error_answer("errorresponse", 431, 431, 4350,
                          "Unsupported content type; send application/x-www-form-urlencoded");
    auto b = parse_form(req.body);
    if (!b) return error_answer("errorresponse", 431, 431, 4350, "Malformed body: bad escape");
    // Body parameters follow those of the query, which is also the order in the log.
    params.insert(params.end(), b->begin(), b->end());
  } else if (req.method != "GET") {
    return error_answer("errorresponse", 405, 405, 9999, "Method " + req.method + " not allowed");
  }
  // Recorded before the checks below, so refused requests appear in the log with their parameters
  // and command. Copied, because `params` is moved into the call later.
  rec.params = params;
  std::string cmd;
  for (const auto& [k, v] : params)
    if (equal_fold(k, "command")) cmd = v;
  rec.command = cmd;
  // Tested ahead of the signature, which would have to sort and hash them all.
  if (params.size() > kMaxParams)
    return error_answer("errorresponse", 431, 431, 4350, "Too many parameters");
  if (!verify_signature(e, params)) return error_answer("errorresponse", 401, 401, 9999, kAuthText);
  std::string lcmd = lower(cmd);
  const CommandDef* def = find_command(lcmd);
  if (!def)
    return error_answer("errorresponse", 432, 432, 9999,
                        "The given command does not exist or it is not available for user");
  std::string member = def->member ? def->member : lcmd + "response";
  // `params` is empty from here on; handlers read the parameters from the call.
  Call call{e, e.model, cmd, lcmd, std::move(params), {}, {}};

  if (def->async) {
    JobFault jf;
    // Asked only once the signature and command have passed, so a refused call does not use up a
    // fault. The handler is skipped and the HTTP status is still 200: the failure is found in the
    // job.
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
    // The handler has already run by now, so the model changes at once even when the job is still
    // to be reported as pending.
    json answer = def->async ? start_job(call, 1, 0, result) : result;
    // Persisted after both steps, so a command that throws half-way is not written.
    if (!reads) e.persist_locked();
    return json_answer(200, {{member, answer}});
  } catch (const ApiError& err) {
    // For a read `before` is empty JSON, and restoring it would wipe the model; hence the
    // condition.
    if (!reads) e.model.data = std::move(before);
    return error_answer(member, err.code, err.code, err.cs, err.text);
  } catch (const std::exception& ex) {
    // Unexpected errors, such as a JSON type mismatch in a handler, roll back in the same way and
    // are answered under the command's own member.
    if (!reads) e.model.data = std::move(before);
    return error_answer(member, 530, 530, 4250, std::string("Internal error: ") + ex.what());
  }
}

}  // namespace vantora::sim
