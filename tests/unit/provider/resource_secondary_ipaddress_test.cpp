// The secondary IP callbacks called directly, against the in-process local cloud, with instances
// made through its API.
#include <gtest/gtest.h>

#include "unit/provider/networking_fixture.h"

namespace {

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
