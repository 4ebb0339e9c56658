// The compute API's model: instances, jobs, lists, key pairs, groups, rules, addresses, networks.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim_test_util.h"

namespace {

using simtest::json;
using simtest::Params;
using simtest::Sim;

constexpr int64_t kGiB = int64_t{1} << 30;

void expect_error(Sim& sim, const std::string& command, Params p, int code, int cs,
                  const std::string& text_part = "") {
  auto a = sim.call(command, std::move(p));
  std::string member = Sim::lower(command) + "response";
  if (command == "addIpToNic") member = "addiptovmnicresponse";
  if (command == "activateIp6") member = "activateip6nicresponse";
  EXPECT_EQ(a.status, code) << command << ": " << a.raw;
  ASSERT_TRUE(a.body.contains(member)) << a.raw;
  EXPECT_EQ(a.body[member]["errorcode"], code) << a.raw;
  EXPECT_EQ(a.body[member]["cserrorcode"], cs) << a.raw;
  if (!text_part.empty()) {
    EXPECT_NE(a.body[member]["errortext"].get<std::string>().find(text_part), std::string::npos)
        << a.raw;
  }
}

std::string decrypt(const std::string& pem, const std::string& b64) {
  std::string raw(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return "<not base64>";
  raw.resize(static_cast<size_t>(n));
  while (!b64.empty() && b64.back() == '=' && !raw.empty() && raw.size() % 256 != 0) raw.pop_back();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return "<no key>";
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::string out(512, '\0');
  size_t len = out.size();
  bool ok = EVP_PKEY_decrypt_init(ctx) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                             reinterpret_cast<const unsigned char*>(raw.data()), raw.size()) > 0;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return "<cannot decrypt>";
  out.resize(len);
  return out;
}

// A command the cloud refuses, with the error it answers.
struct Refusal {
  const char* command;
  Params params;
  int code, cs;
  std::string text_part;
};

void expect_refusals(Sim& sim, const std::vector<Refusal>& refusals) {
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.command);
    expect_error(sim, r.command, r.params, r.code, r.cs, r.text_part);
  }
}

// Members of an answer with the values they must have.
void expect_members(const json& answer, const std::vector<std::pair<const char*, json>>& want) {
  for (const auto& [member, value] : want) EXPECT_EQ(answer[member], value) << member;
}

void lifecycle(Sim& sim) {
  std::string z = sim.zone();
  json keypair = sim.ok("createSSHKeyPair", {{"name", "k1"}})["keypair"];
  std::string kp = keypair["name"];
  json vm =
      sim.job("deployVirtualMachine", {{"zoneid", z},
                                       {"serviceofferingid", sim.offering("Compact")},
                                       {"templateid", sim.template_id(z)},
                                       {"displayname", "web-1"},
                                       {"name", "web-1"},
                                       {"keypair", kp},
                                       {"rootdisksize", "20"},
                                       {"details[0].ip4", "true"},
                                       {"details[1].ip6", "true"},
                                       {"userdata", "I2Nsb3VkLWNvbmZpZw=="}})["virtualmachine"];
  std::string id = vm["id"];
  expect_members(vm, {{"state", "Running"},
                      {"displayname", "web-1"},
                      {"name", "web-1"},
                      {"zonename", "lumen-1"},
                      {"serviceofferingname", "Compact"},
                      {"templatename", "Vantora Ubuntu 20.04 LTS"},
                      {"keypair", "k1"},
                      {"passwordenabled", true}});
  EXPECT_FALSE(vm.value("password", "").empty());
  ASSERT_EQ(vm["securitygroup"].size(), 1u);
  EXPECT_EQ(vm["securitygroup"][0]["name"], "default");
  ASSERT_EQ(vm["nic"].size(), 1u);
  EXPECT_TRUE(vm["nic"][0]["isdefault"].get<bool>());
  EXPECT_FALSE(vm["nic"][0].value("ipaddress", "").empty());
  EXPECT_FALSE(vm["nic"][0].value("ip6address", "").empty());

  json list = sim.ok("listVirtualMachines", {{"id", id}});
  EXPECT_EQ(list["count"], 1);
  EXPECT_EQ(list["virtualmachine"][0]["id"], id);
  json vols = sim.ok("listVolumes", {{"virtualmachineid", id}, {"type", "ROOT"}});
  ASSERT_EQ(vols["count"], 1);
  EXPECT_EQ(vols["volume"][0]["size"], 20 * kGiB);
  EXPECT_EQ(sim.ok("getVirtualMachineUserData",
                   {{"virtualmachineid", id}})["virtualmachineuserdata"]["userdata"],
            "I2Nsb3VkLWNvbmZpZw==");
  // The password is encrypted with the key pair's public key: the private key reads it back.
  EXPECT_EQ(decrypt(keypair["privatekey"],
                    sim.ok("getVMPassword", {{"id", id}})["password"]["encryptedpassword"]),
            vm["password"]);

  EXPECT_EQ(sim.job("stopVirtualMachine", {{"id", id}})["virtualmachine"]["state"], "Stopped");
  EXPECT_EQ(sim.ok("listVirtualMachines", {{"id", id}})["virtualmachine"][0]["state"], "Stopped");
  expect_error(sim, "rebootVirtualMachine", {{"id", id}}, 431, 4350, "it must be running");
  EXPECT_EQ(sim.job("startVirtualMachine", {{"id", id}})["virtualmachine"]["state"], "Running");
  EXPECT_EQ(sim.job("rebootVirtualMachine", {{"id", id}})["virtualmachine"]["state"], "Running");
  EXPECT_EQ(sim.job("destroyVirtualMachine", {{"id", id}})["virtualmachine"]["state"], "Destroyed");

  // A destroyed instance is gone everywhere.
  expect_refusals(
      sim,
      {
          {"listVirtualMachines", {{"id", id}}, 431, 4350, "entity does not exist"},
          {"startVirtualMachine", {{"id", id}}, 431, 4350, ""},
          {"listNics", {{"virtualmachineid", id}}, 530, 9999, "Virtual machine id does not exist"},
          {"listVolumes", {{"virtualmachineid", id}}, 431, 4350, ""},
      });
}

