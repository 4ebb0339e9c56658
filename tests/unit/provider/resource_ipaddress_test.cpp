// The elastic IP, private network, NIC and secondary IP callbacks called directly, against the
// in-process local cloud, with instances made through its API.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/network.h"
#include "client/vm.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"
#include "framework/value.h"
#include "provider/config.h"
#include "provider/resource_ipaddress.h"
#include "provider/resource_network.h"
#include "provider/resource_nic.h"
#include "provider/resource_secondary_ipaddress.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;
using framework::ResourceData;
using nlohmann::json;

// The parameters of a compute request that belong to the command (not signing or format).
std::set<std::string> commandParams(const sim::RequestRecord& r) {
  static const std::set<std::string> fixed = {"command",   "apikey",           "response",
                                              "signature", "signatureversion", "expires"};
  std::set<std::string> out;
  for (const auto& [k, v] : r.params)
    if (!fixed.count(k)) out.insert(k);
  return out;
}

class NetworkingTest : public provider::LocalCloudTest {
 protected:
  // A handle of `def` with a prior state and a plan (null: none), as the framework makes them.
  ResourceData handle(const framework::Resource& def, const json& prior, const json& plan) {
    auto shared = std::make_shared<const framework::Resource>(def);
    framework::Type t = framework::resource_type(*shared);
    auto value = [&](const json& j) {
      if (j.is_null()) return framework::Value::null(t);
      auto v = framework::decode_json(j.dump(), t);
      EXPECT_TRUE(v.ok()) << v.error().message();
      return *v;
    };
    return framework::detail::make_handle(shared, t, value(prior), value(plan), !plan.is_null(),
                                          Context::background());
  }
  ResourceData planned(const framework::Resource& def, const json& plan) {
    return handle(def, json(), plan);
  }
  // A new instance with an elastic address of lumen-1 attached to its default interface.
  struct Attachment {
    client::VirtualMachine vm;
    std::string vmID, address, nicID;
    std::optional<ResourceData> d;  // the created vantora_secondary_ipaddress
  };
  void attachSecondaryIP(const std::string& name, Attachment* out) {
    out->vm = deploy(name);
    out->vmID = out->vm.ID->String();
    out->address = elasticIP().IPAddress.String();
    out->nicID = out->vm.DefaultNic()->ID->String();
    out->d = planned(provider::resourceSecondaryIPAddress(),
                     {{"compute_id", out->vmID}, {"ip_address", out->address}});
    ASSERT_FALSE(provider::resourceSecondaryIPAddressCreate(*out->d, meta_));
  }
};

// --- vantora_ipaddress

TEST_F(NetworkingTest, IPAddressProbeChecksRefuseBeforeAcquiring) {
  struct Case {
    json config;
    std::string message;
  } cases[] = {
      {{{"healthcheck_port", 80}},
       "\"healthcheck_port\" can only be specified with healthcheck_mode"},
      {{{"healthcheck_interval", 10}, {"healthcheck_path", "/x"}},
       "\"healthcheck_path\" can only be specified with healthcheck_mode"},
      {{{"healthcheck_mode", "http"}}, "healthcheck_port must be specified"},
      {{{"healthcheck_mode", "http"}, {"healthcheck_port", 80}},
       "healthcheck_path must be specified in \"http\" mode"},
      {{{"healthcheck_mode", "tcp"}, {"healthcheck_port", 22}, {"healthcheck_path", "/x"}},
       "healthcheck_path must not be specified in \"tcp\" mode"},
      {{{"healthcheck_mode", "tcp"}, {"healthcheck_port", 22}},
       "healthcheck_interval must be specified"},
      {{{"healthcheck_mode", "tcp"}, {"healthcheck_port", 22}, {"healthcheck_interval", 10}},
       "healthcheck_timeout must be specified"},
      {{{"healthcheck_mode", "http"},
        {"healthcheck_port", 80},
        {"healthcheck_path", "/health"},
        {"healthcheck_interval", 10},
        {"healthcheck_timeout", 10}},
       "healthcheck_timeout must be lower than healthcheck_interval"},
      {{{"healthcheck_mode", "tcp"},
        {"healthcheck_port", 22},
        {"healthcheck_interval", 10},
        {"healthcheck_timeout", 5}},
       "healthcheck_strikes_ok must be specified"},
      {{{"healthcheck_mode", "tcp"},
        {"healthcheck_port", 22},
        {"healthcheck_interval", 10},
        {"healthcheck_timeout", 5},
        {"healthcheck_strikes_ok", 2}},
       "healthcheck_strikes_fail must be specified"},
  };
  for (auto& c : cases) {
    c.config["zone"] = "lumen-1";
    auto d = planned(provider::resourceIPAddress(), c.config);
    cloud_.clear_requests();
    Error err = provider::resourceIPAddressCreate(d, meta_);
    ASSERT_TRUE(err) << c.config.dump();
    EXPECT_EQ(err.message(), c.message) << c.config.dump();
    EXPECT_TRUE(cloud_.requests_for("associateIpAddress").empty()) << c.config.dump();
    EXPECT_EQ(d.id(), "");
  }

  // The mode validator takes "tcp" and "http" only, whole.
  auto validate = provider::resourceIPAddress().schema.at("healthcheck_mode").validator;
  for (const char* bad : {"https", "tcpx", "TCP", ""})
    EXPECT_EQ(validate(framework::Data(bad), "healthcheck_mode").second.size(), 1u) << bad;
  for (const char* good : {"tcp", "http"})
    EXPECT_TRUE(validate(framework::Data(good), "healthcheck_mode").second.empty()) << good;
}

