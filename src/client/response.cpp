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
  return strprintf("API error %s %d (%s %d): %s", String(ErrorCode), static_cast<int>(ErrorCode),
                   String(CSErrorCode), static_cast<int>(CSErrorCode), ErrorText);
}

vantora::Error BooleanResponse::Error() const {
  if (Success) return {};
  return vantora::Error("API error: " + DisplayText);
}

vantora::Error decodeBooleanResponse(std::string_view payload, BooleanResponse& out) {
  auto doc = parse_json(payload);
  if (!doc) return doc.error();
  return decodeBooleanResponse(*doc, out);
}

vantora::Error decodeBooleanResponse(const json& payload, BooleanResponse& out) {
  if (!payload.is_object())
    return vantora::Error(
        strprintf("json: cannot unmarshal %s into value of type map[string]interface {}",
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
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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

namespace {

struct Member {
  std::string key;
  std::string_view raw;
};

// The members of the JSON object `r` is at (a later duplicate replaces an earlier one).
std::vector<Member> members_of(JsonReader& r) {
  std::vector<Member> out;
  r.enter_object();
  std::string key;
  while (r.next_member(key)) {
    std::string_view raw;
    r.skip_value(&raw);
    bool replaced = false;
    for (auto& m : out)
      if (m.key == key) {
        m.raw = raw;
        replaced = true;
      }
    if (!replaced) out.push_back({key, raw});
  }
  return out;
}

std::string kind_word(std::string_view raw) {
  JsonReader r(raw);
  return detail::reader_kind_word(r.peek(), raw);
}

}  // namespace

Result<std::string> parseResponse(const http::Response& resp, std::string_view apiName) {
  std::string_view body = resp.body;
  // One pass validates the whole body and collects its members.
  std::vector<Member> top;
  {
    JsonReader r(body, detail::kMaxJSONDepth);
    if (r.peek() != JsonReader::Kind::Object) {
      if (auto err = validate_json(body)) return err;
      return Error(
          strprintf("json: cannot unmarshal %s into value of type map[string]json.RawMessage",
                    kind_word(body)));
    }
    top = members_of(r);
    if (r.failed()) return r.error();
    if (!r.at_end()) return Error("json: invalid character after top-level value");
  }
  auto find = [&](const std::string& k) -> const Member* {
    for (const auto& m : top)
      if (m.key == k) return &m;
    return nullptr;
  };

  std::string name = lower(apiName);
  std::string key = name + "response";
  const Member* it = find(key);
  if (!it) {
    if (resp.status >= 400) it = find("errorresponse");
    if (!it) {
      if (const char* alias = alias_of(key)) {
        key = alias;
        name = key.substr(0, key.size() - std::string_view("response").size());
        it = find(key);
      }
    }
    if (!it)
      return Error(strprintf("malformed JSON response %d, %q was expected.\n%s", resp.status, key,
                             resp.body));
  }
  std::string_view member = it->raw;

  if (resp.status < 400) {
    JsonReader r(member);
    if (r.peek() != JsonReader::Kind::Object)
      return Error(
          strprintf("json: cannot unmarshal %s into value of type map[string]json.RawMessage",
                    kind_word(member)));
    if (name.rfind("list", 0) == 0) return std::string(member);
    JsonReader ir(member, detail::kMaxJSONDepth);
    auto inner = members_of(ir);
    if (inner.size() != 1) return std::string(member);
    if (inner[0].key == "success" || inner[0].key == "jobid") return std::string(member);
    return std::string(inner[0].raw);
  }

  ErrorResponse er;
  Error err = detail::decode_validated(member, er);
  if (!err || static_cast<int>(er.ErrorCode) > 0) return er.AsError();
  return Error(strprintf("%d %s", resp.status, resp.body));
}

}  // namespace vantora::client
