// The account model of the local cloud. Every collection is a JSON array of objects in creation
// order; the whole model is one JSON document, which is also the persisted state.
//
// Stored shapes (members whose names begin with "_" are internal and never answered):
//   zones, serviceofferings, templates, networkofferings: the catalogue, in answer form; a zone
//     also has "_index" (its address plan) and "_guestnetworkid" (its default shared network).
//   virtualmachines: id, name, displayname, created, state, zoneid, templateid,
//     serviceofferingid, keypair, group, userdata, keyboard, details{}, securitygroupids[],
//     affinitygroupids[], rootvolumeid, passwordenabled, "_encryptedpassword", nics[] with
//     id, networkid, type, isdefault, macaddress, ipaddress, netmask, gateway, ip6address,
//     ip6cidr, ip6gateway, secondaryip[] {id, ipaddress}.
//   volumes: id, name, type, size (bytes), virtualmachineid, zoneid, templateid, created.
//   securitygroups: id, name, description, account, ingressrule[], egressrule[] (answer form).
//   affinitygroups: id, name, type, description, account (members come from the instances).
//   sshkeypairs: name, fingerprint, "_publickey" (the OpenSSH line).
//   publicipaddresses: id, ipaddress, zoneid, allocated, healthcheck{} (optional).
//   networks: id, name, displaytext, zoneid, networkofferingid, startip, endip, netmask, created.
//   tags: key, value, resourceid, resourcetype, customer.
//   asyncjobs: jobid, cmd, created, "_ready_ms", jobstatus, jobresultcode, jobresulttype,
//     jobresult, jobinstancetype, jobinstanceid.
//   expunged: ids of destroyed instances.
//   dns.domains / dns.records: the DNS API's records (integer ids).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantora::sim {

using json = nlohmann::json;

struct Model {
  json data = json::object();

  // The model seeded from a catalogue (the built-in one when `catalogue` is null).
  // Throws std::invalid_argument with a clear text when the catalogue is malformed.
  static Model seeded(const json& catalogue);
  // The model read back from persisted state; throws std::invalid_argument when malformed.
  static Model from_state(const json& state);
  // The built-in catalogue (zones, sizes, templates, network offerings).
  static json builtin_catalogue();

  json& coll(const char* name) { return data[name]; }
  // The first element of collection `name` whose member `key` equals `value`, or nullptr.
  json* find(const char* name, std::string_view key, std::string_view value);
  // The same, comparing without regard to letter case.
  json* ifind(const char* name, std::string_view key, std::string_view value);
  // Removes every element of `name` whose `key` equals `value`; returns how many.
  size_t erase(const char* name, std::string_view key, std::string_view value);

  const json& account() const { return data.at("account"); }
};

}  // namespace vantora::sim