TEST_F(NetworkingTest, IPAddressWithHealthcheckAndTagsReadByAddress) {
  auto d = planned(provider::resourceIPAddress(), {{"zone", "LUMEN-1"},
                                                   {"healthcheck_mode", "http"},
                                                   {"healthcheck_port", 8080},
                                                   {"healthcheck_path", "/health"},
                                                   {"healthcheck_interval", 10},
                                                   {"healthcheck_timeout", 3},
                                                   {"healthcheck_strikes_ok", 2},
                                                   {"healthcheck_strikes_fail", 4},
                                                   {"tags", {{"env", "test"}}}});
  ASSERT_FALSE(provider::resourceIPAddressCreate(d, meta_));
  auto assoc = cloud_.requests_for("associateIpAddress");
  ASSERT_EQ(assoc.size(), 1u);
  EXPECT_EQ(commandParams(assoc[0]),
            (std::set<std::string>{"zoneid", "mode", "port", "path", "interval", "timeout",
                                   "strikes-ok", "strikes-fail"}));
  EXPECT_EQ(assoc[0].param("strikes-fail"), "4");
  ASSERT_EQ(cloud_.requests_for("createTags").size(), 1u);

  json s = state(d);
  const std::string id = s["id"], address = s["ip_address"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(s["zone"], "lumen-1") << "the zone as the cloud names it";
  EXPECT_EQ(s["healthcheck_path"], "/health");
  EXPECT_EQ(s["healthcheck_strikes_fail"], 4);
  EXPECT_EQ(s["tags"], json({{"env", "test"}}));

  // An id that is the address itself finds the elastic address and stores its UUID.
  auto byAddress = planned(provider::resourceIPAddress(), json::object());
  byAddress.set_id(address);
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceIPAddressRead(byAddress, meta_));
  EXPECT_EQ(byAddress.id(), id);
  EXPECT_EQ(state(byAddress)["healthcheck_port"], 8080);
  auto lists = cloud_.requests_for("listPublicIpAddresses");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].param("ipaddress"), address);
  EXPECT_EQ(lists[0].param("iselastic"), "true");

  // Exists takes the address too (the host checks it before the read of an import).
  auto importedByAddress = planned(provider::resourceIPAddress(), json::object());
  importedByAddress.set_id(address);
  auto found = provider::resourceIPAddressExists(importedByAddress, meta_);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_TRUE(*found);

  auto neither = planned(provider::resourceIPAddress(), json::object());
  neither.set_id("not-an-address");
  Error err = provider::resourceIPAddressRead(neither, meta_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "\"not-an-address\" is neither a valid ID or IP address");

  // Exists by count; a released address is gone without error.
  auto yes = provider::resourceIPAddressExists(d, meta_);
  ASSERT_TRUE(yes.ok()) << yes.error().message();
  EXPECT_TRUE(*yes);
  ASSERT_FALSE(provider::resourceIPAddressDelete(d, meta_));
  auto released = cloud_.requests_for("disassociateIpAddress");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].param("id"), id);
  auto no = provider::resourceIPAddressExists(d, meta_);
  ASSERT_TRUE(no.ok()) << no.error().message();
  EXPECT_FALSE(*no);
  EXPECT_EQ(d.id(), "");
  d.set_id(id);
  ASSERT_FALSE(provider::resourceIPAddressRead(d, meta_));
  EXPECT_EQ(d.id(), "") << "read of a released address drops it";
}

