// Figures of the client core: signing a command and decoding a list answer.
#include <benchmark/benchmark.h>

#include "client/client.h"
#include "client/tags.h"
#include "client/zones.h"

using namespace vantora::client;

namespace {

CreateTags ten_tags() {
  CreateTags cmd;
  cmd.ResourceIDs = {MustParseUUID("3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f")};
  cmd.ResourceType = "UserVM";
  for (int i = 0; i < 10; ++i)
    cmd.Tags.push_back({.Key = "key-" + std::to_string(i), .Value = "Value " + std::to_string(i)});
  return cmd;
}

void BM_PayloadAndSign_CreateTags10(benchmark::State& state) {
  // The client and the command are built once, outside the timed loop, so only Payload and Sign
  // are measured. Sign works on the payload just made, so the two can't be swapped or timed apart
  // here.
  Client c("https://api.example/v1", "VTO-key-0123456789", "secret-0123456789abcdef");
  CreateTags cmd = ten_tags();
  for (auto _ : state) {
    auto p = c.Payload(cmd);
    auto sig = c.Sign(*p);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_PayloadAndSign_CreateTags10);

std::string zones_answer(int n) {
  json zones = json::array();
  for (int i = 0; i < n; ++i) {
    // The number supplies the last two digits of the UUID, so 10 + i must stay within 10 to 99.
    // With n = 50 it runs from 10 to 59; an n above 90 would make the last group too long.
    zones.push_back({{"id", "3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e" + std::to_string(10 + i)},
                     {"name", "zone-" + std::to_string(i)},
                     {"description", "A zone in a city"},
                     {"allocationstate", "Enabled"},
                     {"networktype", "Basic"},
                     {"dhcpprovider", "VirtualRouter"},
                     {"localstorageenabled", true},
                     {"securitygroupsenabled", true},
                     {"dns1", "8.8.8.8"},
                     {"dns2", "8.8.4.4"},
                     {"ip6dns1", "2001:4860:4860::8888"},
                     {"zonetoken", "ccb0a60c-79c8-3230-ab8b-8bdbe8c45bb7"},
                     {"tags", json::array({{{"key", "k"}, {"value", "v"}}})}});
  }
  // The records sit under "zone" beside their count, all wrapped in one outer key. The document
  // benchmark below removes that key by hand, while the other two hand the whole body to the
  // client's functions.
  return json{{"listzonesresponse", {{"count", n}, {"zone", zones}}}}.dump();
}

void BM_DecodeListZones50(benchmark::State& state) {
  vantora::http::Response resp;
  resp.status = 200;
  resp.body = zones_answer(50);
  // Reports the length of one body, not a total over the iterations, so that a time can be related
  // to the size of its input.
  state.counters["bytes"] = static_cast<double>(resp.body.size());
  for (auto _ : state) {
    // The path of SyncRequestWithContext.
    ListZonesResponse out;
    // The record is new in each iteration, so decoding never meets values left by the round
    // before. Its construction and destruction are therefore part of the time.
    auto err = decodeResponse(resp, "listZones", out);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DecodeListZones50);

// The general path (unusual answers): the payload, then the record.
void BM_DecodeListZones50_TwoPass(benchmark::State& state) {
  vantora::http::Response resp;
  resp.status = 200;
  resp.body = zones_answer(50);
  for (auto _ : state) {
    // Uses the same body as BM_DecodeListZones50, so the difference between the two figures is the
    // cost of splitting the work into parseResponse and decodePayload.
    auto payload = parseResponse(resp, "listZones");
    ListZonesResponse out;
    auto err = decodePayload(*payload, out);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DecodeListZones50_TwoPass);

// The same records filled from an already parsed document (the path of job results).
void BM_DecodeListZones50_FromDocument(benchmark::State& state) {
  // Parsing happens once, before timing starts, so the loop measures only the filling of the
  // record. The inner value is copied into doc before the temporary outer document goes away.
  json doc = json::parse(zones_answer(50))["listzonesresponse"];
  for (auto _ : state) {
    ListZonesResponse out;
    auto err = decodeJSON(doc, out);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DecodeListZones50_FromDocument);

}  // namespace

BENCHMARK_MAIN();
