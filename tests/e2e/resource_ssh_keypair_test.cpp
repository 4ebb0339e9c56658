// vantora_ssh_keypair through the real plug-in and protocol, against the local cloud.
#include <gtest/gtest.h>

#include "client/client.h"
#include "client/sshkey.h"
#include "provider/version.h"
#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

const char* kType = "vantora_ssh_keypair";
const char* kPublicKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMjGw9vKv3UeC4avs0UhzdYWqIZRFSHn6bE5dHSTOU9S e2e@test";
// Belongs to kPublicKey: whoever changes one has to change the other, as two tests compare the
// cloud's answer with it.
const char* kPublicKeyFingerprint = "f7:27:e1:17:8d:49:ae:fb:22:ad:b6:52:29:0e:fe:53";

using Commands = std::vector<std::string>;

class KeypairTest : public ProviderFixture {};

TEST_F(KeypairTest, GeneratedKeyLifecycle) {
  // With no public_key in the configuration the pair is made by createSSHKeyPair, and the cloud
  // returns the private half.
  auto state = create(kType, config(kType, {{"name", Value::of_string("gen-key")}}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(str(*state, "id"), "gen-key");
  EXPECT_EQ(str(*state, "name"), "gen-key");
  const std::string privateKey = str(*state, "private_key");
  EXPECT_NE(privateKey.find("PRIVATE KEY"), std::string::npos) << privateKey;
  EXPECT_NE(str(*state, "fingerprint"), "<null>");
  // Sixteen bytes as two hex digits each, joined by 15 colons: 32 + 15 = 47.
  EXPECT_EQ(str(*state, "fingerprint").size(), 47u) << str(*state, "fingerprint");

  auto sent = cloud_.requests_for("createSSHKeyPair");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("name"), "gen-key");
  EXPECT_FALSE(sent[0].has("publickey"));

  // Refreshing keeps the private key, which only the creation's answer carried.
  auto refreshed = read(kType, *state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  EXPECT_EQ(str(*refreshed, "private_key"), privateKey);
  EXPECT_EQ(str(*refreshed, "fingerprint"), str(*state, "fingerprint"));

  // Same configuration again: nothing to change.
  auto again = plan(kType, *refreshed, config(kType, {{"name", Value::of_string("gen-key")}}));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(last_requires_replace_, 0);
  // The plan has to carry the private key over from the prior state, since no later read could
  // supply it again.
  EXPECT_EQ(str(*again, "private_key"), privateKey);

  auto gone = destroy(kType, *refreshed);
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  EXPECT_TRUE(gone->is_null());
  auto deleted = cloud_.requests_for("deleteSSHKeyPair");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].param("name"), "gen-key");

  // The look-up before the create (no pair of that name existed), create, read after create,
  // then the refresh (exists and read), then delete.
  Commands cmds = commands();
  // At least three commands are needed for the first, second and last to be different entries.
  ASSERT_GT(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], "listSSHKeyPairs");
  EXPECT_EQ(cmds[1], "createSSHKeyPair");
  EXPECT_EQ(cmds.back(), "deleteSSHKeyPair");
  // Covers what lies between the create and the final delete. With seven commands, i runs from 2
  // to 5. Adding to i avoids subtracting from an unsigned size.
  for (size_t i = 2; i + 1 < cmds.size(); ++i) EXPECT_EQ(cmds[i], "listSSHKeyPairs") << i;
  for (const auto& r : cloud_.requests_for("listSSHKeyPairs"))
    EXPECT_EQ(r.param("name"), "gen-key");
}