TEST_F(NetworkingTest, IPAddressTagFailureReleasesTheAddress) {
  cloud_.fail_jobs("createTags", 1, 530, "tags are down");
  auto d =
      planned(provider::resourceIPAddress(), {{"zone", "lumen-1"}, {"tags", {{"env", "test"}}}});
  Error err = provider::resourceIPAddressCreate(d, meta_);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("tags are down"), std::string::npos) << err.message();
  ASSERT_EQ(cloud_.requests_for("disassociateIpAddress").size(), 1u);
  EXPECT_EQ(d.id(), "") << "nothing is left for the host to track";
  EXPECT_TRUE(cloud_.snapshot()["publicipaddresses"].empty());

  // When the release fails too, the address stays tracked.
  cloud_.fail_jobs("createTags", 1, 530, "tags are down");
  cloud_.fail_next("disassociateIpAddress", 1, 530, 9999, "release is down");
  auto kept =
      planned(provider::resourceIPAddress(), {{"zone", "lumen-1"}, {"tags", {{"env", "test"}}}});
  ASSERT_TRUE(provider::resourceIPAddressCreate(kept, meta_));
  EXPECT_EQ(kept.id().size(), 36u);
  EXPECT_EQ(cloud_.snapshot()["publicipaddresses"].size(), 1u);
}

