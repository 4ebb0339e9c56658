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
//
// Look-ups by the members the API finds objects by go through indexes kept beside the document
// (model.cpp lists them: ids, names without regard to letter case, a rule's id, a tag's object,
// ...), so a request costs the same in an account of a hundred objects as in one of ten
// thousand. The indexes stay right as long as objects come and go through `insert` and `erase`,
// and an indexed member changes inside `change`; every other member may be changed in place.
// Whoever changes the document some other way (a test through Cloud::with_model, a restore)
// calls `reindex` afterwards. `index_fault` compares the indexes with the document.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::sim {

using json = nlohmann::json;

struct Model {
  json data = json::object();

  Model();
  ~Model();
  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The model seeded from a catalogue (the built-in one when `catalogue` is null).
  // Throws std::invalid_argument with a clear text when the catalogue is malformed.
  static Model seeded(const json& catalogue);
  // The model read back from persisted state; throws std::invalid_argument when malformed.
  static Model from_state(const json& state);
  // The built-in catalogue (zones, sizes, templates, network offerings).
  static json builtin_catalogue();

  // A collection by name: a member of the document ("virtualmachines") or of one of its members
  // ("dns.records"). The changeable form is for changes followed by `reindex`.
  json& coll(std::string_view name);
  const json& coll(std::string_view name) const;
  // The elements of a collection, to change in place (but for their indexed members).
  std::span<json> each(std::string_view name);

  // The first element of collection `name` whose member `key` equals `value`, or nullptr. A key
  // "list[].member" finds the element holding, in its array `list`, an object whose `member`
  // equals `value`; a key "list[]" the element whose array `list` holds `value`.
  json* find(std::string_view name, std::string_view key, std::string_view value);
  // The same for an integer member.
  json* find(std::string_view name, std::string_view key, int64_t value);
  // The same, comparing texts without regard to letter case.
  json* ifind(std::string_view name, std::string_view key, std::string_view value);
  // Every element whose member `key` equals `value`, in order.
  std::vector<json*> find_all(std::string_view name, std::string_view key, std::string_view value);
  std::vector<json*> find_all(std::string_view name, std::string_view key, int64_t value);
  // Every element whose text member `key` equals `value` without regard to letter case.
  std::vector<json*> ifind_all(std::string_view name, std::string_view key, std::string_view value);

  // Appends an element; the reference stays valid until the collection changes.
  json& insert(std::string_view name, json element);
  // Removes every element whose `key` equals `value`; returns how many.
  size_t erase(std::string_view name, std::string_view key, std::string_view value);
  size_t erase(std::string_view name, std::string_view key, int64_t value);
  // Removes these elements (pointers into the collection, as the look-ups answer them).
  size_t erase(std::string_view name, std::vector<json*> elements);
  // Removes every element `drop` selects.
  size_t erase_if(std::string_view name, const std::function<bool(const json&)>& drop);

  // Runs `fn` on an element of collection `name`; `fn` may change the element's indexed members
  // (a rename, a rule added to a group), but adds nothing to the collection and removes nothing.
  void change(std::string_view name, json& element, const std::function<void(json&)>& fn);

  // Rebuilds every index from the document.
  void reindex();
  // Empty when the indexes agree with the document, else what disagrees first.
  std::string index_fault() const;

  const json& account() const { return data.at("account"); }

 private:
  struct Tables;
  std::unique_ptr<Tables> tables_;
};

}  // namespace vantora::sim