TEST(SimCompute, InstanceLifecycleWithFinishedJobs) {
  Sim sim;
  lifecycle(sim);
  // Finished jobs answer the job record at once.
  auto deploys = sim.cloud.requests_for("queryAsyncJobResult");
  EXPECT_TRUE(deploys.empty());
}

TEST(SimCompute, InstanceLifecycleWithPendingJobs) {
  vantora::sim::Options o;
  o.job_delay = std::chrono::milliseconds(100);
  Sim sim(o);
  std::string z = sim.zone();
  json first = sim.ok("deployVirtualMachine", {{"zoneid", z},
                                               {"serviceofferingid", sim.offering()},
                                               {"templateid", sim.template_id(z)},
                                               {"displayname", "db"}});
  EXPECT_EQ(first["jobstatus"], 0);
  EXPECT_FALSE(first.contains("jobresult"));
  std::string jobid = first["jobid"];
  json pending = sim.ok("queryAsyncJobResult", {{"jobid", jobid}});
  EXPECT_EQ(pending["jobstatus"], 0);
  EXPECT_EQ(sim.ok("listAsyncJobs")["asyncjobs"][0]["jobid"], jobid);
  lifecycle(sim);
  EXPECT_FALSE(sim.cloud.requests_for("queryAsyncJobResult").empty());
}

TEST(SimCompute, TemplatesSizesAndPasswords) {
  Sim sim;
  std::string z = sim.zone("corvane-1");
  json t =
      sim.ok("listTemplates",
             {{"templatefilter", "featured"}, {"zoneid", z}, {"name", "vantora ubuntu 20.04 lts"}});
  ASSERT_EQ(t["count"], 2);
  EXPECT_EQ(t["template"][0]["details"]["username"], "ubuntu");
  std::set<int64_t> sizes = {t["template"][0]["size"], t["template"][1]["size"]};
  EXPECT_EQ(sizes, (std::set<int64_t>{10 * kGiB, 50 * kGiB}));
  expect_error(sim, "listTemplates", {{"zoneid", z}}, 431, 4350,
               "missing parameter templatefilter");

  std::string coreos = sim.template_id(z, "Vantora CoreOS Stable");
  json vm = sim.job("deployVirtualMachine", {{"zoneid", z},
                                             {"serviceofferingid", sim.offering("Mini")},
                                             {"templateid", coreos}})["virtualmachine"];
  EXPECT_FALSE(vm["passwordenabled"].get<bool>());
  EXPECT_FALSE(vm.contains("password"));
  expect_error(sim, "getVMPassword", {{"id", vm["id"]}}, 431, 4350);
  EXPECT_EQ(sim.ok("listVolumes", {{"virtualmachineid", vm["id"]}})["volume"][0]["size"],
            10 * kGiB);

  std::string big = sim.template_id(z, "Vantora Ubuntu 20.04 LTS", 50);
  expect_error(sim, "deployVirtualMachine",
               {{"zoneid", z},
                {"serviceofferingid", sim.offering()},
                {"templateid", big},
                {"rootdisksize", "10"}},
               431, 4350, "smaller than the template size");
  expect_error(
      sim, "deployVirtualMachine",
      {{"zoneid", sim.zone("lumen-1")}, {"serviceofferingid", sim.offering()}, {"templateid", big}},
      431, 4350, "not available in zone");
}

