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

// ----- the command table ---------------------------------------------------------------------
//
// One row per command: how it is dispatched, what it answers, and the parameters it reads. The
// parameters are declared by name ("!" marks a required one); their type, length and text come
// from kParams below. `listApis` describes the cloud from this table, and a handler that reads a
// parameter its row does not declare fails loudly (Call::declared), so the two cannot drift.

enum class Answers { List, Object, Success };

// A row drives a command's whole way through handle_compute: the name finds it, fn does the work,
// async decides whether the result is wrapped in a job, and member names the answer. answers has
// two more effects: List adds the paging parameters, and it marks the command as one that only
// reads. The strings are literals, so rows and pointers to them stay valid for the whole run.
struct CommandDef {
  const char* name;
  bool async;
  json (*fn)(Call&);
  // Null for the usual case, where the lower-case name gives it: listZones answers under
  // "listzonesresponse". addIpToNic needs its own, since it answers under "addiptovmnicresponse"
  // and not "addiptonicresponse".
  const char* member;  // answer member, when it differs from "<command>response"
  Answers answers;
  const char* result;  // the answer's member: list items, the object, or "success"
  const char* item;    // the kind of object the command is about (commands of a kind are related)
  const char* description;
  const char* params;  // "name!,other,..." (list commands also take page and pagesize)
};

// Describes a parameter to clients. api_view is where the type, length and text are read; no
// handler is held to them through this struct, so a change here changes what listApis says and not
// what a command accepts.
struct ParamDef {
  const char* name;
  const char* type;
  int length;
  const char* description;
};

