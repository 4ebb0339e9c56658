#include "client/request.h"

#include <cctype>

namespace vantora::client {

UnfinishedCommand unfinishedJob(const std::string& apiName, const AsyncJobResult& first) {
  UnfinishedCommand u;
  u.command = apiName;
  if (first.JobID) u.job = first.JobID->String();
  std::string lower;
  for (char c : apiName) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.rfind("deploy", 0) == 0 || lower.rfind("create", 0) == 0) {
    if (first.ID)
      u.id = first.ID->String();
    else if (first.JobInstanceID)
      u.id = first.JobInstanceID->String();
  }
  return u;
}

vantora::Error AsyncJobResult::Error() const {
  if (!JobResult || JobResult->is_null()) return vantora::Error("unexpected end of JSON input");
  ErrorResponse er;
  if (auto err = decodeJSON(*JobResult, er)) return err;
  return er.AsError();
}

}  // namespace vantora::client
