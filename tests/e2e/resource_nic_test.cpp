// Elastic IPs, private networks, NICs and secondary IPs through the real plug-in and protocol,
// against the local cloud: what is planned in place, what is replaced, and that an applied
// configuration plans no change.
#include <gtest/gtest.h>

#include <string>

#include "client/client.h"
#include "client/network.h"
#include "client/vm.h"
#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

class NetworkingE2ETest : public ProviderFixture {
 protected:
  std::string catalogueID(const char* coll, const std::string& name) {
    std::string id;
    cloud_.with_model([&](sim::Model& m) { id = m.ifind(coll, "name", name)->at("id"); });
    return id;
  }
  // An instance of lumen-1, deployed through the API.
  std::string deploy(const std::string& name) {
    const std::string zone = catalogueID("zones", "lumen-1");
    std::string tmpl;
    cloud_.with_model([&](sim::Model& m) {
      for (const auto& t : m.coll("templates"))
        if (t["zoneid"] == zone && t["name"] == "Vantora Debian 11") tmpl = t["id"];
    });
    auto c = client::NewClient(cloud_.compute_endpoint(), cloud_.key(), cloud_.secret());
    client::DeployVirtualMachine req;
    req.Name = name;
    req.ZoneID = client::MustParseUUID(zone);
    req.TemplateID = client::MustParseUUID(tmpl);
    req.ServiceOfferingID = client::MustParseUUID(catalogueID("serviceofferings", "Mini"));
    auto vm = c->Request(req);
    EXPECT_TRUE(vm.ok()) << vm.error().message();
    return vm.ok() ? vm->ID->String() : "";
  }

  // Applies `cfg` over `prior`, then checks that planning it again changes nothing.
  Value applySettled(const std::string& type, const Value& prior, const Value& cfg) {
    auto state = change(type, prior, cfg);
    EXPECT_TRUE(state.ok()) << state.error().message();
    if (!state.ok()) return prior;
    auto refreshed = read(type, *state);
    EXPECT_TRUE(refreshed.ok()) << refreshed.error().message();
    EXPECT_EQ(*refreshed, *state) << type << ": a refresh finds what the apply stored";
    auto again = plan(type, *refreshed, cfg);
    EXPECT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(last_requires_replace_, 0) << type;
    if (again.ok()) {
      EXPECT_EQ(*again, *refreshed) << type << ": planned again, nothing changes";
    }
    return *state;
  }
};

Value s(const std::string& v) {
  return Value::of_string(v);
}
Value n(int64_t v) {
  return Value::of_int(v);
}

TEST_F(NetworkingE2ETest, ElasticIPHealthcheckChangesInPlace) {
  const char* kType = "vantora_ipaddress";
  std::map<std::string, Value> attrs = {
      {"zone", s("lumen-1")},           {"healthcheck_mode", s("http")},
      {"healthcheck_port", n(80)},      {"healthcheck_path", s("/health")},
      {"healthcheck_interval", n(10)},  {"healthcheck_timeout", n(2)},
      {"healthcheck_strikes_ok", n(2)}, {"healthcheck_strikes_fail", n(3)},
  };
  Value state = applySettled(kType, Value::null(type_of(kType)), config(kType, attrs));
  const std::string id = str(state, "id");
  ASSERT_EQ(id.size(), 36u);

  attrs["healthcheck_port"] = n(8080);
  attrs["healthcheck_path"] = s("/up");
  cloud_.clear_requests();
  state = applySettled(kType, state, config(kType, attrs));
  EXPECT_EQ(str(state, "id"), id) << "updated in place";
  auto updates = cloud_.requests_for("updateIpAddress");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].param("port"), "8080");
  EXPECT_EQ(updates[0].param("path"), "/up");
  EXPECT_FALSE(updates[0].has("mode"));
  EXPECT_TRUE(cloud_.requests_for("associateIpAddress").empty());

  // Another mode, or no health check at all, is another address.
  attrs["healthcheck_mode"] = s("tcp");
  ASSERT_TRUE(plan(kType, state, config(kType, attrs)).ok());
  EXPECT_GT(last_requires_replace_, 0);

  ASSERT_TRUE(destroy(kType, state).ok());
  EXPECT_TRUE(cloud_.snapshot()["publicipaddresses"].empty());
}