// A name has one entry, shared by every command that declares it, so its text has to fit them all:
// "id" is an instance for startVirtualMachine and a rule for revokeSecurityGroupIngress. The first
// match is taken, so a second entry of the same name would never be read. A declared name with no
// entry here is still listed, as a string of length 255 without a description.
const ParamDef kParams[] = {
    {"affinitygroupid", "uuid", 255, "the affinity group the instances belong to"},
    {"affinitygroupids", "list", 255, "comma-separated ids of affinity groups"},
    {"affinitygroupnames", "list", 255, "comma-separated names of affinity groups"},
    {"allocatedonly", "boolean", 255, "only allocated addresses (always true here)"},
    {"associatednetworkid", "uuid", 255, "the network the address is associated with"},
    {"availability", "string", 255, "the availability of the offering"},
    {"canusefordeploy", "boolean", 255, "only networks instances can be deployed to"},
    {"cidrlist", "list", 255, "comma-separated CIDR prefixes the rule admits"},
    {"customer", "string", 255, "the customer the tags are for"},
    {"description", "string", 255, "a description"},
    {"details", "map", 255, "details as name[i].key and name[i].value"},
    {"diskofferingid", "uuid", 255, "a disk offering (not offered in these zones)"},
    {"displayname", "string", 255, "the name shown for the instance"},
    {"displaytext", "string", 255, "the text shown for the object"},
    {"endip", "string", 255, "the last address of the network's range"},
    {"endipv6", "string", 255, "the last IPv6 address of the range (not offered)"},
    {"endport", "integer", 255, "the last port of the rule's range"},
    {"fingerprint", "string", 255, "the key pair's fingerprint"},
    {"forced", "boolean", 255, "force the operation"},
    {"forloadbalancing", "boolean", 255, "only addresses used for load balancing"},
    {"forvirtualnetwork", "boolean", 255, "only addresses of virtual networks"},
    {"gateway", "string", 255, "the network's gateway (not offered)"},
    {"group", "string", 255, "the instance's group"},
    {"guestiptype", "string", 255, "the guest address type of the offering"},
    {"icmpcode", "integer", 255, "the ICMP code of the rule"},
    {"icmptype", "integer", 255, "the ICMP type of the rule"},
    {"id", "uuid", 255, "the object's id"},
    {"ids", "list", 255, "comma-separated ids of instances"},
    {"interval", "integer", 255, "seconds between two health checks"},
    {"ip6", "boolean", 255, "give the default NIC an IPv6 address"},
    {"ip6cidr", "string", 255, "the network's IPv6 prefix (not offered)"},
    {"ip6gateway", "string", 255, "the network's IPv6 gateway (not offered)"},
    {"ipaddress", "string", 255, "an IP address"},
    {"ipaddressid", "uuid", 255, "the public address of the rule"},
    {"iselastic", "boolean", 255, "only elastic addresses"},
    {"issourcenat", "boolean", 255, "only source NAT addresses"},
    {"isstaticnat", "boolean", 255, "only static NAT addresses"},
    {"issystem", "boolean", 255, "only system objects"},
    {"jobid", "uuid", 255, "the job's id"},
    {"key", "string", 255, "the tag's key"},
    {"keyboard", "string", 255, "the keyboard layout of the console"},
    {"keypair", "string", 255, "the name of the instance's SSH key pair"},
    {"keyword", "string", 255, "a part of the name to look for"},
    {"mode", "string", 255, "the health check's mode: tcp or http"},
    {"name", "string", 255, "the object's name"},
    {"netmask", "string", 255, "the netmask of the network's range"},
    {"networkdomain", "string", 255, "the network's DNS domain"},
    {"networkid", "uuid", 255, "the network's id"},
    {"networkids", "list", 255, "comma-separated ids of private networks to attach"},
    {"networkofferingid", "uuid", 255, "the network offering's id"},
    {"nicid", "uuid", 255, "the NIC's id"},
    {"page", "integer", 255, "the page to answer, from 1"},
    {"pagesize", "integer", 255, "the number of items on a page, at most 500"},
    {"path", "string", 255, "the path an http health check asks for"},
    {"physicalnetworkid", "uuid", 255, "the physical network's id"},
    {"port", "integer", 255, "the port a health check connects to"},
    {"protocol", "string", 255, "the rule's protocol: tcp, udp, icmp, icmpv6, all or a number"},
    {"publickey", "string", 5120, "the public key in OpenSSH form"},
    {"resourceid", "uuid", 255, "the tagged object's id"},
    {"resourceids", "list", 255, "comma-separated ids of the objects to tag"},
    {"resourcetype", "string", 255, "the kind of the tagged objects (UserVm, Volume, ...)"},
    {"restartrequired", "boolean", 255, "only networks that need a restart"},
    {"restricted", "boolean", 255, "only restricted offerings"},
    {"rootdisksize", "long", 255, "the size of the root disk in GiB"},
    {"securitygroupid", "uuid", 255, "the security group's id"},
    {"securitygroupids", "list", 255, "comma-separated ids of security groups"},
    {"securitygroupname", "string", 255, "the security group's name"},
    {"securitygroupnames", "list", 255, "comma-separated names of security groups"},
    {"serviceofferingid", "uuid", 255, "the size (service offering) of the instance"},
    {"size", "long", 255, "a size in GiB"},
    {"specifyipranges", "boolean", 255, "only networks with their own address range"},
    {"startdate", "date", 255, "only jobs started at or after this time"},
    {"startip", "string", 255, "the first address of the network's range"},
    {"startipv6", "string", 255, "the first IPv6 address of the range (not offered)"},
    {"startport", "integer", 255, "the first port of the rule's range"},
    {"startvm", "boolean", 255, "start the instance once deployed (default true)"},
    {"state", "string", 255, "the object's state"},
    {"strikes-fail", "integer", 255, "failed checks before the address is taken out"},
    {"strikes-ok", "integer", 255, "good checks before the address is put back"},
    {"systemvmtype", "string", 255, "the system instance type"},
    {"tags", "map", 255, "tags as tags[i].key and tags[i].value"},
    {"templatefilter", "string", 255, "which templates: featured, community, self, ..."},
    {"templateid", "uuid", 255, "the template's id"},
    {"timeout", "integer", 255, "seconds a health check may take"},
    {"traffictype", "string", 255, "the traffic type"},
    {"type", "string", 255, "the object's type"},
    {"userdata", "string", static_cast<int>(kMaxUserData), "user data, Base64-encoded"},
    {"usersecuritygrouplist", "map", 255,
     "security groups the rule admits, as usersecuritygrouplist[i].group"},
    {"value", "string", 255, "the tag's value"},
    {"virtualmachineid", "uuid", 255, "the instance's id"},
    {"vlan", "string", 255, "the network's VLAN (not offered)"},
    {"vlanid", "uuid", 255, "the VLAN's id"},
    {"zoneid", "uuid", 255, "the zone's id"},
};

// Declared ahead because the two need each other: the listApis row points at this function, and
// the function walks the table.
json cmd_list_apis(Call& c);

