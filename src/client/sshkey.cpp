// Behaviour of the SSH key pair records.
#include "client/sshkey.h"

namespace vantora::client {

Error SSHKeyPair::Delete(const Context& ctx, const Client& client) const {
  if (Name.empty()) return Error("an SSH Key Pair may only be deleted using Name");
  return client.BooleanRequestWithContext(ctx, DeleteSSHKeyPair{.Name = Name});
}

}  // namespace vantora::client
