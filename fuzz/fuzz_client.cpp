// libFuzzer target: API answers through parseResponse and record decoding. No input may crash
// the client; every bad answer must come back as an error value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/network_offering.h"
#include "client/request.h"
#include "client/response.h"
#include "client/tags.h"
#include "client/zones.h"

using namespace vantora::client;

namespace {

template <class T>
void decode_and_rewrite(const json& payload) {
  T rec{};
  if (decodeAnswer(payload, rec)) return;
  // What was read must write and read back the same.
  json again = encodeJSON(rec);
  T back{};
  if (decodeJSON(again, back)) __builtin_trap();
  if (encodeJSON(back) != again) __builtin_trap();
  (void)prepareValues("", rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* commands[] = {"listZones",     "createTags",           "addIpToNic",
                                   "queryAsyncJobResult", "listNetworkOfferings", "listTags",
                                   "activateIp6",   "deployVirtualMachine"};
  const uint8_t sel = data[0];
  vantora::http::Response resp;
  resp.status = (sel & 0x80) ? 431 : 200;
  resp.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* command = commands[sel & 7];

  auto payload = parseResponse(resp, command);
  if (!payload) {
    (void)payload.error().message();
    return 0;
  }
  decode_and_rewrite<ListZonesResponse>(*payload);
  decode_and_rewrite<ListNetworkOfferingsResponse>(*payload);
  decode_and_rewrite<ListTagsResponse>(*payload);
  decode_and_rewrite<ErrorResponse>(*payload);
  decode_and_rewrite<BooleanResponse>(*payload);

  AsyncJobResult job;
  if (!decodeJSON(*payload, job)) {
    BooleanResponse b;
    (void)job.Result(b);
    Zone z;
    (void)job.Result(z);
    (void)job.Error();
  }
  return 0;
}