constexpr const char* kHealthCheck = "mode,port,path,interval,timeout,strikes-ok,strikes-fail";
// Both authorize commands take this one text, which keeps ingress and egress alike. No name in it
// carries "!", as the group can be given by id or by name and the table cannot say that one of the
// two is needed.
constexpr const char* kRule =
    "securitygroupid,securitygroupname,protocol,startport,endport,icmptype,icmpcode,cidrlist,"
    "usersecuritygrouplist,description";

using A = Answers;
// Adding a row is enough to make a command found, dispatched and listed. Three things hang on how
// it is written. A name must be unique ignoring case, as the first match wins. A List row leaves
// out page and pagesize, which declared_params adds. A row that only reads but answers an object
// needs a name starting with "get", or a mention in handle_compute, or else it is treated as a
// change and the state is saved after it.
const CommandDef kCommands[] = {
    {"listZones", false, cmd_list_zones, nullptr, A::List, "zone", "zone", "Lists the zones.",
     "id,name,keyword"},
    {"listNetworkOfferings", false, cmd_list_network_offerings, nullptr, A::List, "networkoffering",
     "networkoffering", "Lists the network offerings.",
     "id,zoneid,name,keyword,availability,state,traffictype,guestiptype"},
    {"createTags", true, cmd_create_tags, nullptr, A::Success, "success", "tag", "Tags objects.",
     "resourceids!,resourcetype!,tags!,customer"},
    {"deleteTags", true, cmd_delete_tags, nullptr, A::Success, "success", "tag",
     "Removes tags from objects.", "resourceids!,resourcetype!,tags"},
    {"listTags", false, cmd_list_tags, nullptr, A::List, "tag", "tag", "Lists tags.",
     "resourceid,resourcetype,key,value,customer,keyword"},
    {"deployVirtualMachine", true, cmd_deploy, nullptr, A::Object, "virtualmachine",
     "virtualmachine", "Creates and starts an instance from a template.",
     "zoneid!,serviceofferingid!,templateid!,name,displayname,group,keypair,keyboard,userdata,"
     "details,ip6,ipaddress,rootdisksize,size,diskofferingid,startvm,networkids,"
     "securitygroupids,securitygroupnames,affinitygroupids,affinitygroupnames"},
    {"startVirtualMachine", true, cmd_start, nullptr, A::Object, "virtualmachine", "virtualmachine",
     "Starts an instance.", "id!"},
    {"stopVirtualMachine", true, cmd_stop, nullptr, A::Object, "virtualmachine", "virtualmachine",
     "Stops an instance.", "id!,forced"},
    {"rebootVirtualMachine", true, cmd_reboot, nullptr, A::Object, "virtualmachine",
     "virtualmachine", "Reboots a running instance.", "id!"},
    {"destroyVirtualMachine", true, cmd_destroy, nullptr, A::Object, "virtualmachine",
     "virtualmachine", "Destroys an instance and expunges it with its root volume.", "id!"},
    {"updateVirtualMachine", false, cmd_update_vm, nullptr, A::Object, "virtualmachine",
     "virtualmachine", "Changes an instance's names, group, user data, details or security groups.",
     "id!,name,displayname,group,userdata,details,securitygroupids,securitygroupnames"},
    {"scaleVirtualMachine", true, cmd_scale, nullptr, A::Success, "success", "virtualmachine",
     "Changes the size of a stopped instance.", "id!,serviceofferingid!"},
    {"getVMPassword", false, cmd_get_password, nullptr, A::Object, "password", "virtualmachine",
     "Answers an instance's password, encrypted with its key pair.", "id!"},
    {"getVirtualMachineUserData", false, cmd_get_userdata, nullptr, A::Object,
     "virtualmachineuserdata", "virtualmachine", "Answers an instance's user data.",
     "virtualmachineid!"},
    {"resizeVolume", true, cmd_resize_volume, nullptr, A::Object, "volume", "volume",
     "Grows a volume.", "id!,size!,diskofferingid"},
    {"listVirtualMachines", false, cmd_list_vms, nullptr, A::List, "virtualmachine",
     "virtualmachine", "Lists instances.",
     "id,ids,name,state,keyword,zoneid,templateid,serviceofferingid,affinitygroupid,networkid,"
     "ipaddress,group,tags"},
    {"listVolumes", false, cmd_list_volumes, nullptr, A::List, "volume", "volume", "Lists volumes.",
     "id,virtualmachineid,zoneid,name,type,keyword,tags"},
    {"listTemplates", false, cmd_list_templates, nullptr, A::List, "template", "template",
     "Lists templates.", "templatefilter!,id,zoneid,name,keyword,tags"},
    {"listServiceOfferings", false, cmd_list_service_offerings, nullptr, A::List, "serviceoffering",
     "serviceoffering", "Lists the sizes (service offerings).",
     "id,name,keyword,virtualmachineid,issystem,systemvmtype,restricted"},
    {"createSSHKeyPair", false, cmd_create_keypair, nullptr, A::Object, "keypair", "sshkeypair",
     "Creates an SSH key pair and answers its private key once.", "name!"},
    {"registerSSHKeyPair", false, cmd_register_keypair, nullptr, A::Object, "keypair", "sshkeypair",
     "Registers the public key of an SSH key pair.", "name!,publickey!"},
    {"deleteSSHKeyPair", false, cmd_delete_keypair, nullptr, A::Success, "success", "sshkeypair",
     "Deletes an SSH key pair.", "name!"},
    {"listSSHKeyPairs", false, cmd_list_keypairs, nullptr, A::List, "sshkeypair", "sshkeypair",
     "Lists SSH key pairs.", "name,fingerprint,keyword"},
    {"createAffinityGroup", true, cmd_create_affinity, nullptr, A::Object, "affinitygroup",
     "affinitygroup", "Creates an affinity group.", "name!,type!,description"},
    {"deleteAffinityGroup", true, cmd_delete_affinity, nullptr, A::Success, "success",
     "affinitygroup", "Deletes an affinity group no instance is in.", "id,name"},
    {"listAffinityGroups", false, cmd_list_affinity, nullptr, A::List, "affinitygroup",
     "affinitygroup", "Lists affinity groups.", "id,virtualmachineid,name,type,keyword"},
    {"listAffinityGroupTypes", false, cmd_list_affinity_types, nullptr, A::List,
     "affinityGroupType", "affinitygroup", "Lists the types of affinity groups.", ""},
    {"createSecurityGroup", false, cmd_create_sg, nullptr, A::Object, "securitygroup",
     "securitygroup", "Creates a security group.", "name!,description"},
    {"deleteSecurityGroup", false, cmd_delete_sg, nullptr, A::Success, "success", "securitygroup",
     "Deletes a security group no instance uses.", "id,name"},
    {"authorizeSecurityGroupIngress", true, cmd_authorize_ingress, nullptr, A::Object,
     "securitygroup", "securitygroup", "Adds ingress rules to a security group.", kRule},
    {"authorizeSecurityGroupEgress", true, cmd_authorize_egress, nullptr, A::Object,
     "securitygroup", "securitygroup", "Adds egress rules to a security group.", kRule},
    {"revokeSecurityGroupIngress", true, cmd_revoke_ingress, nullptr, A::Success, "success",
     "securitygroup", "Removes an ingress rule.", "id!"},
    {"revokeSecurityGroupEgress", true, cmd_revoke_egress, nullptr, A::Success, "success",
     "securitygroup", "Removes an egress rule.", "id!"},
    {"listSecurityGroups", false, cmd_list_sgs, nullptr, A::List, "securitygroup", "securitygroup",
     "Lists security groups.", "id,virtualmachineid,securitygroupname,keyword"},
    {"associateIpAddress", true, cmd_associate_ip, nullptr, A::Object, "ipaddress", "ipaddress",
     "Acquires an elastic address in a zone, with an optional health check.",
     "zoneid!,mode,port,"
     "path,interval,timeout,strikes-ok,strikes-fail"},
    {"disassociateIpAddress", true, cmd_disassociate_ip, nullptr, A::Success, "success",
     "ipaddress", "Releases an elastic address.", "id!"},
    {"updateIpAddress", true, cmd_update_ip, nullptr, A::Object, "ipaddress", "ipaddress",
     "Changes an elastic address's health check.",
     "id!,mode,port,path,interval,timeout,"
     "strikes-ok,strikes-fail"},
    {"listPublicIpAddresses", false, cmd_list_ips, nullptr, A::List, "publicipaddress", "ipaddress",
     "Lists elastic addresses.",
     "id,zoneid,ipaddress,keyword,allocatedonly,associatednetworkid,forloadbalancing,"
     "forvirtualnetwork,iselastic,issourcenat,isstaticnat,physicalnetworkid,vlanid,tags"},
    {"listPortForwardingRules", false, cmd_list_port_forwarding, nullptr, A::List,
     "portforwardingrule", "ipaddress", "Lists port forwarding rules (none in basic zones).",
     "id,ipaddressid"},
    {"listIpForwardingRules", false, cmd_list_ip_forwarding, nullptr, A::List, "ipforwardingrule",
     "ipaddress", "Lists static NAT rules (none in basic zones).",
     "id,ipaddressid,virtualmachineid"},
    {"createNetwork", false, cmd_create_network, nullptr, A::Object, "network", "network",
     "Creates a private network.",
     "zoneid!,networkofferingid!,name!,displaytext,startip,endip,netmask,networkdomain,gateway,"
     "ip6cidr,ip6gateway,startipv6,endipv6,vlan"},
    {"updateNetwork", true, cmd_update_network, nullptr, A::Object, "network", "network",
     "Changes a private network.",
     "id!,name,displaytext,startip,endip,netmask,networkdomain,networkofferingid"},
    {"deleteNetwork", true, cmd_delete_network, nullptr, A::Success, "success", "network",
     "Deletes a private network.", "id!,forced"},
    {"listNetworks", false, cmd_list_networks, nullptr, A::List, "network", "network",
     "Lists private networks.",
     "id,zoneid,keyword,type,traffictype,issystem,canusefordeploy,restartrequired,"
     "specifyipranges,tags"},
    {"addIpToNic", true, cmd_add_ip_to_nic, "addiptovmnicresponse", A::Object, "nicsecondaryip",
     "nic", "Adds a secondary address to a NIC.", "nicid!,ipaddress"},
    {"removeIpFromNic", true, cmd_remove_ip_from_nic, nullptr, A::Success, "success", "nic",
     "Removes a secondary address from a NIC.", "id!"},
    {"activateIp6", true, cmd_activate_ip6, "activateip6nicresponse", A::Object, "nic", "nic",
     "Gives a NIC an IPv6 address.", "nicid!"},
    {"listNics", false, cmd_list_nics, nullptr, A::List, "nic", "nic", "Lists an instance's NICs.",
     "virtualmachineid,nicid,networkid,keyword"},
    {"addNicToVirtualMachine", true, cmd_add_nic, nullptr, A::Object, "virtualmachine", "nic",
     "Attaches an instance to a private network.", "virtualmachineid!,networkid!,ipaddress"},
    {"removeNicFromVirtualMachine", true, cmd_remove_nic, nullptr, A::Object, "virtualmachine",
     "nic", "Detaches a NIC from an instance.", "virtualmachineid!,nicid!"},
    {"updateVmNicIp", true, cmd_update_nic_ip, nullptr, A::Object, "virtualmachine", "nic",
     "Moves a NIC to another address of its network's range.", "nicid!,ipaddress"},
    {"queryAsyncJobResult", false, cmd_query_job, nullptr, A::Object, "jobresult", "asyncjob",
     "Answers the state of a job, and its result once it has finished.", "jobid!"},
    {"listAsyncJobs", false, cmd_list_jobs, nullptr, A::List, "asyncjobs", "asyncjob",
     "Lists the account's recent jobs.", "keyword,startdate"},
    {"listApis", false, cmd_list_apis, nullptr, A::List, "api", "api",
     "Lists the commands this cloud serves, with their parameters.", "name"},
};

