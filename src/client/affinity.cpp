// Behaviour of the affinity group records and commands.
#include "client/affinity.h"

namespace vantora::client {

Error AffinityGroup::Delete(const Context& ctx, const Client& client) const {
  DeleteAffinityGroup req;
  if (ID)
    req.ID = ID;
  else if (!Name.empty())
    req.Name = Name;
  else
    return Error("an Affinity Group may only be deleted using ID or Name");
  return client.BooleanRequestWithContext(ctx, req);
}

Error CreateAffinityGroup::onBeforeSend(Values& params) const {
  if (Name.empty()) params.Set("name", "");
  return {};
}

}  // namespace vantora::client