TEST_F(NetworkingTest, IPAddressUpdateSendsOnlyWhatChanged) {
  auto d = planned(provider::resourceIPAddress(), {{"zone", "lumen-1"},
                                                   {"healthcheck_mode", "http"},
                                                   {"healthcheck_port", 80},
                                                   {"healthcheck_path", "/health"},
                                                   {"healthcheck_interval", 10},
                                                   {"healthcheck_timeout", 2},
                                                   {"healthcheck_strikes_ok", 2},
                                                   {"healthcheck_strikes_fail", 3},
                                                   {"tags", {{"env", "test"}}}});
  ASSERT_FALSE(provider::resourceIPAddressCreate(d, meta_));
  const json prior = state(d);
  const std::string id = prior["id"];

  struct Case {
    const char* name;
    json changes;
    std::set<std::string> updateParams;  // empty: no updateIpAddress
    size_t tagCommands;
  } cases[] = {
      {"port only", {{"healthcheck_port", 8080}}, {"id", "port"}, 0},
      {"timeout up to the interval is the cloud's to judge",
       {{"healthcheck_timeout", 9}},
       {"id", "timeout"},
       0},
      {"tags only", {{"tags", {{"env", "prod"}}}}, {}, 2},
      {"path and tags", {{"healthcheck_path", "/up"}, {"tags", json::object()}}, {"id", "path"}, 1},
  };
  json current = prior;
  for (const auto& c : cases) {
    json plan = current;
    plan.update(c.changes);
    auto u = handle(provider::resourceIPAddress(), current, plan);
    cloud_.clear_requests();
    Error err = provider::resourceIPAddressUpdate(u, meta_);
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    auto updates = cloud_.requests_for("updateIpAddress");
    if (c.updateParams.empty()) {
      EXPECT_TRUE(updates.empty()) << c.name;
    } else {
      ASSERT_EQ(updates.size(), 1u) << c.name;
      EXPECT_EQ(commandParams(updates[0]), c.updateParams) << c.name;
      EXPECT_EQ(updates[0].param("id"), id);
    }
    EXPECT_EQ(cloud_.requests_for("createTags").size() + cloud_.requests_for("deleteTags").size(),
              c.tagCommands)
        << c.name;
    current = state(u);
    for (const auto& [k, v] : c.changes.items()) EXPECT_EQ(current[k], v) << c.name << " " << k;
  }

  // An update timeout equal to the interval is not compared (the cloud refuses it).
  json plan = current;
  plan["healthcheck_timeout"] = 10;
  auto equal = handle(provider::resourceIPAddress(), current, plan);
  cloud_.clear_requests();
  EXPECT_TRUE(provider::resourceIPAddressUpdate(equal, meta_));
  EXPECT_EQ(cloud_.requests_for("updateIpAddress").size(), 1u) << "sent, not refused locally";

  // A change that the mode cannot work with is refused before anything is sent.
  plan = current;
  plan["healthcheck_port"] = nullptr;
  plan["tags"] = {{"k", "v"}};
  auto cleared = handle(provider::resourceIPAddress(), current, plan);
  cloud_.clear_requests();
  Error err = provider::resourceIPAddressUpdate(cleared, meta_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "healthcheck_port must be specified");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(NetworkingTest, IPAddressFailedUpdateKeepsOnlyWhatTheCloudTook) {
  auto d = planned(provider::resourceIPAddress(), {{"zone", "lumen-1"},
                                                   {"healthcheck_mode", "tcp"},
                                                   {"healthcheck_port", 22},
                                                   {"healthcheck_interval", 10},
                                                   {"healthcheck_timeout", 2},
                                                   {"healthcheck_strikes_ok", 2},
                                                   {"healthcheck_strikes_fail", 3},
                                                   {"tags", {{"env", "test"}}}});
  ASSERT_FALSE(provider::resourceIPAddressCreate(d, meta_));
  const json prior = state(d);

  // The tag commands go first; when the first one fails, neither tags nor port are stored.
  json plan = prior;
  plan["tags"] = {{"env", "prod"}};
  plan["healthcheck_port"] = 2222;
  auto u = handle(provider::resourceIPAddress(), prior, plan);
  cloud_.fail_jobs("deleteTags", 1, 530, "tags are down");
  ASSERT_TRUE(provider::resourceIPAddressUpdate(u, meta_));
  json s = state(u);
  EXPECT_EQ(s["tags"], prior["tags"]);
  EXPECT_EQ(s["healthcheck_port"], 22);
  EXPECT_TRUE(cloud_.requests_for("updateIpAddress").empty());

  // When the health-check update fails, the tags that were sent stay.
  auto v = handle(provider::resourceIPAddress(), prior, plan);
  cloud_.fail_jobs("updateIpAddress", 1, 530, "probes are down");
  ASSERT_TRUE(provider::resourceIPAddressUpdate(v, meta_));
  s = state(v);
  EXPECT_EQ(s["tags"], json({{"env", "prod"}}));
  EXPECT_EQ(s["healthcheck_port"], 22);
}

// --- vantora_network

TEST_F(NetworkingTest, NetworkCreateChecksAndDefaults) {
  struct Case {
    const char* name;
    json config;
    std::string error;  // empty: created
    std::set<std::string> rangeParams;
  } cases[] = {
      {"unmanaged", {}, "", {}},
      {"netmask alone", {{"netmask", "255.255.255.0"}}, "", {"netmask"}},
      {"managed",
       {{"start_ip", "10.1.0.10"}, {"end_ip", "10.1.0.20"}, {"netmask", "255.255.255.0"}},
       "",
       {"startip", "endip", "netmask"}},
      {"start without end",
       {{"start_ip", "10.1.0.10"}},
       "start_ip and end_ip must be both specified",
       {}},
      {"end without start",
       {{"end_ip", "10.1.0.10"}},
       "start_ip and end_ip must be both specified",
       {}},
      {"range without netmask",
       {{"start_ip", "10.1.0.10"}, {"end_ip", "10.1.0.20"}},
       "netmask must be specified with start_ip and end_ip",
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    json config = c.config;
    config["zone"] = "lumen-1";
    config["network_offering"] = "privnet";
    config["name"] = "net-" + std::to_string(n++);
    auto d = planned(provider::resourceNetwork(), config);
    cloud_.clear_requests();
    Error err = provider::resourceNetworkCreate(d, meta_);
    auto creates = cloud_.requests_for("createNetwork");
    if (!c.error.empty()) {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.message(), c.error) << c.name;
      EXPECT_TRUE(creates.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    ASSERT_EQ(creates.size(), 1u) << c.name;
    EXPECT_EQ(creates[0].param("displaytext"), config["name"]) << "the name stands in";
    std::set<std::string> range;
    for (const char* p : {"startip", "endip", "netmask"})
      if (creates[0].has(p)) range.insert(p);
    EXPECT_EQ(range, c.rangeParams) << c.name;
    json s = state(d);
    EXPECT_EQ(s["display_text"], config["name"]) << c.name;
    EXPECT_EQ(s["network_offering"], "PrivNet") << "as the cloud names it";
    if (c.rangeParams.size() == 3) {
      EXPECT_EQ(s["start_ip"], "10.1.0.10");
      EXPECT_EQ(s["netmask"], "255.255.255.0");
    } else {
      EXPECT_EQ(s["start_ip"], "") << c.name << ": a partial range reads back empty";
      EXPECT_EQ(s["netmask"], "") << c.name;
    }
  }
}

TEST_F(NetworkingTest, NetworkTagFailureDeletesTheNetwork) {
  cloud_.fail_jobs("createTags", 1, 530, "tags are down");
  auto d = planned(provider::resourceNetwork(), {{"zone", "lumen-1"},
                                                 {"network_offering", "PrivNet"},
                                                 {"name", "tagged"},
                                                 {"tags", {{"env", "test"}}}});
  Error err = provider::resourceNetworkCreate(d, meta_);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("tags are down"), std::string::npos) << err.message();
  EXPECT_EQ(cloud_.requests_for("deleteNetwork").size(), 1u);
  EXPECT_EQ(d.id(), "");
  EXPECT_TRUE(cloud_.snapshot()["networks"].empty());
}

TEST_F(NetworkingTest, NetworkUpdate) {
  auto d = planned(provider::resourceNetwork(), {{"zone", "lumen-1"},
                                                 {"network_offering", "PrivNet"},
                                                 {"name", "backend"},
                                                 {"start_ip", "10.2.0.10"},
                                                 {"end_ip", "10.2.0.20"},
                                                 {"netmask", "255.255.255.0"},
                                                 {"tags", {{"env", "test"}}}});
  ASSERT_FALSE(provider::resourceNetworkCreate(d, meta_));
  const json prior = state(d);

  // Clearing a range bound is refused, naming it; nothing is sent.
  for (const char* key : {"start_ip", "end_ip"}) {
    json plan = prior;
    plan[key] = "";
    auto u = handle(provider::resourceNetwork(), prior, plan);
    cloud_.clear_requests();
    Error err = provider::resourceNetworkUpdate(u, meta_);
    ASSERT_TRUE(err) << key;
    EXPECT_EQ(err.message(),
              std::string("[ERROR] new value of \"") + key + "\" cannot be empty. old value was " +
                  prior[key].get<std::string>() + ". The resource must be recreated instead");
    EXPECT_TRUE(cloud_.requests().empty()) << key;
  }

  // Tags only: the tag commands, then the network update all the same.
  json plan = prior;
  plan["tags"] = {{"env", "prod"}};
  auto u = handle(provider::resourceNetwork(), prior, plan);
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceNetworkUpdate(u, meta_));
  std::vector<std::string> sent;
  for (const auto& r : cloud_.requests())
    if (r.command == "deleteTags" || r.command == "createTags" || r.command == "updateNetwork")
      sent.push_back(r.command);
  EXPECT_EQ(sent, (std::vector<std::string>{"deleteTags", "createTags", "updateNetwork"}));
  EXPECT_EQ(state(u)["tags"], json({{"env", "prod"}}));

  // A range added to an unmanaged network, and a new name, in place.
  auto plain = planned(provider::resourceNetwork(),
                       {{"zone", "lumen-1"}, {"network_offering", "PrivNet"}, {"name", "plain"}});
  ASSERT_FALSE(provider::resourceNetworkCreate(plain, meta_));
  json before = state(plain), after = before;
  after["name"] = "plain-2";
  after["start_ip"] = "10.3.0.1";
  after["end_ip"] = "10.3.0.9";
  after["netmask"] = "255.255.255.0";
  auto grow = handle(provider::resourceNetwork(), before, after);
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceNetworkUpdate(grow, meta_));
  auto updates = cloud_.requests_for("updateNetwork");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].param("startip"), "10.3.0.1");
  EXPECT_FALSE(updates[0].has("networkofferingid"));
  json s = state(grow);
  EXPECT_EQ(s["name"], "plain-2");
  EXPECT_EQ(s["end_ip"], "10.3.0.9");
}