// Walks the table from the top and ignores case, so it serves the name as sent as well as its
// lower-case form. The pointer is into the static table, which declared_names relies on; null
// means no such command, which is also the answer for an empty name.
const CommandDef* find_command(const std::string& lcmd) {
  for (const CommandDef& s : kCommands)
    if (equal_fold(s.name, lcmd)) return &s;
  return nullptr;
}

// Compares exactly, unlike find_command: the names in kParams and in the params texts have to be
// spelled alike, letter case included.
const ParamDef* find_param(std::string_view name) {
  for (const ParamDef& p : kParams)
    if (name == p.name) return &p;
  return nullptr;
}

// The declared parameters of a command in order, with whether each is required.
std::vector<std::pair<std::string, bool>> declared_params(const CommandDef& def) {
  std::vector<std::pair<std::string, bool>> out;
  std::string_view rest(def.params);
  // Takes one name off the front per turn. "id!,forced" gives id, required, and leaves "forced",
  // which gives forced, not required. An empty text skips the loop, so listAffinityGroupTypes is
  // left with the paging parameters alone.
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view one = rest.substr(0, comma);
    // The last name has no comma after it, and npos + 1 would wrap to 0: rest would stay as it is
    // and the loop would never end.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    bool required = !one.empty() && one.back() == '!';
    if (required) one.remove_suffix(1);
    if (!one.empty()) out.emplace_back(std::string(one), required);
  }
  if (def.answers == Answers::List) {
    out.emplace_back("page", false);
    out.emplace_back("pagesize", false);
  }
  return out;
}

