// Answers and errors of the compute API: the payload member of an answer, ErrorResponse,
// BooleanResponse, and the error and job-status codes with their names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/encoding.h"
#include "core/error.h"
#include "http/http.h"

namespace vantora::client {

enum class ErrorCode : int {
  Unauthorized = 401,
  MethodNotAllowed = 405,
  UnsupportedActionError = 422,
  APILimitExceeded = 429,
  MalformedParameterError = 430,
  ParamError = 431,
  InternalError = 530,
  AccountError = 531,
  AccountResourceLimitError = 532,
  InsufficientCapacityError = 533,
  ResourceUnavailableError = 534,
  ResourceAllocationError = 535,
  ResourceInUseError = 536,
  NetworkRuleConflictError = 537,
};

enum class CSErrorCode : int {
  CloudRuntimeException = 4250,
  ExecutionException = 4260,
  HypervisorVersionChangedException = 4265,
  CloudException = 4275,
  AccountLimitException = 4280,
  AgentUnavailableException = 4285,
  CloudAuthenticationException = 4290,
  ConcurrentOperationException = 4300,
  ConflictingNetworkSettingsException = 4305,
  DiscoveredWithErrorException = 4310,
  HAStateException = 4315,
  InsufficientAddressCapacityException = 4320,
  InsufficientCapacityException = 4325,
  InsufficientNetworkCapacityException = 4330,
  InsufficientServerCapacityException = 4335,
  InsufficientStorageCapacityException = 4340,
  InternalErrorException = 4345,
  InvalidParameterValueException = 4350,
  ManagementServerException = 4355,
  NetworkRuleConflictException = 4360,
  PermissionDeniedException = 4365,
  ResourceAllocationException = 4370,
  ResourceInUseException = 4375,
  ResourceUnavailableException = 4380,
  StorageUnavailableException = 4385,
  UnsupportedServiceException = 4390,
  VirtualMachineMigrationException = 4395,
  AsyncCommandQueued = 4540,
  RequestLimitException = 4545,
  ServerAPIException = 9999,
};

enum class JobStatusType : int { Pending = 0, Success = 1, Failure = 2 };

// Names as messages print them: "ParamError", "ErrorCode(999)", "InvalidParameterValueException",
// "CSErrorCode(1)", "Pending", "JobStatusType(7)".
std::string String(ErrorCode c);
std::string String(CSErrorCode c);
std::string String(JobStatusType s);

// One identifier the server attached to an error answer.
struct UUIDItem {
  std::string Description;
  int64_t SerialVersionUID = 0;
  std::string UUID;

  static constexpr auto fields = std::tuple{
      field("Description", "description,omitempty", &UUIDItem::Description),
      field("SerialVersionUID", "serialVersionUID,omitempty", &UUIDItem::SerialVersionUID),
      field("UUID", "uuid", &UUIDItem::UUID),
  };
};

// The API's error answer. As an error (see AsError) its text is
// "API error ParamError 431 (InvalidParameterValueException 4350): <text>".
struct ErrorResponse {
  client::CSErrorCode CSErrorCode{};
  client::ErrorCode ErrorCode{};
  std::string ErrorText;
  std::vector<UUIDItem> UUIDList;

  static constexpr auto fields = std::tuple{
      field("CSErrorCode", "cserrorcode", &ErrorResponse::CSErrorCode),
      field("ErrorCode", "errorcode", &ErrorResponse::ErrorCode),
      field("ErrorText", "errortext", &ErrorResponse::ErrorText),
      field("UUIDList", "uuidList,omitempty", &ErrorResponse::UUIDList),
  };

  std::string text() const;
  // The error value carrying this answer (recover it with errors::as<ErrorResponse>).
  vantora::Error AsError() const { return vantora::Error::with(text(), *this); }
};

// The not-found error that a look-up gives when nothing matches (ParamError 431,
// ServerAPIException 9999, `text`): callers treat it like the API's own not-found answer.
inline vantora::Error NotFoundError(std::string text) {
  ErrorResponse nf;
  nf.ErrorCode = ErrorCode::ParamError;
  nf.CSErrorCode = CSErrorCode::ServerAPIException;
  nf.ErrorText = std::move(text);
  return nf.AsError();
}

// A plain success flag answer. As an error it is nothing when Success is true, else
// "API error: <DisplayText>".
struct BooleanResponse {
  std::string DisplayText;
  bool Success = false;

  static constexpr auto fields = std::tuple{
      field("DisplayText", "displaytext,omitempty", &BooleanResponse::DisplayText),
      field("Success", "success", &BooleanResponse::Success),
  };

