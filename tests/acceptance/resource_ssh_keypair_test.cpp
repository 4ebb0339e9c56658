// vantora_ssh_keypair through the real host.
#include <gtest/gtest.h>

#include "acceptance/harness.h"
#include "client/request.h"
#include "client/sshkey.h"

namespace vantora::acc {
namespace {

// An ed25519 public key and the fingerprint the cloud gives it (MD5 of the key blob).
constexpr const char* kPublicKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKhc+AmKHmhNhTJ3RvTw6MhGA/NN5gMozXjr7DV/8sdB acc@vantora";
constexpr const char* kFingerprint = "be:ab:ef:f7:ba:ab:92:fb:1c:f9:53:7d:9d:5f:7d:1d";

std::string keypair(const std::string& name, const std::string& extra = "") {
  return "resource \"vantora_ssh_keypair\" \"k\" {\n  name = \"" + name + "\"\n" + extra + "}\n";
}

TEST(AccSSHKeypair, GeneratedRenamedDeletedOutsideAndImported) {
  const std::string k = "vantora_ssh_keypair.k";
  Case c;
  c.steps = {
      {.config = keypair("acc-generated"),
       .checks = {equal(k, "id", "acc-generated"), equal(k, "name", "acc-generated"),
                  match(k, "private_key", "^-----BEGIN RSA PRIVATE KEY-----"),
                  match(k, "fingerprint", "^([0-9a-f]{2}:){15}[0-9a-f]{2}$"),
                  absent(k, "public_key")},
       .name = "generated"},
      {.config = keypair("acc-renamed"),
       .expect_replace = {k},
       .checks = {equal(k, "id", "acc-renamed"), set(k, "private_key")},
       .name = "changed name replaces"},
      {.before =
           [](Env& env) {
             ASSERT_TRUE(env.cloud.remove_ssh_keypair("acc-renamed"));
             ASSERT_FALSE(env.cloud.remove_ssh_keypair("acc-generated"));
           },
       .checks = {equal(k, "id", "acc-renamed"), set(k, "private_key"), set(k, "fingerprint")},
       .name = "deleted outside is created again"},
      {.before =
           [](Env& env) {
             int found = 0;
             const auto model = env.cloud.snapshot();
             for (const auto& kp : model["sshkeypairs"]) {
               found += kp["name"] == "acc-renamed";
             }
             EXPECT_EQ(found, 1) << "the key pair is not in the cloud again";
           },
       .import = k,
       .import_ignore = {"private_key"},
       .name = "import by name"},
      {.import = k,
       .import_id = "acc-missing",
       .expect_import_error = "Cannot import non-existent remote object",
       .name = "import of a missing key pair"},
  };
  run(c);
}

TEST(AccSSHKeypair, RegisteredFromPublicKey) {
  const std::string k = "vantora_ssh_keypair.k";
  Case c;
  c.steps = {
      {.config = keypair("acc-registered", std::string("  public_key = \"") + kPublicKey + "\"\n"),
       .checks = {equal(k, "id", "acc-registered"), equal(k, "fingerprint", kFingerprint),
                  equal(k, "public_key", kPublicKey), absent(k, "private_key")},
       .name = "registered"},
      // The cloud keeps no public key to read back: an import knows only name and fingerprint.
      {.import = k, .import_ignore = {"public_key"}, .name = "import by name"},
  };
  run(c);
}

TEST(AccSSHKeypair, ImportBlockWithGeneratedConfiguration) {
  // A key pair registered outside the host is brought under management by an import block; the
  // configuration the host writes for it then applies with no change.
  const std::string k = "vantora_ssh_keypair.outside";
  Case c;
  c.steps = {
      {.config = R"(
import {
  to = vantora_ssh_keypair.outside
  id = "acc-outside"
}
)",
       .before =
           [](Env& env) {
             client::RegisterSSHKeyPair req;
             req.Name = "acc-outside";
             req.PublicKey = kPublicKey;
             auto made = env.compute_client()->Request(req);
             ASSERT_TRUE(made) << made.error().message();
           },
       .checks = {equal(k, "id", "acc-outside"), equal(k, "fingerprint", kFingerprint)},
       .generate_config = true,
       .generated_matches = {"resource \"vantora_ssh_keypair\" \"outside\"",
                             "name\\s*=\\s*\"acc-outside\""},
       .name = "import block, generated configuration"},
  };
  run(c);
}

}  // namespace
}  // namespace vantora::acc