// The parameter names of every row, made once: what Call::get checks each read against.
const std::vector<std::string>& declared_names(const CommandDef& def) {
  // Built on the first call and kept; the language runs this initialiser once even when several
  // threads arrive together. The outer vector follows the order of kCommands, and the function
  // returns a reference into it, so callers may keep its address.
  static const std::vector<std::vector<std::string>> all = [] {
    std::vector<std::vector<std::string>> out;
    for (const CommandDef& d : kCommands) {
      std::vector<std::string> names;
      for (auto& [name, required] : declared_params(d)) names.push_back(name);
      out.push_back(std::move(names));
    }
    return out;
  }();
  // The distance from the table's start is the row number: listZones has 0, listNetworkOfferings
  // 1. That holds for a reference to a row of kCommands and not for a copy of one, whose distance
  // would be meaningless.
  return all[static_cast<size_t>(&def - kCommands)];
}

json api_view(const CommandDef& def) {
  json params = json::array();
  for (const auto& [name, required] : declared_params(def)) {
    const ParamDef* p = find_param(name);
    params.push_back({{"name", name},
                      {"description", p ? p->description : ""},
                      {"type", p ? p->type : "string"},
                      {"required", required},
                      {"length", p ? p->length : 255}});
  }
  // Joins the other commands about the same kind of object, in table order: for listTags this is
  // "createTags,deleteTags", for listZones it is empty. The row itself is left out by address,
  // while item is compared as text, since equal literals need not share one address.
  std::string related;
  for (const CommandDef& other : kCommands)
    if (&other != &def && std::string_view(other.item) == def.item)
      related += (related.empty() ? "" : ",") + std::string(other.name);
  json response = json::array();
  switch (def.answers) {
    case Answers::List:
      response.push_back(
          {{"name", "count"}, {"description", "the number of matches"}, {"type", "integer"}});
      response.push_back(
          {{"name", def.result}, {"description", "the matching objects"}, {"type", "list"}});
      break;
    case Answers::Success:
      response.push_back({{"name", "success"},
                          {"description", "true when the command succeeded"},
                          {"type", "boolean"}});
      response.push_back({{"name", "displaytext"},
                          {"description", "a text about the outcome"},
                          {"type", "string"}});
      break;
    case Answers::Object:
      response.push_back({{"name", def.result}, {"description", "the object"}, {"type", "object"}});
      break;
  }
  if (def.async)
    response.push_back(
        {{"name", "jobid"}, {"description", "the job that carries it out"}, {"type", "uuid"}});
  return {{"name", def.name},
          {"description", def.description},
          {"isasync", def.async},
          {"related", related},
          {"since", "1.0"},
          {"type", def.answers == Answers::List      ? "list"
                   : def.answers == Answers::Success ? "boolean"
                                                     : "object"},
          {"params", params},
          {"response", response}};
}

