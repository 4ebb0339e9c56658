/*
 * Extends a failure's text with what the cloud may still do; the new error's payload is this
 * command, not `err`'s own.
 */
#include "core/unfinished.h"

namespace vantora {

Error UnfinishedCommand::wrap(const Error& err) const {
  std::string text = err.message();
  if (!job.empty())
    text += " (the cloud accepted " + command + " as job " + job + ", which may still complete)";
  else
    text += " (the cloud may have received " + command + " and may still carry it out)";
  return Error::with(std::move(text), *this);
}

}  // namespace vantora
