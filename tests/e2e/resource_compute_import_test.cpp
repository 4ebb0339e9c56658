// The import of an instance through the real plug-in and protocol: the host gets the instance
// alone, and a warning names its secondary addresses and private-network NICs with the ids that
// import each of them on its own.
#include <gtest/gtest.h>

#include <string>

#include "client/client.h"
#include "client/network.h"
#include "client/vm.h"
#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

// Builds an instance with a second NIC and a secondary address directly through the cloud's API,
// then imports it by name through the plug-in host and checks the answer together with the ids its
// warning hands out. The helper turns names in the simulated cloud's model into the ids that the
// API requests need. The order of the setup matters: the private network must exist before the
// deployment can join it, and the address can be attached only once the default NIC is known. At
// the end the ids go back through the fixture's import, which proves that the warning's text is
// usable.
class ComputeImportE2ETest : public ProviderFixture {
 protected:
  std::string catalogueID(const char* coll, const std::string& name) {
    std::string id;
    // The result of the search is used unchecked, so the name must exist in the collection.
    cloud_.with_model([&](sim::Model& m) { id = m.ifind(coll, "name", name)->at("id"); });
    return id;
  }
};

TEST_F(ComputeImportE2ETest, InstanceImportedAndItsAddressesAndNICsNamed) {
  auto api = client::NewClient(cloud_.compute_endpoint(), cloud_.key(), cloud_.secret());
  const std::string zone = catalogueID("zones", "lumen-1");
  client::CreateNetwork mkNet;
  mkNet.Name = "inner";
  mkNet.ZoneID = client::MustParseUUID(zone);
  mkNet.NetworkOfferingID = client::MustParseUUID(catalogueID("networkofferings", "PrivNet"));
  auto net = api->Request(mkNet);
  ASSERT_TRUE(net.ok()) << net.error().message();

  std::string tmpl;
  cloud_.with_model([&](sim::Model& m) {
    // A template counts only when both its zone and its name match. The loop runs to the end, so
    // the last match would win.
    for (const auto& t : m.coll("templates"))
      if (t["zoneid"] == zone && t["name"] == "Vantora Debian 11") tmpl = t["id"];
  });
  client::DeployVirtualMachine deploy;
  deploy.Name = "imported";
  deploy.ZoneID = client::MustParseUUID(zone);
  deploy.TemplateID = client::MustParseUUID(tmpl);
  deploy.ServiceOfferingID = client::MustParseUUID(catalogueID("serviceofferings", "Mini"));
  deploy.NetworkIDs = {*net->ID};
  auto vm = api->Request(deploy);
  ASSERT_TRUE(vm.ok()) << vm.error().message();
  const std::string defaultNic = vm->DefaultNic()->ID->String();
  const std::string privateNic = vm->NicByNetworkID(*net->ID)->ID->String();

  client::AssociateIPAddress acquire;
  acquire.ZoneID = client::MustParseUUID(zone);
  auto ip = api->Request(acquire);
  ASSERT_TRUE(ip.ok()) << ip.error().message();
  client::AddIPToNic add;
  add.NicID = vm->DefaultNic()->ID;
  add.IPAddress = ip->IPAddress;
  ASSERT_TRUE(api->Request(add).ok());
  // The expected import id joins the NIC's id and the address with an underscore.
  const std::string secondaryID = defaultNic + "_" + ip->IPAddress.String();

  tfplugin5::ImportResourceState::Request req;
  req.set_type_name("vantora_compute");
  req.set_id("imported");
  tfplugin5::ImportResourceState::Response resp;
  ASSERT_TRUE(host_->call(&tfplugin5::Provider::Stub::ImportResourceState, req, &resp).ok());
  bool failed = false;
  const std::string diags = diagnostics_text(resp.diagnostics(), &failed);
  ASSERT_FALSE(failed) << diags;
  ASSERT_EQ(resp.imported_resources_size(), 1);
  EXPECT_EQ(resp.imported_resources(0).type_name(), "vantora_compute");
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin5::Diagnostic::WARNING);
  // The two are the attached secondary address and the NIC on the inner network. The default NIC
  // comes with the instance and is not counted.
  EXPECT_NE(resp.diagnostics(0).summary().find("2 further resources"), std::string::npos);
  const std::string& detail = resp.diagnostics(0).detail();
  // The line break belongs to the searched text: it proves that nothing trails the id on its line.
  EXPECT_NE(detail.find("vantora_secondary_ipaddress " + secondaryID + "\n"), std::string::npos)
      << detail;
  EXPECT_NE(detail.find("vantora_nic " + privateNic), std::string::npos) << detail;

  // The named ids import each resource on its own, filled from the cloud.
  auto nic = import("vantora_nic", privateNic);
  ASSERT_TRUE(nic.ok()) << nic.error().message();
  EXPECT_EQ(str(*nic, "compute_id"), vm->ID->String());
  EXPECT_EQ(str(*nic, "network_id"), net->ID->String());
  auto secondary = import("vantora_secondary_ipaddress", secondaryID);
  ASSERT_TRUE(secondary.ok()) << secondary.error().message();
  EXPECT_EQ(str(*secondary, "compute_id"), vm->ID->String());
  EXPECT_EQ(str(*secondary, "ip_address"), ip->IPAddress.String());
  EXPECT_EQ(str(*secondary, "nic_id"), defaultNic);
}

}  // namespace
}  // namespace vantora::e2e