TEST_F(NetworkingE2ETest, ManagedNetworkWithANICAtAFixedAddress) {
  const char* kNet = "vantora_network";
  const char* kNIC = "vantora_nic";
  std::map<std::string, Value> net = {
      {"zone", s("lumen-1")},      {"network_offering", s("PrivNet")},
      {"name", s("backend")},      {"start_ip", s("10.0.0.10")},
      {"end_ip", s("10.0.0.250")}, {"netmask", s("255.255.255.0")},
  };
  Value network = applySettled(kNet, Value::null(type_of(kNet)), config(kNet, net));
  EXPECT_EQ(str(network, "display_text"), "backend");

  const std::string vm = deploy("web");
  std::map<std::string, Value> nic = {
      {"compute_id", s(vm)}, {"network_id", s(str(network, "id"))}, {"ip_address", s("10.0.0.20")}};
  Value iface = applySettled(kNIC, Value::null(type_of(kNIC)), config(kNIC, nic));
  EXPECT_EQ(str(iface, "ip_address"), "10.0.0.20");
  EXPECT_EQ(str(iface, "netmask"), "255.255.255.0");

  nic["ip_address"] = s("10.0.0.21");
  const std::string nicID = str(iface, "id");
  iface = applySettled(kNIC, iface, config(kNIC, nic));
  EXPECT_EQ(str(iface, "id"), nicID) << "the fixed address moves in place";
  EXPECT_EQ(str(iface, "ip_address"), "10.0.0.21");

  // A network renamed in place; another zone replaces it.
  net["name"] = s("backend-2");
  net["display_text"] = s("backend services");
  network = applySettled(kNet, network, config(kNet, net));
  EXPECT_EQ(str(network, "display_text"), "backend services");
  net["zone"] = s("lumen-2");
  ASSERT_TRUE(plan(kNet, network, config(kNet, net)).ok());
  EXPECT_GT(last_requires_replace_, 0);

  ASSERT_TRUE(destroy(kNIC, iface).ok());
  ASSERT_TRUE(destroy(kNet, network).ok());
  EXPECT_TRUE(cloud_.snapshot()["networks"].empty());
  EXPECT_EQ(cloud_.snapshot()["virtualmachines"][0]["nics"].size(), 1u);
}

TEST_F(NetworkingE2ETest, SecondaryIPAttachImportDetach) {
  const char* kIP = "vantora_ipaddress";
  const char* kSec = "vantora_secondary_ipaddress";
  Value ip = applySettled(kIP, Value::null(type_of(kIP)), config(kIP, {{"zone", s("lumen-1")}}));
  const std::string vm = deploy("front");
  Value attached =
      applySettled(kSec, Value::null(type_of(kSec)),
                   config(kSec, {{"compute_id", s(vm)}, {"ip_address", s(str(ip, "ip_address"))}}));
  const std::string id = str(attached, "id");
  EXPECT_EQ(id, str(attached, "nic_id") + "_" + str(ip, "ip_address"));

  auto imported = import(kSec, id);
  ASSERT_TRUE(imported.ok()) << imported.error().message();
  EXPECT_EQ(*imported, attached) << "the import fills in what the create stored";

  ASSERT_TRUE(destroy(kSec, attached).ok());
  EXPECT_EQ(cloud_.requests_for("removeIpFromNic").size(), 1u);
  ASSERT_TRUE(destroy(kIP, ip).ok());
  EXPECT_TRUE(cloud_.snapshot()["publicipaddresses"].empty());
}

}  // namespace
}  // namespace vantora::e2e