json cmd_list_apis(Call& c) {
  std::string name = c.str("name");
  std::vector<json> out;
  // Case is ignored in the name asked for. out can end up empty just when a name was given, as
  // without one every row is taken, so the message below has a name to show.
  for (const CommandDef& def : kCommands)
    if (name.empty() || equal_fold(def.name, name)) out.push_back(api_view(def));
  if (out.empty()) param_fail("No API named " + name + " is served");
  return list_answer(c, "api", out);
}

HttpAnswer json_answer(int status, const json& body) {
  HttpAnswer a;
  a.status = status;
  // -1 writes the JSON on one line, and false leaves text outside ASCII as it is. The replace
  // handler puts U+FFFD for bytes that are not UTF-8; the default would throw, and an error text
  // may repeat such bytes from the request.
  a.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return a;
}

// http is the status of the answer and code the number inside the body. They are separate
// parameters, though the calls below give the same number for both, as in 431 and 431.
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
  // Counted because a signature given twice would leave open which one is meant; the check asks
  // for exactly one. Of the other names the last value counts when one is repeated.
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
  // Cheap tests come first: without a single signature and this account's key nothing is sorted or
  // hashed. An empty apikey fails on its own, whatever e.key holds.
  if (signatures != 1 || apikey.empty() || !constant_time_equals(apikey, e.key)) return false;
  std::vector<std::pair<std::string, std::string>> sorted;
  // The signature cannot cover itself, so it is the one name left out. Everything else is covered,
  // apikey, expires and unknown names included.
  for (const auto& p : ps)
    if (!equal_fold(p.first, "signature")) sorted.push_back(p);
  // Names are ordered by their bytes as sent, before the lowering below, so "Name" comes before
  // "apikey". The sort is stable so that a repeated name keeps its order of arrival; a client has
  // to build the same order to get the same text.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string canonical;
  // Values are escaped and names are not. apikey=ABC and command=listZones give
  // "apikey=ABC&command=listZones", lowered to "apikey=abc&command=listzones" before the hash,
  // which therefore does not see the letter case of values.
  for (const auto& [k, v] : sorted) {
    if (!canonical.empty()) canonical += '&';
    canonical += k + "=" + sign_escape(v);
  }
  canonical = lower(canonical);
  std::string expected = hmac_sha1_base64(e.secret, canonical);
  if (!constant_time_equals(expected, signature)) return false;
  // Expiry is asked for with version 3 alone. A time that does not parse counts as expired, and
  // one equal to now still passes. expires and signatureversion are signed as well, so by this
  // point both are known to come from a holder of the secret.
  if (version == "3") {
    auto t = parse_api_time(expires);
    if (!t || *t < std::chrono::system_clock::now()) return false;
  }
  return true;
}

}  // namespace