TEST(SimCompute, UpdateScaleAndResize) {
  Sim sim;
  json vm = sim.deploy();
  std::string id = vm["id"];
  json up =
      sim.ok("updateVirtualMachine",
             {{"id", id}, {"displayname", "renamed"}, {"userdata", "aGVsbG8="}})["virtualmachine"];
  EXPECT_EQ(up["displayname"], "renamed");
  EXPECT_EQ(sim.ok("getVirtualMachineUserData",
                   {{"virtualmachineid", id}})["virtualmachineuserdata"]["userdata"],
            "aGVsbG8=");
  expect_error(sim, "updateVirtualMachine", {{"id", id}, {"userdata", "not base64!"}}, 431, 4350);
  std::string large = sim.offering("Broad");
  expect_error(sim, "scaleVirtualMachine", {{"id", id}, {"serviceofferingid", large}}, 431, 4350,
               "stopped");
  sim.job("stopVirtualMachine", {{"id", id}});
  EXPECT_EQ(sim.job("scaleVirtualMachine", {{"id", id}, {"serviceofferingid", large}})["success"],
            true);
  EXPECT_EQ(sim.ok("listVirtualMachines", {{"id", id}})["virtualmachine"][0]["serviceofferingname"],
            "Broad");

  std::string vol = sim.ok("listVolumes", {{"virtualmachineid", id}})["volume"][0]["id"];
  EXPECT_EQ(sim.job("resizeVolume", {{"id", vol}, {"size", "30"}})["volume"]["size"], 30 * kGiB);
  expect_refusals(sim,
                  {
                      {"resizeVolume", {{"id", vol}, {"size", "20"}}, 431, 4350, "Only expansion"},
                      {"resizeVolume", {{"id", vol}, {"size", "30"}}, 431, 4350, "Only expansion"},
                  });

  std::string other = sim.ok("createSecurityGroup", {{"name", "web"}})["securitygroup"]["id"];
  json changed = sim.ok("updateVirtualMachine", {{"id", id}, {"securitygroupids", other}});
  EXPECT_EQ(changed["virtualmachine"]["securitygroup"][0]["name"], "web");
}

TEST(SimCompute, ListsArePagedAndEmptyListsAreEmptyObjects) {
  Sim sim;
  EXPECT_EQ(sim.ok("listSecurityGroups", {{"securitygroupname", "nothing"}}), json::object());
  for (int i = 0; i < 5; ++i) sim.ok("createSecurityGroup", {{"name", "g" + std::to_string(i)}});
  json p1 = sim.ok("listSecurityGroups", {{"page", "1"}, {"pagesize", "4"}});
  EXPECT_EQ(p1["count"], 6);
  EXPECT_EQ(p1["securitygroup"].size(), 4u);
  json p2 = sim.ok("listSecurityGroups", {{"page", "2"}, {"pagesize", "4"}});
  EXPECT_EQ(p2["securitygroup"].size(), 2u);
  EXPECT_NE(p1["securitygroup"][0]["id"], p2["securitygroup"][0]["id"]);
  json p3 = sim.ok("listSecurityGroups", {{"page", "3"}, {"pagesize", "4"}});
  EXPECT_FALSE(p3.contains("securitygroup"));
  expect_refusals(sim,
                  {
                      {"listSecurityGroups", {{"page", "0"}, {"pagesize", "4"}}, 431, 4350, ""},
                      {"listSecurityGroups", {{"pagesize", "x"}}, 431, 4350, ""},
                  });
}

std::string b64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string ssh_string(const std::string& s) {
  std::string out = {static_cast<char>(s.size() >> 24), static_cast<char>(s.size() >> 16),
                     static_cast<char>(s.size() >> 8), static_cast<char>(s.size())};
  return out + s;
}

std::string md5_hex(const std::string& blob) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(blob.data(), blob.size(), md, &len, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, i ? ":%02x" : "%02x", md[i]);
    out += b;
  }
  return out;
}

