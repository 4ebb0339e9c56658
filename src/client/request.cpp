#include "client/request.h"

#include "core/text.h"

namespace vantora::client {

UnfinishedCommand unfinishedJob(const std::string& apiName, const AsyncJobResult& first) {
  UnfinishedCommand u;
  u.command = apiName;
  if (first.JobID) u.job = first.JobID->String();
  const std::string name = lower(apiName);
  if (name.rfind("deploy", 0) == 0 || name.rfind("create", 0) == 0) {
    if (first.ID)
      u.id = first.ID->String();
    else if (first.JobInstanceID)
      u.id = first.JobInstanceID->String();
  }
  return u;
}

vantora::Error AsyncJobResult::AsError() const {
  if (!JobResult || JobResult->is_null()) return vantora::Error("unexpected end of JSON input");
  ErrorResponse er;
  if (auto err = decodeJSON(*JobResult, er)) return err;
  return er.AsError();
}

}  // namespace vantora::client
