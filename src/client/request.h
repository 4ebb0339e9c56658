// Synchronous and asynchronous requests: the single entry through which commands are sent,
// waiting for jobs where the API answers with one.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/list_command.h"
#include "core/unfinished.h"

namespace vantora::client {

struct ListAsyncJobs;

// An asynchronous job as the API reports it.
struct AsyncJobResult {
  std::optional<UUID> AccountID;
  std::string Cmd;
  std::string Created;
  std::optional<UUID> JobID;
  std::optional<UUID> JobInstanceID;
  std::string JobInstanceType;
  int JobProcStatus = 0;
  std::optional<json> JobResult;
  int JobResultCode = 0;
  std::string JobResultType;
  client::JobStatusType JobStatus{};
  std::optional<UUID> UserID;
  // The object an instance command is about, which the cloud names in the first answer
  // already, before the job ends.
  std::optional<UUID> ID;

  static constexpr auto fields = std::tuple{
      field("AccountID", "accountid,omitempty", &AsyncJobResult::AccountID),
      field("Cmd", "cmd,omitempty", &AsyncJobResult::Cmd),
      field("Created", "created,omitempty", &AsyncJobResult::Created),
      field("JobID", "jobid", &AsyncJobResult::JobID),
      field("JobInstanceID", "jobinstanceid,omitempty", &AsyncJobResult::JobInstanceID),
      field("JobInstanceType", "jobinstancetype,omitempty", &AsyncJobResult::JobInstanceType),
      field("JobProcStatus", "jobprocstatus,omitempty", &AsyncJobResult::JobProcStatus),
      field("JobResult", "jobresult,omitempty", &AsyncJobResult::JobResult),
      field("JobResultCode", "jobresultcode,omitempty", &AsyncJobResult::JobResultCode),
      field("JobResultType", "jobresulttype,omitempty", &AsyncJobResult::JobResultType),
      field("JobStatus", "jobstatus,omitempty", &AsyncJobResult::JobStatus),
      field("UserID", "userid,omitempty", &AsyncJobResult::UserID),
      field("ID", "id,omitempty", &AsyncJobResult::ID),
  };

  // Decodes the job's result into `target`: the job's error for a failed job; for a successful
  // one the whole result object when it has "success", else the value of its (single) member;
  // "empty response" for a result without members; nothing for a pending job.
  template <class T>
  vantora::Error DecodeResult(T& target) const;
  // The job's error answer as an error (or the decoding error).
  vantora::Error AsError() const;

  AsyncJobResult DeepCopy() const { return *this; }
  void DeepCopyInto(AsyncJobResult* out) const { *out = *this; }

  // Listable: a ListAsyncJobs whose StartDate is Created.
  vantora::Result<ListAsyncJobs> ListRequest() const;
};

struct QueryAsyncJobResult {
  std::optional<UUID> JobID;

  static constexpr CommandInfo meta{"queryAsyncJobResult",
                                    "Retrieves the current status of asynchronous job."};
  static constexpr auto fields = std::tuple{
      field("JobID", "jobid", &QueryAsyncJobResult::JobID),
  };
  using Response = AsyncJobResult;
};

struct ListAsyncJobsResponse {
  int Count = 0;
  std::vector<AsyncJobResult> AsyncJob;

  static constexpr auto fields = std::tuple{
      field("Count", "count", &ListAsyncJobsResponse::Count),
      field("AsyncJob", "asyncjobs", &ListAsyncJobsResponse::AsyncJob),
  };
};

struct ListAsyncJobs : ListCommandOps<ListAsyncJobs, &ListAsyncJobsResponse::AsyncJob> {
  std::string Keyword;
  int Page = 0;
  int PageSize = 0;
  std::string StartDate;