TEST(SimCompute, SSHKeyPairs) {
  Sim sim;
  json created = sim.ok("createSSHKeyPair", {{"name", "gen"}})["keypair"];
  EXPECT_EQ(created["name"], "gen");
  EXPECT_EQ(created["privatekey"].get<std::string>().rfind("-----BEGIN RSA PRIVATE KEY-----", 0),
            0u);
  // The fingerprint is the MD5 of the OpenSSH blob of the private key's public half.
  {
    std::string pem = created["privatekey"];
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    BIGNUM *n = nullptr, *e = nullptr;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n));
    ASSERT_TRUE(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e));
    auto mpint = [](const BIGNUM* b) {
      std::string s(static_cast<size_t>(BN_num_bytes(b)), '\0');
      BN_bn2bin(b, reinterpret_cast<unsigned char*>(s.data()));
      if (!s.empty() && (static_cast<unsigned char>(s[0]) & 0x80)) s.insert(0, 1, '\0');
      return s;
    };
    std::string blob = ssh_string("ssh-rsa") + ssh_string(mpint(e)) + ssh_string(mpint(n));
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(key);
    EXPECT_EQ(created["fingerprint"], md5_hex(blob));
  }

  std::string blob = ssh_string("ssh-ed25519") + ssh_string(std::string(32, '\x07'));
  std::string expected = md5_hex(blob);
  std::string key = "ssh-ed25519 " + b64(blob) + " me@host";
  json reg = sim.ok("registerSSHKeyPair", {{"name", "mine"}, {"publickey", key}})["keypair"];
  EXPECT_EQ(reg["fingerprint"], expected);
  EXPECT_FALSE(reg.contains("privatekey"));
  EXPECT_EQ(sim.ok("listSSHKeyPairs", {{"name", "mine"}})["sshkeypair"][0]["fingerprint"],
            expected);

  for (const std::string& bad :
       {std::string("ssh-rsa not-base64"), std::string("foo ") + b64(blob),
        std::string("ssh-rsa ") + b64(blob),
        std::string("ssh-ed25519 ") + b64(ssh_string("ssh-ed25519") + ssh_string("short")),
        std::string("")})
    expect_error(sim, "registerSSHKeyPair", {{"name", "bad"}, {"publickey", bad}}, 431, 4350);
  expect_error(sim, "createSSHKeyPair", {{"name", "mine"}}, 431, 4350, "already exists");
  EXPECT_EQ(sim.ok("deleteSSHKeyPair", {{"name", "mine"}})["success"], "true");
  expect_error(sim, "deleteSSHKeyPair", {{"name", "mine"}}, 431, 4350, "does not exist");
  EXPECT_TRUE(sim.cloud.remove_ssh_keypair("gen"));
  EXPECT_EQ(sim.ok("listSSHKeyPairs", {{"name", "gen"}}), json::object());
}