TEST_F(NetworkingTest, NetworkReadAndExists) {
  auto net = network("elsewhere", "10.4.0.1", "10.4.0.9", "255.255.255.0");
  const std::string id = net.ID->String();

  // A range value missing in the cloud's record: the three attributes read back empty.
  cloud_.with_model([&](sim::Model& m) { (*m.find("networks", "id", id))["netmask"] = ""; });
  auto d = planned(provider::resourceNetwork(), {{"zone", "lumen-1"}});
  d.set_id(id);
  ASSERT_FALSE(provider::resourceNetworkRead(d, meta_));
  json s = state(d);
  EXPECT_EQ(s["name"], "elsewhere");
  EXPECT_EQ(s["start_ip"], "");
  EXPECT_EQ(s["end_ip"], "");

  // Looked up in the handle's zone: in another zone the network is absent.
  auto other = planned(provider::resourceNetwork(), {{"zone", "corvane-1"}});
  other.set_id(id);
  EXPECT_FALSE(provider::resourceNetworkRead(other, meta_));
  EXPECT_EQ(other.id(), "");
  other.set_id(id);
  auto absent = provider::resourceNetworkExists(other, meta_);
  ASSERT_TRUE(absent.ok()) << absent.error().message();
  EXPECT_FALSE(*absent);
  EXPECT_EQ(other.id(), "");

  auto yes = provider::resourceNetworkExists(d, meta_);
  ASSERT_TRUE(yes.ok());
  EXPECT_TRUE(*yes);
  ASSERT_FALSE(provider::resourceNetworkDelete(d, meta_));
  auto gone = provider::resourceNetworkExists(d, meta_);
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  EXPECT_FALSE(*gone);
  EXPECT_EQ(d.id(), "");
}

