// Secondary IPs through the real plug-in and protocol, against the local cloud: attached,
// imported and detached, and an applied configuration plans no change.
#include <gtest/gtest.h>

#include "networking_fixture.h"

namespace vantora::e2e {
namespace {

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
