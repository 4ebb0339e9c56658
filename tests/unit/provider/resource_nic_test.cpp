// The NIC callbacks called directly, against the in-process local cloud, with instances made
// through its API.
#include <gtest/gtest.h>

#include "unit/provider/networking_fixture.h"

namespace {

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

}  // namespace