TEST(SimCompute, SecurityGroupRules) {
  Sim sim;
  std::string sg =
      sim.ok("createSecurityGroup", {{"name", "web"}, {"description", "d"}})["securitygroup"]["id"];
  expect_error(sim, "createSecurityGroup", {{"name", "WEB"}}, 431, 4350, "already exists");
  json two =
      sim.job("authorizeSecurityGroupIngress", {{"securitygroupid", sg},
                                                {"protocol", "TCP"},
                                                {"startport", "22"},
                                                {"endport", "22"},
                                                {"cidrlist", "10.0.0.5/8,::/0"}})["securitygroup"];
  ASSERT_EQ(two["ingressrule"].size(), 2u);
  EXPECT_EQ(two["ingressrule"][0]["protocol"], "tcp");
  EXPECT_EQ(two["ingressrule"][0]["cidr"], "10.0.0.0/8");
  EXPECT_EQ(two["ingressrule"][0]["startport"], 22);
  json icmp =
      sim.job("authorizeSecurityGroupIngress", {{"securitygroupid", sg},
                                                {"protocol", "ICMP"},
                                                {"icmptype", "8"},
                                                {"icmpcode", "0"},
                                                {"cidrlist", "0.0.0.0/0"}})["securitygroup"];
  ASSERT_EQ(icmp["ingressrule"].size(), 1u);
  EXPECT_EQ(icmp["ingressrule"][0]["icmptype"], 8);
  EXPECT_FALSE(icmp["ingressrule"][0].contains("startport"));
  json byname = sim.job("authorizeSecurityGroupEgress",
                        {{"securitygroupname", "web"},
                         {"protocol", "udp"},
                         {"startport", "53"},
                         {"endport", "53"},
                         {"usersecuritygrouplist[0].group", "default"}})["securitygroup"];
  ASSERT_EQ(byname["egressrule"].size(), 1u);
  EXPECT_EQ(byname["egressrule"][0]["securitygroupname"], "default");
  EXPECT_TRUE(byname["ingressrule"].empty());
  // The same rule again creates nothing.
  json again =
      sim.job("authorizeSecurityGroupIngress", {{"securitygroupid", sg},
                                                {"protocol", "tcp"},
                                                {"startport", "22"},
                                                {"endport", "22"},
                                                {"cidrlist", "10.0.0.0/8"}})["securitygroup"];
  EXPECT_TRUE(again["ingressrule"].empty());
  auto tcp = [&sg](const char* start, const char* end, const char* cidr) {
    return Params{{"securitygroupid", sg},
                  {"protocol", "tcp"},
                  {"startport", start},
                  {"endport", end},
                  {"cidrlist", cidr}};
  };
  expect_refusals(sim, {
                           {"authorizeSecurityGroupIngress", tcp("22", "22", "10.0.0.0/33"), 431,
                            4350, "Invalid cidr"},
                           {"authorizeSecurityGroupIngress", tcp("80", "22", "0.0.0.0/0"), 431,
                            4350, "port range"},
                       });

  json listed = sim.ok("listSecurityGroups", {{"id", sg}})["securitygroup"][0];
  EXPECT_EQ(listed["ingressrule"].size(), 3u);
  EXPECT_EQ(listed["egressrule"].size(), 1u);
  std::string rule = listed["ingressrule"][0]["ruleid"];
  expect_error(sim, "revokeSecurityGroupEgress", {{"id", rule}}, 431, 4350);
  EXPECT_EQ(sim.job("revokeSecurityGroupIngress", {{"id", rule}})["success"], true);
  EXPECT_EQ(sim.ok("listSecurityGroups", {{"id", sg}})["securitygroup"][0]["ingressrule"].size(),
            2u);

  json vm = sim.deploy("member", {{"securitygroupnames", "web"}});
  expect_refusals(sim, {
                           {"deleteSecurityGroup", {{"id", sg}}, 536, 4375, "in use"},
                           {"deleteSecurityGroup", {{"name", "default"}}, 431, 4350, ""},
                       });
  sim.job("destroyVirtualMachine", {{"id", vm["id"]}});
  EXPECT_EQ(sim.ok("deleteSecurityGroup", {{"id", sg}})["success"], "true");
  expect_error(sim, "listSecurityGroups", {{"id", sg}}, 431, 4350);
}

TEST(SimCompute, AffinityGroupsAndTags) {
  Sim sim;
  EXPECT_EQ(sim.ok("listAffinityGroupTypes")["affinityGroupType"],
            json::parse(R"([{"type": "host anti-affinity"}, {"type": "host affinity"}])"));
  json ag = sim.job("createAffinityGroup",
                    {{"name", "spread"}, {"type", "host anti-affinity"}})["affinitygroup"];
  expect_refusals(
      sim,
      {
          {"createAffinityGroup", {{"name", "x"}, {"type", "nonsense"}}, 431, 4350, ""},
          {"createAffinityGroup", {{"name", ""}, {"type", "host anti-affinity"}}, 431, 4350, ""},
      });
  json vm = sim.deploy("a1", {{"affinitygroupnames", "spread"}});
  EXPECT_EQ(vm["affinitygroup"][0]["id"], ag["id"]);
  json listed = sim.ok("listAffinityGroups", {{"id", ag["id"]}})["affinitygroup"][0];
  EXPECT_EQ(listed["virtualmachineIds"], json::array({vm["id"]}));
  auto a = sim.call("deleteAffinityGroup", {{"id", ag["id"]}});
  EXPECT_EQ(a.status, 536) << a.raw;

  std::string id = vm["id"];
  sim.job("createTags", {{"resourceids", id},
                         {"resourcetype", "UserVM"},
                         {"tags[0].key", "env"},
                         {"tags[0].value", "prod"},
                         {"tags[1].key", "team"},
                         {"tags[1].value", "a b"}});
  expect_error(sim, "createTags",
               {{"resourceids", id},
                {"resourcetype", "userVM"},
                {"tags[0].key", "env"},
                {"tags[0].value", "x"}},
               431, 4350, "already exists");
  EXPECT_EQ(
      sim.ok("listVirtualMachines", {{"tags[0].key", "env"}, {"tags[0].value", "prod"}})["count"],
      1);
  EXPECT_EQ(sim.ok("listVirtualMachines", {{"tags[0].key", "env"}, {"tags[0].value", "dev"}}),
            json::object());
  EXPECT_EQ(sim.ok("listVirtualMachines", {{"id", id}})["virtualmachine"][0]["tags"].size(), 2u);
  sim.job("deleteTags", {{"resourceids", id},
                         {"resourcetype", "userVM"},
                         {"tags[0].key", "env"},
                         {"tags[0].value", "prod"}});
  json tags = sim.ok("listTags", {{"resourceid", id}});
  ASSERT_EQ(tags["count"], 1);
  EXPECT_EQ(tags["tag"][0]["key"], "team");
  EXPECT_EQ(tags["tag"][0]["resourcetype"], "UserVm");
  expect_error(sim, "createTags",
               {{"resourceids", id}, {"resourcetype", "Nothing"}, {"tags[0].key", "k"}}, 431, 4350);
}