  static constexpr CommandInfo meta{"listAsyncJobs",
                                    "Lists all pending asynchronous jobs for the account."};
  static constexpr auto fields = std::tuple{
      field("Keyword", "keyword,omitempty", &ListAsyncJobs::Keyword),
      field("Page", "page,omitempty", &ListAsyncJobs::Page),
      field("PageSize", "pagesize,omitempty", &ListAsyncJobs::PageSize),
      field("StartDate", "startdate,omitempty", &ListAsyncJobs::StartDate),
  };
};

inline vantora::Result<ListAsyncJobs> AsyncJobResult::ListRequest() const {
  ListAsyncJobs req;
  req.StartDate = Created;
  return req;
}

template <class T>
vantora::Error AsyncJobResult::DecodeResult(T& target) const {
  if (JobStatus == JobStatusType::Failure) return AsError();
  if (JobStatus != JobStatusType::Success) return {};
  if (!JobResult || !JobResult->is_object()) {
    // A finished job without a result object reads as an empty result; a result of another
    // kind cannot fill any record.
    if (!JobResult || JobResult->is_null()) return vantora::Error("empty response");
    return vantora::Error("job result is not an object");
  }
  const json& obj = *JobResult;
  // What a result decodes into is bounded by its size, as an answer's is.
  auto decode = [&](const json& doc) {
    if constexpr (std::is_same_v<T, BooleanResponse>)
      return decodeAnswer(doc, target);
    else
      return detail::decode_answer_document(doc, target, Cmd.empty() ? "queryAsyncJobResult" : Cmd);
  };
  if (obj.contains("success")) return decode(obj);
  if (obj.empty()) return vantora::Error("empty response");
  return decode(obj.begin().value());
}

// What is known of a job whose end was not seen: the command, the job, and the id of the
// object it creates (commands that make an object, createsObject, when the first answer named
// it).
UnfinishedCommand unfinishedJob(const std::string& apiName, const AsyncJobResult& first);

// Whether a command makes a new object, which its answer (and a job's first answer) names:
// deploy*, create* and associateIpAddress.
bool createsObject(std::string_view apiName);

// An answer must hold what it claims. The error of a create whose answer does not show the
// object it made (`problem` says how): the cloud made something, so it carries an
// UnfinishedCommand naming the id the first answer announced (kept tainted by the framework), or
// none (the import hint).
Error unprovenCreate(const std::string& apiName, const std::string& job,
                     const std::string& announced, const std::string& problem);

namespace detail {
template <class R>
concept NamesObject = requires(const R& r) {
  { r.ID } -> std::convertible_to<const std::optional<UUID>&>;
};

// The checks every answer of `command` passes: a create answers the object it made (with the id
// its job announced, when one did), and a command about one object (its `ID`) answers that object
// and no other. `announced`/`job`: what the first answer of a job named.
template <class C, class R>
Error checkAnswerObject(const C& command, const R& out, const std::optional<UUID>& announced,
                        const std::optional<UUID>& job) {
  if constexpr (NamesObject<R>) {
    const std::string name = APIName(command);
    const std::string jobText = job ? job->String() : std::string();
    if (createsObject(name)) {
      const std::string id = announced ? announced->String() : std::string();
      if (!out.ID) return unprovenCreate(name, jobText, id, "the answer holds no object id");
      if (announced && !(*out.ID == *announced))
        return unprovenCreate(name, jobText, id,
                              "the answer names the object " + out.ID->String() +
                                  " instead of the one announced, " + id);
      return {};
    }
    if constexpr (requires {
                    { command.ID } -> std::convertible_to<const std::optional<UUID>&>;
                  }) {
      const std::optional<UUID>& asked = command.ID;
      if (asked && out.ID && !(*asked == *out.ID))
        return Error(name + " answered about the object " + out.ID->String() +
                     " when asked about " + asked->String() + "; the answer was not used");
    }
  }
  return {};
}
}  // namespace detail

// ---- Client templates -----------------------------------------------------------------------

template <Command C>
Result<typename C::Response> Client::sync_request(const Context& ctx, const C& command,
                                                  Failure* last) const {
  auto params = prepareValues("", command);
  if (!params) return params.error();
  if (auto err = callOnBeforeSend(command, *params)) return err;
  const std::string name = APIName(command);
  const bool changes = changesState(name);
  for (int attempt = 1;; ++attempt) {
    Failure failure;
    Error err;
    auto resp = exchange_values(ctx, *params, name);
    if (!resp) {
      err = resp.error();
      failure = outcomeOfTransport(err, ctx);
    } else if ((err = checkJSONAnswer(*resp))) {
      failure = outcomeOfAnswer(*resp, err, ctx);
    } else {
      typename C::Response out{};
      if (!(err = decodeResponse(*resp, name, out))) return out;
      failure = outcomeOfAnswer(*resp, err, ctx);
    }
    if (last) *last = failure;
    const bool again = changes ? failure.refused : failure.transient;
    if (!again || attempt >= RequestAttempts || !ctx.sleep(attemptBackoff(attempt)))
      return finalError(err, failure, changes, name);
  }
}

template <Command C>
Result<typename C::Response> Client::SyncRequestWithContext(const Context& ctx,
                                                            const C& command) const {
  auto out = sync_request(ctx, command, nullptr);
  if (out && !AsyncCommand<C>)
    if (auto err = detail::checkAnswerObject(command, *out, std::nullopt, std::nullopt)) return err;
  return out;
}

template <Command C>
Result<typename C::Response> Client::SyncRequest(const C& command) const {
  return SyncRequestWithContext(timeout_context(), command);
}

template <AsyncCommand C>
void Client::AsyncRequestWithContext(const Context& ctx, const C& command,
                                     const WaitAsyncJobResultFunc& callback) const {
  static_assert(std::is_same_v<typename C::Response, AsyncJobResult>,
                "an asynchronous command is answered with an AsyncJobResult");
  auto first = sync_request(ctx, command, nullptr);
  if (!first) {
    callback(nullptr, first.error());
    return;
  }
  const AsyncJobResult& job = *first;
  if (!job.JobID || job.JobStatus != JobStatusType::Pending) {
    callback(&job, {});
    return;
  }
  QueryAsyncJobResult query{job.JobID};
  // A wait that breaks off leaves the job running: its errors name it (and the object it
  // creates, when the first answer named one).
  const UnfinishedCommand pending = unfinishedJob(APIName(command), job);
  for (int64_t i = 0;; ++i) {
    auto wait = RetryStrategy ? RetryStrategy(i) : std::chrono::milliseconds(2000);
    // Not cut short by the deadline (that shows in the next poll), but by cancellation.
    if (!ctx.sleep_unless_cancelled(wait)) {
      if (!callback(nullptr, pending.wrap(ctx.err()))) return;
      continue;
    }
    Failure failure;
    auto polled = sync_request(ctx, query, &failure);
    if (!polled) {
      // A hiccup (429, 5xx, an HTML page, a transport failure) does not end the wait: the
      // job goes on, and only the deadline ends the polling.
      if (failure.transient && !ctx.done()) continue;
      if (!callback(nullptr, pending.wrap(polled.error()))) return;
      continue;
    }
    if (!callback(&*polled, {})) return;
  }
}

template <AsyncCommand C>
void Client::AsyncRequest(const C& command, const WaitAsyncJobResultFunc& callback) const {
  AsyncRequestWithContext(timeout_context(), command, callback);
}

template <Command C>
Result<ResponseOf<C>> Client::RequestWithContext(const Context& ctx, const C& command) const {
  if constexpr (AsyncCommand<C>) {
    ResponseOf<C> out{};
    Error kept;
    bool first = true;
    std::optional<UUID> announced, jobID;
    AsyncRequestWithContext(ctx, command, [&](const AsyncJobResult* job, const Error& err) {
      if (err) {
        kept = err;
        return false;
      }
      const bool answer = first;
      first = false;
      if (answer) {
        announced = job->ID;
        jobID = job->JobID;
      }
      if (job->JobStatus == JobStatusType::Pending) {
        // A pending job can only be waited for by its id.
        if (answer && !job->JobID) {
          kept = Error(std::string(APIName(command)) + " answered no job id");
          return false;
        }
        return true;
      }
      if (job->JobStatus == JobStatusType::Success && job->JobResult &&
          !job->JobResult->is_object() && !job->JobResult->is_null()) {
        kept = Error(std::string(APIName(command)) + ": job result is not an object");
        return false;
      }
      kept = job->DecodeResult(out);
      if (!kept && job->JobStatus == JobStatusType::Success)
        kept = detail::checkAnswerObject(command, out, announced, jobID);
      return false;
    });
    if (kept) return kept;
    return out;
  } else {
    return SyncRequestWithContext(ctx, command);
  }
}

template <Command C>
Result<ResponseOf<C>> Client::Request(const C& command) const {
  return RequestWithContext(timeout_context(), command);
}

template <Command C>
Error Client::BooleanRequestWithContext(const Context& ctx, const C& command) const {
  static_assert(std::is_same_v<ResponseOf<C>, BooleanResponse>,
                "BooleanRequest needs a command answered with a BooleanResponse");
  auto resp = RequestWithContext(ctx, command);
  if (!resp) return resp.error();
  return resp->AsError();
}

template <Command C>
Error Client::BooleanRequest(const C& command) const {
  return BooleanRequestWithContext(timeout_context(), command);
}

}  // namespace vantora::client
