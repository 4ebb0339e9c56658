// Behaviour of the affinity group records and commands.
#include "client/affinity.h"

#include "client/delete_command.h"

namespace vantora::client {

Error AffinityGroup::Delete(const Context& ctx, const Client& client) const {
  return delete_by_id_or_name<DeleteAffinityGroup>(
      ctx, client, ID, Name, "an Affinity Group may only be deleted using ID or Name");
}

Error CreateAffinityGroup::onBeforeSend(Values& params) const {
  if (Name.empty()) params.Set("name", "");
  return {};
}

}  // namespace vantora::client