TEST_F(KeypairTest, RegisteredPublicKey) {
  auto state = create(kType, config(kType, {{"name", Value::of_string("reg-key")},
                                            {"public_key", Value::of_string(kPublicKey)}}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(str(*state, "id"), "reg-key");
  EXPECT_EQ(str(*state, "fingerprint"), kPublicKeyFingerprint);
  const Value& pk = state->at("private_key");
  // Null and empty both count as no key. The null test comes first so that as_string is not called
  // on a null value.
  EXPECT_TRUE(pk.is_null() || pk.as_string().empty()) << "no private key for a registered key";

  auto sent = cloud_.requests_for("registerSSHKeyPair");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("name"), "reg-key");
  EXPECT_EQ(sent[0].param("publickey"), kPublicKey);
  // A given public key selects the register command in place of the create command, not in
  // addition to it.
  EXPECT_TRUE(cloud_.requests_for("createSSHKeyPair").empty());

  // A different public key replaces the key pair.
  auto replanned =
      plan(kType, *state,
           config(kType, {{"name", Value::of_string("reg-key")},
                          {"public_key", Value::of_string("ssh-ed25519 AAAA other")}}));
  ASSERT_TRUE(replanned.ok()) << replanned.error().message();
  EXPECT_GT(last_requires_replace_, 0);

  // A public key the cloud refuses is an error, and nothing is stored.
  auto bad = create(kType, config(kType, {{"name", Value::of_string("bad-key")},
                                          {"public_key", Value::of_string("not a key")}}));
  ASSERT_FALSE(bad.ok());
  // The key text is judged by the cloud, so the message is marked as coming from the API.
  EXPECT_NE(bad.error().message().find("API error"), std::string::npos) << bad.error().message();
}

TEST_F(KeypairTest, RemovedOutsideLeavesTheState) {
  auto state = create(kType, config(kType, {{"name", Value::of_string("doomed")}}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  ASSERT_TRUE(cloud_.remove_ssh_keypair("doomed"));
  auto refreshed = read(kType, *state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  EXPECT_TRUE(refreshed->is_null());
}

TEST_F(KeypairTest, ImportByName) {
  // The pair is registered through a client of the test's own, so the provider holds no state for
  // it before the import.
  auto c = client::NewClient(cloud_.compute_endpoint(), cloud_.key(), cloud_.secret());
  client::RegisterSSHKeyPair reg;
  reg.Name = "outside";
  reg.PublicKey = kPublicKey;
  ASSERT_TRUE(c->Request(reg).ok());
  // Drops the registration from the request log; otherwise the loop over commands() below would
  // meet registerSSHKeyPair and fail.
  cloud_.clear_requests();

  auto state = import(kType, "outside");
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(str(*state, "id"), "outside");
  EXPECT_EQ(str(*state, "name"), "outside");
  EXPECT_EQ(str(*state, "fingerprint"), kPublicKeyFingerprint);
  const Value& pk = state->at("private_key");
  EXPECT_TRUE(pk.is_null() || pk.as_string().empty());
  // An import may only look up; it must not create or register anything.
  for (const auto& cmd : commands()) EXPECT_EQ(cmd, "listSSHKeyPairs");

  auto missing = import(kType, "nobody");
  // Unlike a security group, whose import fails when nothing is found, a missing key pair gives
  // success with a null state.
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_TRUE(missing->is_null()) << "importing a key pair that does not exist yields nothing";
}

TEST_F(KeypairTest, CloudErrorsReachTheHost) {
  // The failure is tied to one command, so the look-up by name that precedes the create still
  // succeeds. It is set for one call only: a create that was silently repeated would go through
  // and break this test.
  cloud_.fail_next("createSSHKeyPair", 1, 530, 9999, "no key pairs today");
  auto state = create(kType, config(kType, {{"name", Value::of_string("unlucky")}}));
  ASSERT_FALSE(state.ok());
  EXPECT_NE(state.error().message().find("no key pairs today"), std::string::npos)
      << state.error().message();

  // Any other failure during refresh is an error, and the state is kept by the host.
  auto ok = create(kType, config(kType, {{"name", Value::of_string("lucky")}}));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // Set only after the create, which uses the same list command itself and would fail too early.
  cloud_.fail_next("listSSHKeyPairs", 4, 530, 9999, "list is down");  // past every attempt
  auto refreshed = read(kType, *ok);
  // A failed look-up must not be taken for a missing pair: a null state here would make the host
  // forget a key pair that still exists.
  ASSERT_FALSE(refreshed.ok());
  EXPECT_NE(refreshed.error().message().find("list is down"), std::string::npos);
}

// With the host's log level at TRACE every exchange is logged, and the API secret never is.
class KeypairTraceTest : public ProviderFixture {
 protected:
  // The log level is read from the environment, so this test needs a fixture of its own; the other
  // tests keep the default.
  test::Env extra_env() override { return {{"TF_LOG", "TRACE"}}; }
};

TEST_F(KeypairTraceTest, ExchangesAreLoggedWithoutTheSecret) {
  auto state = create(kType, config(kType, {{"name", Value::of_string("traced")}}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  // The destroy runs before the log is examined, so the secrecy checks cover the whole life of the
  // pair.
  ASSERT_TRUE(destroy(kType, *state).ok());
  // The plug-in's stderr is read by another thread: wait for the last line the destroy writes.
  ASSERT_TRUE(host_->wait_for_stderr("(ID = traced): delete finished successfully"));
  const std::string log = host_->stderr_text();
  // No id is known until the create has answered, so the first line shows a placeholder and the
  // later ones show the name.
  EXPECT_NE(log.find("[DEBUG] vantora_ssh_keypair (ID = <new resource>): beginning create"),
            std::string::npos);
  EXPECT_NE(log.find("[DEBUG] vantora_ssh_keypair (ID = traced): create finished successfully"),
            std::string::npos);
  EXPECT_NE(log.find("[DEBUG] vantora_ssh_keypair (ID = traced): delete finished successfully"),
            std::string::npos);
  // This and the user agent below show that exchanges really are in the log. Without them, the
  // checks for absent secrets would also pass on a log that recorded no requests.
  EXPECT_NE(log.find("createSSHKeyPair"), std::string::npos);
  // The space after the host's version ends the match there, so a longer version number would not
  // pass. The provider's own version comes from its constant and needs no edit here when it
  // changes.
  EXPECT_NE(log.find(std::string("terraform-provider-vantora/") + provider::kVersion +
                     " Terraform/1.11.0 "),
            std::string::npos)
      << "the user agent is logged, with the host's version";
  EXPECT_EQ(log.find(cloud_.secret()), std::string::npos) << "the API secret leaked into the log";
  const std::string privateKey = str(*state, "private_key");
  // Makes sure there is a real key to search for, long enough for the piece cut from it below. The
  // cut starts after the first newline because the header line is not secret and is alike for
  // other keys of its kind.
  ASSERT_GT(privateKey.size(), 100u);
  // A piece of the key's first line of Base64 must not show up.
  const std::string piece = privateKey.substr(privateKey.find('\n') + 1, 40);
  // The 40 characters have to lie within one line: a log that writes line breaks in escaped form
  // would not match a piece that spans one, and a leak would go unnoticed.
  ASSERT_EQ(piece.find('\n'), std::string::npos);
  EXPECT_EQ(log.find(piece), std::string::npos) << "the private key leaked into the log";
}

}  // namespace
}  // namespace vantora::e2e
