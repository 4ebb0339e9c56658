/*
 * Names what an interrupted or unproven command may have left in the cloud, and turns a failed
 * job's result into an error.
 */
#include "client/request.h"

#include "core/text.h"

namespace vantora::client {

UnfinishedCommand unfinishedJob(const std::string& apiName, const AsyncJobResult& first) {
  UnfinishedCommand u;
  u.command = apiName;
  if (first.JobID) u.job = first.JobID->String();
  if (createsObject(apiName)) {
    // The object's own id wins over the job's instance id; with neither, `id` stays empty.
    if (first.ID)
      u.id = first.ID->String();
    else if (first.JobInstanceID)
      u.id = first.JobInstanceID->String();
  }
  return u;
}

bool createsObject(std::string_view apiName) {
  const std::string name = lower(std::string(apiName));
  // Searching back from position 0 tests the prefix only: "CreateX" matches once lowered,
  // "recreateX" does not.
  return name.rfind("deploy", 0) == 0 || name.rfind("create", 0) == 0 ||
         name == "associateipaddress";
}

Error unprovenCreate(const std::string& apiName, const std::string& job,
                     const std::string& announced, const std::string& problem) {
  UnfinishedCommand u{.command = apiName, .job = job, .id = announced};
  std::string text = apiName + ": " + problem + "; the cloud made an object";
  text += announced.empty() ? ", which could not be identified" : " (" + announced + ")";
  return Error::with(std::move(text), std::move(u));
}

vantora::Error AsyncJobResult::AsError() const {
  // DecodeResult returns this value as is, so a failed job without a result must still give an
  // error here, or it would read as success.
  if (!JobResult || JobResult->is_null()) return vantora::Error("unexpected end of JSON input");
  ErrorResponse er;
  if (auto err = decodeJSON(*JobResult, er)) return err;
  return er.AsError();
}

}  // namespace vantora::client