// --- vantora_nic

TEST_F(NetworkingTest, NICAttachChangeAndDetach) {
  auto net = network("backend", "10.5.0.10", "10.5.0.20", "255.255.255.0");
  auto vm = deploy("web");
  const std::string netID = net.ID->String(), vmID = vm.ID->String();

  auto d = planned(provider::resourceNIC(), {{"compute_id", vmID}, {"network_id", netID}});
  ASSERT_FALSE(provider::resourceNICCreate(d, meta_));
  auto adds = cloud_.requests_for("addNicToVirtualMachine");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(commandParams(adds[0]), (std::set<std::string>{"networkid", "virtualmachineid"}));
  json s = state(d);
  EXPECT_EQ(s["ip_address"], "10.5.0.10") << "the address the cloud assigned";
  EXPECT_EQ(s["netmask"], "255.255.255.0");
  EXPECT_EQ(s["compute_id"], vmID);
  EXPECT_EQ(s["mac_address"].get<std::string>().size(), 17u);

  // Another fixed address, in place.
  json plan = s;
  plan["ip_address"] = "10.5.0.15";
  auto u = handle(provider::resourceNIC(), s, plan);
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceNICUpdate(u, meta_));
  auto moves = cloud_.requests_for("updateVmNicIp");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(commandParams(moves[0]), (std::set<std::string>{"nicid", "ipaddress"}));
  EXPECT_EQ(moves[0].param("ipaddress"), "10.5.0.15");
  EXPECT_EQ(state(u)["ip_address"], "10.5.0.15");

  // An address left out keeps what the interface has; nothing is sent.
  json kept = state(u);
  plan = kept;
  plan["ip_address"] = "";
  auto none = handle(provider::resourceNIC(), kept, plan);
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceNICUpdate(none, meta_));
  EXPECT_TRUE(cloud_.requests_for("updateVmNicIp").empty());

  auto yes = provider::resourceNICExists(none, meta_);
  ASSERT_TRUE(yes.ok());
  EXPECT_TRUE(*yes);
  ASSERT_FALSE(provider::resourceNICDelete(none, meta_));
  auto removes = cloud_.requests_for("removeNicFromVirtualMachine");
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].param("nicid"), none.id());
  EXPECT_EQ(removes[0].param("virtualmachineid"), vmID);

  // Gone: read clears the id, exists is false.
  ASSERT_FALSE(provider::resourceNICRead(none, meta_));
  EXPECT_EQ(none.id(), "");
}

