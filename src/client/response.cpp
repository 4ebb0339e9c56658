#include "client/response.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "core/text.h"

namespace vantora::client {

// The switch has no default, so compilers can warn of a missing enumerator. A number outside the
// enum drops to the last line and prints as ErrorCode(999).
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
  // Initialised once even with several threads, and good until the program ends. A code without a
  // row here still prints, by its number.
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

vantora::Error BooleanResponse::AsError() const {
  if (Success) return {};
  return vantora::Error("API error: " + DisplayText);
}

vantora::Error decodeBooleanResponse(std::string_view payload, BooleanResponse& out) {
  auto doc = parse_json(payload);
  if (!doc) return doc.error();
  return decodeBooleanResponse(*doc, out);
}

// The type check comes before the reset, so a payload that is no object leaves out as it was. Odd
// members are no error: a success of 1 or "True" reads as false, and a displaytext that is no
// string stays empty.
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

using detail::Decoder;
using detail::Frame;
using detail::FrameOps;
using detail::Number;
using detail::Sink;
using detail::SinkOps;

// ---- the members of an answer, as raw text --------------------------------------------------

struct RawMember {
  std::string key;
  size_t start = 0, end = 0;  // the value's bytes in the body
  // An object value: whether it has exactly one member (a repeated name counts once), and the
  // bytes of that member's (last) value.
  int members = 0;
  // The count stops at 2, which stands for two or more, so the first name is the only one needed
  // for comparison.
  std::string first;
  size_t first_start = 0, first_end = 0;
};

struct RawAnswer {
  // Only these members are noted: an answer of many members costs no more than one of few.
  std::vector<std::string> wanted;
  std::vector<RawMember> members;  // a later duplicate replaces an earlier one
  // An index and not a pointer, since the vector may move its elements when it grows.
  size_t current = 0;
  // Kept apart from inner_key_end because inner keys are read before the outer value is done; with
  // one shared position, top_done would start from the last inner key.
  size_t key_end = 0;
  size_t inner_key_end = 0;
};

RawAnswer& answer_of(void* p) {
  return *static_cast<RawAnswer*>(p);
}

void ignore_null(Decoder&, const Sink&) {}
void ignore_bool(Decoder&, const Sink&, bool) {}
void ignore_number(Decoder&, const Sink&, const Number&) {}
void ignore_string(Decoder&, const Sink&, std::string&) {}
void skip_value(Decoder& d, const Sink&) {
  d.skip();
}

// The object of a member: counts its members.
void inner_key(Decoder& d, Frame& f, std::string_view k) {
  RawMember& m = answer_of(f.target).members[answer_of(f.target).current];
  if (m.members == 0) {
    m.first.assign(k);
    m.members = 1;
  } else if (k != m.first) {
    m.members = 2;
  }
  // Used here as a mark for inner_done and set anew at each key. For {"a":1,"a":2} it stays true
  // and the range ends up on the 2; for {"a":1,"b":2} the second key clears it.
  f.had_error = m.members == 1;  // the value to note is the single member's
  answer_of(f.target).inner_key_end = d.consumed();
  f.pending = detail::skip_sink();
}
void inner_done(Decoder& d, Frame& f) {
  RawAnswer& a = answer_of(f.target);
  if (!f.had_error) return;
  RawMember& m = a.members[a.current];
  m.first_start = d.value_start(a.inner_key_end);
  m.first_end = d.last_end();
}
constexpr FrameOps kInnerFrame{inner_key, nullptr, inner_done, nullptr};

void member_object(Decoder& d, const Sink& s) {
  d.push(&kInnerFrame, s.target, {}, {});
}
constexpr SinkOps kMemberOps{ignore_null,   ignore_bool,   ignore_number,
                             ignore_string, member_object, skip_value};

constexpr size_t kUnwanted = static_cast<size_t>(-1);

void top_key(Decoder& d, Frame& f, std::string_view k) {
  RawAnswer& a = answer_of(f.target);
  if (std::find(a.wanted.begin(), a.wanted.end(), k) == a.wanted.end()) {
    a.current = kUnwanted;
    f.pending = detail::skip_sink();
    return;
  }
  size_t i = 0;
  while (i < a.members.size() && a.members[i].key != k) ++i;
  if (i == a.members.size()) a.members.emplace_back();
  a.members[i] = RawMember{};
  a.members[i].key.assign(k);
  a.current = i;
  a.key_end = d.consumed();
  f.pending = Sink{&kMemberOps, f.target, {}, {}, false};
}
void top_done(Decoder& d, Frame& f) {
  RawAnswer& a = answer_of(f.target);
  if (a.current == kUnwanted) return;
  RawMember& m = a.members[a.current];
  m.start = d.value_start(a.key_end);
  m.end = d.last_end();
}
constexpr FrameOps kTopFrame{top_key, nullptr, top_done, nullptr};

// The body must be an object.
void not_an_object(Decoder& d, const std::string& kind) {
  d.fail(
      Error("json: cannot unmarshal " + kind + " into value of type map[string]json.RawMessage"));
}
void top_null(Decoder& d, const Sink&) {
  not_an_object(d, "null");
}
void top_bool(Decoder& d, const Sink&, bool) {
  not_an_object(d, "bool");
}
void top_number(Decoder& d, const Sink&, const Number& n) {
  not_an_object(d, "number " + n.text());
}
void top_string(Decoder& d, const Sink&, std::string&) {
  not_an_object(d, "string");
}
void top_object(Decoder& d, const Sink& s) {
  d.push(&kTopFrame, s.target, {}, {});
}
void top_array(Decoder& d, const Sink&) {
  not_an_object(d, "array");
  d.skip();
}
constexpr SinkOps kTopOps{top_null, top_bool, top_number, top_string, top_object, top_array};

// ---- the one-pass reading of an answer (decode_answer_fast) --------------------------------

detail::FastAnswer& fast_of(void* p) {
  return *static_cast<detail::FastAnswer*>(p);
}
void bail_null(Decoder& d, const Sink&) {
  d.stop();
}
void bail_bool(Decoder& d, const Sink&, bool) {
  d.stop();
}
void bail_number(Decoder& d, const Sink&, const Number&) {
  d.stop();
}
void bail_string(Decoder& d, const Sink&, std::string&) {
  d.stop();
}
void bail_container(Decoder& d, const Sink&) {
  d.stop();
}

// The single member of a payload: an object is the record, null leaves it empty.
void single_object(Decoder& d, const Sink& s) {
  const Sink& out = fast_of(s.target).out;
  out.ops->object(d, out);
}
void single_null(Decoder&, const Sink&) {}
constexpr SinkOps kSingleOps{single_null, bail_bool,     bail_number,
                             bail_string, single_object, bail_container};

// Decides at the first key whether the payload is the record or a wrapper around it. A second key
// arrives here only after a first value that was an object, so the record may already be partly
// filled.
void payload_key(Decoder& d, Frame& f, std::string_view k) {
  auto& st = fast_of(f.target);
  if (f.count++ > 0) return d.stop();  // two or more members: the payload is read whole
  if (k == "success" || k == "jobid") {
    // Read whole: this frame becomes the record's.
    f.ops = st.record;
    // st was taken from the old target; from here on the target is the record, and fast_of must
    // not be used on it. The current key is passed on last, once the frame is complete.
    f.target = st.out.target;
    f.rec = st.record_name;
    f.ops->key(d, f, k);
    return;
  }
  // A first member that is not an object: the payload has more members (a job's answer) and is
  // the record itself, or it is a single value, which the counting frame hands back.
  const size_t at = d.value_start(d.consumed());
  if (at < d.text().size() && d.text()[at] != '{') {
    f.ops = st.counted;
    f.target = st.out.target;
    f.rec = st.record_name;
    // CountedRecordFrame counts this key itself. {"id":7} then ends at 1 and stops the pass, while
    // {"id":7,"name":"b"} ends at 2 and stands; without the reset the first would reach 2 as well.
    f.count = 0;
    f.ops->key(d, f, k);
    return;
  }
  f.pending = Sink{&kSingleOps, &st, {}, {}, false};
}
constexpr FrameOps kPayloadFrame{payload_key, nullptr, nullptr, nullptr};

void payload_object(Decoder& d, const Sink& s) {
  auto& st = fast_of(s.target);
  // List answers are not unwrapped, as in parseResponse: {"count":0} has one member but is the
  // record itself.
  if (st.list) return st.out.ops->object(d, st.out);
  d.push(&kPayloadFrame, s.target, {}, {});
}
constexpr SinkOps kPayloadOps{bail_null,   bail_bool,      bail_number,
                              bail_string, payload_object, bail_container};

void answer_key(Decoder& d, Frame& f, std::string_view k) {
  auto& st = fast_of(f.target);
  // An answer without the expected member, such as one holding just an errorresponse, ends with
  // seen still false and so goes to parseResponse.
  if (k != st.key) {
    f.pending = detail::skip_sink();
    return;
  }
  if (st.seen) return d.stop();  // a later duplicate would win
  st.seen = true;
  f.pending = Sink{&kPayloadOps, f.target, {}, {}, false};
}
constexpr FrameOps kAnswerFrame{answer_key, nullptr, nullptr, nullptr};

void answer_object(Decoder& d, const Sink& s) {
  d.push(&kAnswerFrame, s.target, {}, {});
}
constexpr SinkOps kAnswerOps{bail_null,   bail_bool,     bail_number,
                             bail_string, answer_object, bail_container};

}  // namespace

