// Deleting a record that the API knows by its ID or by its name.
#pragma once

#include <optional>
#include <string>

#include "client/client.h"

namespace vantora::client {

// Sends the delete command D (with `ID` and `Name` fields) by `id` when there is one, else by
// `name`; with neither, nothing is sent and the error is `refusal`.
template <class D>
Error delete_by_id_or_name(const Context& ctx, const Client& client, const std::optional<UUID>& id,
                           const std::string& name, std::string refusal) {
  D req;
  if (id)
    req.ID = id;
  else if (!name.empty())
    req.Name = name;
  else
    return Error(std::move(refusal));
  return client.BooleanRequestWithContext(ctx, req);
}

}  // namespace vantora::client
