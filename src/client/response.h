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

// A plain success flag answer. As an error it is nothing when Success is true, else
// "API error: <DisplayText>".
struct BooleanResponse {
  std::string DisplayText;
  bool Success = false;

  static constexpr auto fields = std::tuple{
      field("DisplayText", "displaytext,omitempty", &BooleanResponse::DisplayText),
      field("Success", "success", &BooleanResponse::Success),
  };

  vantora::Error Error() const;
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
    return detail::decode_validated(payload, out);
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

}  // namespace vantora::client
