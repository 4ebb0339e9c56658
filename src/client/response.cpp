#include "client/response.h"

#include <cctype>
#include <unordered_map>

namespace vantora::client {

std::string String(ErrorCode c) {
  switch (c) {
    case ErrorCode::Unauthorized:
      return "Unauthorized";
    case ErrorCode::MethodNotAllowed:
      return "MethodNotAllowed";
    case ErrorCode::UnsupportedActionError:
      return "UnsupportedActionError";
    case ErrorCode::APILimitExceeded:
      return "APILimitExceeded";
    case ErrorCode::MalformedParameterError:
      return "MalformedParameterError";
    case ErrorCode::ParamError:
      return "ParamError";
    case ErrorCode::InternalError:
      return "InternalError";
    case ErrorCode::AccountError:
      return "AccountError";
    case ErrorCode::AccountResourceLimitError:
      return "AccountResourceLimitError";
    case ErrorCode::InsufficientCapacityError:
      return "InsufficientCapacityError";
    case ErrorCode::ResourceUnavailableError:
      return "ResourceUnavailableError";
    case ErrorCode::ResourceAllocationError:
      return "ResourceAllocationError";
    case ErrorCode::ResourceInUseError:
      return "ResourceInUseError";
    case ErrorCode::NetworkRuleConflictError:
      return "NetworkRuleConflictError";
  }
  return "ErrorCode(" + std::to_string(static_cast<int>(c)) + ")";
}

namespace {
// Built once, on first use.
const std::unordered_map<int, std::string>& cs_error_names() {
  static const std::unordered_map<int, std::string> names = {
      {4250, "CloudRuntimeException"},
      {4260, "ExecutionException"},
      {4265, "HypervisorVersionChangedException"},
      {4275, "CloudException"},
      {4280, "AccountLimitException"},
      {4285, "AgentUnavailableException"},
      {4290, "CloudAuthenticationException"},
      {4300, "ConcurrentOperationException"},
      {4305, "ConflictingNetworkSettingsException"},
      {4310, "DiscoveredWithErrorException"},
      {4315, "HAStateException"},
      {4320, "InsufficientAddressCapacityException"},
      {4325, "InsufficientCapacityException"},
      {4330, "InsufficientNetworkCapacityException"},
      {4335, "InsufficientServerCapacityException"},
      {4340, "InsufficientStorageCapacityException"},
      {4345, "InternalErrorException"},
      {4350, "InvalidParameterValueException"},
      {4355, "ManagementServerException"},
      {4360, "NetworkRuleConflictException"},
      {4365, "PermissionDeniedException"},
      {4370, "ResourceAllocationException"},
      {4375, "ResourceInUseException"},
      {4380, "ResourceUnavailableException"},
      {4385, "StorageUnavailableException"},
      {4390, "UnsupportedServiceException"},
      {4395, "VirtualMachineMigrationException"},
      {4540, "AsyncCommandQueued"},
      {4545, "RequestLimitException"},
      {9999, "ServerAPIException"},
  };
  return names;
}
}  // namespace

std::string String(CSErrorCode c) {
  const auto& names = cs_error_names();
  auto it = names.find(static_cast<int>(c));
  if (it != names.end()) return it->second;
  return "CSErrorCode(" + std::to_string(static_cast<int>(c)) + ")";
}

std::string String(JobStatusType s) {
  switch (s) {
    case JobStatusType::Pending:
      return "Pending";
    case JobStatusType::Success:
      return "Success";
    case JobStatusType::Failure:
      return "Failure";
  }
  return "JobStatusType(" + std::to_string(static_cast<int>(s)) + ")";
}

std::string ErrorResponse::text() const {
  return gofmt("API error %s %d (%s %d): %s", String(ErrorCode), static_cast<int>(ErrorCode),
               String(CSErrorCode), static_cast<int>(CSErrorCode), ErrorText);
}

vantora::Error BooleanResponse::Error() const {
  if (Success) return {};
  return vantora::Error("API error: " + DisplayText);
}

vantora::Error decodeBooleanResponse(const json& payload, BooleanResponse& out) {
  if (!payload.is_object())
    return vantora::Error(
        gofmt("json: cannot unmarshal %s into value of type map[string]interface {}",
              detail::json_type_word(payload)));
  out = BooleanResponse{};
  auto d = payload.find("displaytext");
  if (d != payload.end() && d->is_string()) out.DisplayText = d->get<std::string>();
  auto s = payload.find("success");
  if (s != payload.end())
    out.Success = (s->is_boolean() && s->get<bool>()) ||
                  (s->is_string() && s->get_ref<const std::string&>() == "true");
  return {};
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const char* alias_of(const std::string& key) {
  static const std::pair<const char*, const char*> aliases[] = {
      {"addiptonicresponse", "addiptovmnicresponse"},
      {"activateip6response", "activateip6nicresponse"},
      {"restorevirtualmachineresponse", "restorevmresponse"},
      {"updatevmaffinitygroupresponse", "updatevirtualmachineresponse"},
  };
  for (const auto& [from, to] : aliases)
    if (key == from) return to;
  return nullptr;
}

}  // namespace

Result<json> parseResponse(const http::Response& resp, std::string_view apiName) {
  auto parsed = parse_json(resp.body);
  if (!parsed) return parsed.error();
  const json& body = *parsed;
  if (!body.is_object())
    return Error(gofmt("json: cannot unmarshal %s into value of type map[string]json.RawMessage",
                       detail::json_type_word(body)));

  std::string name = lower(apiName);
  std::string key = name + "response";
  auto it = body.find(key);
  if (it == body.end()) {
    if (resp.status >= 400) it = body.find("errorresponse");
    if (it == body.end()) {
      if (const char* alias = alias_of(key)) {
        key = alias;
        name = key.substr(0, key.size() - std::string_view("response").size());
        it = body.find(key);
      }
    }
    if (it == body.end())
      return Error(
          gofmt("malformed JSON response %d, %q was expected.\n%s", resp.status, key, resp.body));
  }
  const json& member = *it;

  if (resp.status < 400) {
    if (!member.is_object())
      return Error(gofmt("json: cannot unmarshal %s into value of type map[string]json.RawMessage",
                         detail::json_type_word(member)));
    if (name.rfind("list", 0) == 0 || member.size() != 1) return member;
    auto only = member.begin();
    if (only.key() == "success" || only.key() == "jobid") return member;
    return *only;
  }

  ErrorResponse er;
  Error err = decodeJSON(member, er);
  if (!err || static_cast<int>(er.ErrorCode) > 0) return er.AsError();
  return Error(gofmt("%d %s", resp.status, resp.body));
}

}  // namespace vantora::client