void prepare_compute(const std::string& command) {
  // Emptied for each command, so a pair that an earlier command left unused cannot be picked up by
  // a later one. A new pair is taken for createSSHKeyPair and for no other command.
  prepared_keypair.reset();
  if (equal_fold(command, "createSSHKeyPair")) prepared_keypair = take_rsa_keypair();
}

std::string compute_answer_member(const std::string& lcmd) {
  const CommandDef* def = find_command(lcmd);
  // An unknown command still gets a member made from its name: "foo" gives "fooresponse", where
  // compute_error_member answers "errorresponse". The name is used as passed, so it has to be in
  // lower case already.
  return def && def->member ? def->member : lcmd + "response";
}

std::string compute_error_member(const std::string& command) {
  const CommandDef* def = command.empty() ? nullptr : find_command(command);
  if (!def) return "errorresponse";
  return def->member ? def->member : lower(def->name) + "response";
}

// Reads the parameters, records them, checks count, signature and command, runs the handler, and
// saves. The order of the checks decides which refusal a request with several faults gets: an
// unknown command with a bad signature is told 401, not 432. Nothing is locked here, while the
// model is changed and persist_locked is called, so the caller has to hold the engine's mutex.
// Refusals from the count check on find the parameters and command already in rec; the earlier
// returns do not fill them in.
HttpAnswer handle_compute(Engine& e, const HttpRequest& req, RequestRecord& rec) {
  std::vector<std::pair<std::string, std::string>> params;
  auto q = parse_form(req.query);
  if (!q) return error_answer("errorresponse", 431, 431, 4350, "Malformed query: bad escape");
  params = std::move(*q);
  // params is captured by reference, so the answer depends on when this is called: before the body
  // is added it knows the query's command alone, afterwards both. The last one wins, so a command
  // in the body overrides one in the query.
  auto command_of = [&params] {
    std::string cmd;
    for (const auto& [k, v] : params)
      if (equal_fold(k, "command")) cmd = v;
    return cmd;
  };
  // An error a server of this API family can tie to a command is answered under the command's
  // own member; "errorresponse" is for requests that name no command it knows.
  if (req.method == "POST") {
    // A search and not a comparison, as the header may carry more, such as "; charset=utf-8". An
    // empty body needs no type: the parameters may all be in the query.
    if (req.content_type.find("application/x-www-form-urlencoded") == std::string::npos &&
        !req.body.empty())
      return error_answer(compute_error_member(command_of()), 431, 431, 4350,
                          "Unsupported content type; send application/x-www-form-urlencoded");
    auto b = parse_form(req.body);
    if (!b)
      return error_answer(compute_error_member(command_of()), 431, 431, 4350,
                          "Malformed body: bad escape");
    params.insert(params.end(), b->begin(), b->end());
  } else if (req.method != "GET") {
    return error_answer(compute_error_member(command_of()), 405, 405, 9999,
                        "Method " + req.method + " not allowed");
  }
  // A copy, because params is moved into the call further down. Recorded before the checks, so a
  // refused request still shows what it asked.
  rec.params = params;
  std::string cmd = command_of();
  rec.command = cmd;
  std::string lcmd = lower(cmd);
  const CommandDef* def = find_command(lcmd);
  std::string member = compute_error_member(cmd);
  if (params.size() > kMaxParams)
    return error_answer(member, 431, 431, 4350, "Too many parameters");
  if (!verify_signature(e, params)) return error_answer(member, 401, 401, 9999, kAuthText);
  if (!def)
    return error_answer(member, 432, 432, 9999,
                        "The given command does not exist or it is not available for user");
  // params is moved from here and must not be read again; call holds the parameters now. The
  // address of the names may be kept because declared_names gives a reference into its static
  // list.
  Call call{e, e.model, cmd, lcmd, std::move(params), {}, {}, &declared_names(*def)};

  if (def->async) {
    JobFault jf;
    // A planned failure replaces the handler, so the command's own change is never made. The
    // request itself succeeds with 200, and the error waits in the job: start_job gets 2 for a
    // failed job here and 1 for a finished one below. The job is saved like any other change.
    if (e.take_job_fault(lcmd, jf)) {
      json err = {{"errorcode", jf.errorcode}, {"cserrorcode", 9999}, {"errortext", jf.text}};
      json answer = start_job(call, 2, jf.errorcode, err);
      e.persist_locked();
      return json_answer(200, {{member, answer}});
    }
  }
  // Reads are neither checked nor saved. List rows and the names starting with "get"
  // (getVMPassword, getVirtualMachineUserData) cover all but queryAsyncJobResult, which answers an
  // object and has to be named.
  bool reads =
      def->answers == Answers::List || lcmd.rfind("get", 0) == 0 || lcmd == "queryasyncjobresult";
  // Every command checks what it is asked before it changes anything, so a refusal leaves the
  // model as it was and nothing needs undoing: no copy of the model is taken per command. With
  // `check_refusals` (the library's default, so every test proves it) the model is compared after
  // each refusal, and the model's indexes with its collections after every changing command; a
  // command that changed the model before refusing, or left an index out of step, is a fault of
  // this program and answers 530, with the model put back.
  const bool checks = !reads && e.opt.check_refusals;
  json before = checks ? e.model.data : json();
  auto out_of_step = [&]() -> std::string {
    if (!checks) return "";
    std::string fault = e.model.index_fault();
    if (!fault.empty()) e.model.reindex();
    return fault;
  };
  auto refused = [&](int http, int code, int cs, const std::string& text) {
    // The data is compared first, as putting it back also rebuilds the indexes. before is moved
    // out in doing so, which works because a request is refused once at most. The 530 keeps the
    // first refusal's code and text inside its message.
    if (checks && e.model.data != before) {
      e.model.data = std::move(before);
      e.model.reindex();
      return error_answer(member, 530, 530, 4250,
                          "Internal error: " + cmd + " changed the model before refusing (" +
                              std::to_string(code) + " " + text + ")");
    }
    if (std::string fault = out_of_step(); !fault.empty())
      return error_answer(member, 530, 530, 4250,
                          "Internal error: " + cmd + " left an index of the model out of step (" +
                              fault + ") refusing (" + std::to_string(code) + " " + text + ")");
    return error_answer(member, http, code, cs, text);
  };
  try {
    // The handler has returned before a job exists: an async command has run by the time start_job
    // is called, and the job carries the result to the client.
    json result = def->fn(call);
    json answer = def->async ? start_job(call, 1, 0, result) : result;
    // Saved before the index check. An index fault therefore answers 530 for a change that stays:
    // the data is kept and just the indexes are rebuilt.
    if (!reads) e.persist_locked();
    if (std::string fault = out_of_step(); !fault.empty())
      return error_answer(
          member, 530, 530, 4250,
          "Internal error: " + cmd + " left an index of the model out of step (" + fault + ")");
    return json_answer(200, {{member, answer}});
  } catch (const ApiError& err) {
    return refused(err.code, err.code, err.cs, err.text);
  } catch (const std::exception& ex) {
    // Whatever else a handler throws, such as a JSON type error, goes through refused too, so a
    // half-made change is put back when the checks are on.
    return refused(530, 530, 4250, std::string("Internal error: ") + ex.what());
  }
}

}  // namespace vantora::sim