TEST_F(NetworkingTest, NICOnAnUnmanagedNetworkAndAFailedDetach) {
  auto net = network("flat");
  auto vm = deploy("db");
  const std::string netID = net.ID->String(), vmID = vm.ID->String();

  auto d = planned(provider::resourceNIC(), {{"compute_id", vmID}, {"network_id", netID}});
  ASSERT_FALSE(provider::resourceNICCreate(d, meta_));
  json s = state(d);
  EXPECT_EQ(s["ip_address"], "");
  EXPECT_EQ(s["netmask"], "");
  EXPECT_EQ(s["gateway"], "");
  EXPECT_FALSE(s["mac_address"].get<std::string>().empty());

  // The instance still shows an interface on the network after the detach: reported.
  cloud_.with_model([&](sim::Model& m) {
    json& nics = (*m.find("virtualmachines", "id", vmID))["nics"];
    json twin = nics.back();
    twin["id"] = "0b4c6d5e-1111-4222-8333-444455556666";
    nics.push_back(twin);
  });
  Error err = provider::resourceNICDelete(d, meta_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "failed to remove NIC " + d.id() + " from instance " + vmID);
}

// --- vantora_secondary_ipaddress

TEST_F(NetworkingTest, SecondaryIPAttachReadImportDetach) {
  Attachment a;
  ASSERT_NO_FATAL_FAILURE(attachSecondaryIP("front", &a));
  const std::string &address = a.address, &nicID = a.nicID;
  ResourceData& d = *a.d;
  EXPECT_EQ(d.id(), nicID + "_" + address);
  json s = state(d);
  EXPECT_EQ(s["nic_id"], nicID);
  EXPECT_EQ(s["network_id"], a.vm.DefaultNic()->NetworkID->String());
  auto adds = cloud_.requests_for("addIpToNic");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].param("nicid"), nicID);
  EXPECT_EQ(adds[0].param("ipaddress"), address);

  // Imported from the id alone: the instance is found in the address's zone.
  auto imported = planned(provider::resourceSecondaryIPAddress(), json::object());
  imported.set_id(nicID + "_" + address);
  ASSERT_FALSE(provider::resourceSecondaryIPAddressRead(imported, meta_));
  EXPECT_EQ(state(imported), s);

  auto yes = provider::resourceSecondaryIPAddressExists(d, meta_);
  ASSERT_TRUE(yes.ok());
  EXPECT_TRUE(*yes);

  ASSERT_FALSE(provider::resourceSecondaryIPAddressDelete(d, meta_));
  ASSERT_EQ(cloud_.requests_for("removeIpFromNic").size(), 1u);
  EXPECT_TRUE(cloud_.snapshot()["virtualmachines"][0]["nics"][0]["secondaryip"].empty());

  // Gone: deleting again asks only the look-up; read clears the id.
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceSecondaryIPAddressDelete(d, meta_));
  for (const auto& r : cloud_.requests()) EXPECT_EQ(r.command, "listNics");
  auto no = provider::resourceSecondaryIPAddressExists(d, meta_);
  ASSERT_TRUE(no.ok());
  EXPECT_FALSE(*no);
  ASSERT_FALSE(provider::resourceSecondaryIPAddressRead(d, meta_));
  EXPECT_EQ(d.id(), "");
}

TEST_F(NetworkingTest, SecondaryIPOnTheDefaultInterfaceOnly) {
  auto net = network("inner", "10.6.0.10", "10.6.0.20", "255.255.255.0");
  auto vm = deploy("two-nics", {*net.ID});
  const std::string vmID = vm.ID->String();
  ASSERT_EQ(vm.Nic.size(), 2u);
  const std::string second = vm.Nic[1].ID->String();
  // Only the second interface is the default one.
  cloud_.with_model([&](sim::Model& m) {
    json& nics = (*m.find("virtualmachines", "id", vmID))["nics"];
    nics[0]["isdefault"] = false;
    nics[1]["isdefault"] = true;
  });

  auto d = planned(provider::resourceSecondaryIPAddress(),
                   {{"compute_id", vmID}, {"ip_address", "10.6.0.15"}});
  ASSERT_FALSE(provider::resourceSecondaryIPAddressCreate(d, meta_));
  EXPECT_EQ(cloud_.requests_for("addIpToNic")[0].param("nicid"), second);
  EXPECT_EQ(d.id(), second + "_10.6.0.15");

  // Back on the first interface as default, the address is on a non-default one: not found.
  cloud_.with_model([&](sim::Model& m) {
    json& nics = (*m.find("virtualmachines", "id", vmID))["nics"];
    nics[0]["isdefault"] = true;
    nics[1]["isdefault"] = false;
  });
  ASSERT_FALSE(provider::resourceSecondaryIPAddressRead(d, meta_));
  EXPECT_EQ(d.id(), "");
}

