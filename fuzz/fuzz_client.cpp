// libFuzzer target: API answers through parseResponse and record decoding. No input may crash
// the client; every bad answer must come back as an error value.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/network_offering.h"
#include "client/request.h"
#include "client/response.h"
#include "client/tags.h"
#include "client/zones.h"

using namespace vantora::client;

namespace {

// Whether some object holds two keys that differ only in case (the document reader and the
// streaming reader then legitimately pick different ones).
bool case_twins(const json& j) {
  if (j.is_array()) {
    for (const auto& e : j)
      if (case_twins(e)) return true;
  } else if (j.is_object()) {
    std::vector<std::string> seen;
    for (const auto& [k, v] : j.items()) {
      std::string l = k;
      for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const auto& x : seen)
        if (x == l) return true;
      seen.push_back(l);
      if (case_twins(v)) return true;
    }
  }
  return false;
}

// Our text reader and nlohmann's strict parser agree on every text: the same document, or the
// same refusal with the same message and offset.
void same_as_library(std::string_view text) {
  json ours, theirs;
  detail::Decoder a(text, detail::Sink{&detail::json_sink_ops(), &ours, {}, {}, true});
  detail::Decoder b(text, detail::Sink{&detail::json_sink_ops(), &theirs, {}, {}, true});
  const vantora::Error ea = a.parse(), eb = b.parse_with_library();
  if (ea.message() != eb.message()) __builtin_trap();
  if (!ea && ours != theirs) __builtin_trap();
}

template <class T>
void decode_and_rewrite(const std::string& payload, const json* doc) {
  T rec{};
  if (decodePayload(payload, rec)) return;
  // What was read must write and read back the same.
  json again = encodeJSON(rec);
  T back{};
  if (decodeJSON(again, back)) __builtin_trap();
  if (encodeJSON(back) != again) __builtin_trap();
  // Reading from a document gives the same record.
  if (doc && !case_twins(*doc)) {
    T from_doc{};
    if (!decodeAnswer(*doc, from_doc) && encodeJSON(from_doc) != again) __builtin_trap();
  }
  (void)prepareValues("", rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* commands[] = {"listZones",           "createTags",           "addIpToNic",
                                   "queryAsyncJobResult", "listNetworkOfferings", "listTags",
                                   "activateIp6",         "deployVirtualMachine"};
  const uint8_t sel = data[0];
  vantora::http::Response resp;
  resp.status = (sel & 0x80) ? 431 : 200;
  resp.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* command = commands[sel & 7];
  same_as_library(resp.body);

  auto payload = parseResponse(resp, command);
  if (!payload) {
    (void)payload.error().message();
    return 0;
  }
  std::optional<json> doc;
  try {
    doc = json::parse(*payload);
  } catch (const json::exception&) {
    // Numbers beyond double range are refused by the document reader only.
  }
  const json* d = doc ? &*doc : nullptr;
  decode_and_rewrite<ListZonesResponse>(*payload, d);
  decode_and_rewrite<ListNetworkOfferingsResponse>(*payload, d);
  decode_and_rewrite<ListTagsResponse>(*payload, d);
  decode_and_rewrite<ErrorResponse>(*payload, d);
  decode_and_rewrite<BooleanResponse>(*payload, d);

  AsyncJobResult job;
  if (!decodePayload(*payload, job)) {
    BooleanResponse b;
    (void)job.DecodeResult(b);
    Zone z;
    (void)job.DecodeResult(z);
    (void)job.AsError();
  }
  return 0;
}
