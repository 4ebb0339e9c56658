#include <chrono>

#include "client/request.h"
#include "client/sshkey.h"
#include "core/strprintf.h"
#include "core/text.h"
#include "framework/equality.h"
#include "framework/log.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/resource_ssh_keypair.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::ResourceData;
using framework::Timeout;

namespace {
constexpr const char* kKeypairType = "vantora_ssh_keypair";

// The key pair named by the handle's id (lookUpObject).
Result<client::SSHKeyPair> fetchKeypair(const Context& ctx, const client::Client& c,
                                        const ResourceData& d) {
  client::SSHKeyPair query;
  query.Name = d.id();
  return lookUpObject(
      ctx, [&] { return c.GetWithContext(ctx, query); },
      [&] {
        return searchAll(ctx, c, client::SSHKeyPair{}, [&](const client::SSHKeyPair& k) {
          return equal_fold(k.Name, query.Name);
        });
      });
}
}  // namespace

framework::Resource resourceSSHKeypair() {
  using framework::TypeString;
  framework::Resource r;
  r.schema = {
      {"name",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .equal = framework::same_ignoring_case}},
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
  Operation op(d, kKeypairType, Timeout::Create);
  auto client = GetComputeClient(meta);

  const std::string name = d.get("name").as_string();
  // The name is the id: a create whose answer is lost stays tracked, but only when no pair of
  // that name existed before (one that did is never adopted; its create fails).
  client::SSHKeyPair before;
  before.Name = name;
  if (auto existing = client->GetWithContext(op.ctx(), before);
      !existing && isNotFound(existing.error()))
    d.expect_id(name);
  Result<client::SSHKeyPair> keypair = Error("no request sent");
  auto [publicKey, hasPublicKey] = d.get_if_set("public_key");
  if (hasPublicKey) {
    client::RegisterSSHKeyPair req;
    req.Name = name;
    req.PublicKey = publicKey.as_string();
    keypair = client->RequestWithContext(op.ctx(), req);
  } else {
    client::CreateSSHKeyPair req;
    req.Name = name;
    keypair = client->RequestWithContext(op.ctx(), req);
  }
  if (!keypair) return keypair.error();
  const std::string command = hasPublicKey ? "registerSSHKeyPair" : "createSSHKeyPair";
  // The answer must name the key pair asked for; the one made is kept under the name announced.
  if (!equal_fold(keypair->Name, name))
    return client::unprovenCreate(
        command, "", "",
        keypair->Name.empty() ? "the answer holds no key pair"
                              : strprintf("the answer names the key pair %q", keypair->Name));

  d.set_id(keypair->Name);
  if (!keypair->PrivateKey.empty()) {
    if (auto err = d.set("private_key", keypair->PrivateKey)) return err;
  } else if (!hasPublicKey) {
    // The cloud hands a generated private key out once: without it the key pair is of no use.
    return Error(
        "createSSHKeyPair: the answer holds no private key; the key pair is kept in the state "
        "(tainted: the next apply replaces it)");
  }
  op.succeeded();
  return resourceSSHKeypairRead(d, meta);
}

Error resourceSSHKeypairRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kKeypairType, Timeout::Read);
  auto client = GetComputeClient(meta);

  auto keypair = fetchedOr(d, [&] { return fetchKeypair(op.ctx(), *client, d); });
  if (!keypair) return keypair.error();

  op.succeeded();
  return resourceSSHKeypairApply(d, *keypair);
}

Result<bool> resourceSSHKeypairExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);

  return existsFrom(d, fetchKeypair(ctx, *client, d));
}

Error resourceSSHKeypairDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kKeypairType, Timeout::Delete);
  auto client = GetComputeClient(meta);

  client::SSHKeyPair keypair;
  keypair.Name = d.id();
  return op.finishDelete(keypair.Delete(op.ctx(), *client),
                         [&] { return fetchKeypair(op.ctx(), *client, d); });
}

// Stops at the first attribute that fails to set; those set before it stay. The public key is not
// written back.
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