TEST_F(NetworkingTest, SecondaryIPLookupEdges) {
  Attachment a;
  ASSERT_NO_FATAL_FAILURE(attachSecondaryIP("edge", &a));
  const std::string &vmID = a.vmID, &address = a.address, &nicID = a.nicID;
  const json attached = state(*a.d);

  // Import ids that cannot name an attachment.
  struct Case {
    std::string id, message;
  } bad[] = {
      {"no-underscore", "import requires <nicid>_<ipaddress>"},
      {nicID + "_not.an.address", "not a valid ipaddress, got \"not.an.address\""},
  };
  for (const auto& c : bad) {
    auto h = planned(provider::resourceSecondaryIPAddress(), json::object());
    h.set_id(c.id);
    Error err = provider::resourceSecondaryIPAddressRead(h, meta_);
    ASSERT_TRUE(err) << c.id;
    EXPECT_EQ(err.message(), c.message);
  }

  // An interface that no instance of the address's zone holds: nothing, and read drops it.
  auto stray = planned(provider::resourceSecondaryIPAddress(), json::object());
  stray.set_id("0b4c6d5e-1111-4222-8333-444455556666_" + address);
  EXPECT_FALSE(provider::resourceSecondaryIPAddressRead(stray, meta_));
  EXPECT_EQ(stray.id(), "");

  // The address is compared with the cloud's text form: another spelling is not found.
  json respelled = attached;
  respelled["ip_address"] = "::ffff:" + address;
  auto h = handle(provider::resourceSecondaryIPAddress(), respelled, json());
  auto found = provider::getSecondaryIP(h, meta_);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_FALSE(found->has_value());

  // The instance listing answers 530: "Virtual machine id does not exist" is gone, no error;
  // any other 530 is an error, and the attachment stays.
  struct Listing {
    const char* message;
    bool exists;  // exists called instead of read
    bool failed;
    std::string id;  // after read
  } listings[] = {
      {"Virtual machine id does not exist", false, false, ""},
      {"Virtual machine id is unknown", false, true, attached["id"].get<std::string>()},
      {"Virtual machine id is unknown", true, true, ""},
  };
  for (const auto& c : listings) {
    SCOPED_TRACE(std::string(c.message) + (c.exists ? " (exists)" : " (read)"));
    auto h = handle(provider::resourceSecondaryIPAddress(), attached, json());
    // A listing that says "gone" is asked once more, and a 530 is tried again each time.
    cloud_.clear_faults();
    cloud_.fail_next("listNics", 2 * client::kRequestAttempts, 530, 9999, c.message);
    if (c.exists) {
      EXPECT_EQ(!provider::resourceSecondaryIPAddressExists(h, meta_).ok(), c.failed);
      cloud_.clear_faults();
      continue;
    }
    EXPECT_EQ(static_cast<bool>(provider::resourceSecondaryIPAddressRead(h, meta_)), c.failed);
    EXPECT_EQ(h.id(), c.id);
  }
  cloud_.clear_faults();

  // A destroyed instance: its interfaces answer 530, the attachment is gone.
  ASSERT_TRUE(cloud_.remove_virtual_machine(vmID));
  auto gone = handle(provider::resourceSecondaryIPAddress(), attached, json());
  EXPECT_FALSE(provider::resourceSecondaryIPAddressRead(gone, meta_));
  EXPECT_EQ(gone.id(), "");
}

TEST_F(NetworkingTest, SecondaryIPCreateNeedsADefaultInterface) {
  auto vm = deploy("lonely");
  const std::string vmID = vm.ID->String();
  cloud_.with_model([&](sim::Model& m) {
    (*m.find("virtualmachines", "id", vmID))["nics"][0]["isdefault"] = false;
  });
  auto d = planned(provider::resourceSecondaryIPAddress(),
                   {{"compute_id", vmID}, {"ip_address", "198.18.0.9"}});
  Error err = provider::resourceSecondaryIPAddressCreate(d, meta_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "No default NIC found for " + vmID);

  cloud_.with_model(
      [&](sim::Model& m) { (*m.find("virtualmachines", "id", vmID))["nics"] = json::array(); });
  err = provider::resourceSecondaryIPAddressCreate(d, meta_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "The VM has no NIC " + vmID);
  EXPECT_TRUE(cloud_.requests_for("addIpToNic").empty());
}

}  // namespace
