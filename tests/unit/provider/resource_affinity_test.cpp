// The affinity group callbacks called directly, against the in-process local cloud.
#include <gtest/gtest.h>

#include "unit/provider/resources_fixture.h"

namespace {

TEST_F(ResourcesTest, AffinityCallbacks) {
  auto d = framework::new_data_handle(provider::resourceAffinity());
  ASSERT_FALSE(d.set("name", "grp"));
  ASSERT_FALSE(d.set("type", "host anti-affinity"));
  ASSERT_FALSE(provider::resourceAffinityCreate(d, meta_));
  const std::string id = d.id();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(d.get("name").as_string(), "grp");
  auto members = d.get("virtual_machine_ids");
  ASSERT_TRUE(members.is_set());
  EXPECT_EQ(members.set()->len(), 0);

  // Apply of a record with members.
  client::AffinityGroup g;
  g.Name = "grp";
  g.Type = "host anti-affinity";
  g.VirtualMachineIDs = {client::MustParseUUID("11111111-2222-4333-8444-555555555555"),
                         client::MustParseUUID("66666666-7777-4888-9999-000000000000")};
  ASSERT_FALSE(provider::resourceAffinityApply(d, g));
  EXPECT_EQ(d.get("virtual_machine_ids").set()->len(), 2);
  EXPECT_EQ(d.id(), id) << "apply leaves the id alone";

  auto yes = provider::resourceAffinityExists(d, meta_);
  ASSERT_TRUE(yes.ok());
  EXPECT_TRUE(*yes);

  // A read of a removed group clears the id and succeeds.
  ASSERT_TRUE(cloud_.remove_affinity_group(id));
  EXPECT_FALSE(provider::resourceAffinityRead(d, meta_));
  EXPECT_EQ(d.id(), "");

  // A name is no id: read, exists and delete refuse it before asking the cloud.
  d.set_id("grp");
  cloud_.clear_requests();
  EXPECT_TRUE(provider::resourceAffinityRead(d, meta_));
  EXPECT_FALSE(provider::resourceAffinityExists(d, meta_).ok());
  EXPECT_TRUE(provider::resourceAffinityDelete(d, meta_));
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