TEST(SimCompute, ElasticAddressesNetworksAndNics) {
  Sim sim;
  std::string z = sim.zone();
  json ip =
      sim.job("associateIpAddress",
              {{"zoneid", z}, {"mode", "http"}, {"port", "80"}, {"path", "/health"}})["ipaddress"];
  EXPECT_TRUE(ip["iselastic"].get<bool>());
  expect_members(ip["healthcheck"], {{"interval", 10}, {"strikes-fail", 3}});
  json up = sim.job("updateIpAddress", {{"id", ip["id"]}, {"port", "8080"}})["ipaddress"];
  expect_members(up["healthcheck"], {{"port", 8080}, {"path", "/health"}});
  expect_refusals(
      sim,
      {
          {"associateIpAddress",
           {{"zoneid", z}, {"mode", "http"}, {"port", "80"}},
           431,
           4350,
           "path"},
          {"associateIpAddress",
           {{"zoneid", z}, {"mode", "tcp"}, {"port", "80"}, {"interval", "5"}, {"timeout", "5"}},
           431,
           4350,
           "lower than the interval"},
      });
  EXPECT_EQ(sim.ok("listPublicIpAddresses",
                   {{"iselastic", "true"}, {"ipaddress", ip["ipaddress"]}})["count"],
            1);

  json vm = sim.deploy("n1");
  std::string vmid = vm["id"];
  std::string nicid = vm["nic"][0]["id"];
  json sec = sim.job("addIpToNic", {{"nicid", nicid}, {"ipaddress", ip["ipaddress"]}},
                     "addiptovmnicresponse")["nicsecondaryip"];
  EXPECT_EQ(sec["ipaddress"], ip["ipaddress"]);
  EXPECT_EQ(sec["nicid"], nicid);
  EXPECT_EQ(sim.ok("listNics", {{"virtualmachineid", vmid}})["nic"][0]["secondaryip"][0]["id"],
            sec["id"]);
  auto busy = sim.call("disassociateIpAddress", {{"id", ip["id"]}});
  EXPECT_EQ(busy.status, 536) << busy.raw;
  sim.job("removeIpFromNic", {{"id", sec["id"]}});
  EXPECT_TRUE(sim.ok("listNics", {{"nicid", nicid}})["nic"][0]["secondaryip"].empty());
  json nic6 = sim.job("activateIp6", {{"nicid", nicid}}, "activateip6nicresponse")["nic"];
  EXPECT_FALSE(nic6.value("ip6address", "").empty());

  std::string off =
      sim.ok("listNetworkOfferings", {{"name", "privnet"}})["networkoffering"][0]["id"];
  expect_error(sim, "createNetwork",
               {{"zoneid", z},
                {"networkofferingid", off},
                {"name", "p"},
                {"displaytext", ""},
                {"startip", "10.0.0.10"},
                {"endip", "10.0.0.20"}},
               431, 4350, "netmask");
  json net = sim.ok("createNetwork", {{"zoneid", z},
                                      {"networkofferingid", off},
                                      {"name", "priv"},
                                      {"displaytext", ""},
                                      {"startip", "10.0.0.10"},
                                      {"endip", "10.0.0.20"},
                                      {"netmask", "255.255.255.0"}})["network"];
  expect_members(
      net, {{"displaytext", "priv"}, {"cidr", "10.0.0.0/24"}, {"networkofferingname", "PrivNet"}});
  json with = sim.job("addNicToVirtualMachine",
                      {{"networkid", net["id"]}, {"virtualmachineid", vmid}})["virtualmachine"];
  ASSERT_EQ(with["nic"].size(), 2u);
  EXPECT_EQ(with["nic"][1]["type"], "Isolated");
  EXPECT_EQ(with["nic"][1]["ipaddress"], "10.0.0.10");
  std::string pnic = with["nic"][1]["id"];
  json moved =
      sim.job("updateVmNicIp", {{"nicid", pnic}, {"ipaddress", "10.0.0.15"}})["virtualmachine"];
  EXPECT_EQ(moved["nic"][1]["ipaddress"], "10.0.0.15");
  expect_error(sim, "updateVmNicIp", {{"nicid", pnic}, {"ipaddress", "10.0.1.15"}}, 431, 4350);
  expect_error(sim, "addNicToVirtualMachine",
               {{"networkid", net["id"]}, {"virtualmachineid", vmid}}, 431, 4350,
               "already has a NIC");
  EXPECT_EQ(sim.ok("listNetworks", {{"keyword", "priv"}, {"zoneid", z}})["count"], 1);
  auto inuse = sim.call("deleteNetwork", {{"id", net["id"]}});
  EXPECT_EQ(inuse.status, 536) << inuse.raw;
  json without = sim.job("removeNicFromVirtualMachine",
                         {{"nicid", pnic}, {"virtualmachineid", vmid}})["virtualmachine"];
  EXPECT_EQ(without["nic"].size(), 1u);
  expect_error(sim, "removeNicFromVirtualMachine", {{"nicid", nicid}, {"virtualmachineid", vmid}},
               431, 4350, "default NIC");
  json upd = sim.job("updateNetwork", {{"id", net["id"]}, {"name", "renamed"}})["network"];
  EXPECT_EQ(upd["name"], "renamed");
  EXPECT_EQ(sim.job("deleteNetwork", {{"id", net["id"]}})["success"], true);
  EXPECT_EQ(sim.job("disassociateIpAddress", {{"id", ip["id"]}})["success"], true);
}

}  // namespace

