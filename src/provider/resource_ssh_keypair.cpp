#include <chrono>

#include "client/sshkey.h"
#include "core/gofmt.h"
#include "framework/log.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/resources.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;

namespace {
constexpr const char* kKeypairType = "vantora_ssh_keypair";

std::string label(const ResourceData& d) {
  return resourceIDString(d, kKeypairType);
}
}  // namespace

framework::Resource resourceSSHKeypair() {
  using framework::TypeString;
  framework::Resource r;
  r.schema = {
      {"name", {.type = TypeString, .required = true, .force_new = true}},
      {"public_key", {.type = TypeString, .optional = true, .force_new = true}},
      {"private_key", {.type = TypeString, .computed = true, .sensitive = true}},
      {"fingerprint", {.type = TypeString, .computed = true}},
  };
  r.create = resourceSSHKeypairCreate;
  r.read = resourceSSHKeypairRead;
  r.remove = resourceSSHKeypairDelete;
  r.exists = resourceSSHKeypairExists;
  r.importer = framework::passthrough_import;
  r.timeouts = {.create = 5min, .read = 5min, .remove = 5min};
  return r;
}

Error resourceSSHKeypairCreate(ResourceData& d, const std::any& meta) {
  framework::log_debug(gofmt("%s: beginning create", label(d)));
  auto ctx = d.timeout_context(Timeout::Create);
  auto client = GetComputeClient(meta);

  const std::string name = d.get("name").as_string();
  Result<client::SSHKeyPair> keypair = Error("no request sent");
  auto [publicKey, hasPublicKey] = d.get_if_set("public_key");
  if (hasPublicKey) {
    client::RegisterSSHKeyPair req;
    req.Name = name;
    req.PublicKey = publicKey.as_string();
    keypair = client->RequestWithContext(ctx, req);
  } else {
    client::CreateSSHKeyPair req;
    req.Name = name;
    keypair = client->RequestWithContext(ctx, req);
  }
  if (!keypair) return keypair.error();

  d.set_id(keypair->Name);
  if (!keypair->PrivateKey.empty()) {
    if (auto err = d.set("private_key", keypair->PrivateKey)) return err;
  }
  framework::log_debug(gofmt("%s: create finished successfully", label(d)));
  return resourceSSHKeypairRead(d, meta);
}

Error resourceSSHKeypairRead(ResourceData& d, const std::any& meta) {
  framework::log_debug(gofmt("%s: beginning read", label(d)));
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  client::SSHKeyPair query;
  query.Name = d.id();
  auto keypair = client->GetWithContext(ctx, query);
  if (!keypair) return keypair.error();

  framework::log_debug(gofmt("%s: read finished successfully", label(d)));
  return resourceSSHKeypairApply(d, *keypair);
}

Result<bool> resourceSSHKeypairExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  client::SSHKeyPair query;
  query.Name = d.id();
  auto keypair = client->GetWithContext(ctx, query);
  if (keypair) return true;
  if (auto err = handleNotFound(d, keypair.error())) return err;
  return !d.id().empty();
}

Error resourceSSHKeypairDelete(ResourceData& d, const std::any& meta) {
  framework::log_debug(gofmt("%s: beginning delete", label(d)));
  auto ctx = d.timeout_context(Timeout::Delete);
  auto client = GetComputeClient(meta);

  client::SSHKeyPair keypair;
  keypair.Name = d.id();
  if (auto err = keypair.Delete(ctx, *client)) return err;

  framework::log_debug(gofmt("%s: delete finished successfully", label(d)));
  return Error();
}

Error resourceSSHKeypairApply(ResourceData& d, const client::SSHKeyPair& keypair) {
  if (auto err = d.set("name", keypair.Name)) return err;
  if (auto err = d.set("fingerprint", keypair.Fingerprint)) return err;
  // A generated private key is only ever in the answer to the creation: keep what is stored.
  if (!keypair.PrivateKey.empty()) {
    if (auto err = d.set("private_key", keypair.PrivateKey)) return err;
  }
  return Error();
}

}  // namespace vantora::provider
