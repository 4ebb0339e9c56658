// The key pair callbacks called directly, against the in-process local cloud.
#include <gtest/gtest.h>

#include "unit/provider/resources_fixture.h"

namespace {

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

}  // namespace
