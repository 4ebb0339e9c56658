// NICs on private networks through the real plug-in and protocol, against the local cloud: what
// is planned in place, what is replaced, and that an applied configuration plans no change.
#include <gtest/gtest.h>

#include "networking_fixture.h"

namespace vantora::e2e {
namespace {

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

}  // namespace
}  // namespace vantora::e2e
