// The key pair and affinity group callbacks called directly, against the in-process local cloud.
#include <gtest/gtest.h>

#include "client/affinity.h"
#include "client/sshkey.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/resource_affinity.h"
#include "provider/resource_ssh_keypair.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;
using framework::ResourceData;

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cloud_.start());
    meta_ = provider::localCloudConfig(cloud_);
  }
  sim::Cloud cloud_;
  std::any meta_;
};

TEST_F(ResourcesTest, KeypairApplyKeepsAStoredPrivateKey) {
  auto d = framework::new_data_handle(provider::resourceSSHKeypair());
  d.set_id("k");
  client::SSHKeyPair created{.Fingerprint = "aa:bb", .Name = "k", .PrivateKey = "PEM"};
  ASSERT_FALSE(provider::resourceSSHKeypairApply(d, created));
  EXPECT_EQ(d.get("private_key").as_string(), "PEM");

  // A later answer without private key and with an empty fingerprint.
  client::SSHKeyPair listed{.Fingerprint = "", .Name = "k", .PrivateKey = ""};
  ASSERT_FALSE(provider::resourceSSHKeypairApply(d, listed));
  EXPECT_EQ(d.get("private_key").as_string(), "PEM");
  auto [fp, exists] = d.get_if_exists("fingerprint");
  EXPECT_EQ(fp.as_string(), "") << "an empty fingerprint still overwrites";
  EXPECT_EQ(d.get("name").as_string(), "k");
}

TEST_F(ResourcesTest, KeypairExists) {
  auto d = framework::new_data_handle(provider::resourceSSHKeypair());
  ASSERT_FALSE(d.set("name", "present"));
  ASSERT_FALSE(provider::resourceSSHKeypairCreate(d, meta_));
  EXPECT_EQ(d.id(), "present");

  auto yes = provider::resourceSSHKeypairExists(d, meta_);
  ASSERT_TRUE(yes.ok()) << yes.error().message();
  EXPECT_TRUE(*yes);

  // Another failure (lasting past every attempt): the error, and the id stays.
  cloud_.fail_next("listSSHKeyPairs", client::kRequestAttempts, 530, 9999, "list is down");
  auto failed = provider::resourceSSHKeypairExists(d, meta_);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("list is down"), std::string::npos);
  EXPECT_EQ(d.id(), "present");

  // Gone: false without error, and the id is cleared.
  ASSERT_TRUE(cloud_.remove_ssh_keypair("present"));
  auto no = provider::resourceSSHKeypairExists(d, meta_);
  ASSERT_TRUE(no.ok()) << no.error().message();
  EXPECT_FALSE(*no);
  EXPECT_EQ(d.id(), "");

  // Read of a key pair that is gone returns the not-found error (exists drops it).
  d.set_id("present");
  Error err = provider::resourceSSHKeypairRead(d, meta_);
  ASSERT_TRUE(err);
  EXPECT_EQ(d.id(), "present");

  // Delete without a name sends nothing.
  d.set_id("");
  cloud_.clear_requests();
  Error del = provider::resourceSSHKeypairDelete(d, meta_);
  ASSERT_TRUE(del);
  EXPECT_EQ(del.message(), "an SSH Key Pair may only be deleted using Name");
  EXPECT_TRUE(cloud_.requests().empty());
}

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