  // An error unless the answer says success.
  vantora::Error AsError() const;
};

// Reads a BooleanResponse from a JSON object: "success" may be the value true or the text "true".
vantora::Error decodeBooleanResponse(const json& payload, BooleanResponse& out);
vantora::Error decodeBooleanResponse(std::string_view payload, BooleanResponse& out);

// Reads a raw answer payload (as parseResponse gives it) into a record.
template <class T>
vantora::Error decodePayload(std::string_view payload, T& out) {
  if constexpr (std::is_same_v<T, BooleanResponse>)
    return decodeBooleanResponse(payload, out);
  else
    return decodeJSON(payload, out);
}

// Reads an answer payload into a record (BooleanResponse read as above).
template <class T>
vantora::Error decodeAnswer(const json& payload, T& out) {
  if constexpr (std::is_same_v<T, BooleanResponse>)
    return decodeBooleanResponse(payload, out);
  else
    return decodeJSON(payload, out);
}

// The raw JSON payload of an answer to the command `apiName`: the object under
// "<apiname lower-cased>response", unwrapped when it holds a single member (except "success" or
// "jobid" and for list commands), or the ErrorResponse of an error answer as an error. The
// whole body is validated (UTF-8, nesting of at most 128 levels).
Result<std::string> parseResponse(const http::Response& resp, std::string_view apiName);

namespace detail {

// What the one-pass reading of an answer looks for (response.cpp).
struct FastAnswer {
  std::string key;  // "<apiname lower-cased>response"
  bool list = false;
  bool seen = false;
  Sink out;                      // the record the payload is read into
  const FrameOps* record;        // the frame of that record
  const FrameOps* counted;       // the same, counting members (CountedRecordFrame)
  std::string_view record_name;  // for messages
};

// The frame of a payload read as the record itself once its first member turned out not to be
// an object: it counts the members, and one alone is no record (the general path says why).
template <class T>
struct CountedRecordFrame {
  static void key(Decoder& d, Frame& f, std::string_view k) {
    ++f.count;
    RecordFrame<T>::key(d, f, k);
  }
  static void end(Decoder& d, Frame& f) {
    if (f.count < 2) d.stop();
  }
  static constexpr FrameOps ops{&key, nullptr, nullptr, &end};
};
// The sink of the answer object for `state`.
Sink fast_answer_sink(FastAnswer& state);
FastAnswer fast_answer_for(std::string_view apiName);

// The common case of parseResponse plus decodePayload in one pass over the body: a success
// status, the answer member present once, its payload a well-typed object. Anything else
// answers false (`out` may then be partly filled) and takes the general path.
// An answer refused for what it would decode into sets `refused` (no other path reads it).
template <class T>
bool decode_answer_fast(const http::Response& resp, std::string_view apiName, T& out,
                        Error* refused) {
  if (resp.status >= 400) return false;
  FastAnswer state = fast_answer_for(apiName);
  state.out = Sink{&sink_ops<T>(), &out, {}, {}, false};
  state.record = &RecordFrame<T>::ops;
  state.counted = &CountedRecordFrame<T>::ops;
  state.record_name = type_name<T>();
  Decoder d(resp.body, fast_answer_sink(state));
  d.limit(answer_records_limit(resp.body.size()), apiName, resp.body.size());
  Error err = d.parse();
  if (d.refused()) *refused = err;
  return !err && !d.stopped() && state.seen;
}

// decodePayload within the bound of the answer `resp` to `apiName`.
template <class T>
vantora::Error decode_answer_payload(std::string_view payload, T& out, std::string_view apiName,
                                     const http::Response& resp) {
  if constexpr (std::is_same_v<T, BooleanResponse>) {
    auto doc = parse_answer_json(payload, apiName, resp.body.size());
    if (!doc) return doc.error();
    return decodeBooleanResponse(*doc, out);
  } else {
    return decode_answer_text(payload, out, apiName, resp.body.size());
  }
}

}  // namespace detail

// Reads the answer to the command `apiName` into `out`: parseResponse, then decodePayload; an
// error answer that only decodes as an ErrorResponse gives that error.
//
// What an answer decodes into is bounded (detail::answer_records_limit): an answer that would
// take more is refused with an error naming the command.
template <class T>
vantora::Error decodeResponse(const http::Response& resp, std::string_view apiName, T& out) {
  if constexpr (!std::is_same_v<T, BooleanResponse>) {
    Error refused;
    if (detail::decode_answer_fast(resp, apiName, out, &refused)) return {};
    out = T{};
    if (refused) return refused;
  }
  auto payload = parseResponse(resp, apiName);
  if (!payload) return payload.error();
  if (vantora::Error err = detail::decode_answer_payload(*payload, out, apiName, resp)) {
    if constexpr (!std::is_same_v<T, BooleanResponse>) {
      if (err.as<detail::AnswerTooLarge>()) return err;
      ErrorResponse er;
      if (!detail::decode_answer_payload(*payload, er, apiName, resp) &&
          static_cast<int>(er.ErrorCode) > 0)
        return er.AsError();
    }
    return err;
  }
  return {};
}

}  // namespace vantora::client
