// The import of vantora_compute against the in-process local cloud: the instance by id or name,
// then one vantora_secondary_ipaddress per secondary address of its default interface and one
// vantora_nic per private-network interface; and those two imported alone by the ids it gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "client/network.h"
#include "client/vm.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"
#include "framework/value.h"
#include "provider/config.h"
#include "provider/resource_compute.h"
#include "provider/resource_compute_import.h"
#include "provider/resource_nic.h"
#include "provider/resource_secondary_ipaddress.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;
using framework::ResourceData;
using nlohmann::json;

class ComputeImportTest : public provider::LocalCloudTest {
 protected:
  // A handle of `def` holding only an id, as the framework makes one to import into.
  static ResourceData importHandle(const framework::Resource& def, const std::string& id) {
    auto d = framework::new_data_handle(def);
    d.set_id(id);
    return d;
  }
  // An elastic address of lumen-1 added as a secondary address of `nic`; its text.
  std::string secondaryAddress(const client::Nic& nic) {
    const client::IPAddress ip = elasticIP();
    client::AddIPToNic add;
    add.NicID = nic.ID;
    add.IPAddress = ip.IPAddress;
    auto added = client_->Request(add);
    EXPECT_TRUE(added.ok()) << added.error().message();
    return ip.IPAddress.String();
  }
};

TEST_F(ComputeImportTest, BringsSecondaryAddressesThenPrivateNICs) {
  auto net = network("inner", "10.7.0.10", "10.7.0.20", "255.255.255.0");
  auto vm = deploy("imported", {*net.ID});
  const std::string vmID = vm.ID->String();
  const client::Nic& def = *vm.DefaultNic();
  const std::vector<std::string> addresses = {secondaryAddress(def), secondaryAddress(def)};

  auto d = importHandle(provider::resourceCompute(), vmID);
  auto handles = provider::resourceComputeImport(d, meta_);
  ASSERT_TRUE(handles.ok()) << handles.error().message();
  ASSERT_EQ(handles->size(), 4u);
  EXPECT_EQ((*handles)[0].id(), vmID);
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    auto& s = (*handles)[i];
    EXPECT_EQ(s.resource_type(), "vantora_secondary_ipaddress");
    EXPECT_EQ(s.id(), def.ID->String() + "_" + addresses[i - 1]) << "in the interface's order";
    json st = state(s);
    EXPECT_EQ(st["compute_id"], vmID);
    EXPECT_EQ(st["nic_id"], def.ID->String());
    EXPECT_EQ(st["network_id"], def.NetworkID->String());
    EXPECT_EQ(st["ip_address"], addresses[i - 1]);
  }
  auto& n = (*handles)[3];
  EXPECT_EQ(n.resource_type(), "vantora_nic");
  json nic = state(n);
  EXPECT_EQ(nic["id"], vm.Nic[1].ID->String());
  EXPECT_EQ(nic["compute_id"], vmID);
  EXPECT_EQ(nic["network_id"], net.ID->String());
  EXPECT_EQ(nic["ip_address"], "10.7.0.10");
  EXPECT_EQ(nic["netmask"], "255.255.255.0");
  EXPECT_FALSE(nic["mac_address"].get<std::string>().empty());

  // The ids the import gives are the ones each resource is imported by on its own: a read from
  // the id alone finds the same state.
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    auto alone = importHandle(provider::resourceSecondaryIPAddress(), (*handles)[i].id());
    ASSERT_FALSE(provider::resourceSecondaryIPAddressRead(alone, meta_));
    EXPECT_EQ(state(alone), state((*handles)[i]));
  }
  auto nicAlone = importHandle(provider::resourceNIC(), nic["id"]);
  ASSERT_FALSE(provider::resourceNICRead(nicAlone, meta_));
  EXPECT_EQ(state(nicAlone), nic);
}

TEST_F(ComputeImportTest, ByNameAndItsFailures) {
  auto vm = deploy("plain-box");
  const std::string vmID = vm.ID->String();

  // By name: the id becomes the instance's UUID; nothing else comes with it.
  auto d = importHandle(provider::resourceCompute(), "plain-box");
  auto handles = provider::resourceComputeImport(d, meta_);
  ASSERT_TRUE(handles.ok()) << handles.error().message();
  ASSERT_EQ(handles->size(), 1u);
  EXPECT_EQ((*handles)[0].id(), vmID);
  EXPECT_EQ(d.id(), vmID);
  auto byName = cloud_.requests_for("listVirtualMachines");
  ASSERT_FALSE(byName.empty());
  EXPECT_EQ(byName.back().param("name"), "plain-box");
  EXPECT_FALSE(byName.back().has("id"));

  for (const std::string missing : {"no-such-box", "0b4c6d5e-1111-4222-8333-444455556666"}) {
    auto m = importHandle(provider::resourceCompute(), missing);
    auto failed = provider::resourceComputeImport(m, meta_);
    ASSERT_FALSE(failed.ok()) << missing;
    EXPECT_EQ(failed.error().message(), "Failure to import the compute resource: " + missing);
  }

  cloud_.with_model([&](sim::Model& m) {
    (*m.find("virtualmachines", "id", vmID))["nics"][0]["isdefault"] = false;
  });
  auto noDefault = importHandle(provider::resourceCompute(), "plain-box");
  auto failed = provider::resourceComputeImport(noDefault, meta_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "VM plain-box has no default NIC");

  cloud_.fail_next("listVirtualMachines", client::kRequestAttempts, 530, 9999, "listing is down");
  auto down = importHandle(provider::resourceCompute(), vmID);
  failed = provider::resourceComputeImport(down, meta_);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("listing is down"), std::string::npos);
}

TEST_F(ComputeImportTest, NICImportedByAnUnknownOrMalformedId) {
  // An interface the cloud does not know reads as gone (the host then reports that nothing
  // was found); an id that is no UUID is an error.
  auto gone = importHandle(provider::resourceNIC(), "0b4c6d5e-1111-4222-8333-444455556666");
  ASSERT_FALSE(provider::resourceNICRead(gone, meta_));
  EXPECT_EQ(gone.id(), "");
  auto bad = importHandle(provider::resourceNIC(), "web-nic");
  EXPECT_TRUE(provider::resourceNICRead(bad, meta_));
}

}  // namespace