namespace {

TEST(SimCompute, ParallelDeploysGetDistinctAddresses) {
  Sim sim;
  std::string z = sim.zone();
  Params base = {{"zoneid", z},
                 {"serviceofferingid", sim.offering("Mini")},
                 {"templateid", sim.template_id(z)}};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      httplib::Client http("127.0.0.1", sim.cloud.port());
      http.set_url_encode(false);
      for (int i = 0; i < 10; ++i) {
        Params p = base;
        p.emplace_back("displayname", "p" + std::to_string(t) + "-" + std::to_string(i));
        auto r = http.Get(
            ("/compute?" + simtest::form(sim.signed_params("deployVirtualMachine", p))).c_str());
        if (!r || r->status != 200) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  json vms = sim.ok("listVirtualMachines", {{"pagesize", "500"}});
  ASSERT_EQ(vms["count"], 60);
  std::set<std::string> addresses;
  for (auto& vm : vms["virtualmachine"])
    addresses.insert(vm["nic"][0]["ipaddress"].get<std::string>());
  EXPECT_EQ(addresses.size(), 60u);
}

// listApis describes every command the cloud serves; each of them, called without its
// parameters, is refused under its own answer member with the family's error members.
TEST(SimCompute, ListApisDescribesWhatIsServedAndErrorsComeUnderTheCommand) {
  Sim sim;
  json apis = sim.ok("listApis");
  ASSERT_TRUE(apis["api"].is_array());
  EXPECT_EQ(apis["count"], apis["api"].size());
  EXPECT_GT(apis["api"].size(), 50u);
  std::map<std::string, json> by_name;
  for (const json& api : apis["api"]) {
    for (const char* m :
         {"name", "description", "isasync", "related", "since", "type", "params", "response"})
      EXPECT_TRUE(api.contains(m)) << api.dump() << " lacks " << m;
    for (const json& p : api["params"])
      for (const char* m : {"name", "description", "type", "required", "length"})
        EXPECT_TRUE(p.contains(m)) << api["name"] << " " << p.dump() << " lacks " << m;
    by_name[api["name"]] = api;
  }
  const json& deploy = by_name["deployVirtualMachine"];
  EXPECT_EQ(deploy["isasync"], true);
  EXPECT_NE(deploy["related"].get<std::string>().find("listVirtualMachines"), std::string::npos);
  std::map<std::string, bool> required;
  for (const json& p : deploy["params"]) required[p["name"]] = p["required"];
  EXPECT_TRUE(required["zoneid"] && required["templateid"] && required["serviceofferingid"]);
  EXPECT_FALSE(required.at("keypair"));
  EXPECT_EQ(by_name["listZones"]["isasync"], false);

  json one = sim.ok("listApis", {{"name", "createsshkeypair"}});
  ASSERT_EQ(one["count"], 1);
  EXPECT_EQ(one["api"][0]["name"], "createSSHKeyPair");
  auto unknown_api = sim.call("listApis", {{"name", "launchRocket"}});
  EXPECT_EQ(unknown_api.status, 431);
  EXPECT_EQ(unknown_api.body["listapisresponse"]["errorcode"], 431);

  for (const auto& [name, api] : by_name) {
    bool needs = false;
    for (const json& p : api["params"]) needs = needs || p["required"].get<bool>();
    if (!needs) continue;
    auto a = sim.call(name);
    std::string member = Sim::lower(name) + "response";
    if (name == "addIpToNic") member = "addiptovmnicresponse";
    if (name == "activateIp6") member = "activateip6nicresponse";
    ASSERT_TRUE(a.body.contains(member)) << name << ": " << a.raw;
    json e = a.body[member];
    EXPECT_EQ(a.status, e.value("errorcode", 0)) << name << ": " << a.raw;
    EXPECT_TRUE(e["uuidList"].is_array()) << name << ": " << a.raw;
    EXPECT_TRUE(e["cserrorcode"].is_number_integer()) << name << ": " << a.raw;
    EXPECT_TRUE(e["errortext"].is_string()) << name << ": " << a.raw;
  }
  auto unknown = sim.call("launchRocket");
  EXPECT_EQ(unknown.status, 432);
  EXPECT_EQ(unknown.body["errorresponse"]["errorcode"], 432);
}

// A refusal changes nothing, even when the parameters before the refused one were good (the
// library compares the model after every refusal and answers 530 when a command changed it).
TEST(SimCompute, RefusalsLeaveTheModelAsItWas) {
  Sim sim;
  std::string vm = sim.deploy()["id"];
  std::string web = sim.ok("createSecurityGroup", {{"name", "web"}})["securitygroup"]["id"];
  std::string net =
      sim.ok("createNetwork",
             {{"zoneid", sim.zone()},
              {"networkofferingid", sim.ok("listNetworkOfferings")["networkoffering"][0]["id"]},
              {"name", "back"},
              {"startip", "10.1.0.10"},
              {"endip", "10.1.0.20"},
              {"netmask", "255.255.255.0"}})["network"]["id"];
  struct Case {
    const char* command;
    Params params;
  } cases[] = {
      {"updateVirtualMachine", {{"id", vm}, {"securitygroupids", web}, {"name", "no spaces"}}},
      {"updateVirtualMachine", {{"id", vm}, {"displayname", "x"}, {"userdata", "not base64!"}}},
      {"deployVirtualMachine",
       {{"zoneid", sim.zone()},
        {"serviceofferingid", sim.offering()},
        {"templateid", sim.ok("listTemplates", {{"templatefilter", "featured"},
                                                {"zoneid", sim.zone()}})["template"][0]["id"]},
        {"keyboard", "klingon"}}},
      {"updateNetwork", {{"id", net}, {"name", "renamed"}, {"startip", "10.1.0.300"}}},
      {"authorizeSecurityGroupIngress",
       {{"securitygroupid", web},
        {"protocol", "tcp"},
        {"startport", "22"},
        {"endport", "22"},
        {"cidrlist", "10.0.0.0/8,not-a-prefix"}}},
      {"addNicToVirtualMachine",
       {{"virtualmachineid", vm}, {"networkid", net}, {"ipaddress", "10.1.0.99"}}},
  };
  for (const auto& c : cases) {
    json before = sim.cloud.snapshot();
    auto a = sim.call(c.command, c.params);
    EXPECT_EQ(a.status, 431) << c.command << ": " << a.raw;
    json after = sim.cloud.snapshot();
    before.erase("asyncjobs");
    after.erase("asyncjobs");
    EXPECT_EQ(before, after) << c.command;
  }
}

// Finished jobs are kept up to a bound; a job still pending is never dropped.
TEST(SimCompute, FinishedJobsAreBoundedPendingOnesKept) {
  vantora::sim::Options opt;
  opt.kept_jobs = 50;
  Sim sim(opt);
  sim.cloud.set_job_delay(std::chrono::minutes(10));
  std::string pending =
      sim.ok("createAffinityGroup", {{"name", "slow"}, {"type", "host affinity"}})["jobid"];
  sim.cloud.set_job_delay(std::chrono::milliseconds(0));
  std::string last;
  for (int i = 0; i < 120; ++i)
    last = sim.ok("createAffinityGroup",
                  {{"name", "g" + std::to_string(i)}, {"type", "host affinity"}})["jobid"];
  EXPECT_EQ(sim.ok("queryAsyncJobResult", {{"jobid", pending}})["jobstatus"], 0);
  EXPECT_EQ(sim.ok("queryAsyncJobResult", {{"jobid", last}})["jobstatus"], 1);
  EXPECT_LE(sim.ok("listAsyncJobs")["count"].get<int>(), 51);
}

}  // namespace