namespace detail {

// listZones gives the key listzonesresponse and list true. The caller must set the remaining
// members before parsing, as record and counted have no initial value.
FastAnswer fast_answer_for(std::string_view apiName) {
  FastAnswer st;
  st.key = lower(apiName);
  st.list = st.key.rfind("list", 0) == 0;
  st.key += "response";
  return st;
}

// The sink keeps the address of state, which must therefore outlive the parse.
Sink fast_answer_sink(FastAnswer& state) {
  return Sink{&kAnswerOps, &state, {}, {}, true};
}

}  // namespace detail

Result<std::string> parseResponse(const http::Response& resp, std::string_view apiName) {
  std::string_view body = resp.body;
  // One pass validates the whole body and notes the members it may use.
  RawAnswer answer;
  {
    std::string key = lower(apiName) + "response";
    if (const char* alias = alias_of(key)) answer.wanted.emplace_back(alias);
    answer.wanted.push_back(std::move(key));
    answer.wanted.emplace_back("errorresponse");
    Decoder d(body, Sink{&kTopOps, &answer, {}, {}, true});
    if (auto err = d.parse()) return err;
  }
  auto find = [&](const std::string& k) -> const RawMember* {
    for (const auto& m : answer.members)
      if (m.key == k) return &m;
    return nullptr;
  };

  std::string name = lower(apiName);
  std::string key = name + "response";
  const RawMember* it = find(key);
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
  std::string_view member = body.substr(it->start, it->end - it->start);

  if (resp.status < 400) {
    if (member.empty() || member[0] != '{')
      return Error(
          strprintf("json: cannot unmarshal %s into value of type map[string]json.RawMessage",
                    detail::raw_type_word(member)));
    if (name.rfind("list", 0) == 0) return std::string(member);
    if (it->members != 1) return std::string(member);
    if (it->first == "success" || it->first == "jobid") return std::string(member);
    return std::string(body.substr(it->first_start, it->first_end - it->first_start));
  }

  ErrorResponse er;
  Error err = detail::decode_answer_text(member, er, apiName, body.size());
  if (err.as<detail::AnswerTooLarge>()) return err;
  if (!err || static_cast<int>(er.ErrorCode) > 0) return er.AsError();
  return Error(strprintf("%d %s", resp.status, resp.body));
}

}  // namespace vantora::client
