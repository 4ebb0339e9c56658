// The framework's lifecycle in-process: plan plus apply of a resource with 50 attributes, and the
// memory held after 10 000 plan calls.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework/provider_service.h"
#include "framework/resource_data.h"
#include "framework/schema_proto.h"

namespace {

using namespace vantora;
using namespace vantora::framework;

Element strings() {
  return Element{.schema = std::make_shared<Schema>(Schema{.type = TypeString})};
}

// 50 attributes: 20 texts, 10 ints, 5 bools, 5 floats, 5 computed texts, 3 maps, 2 sets.
Resource wide_resource() {
  Resource r;
  for (int i = 0; i < 20; ++i)
    r.schema["s" + std::to_string(i)] = {.type = TypeString, .optional = true};
  // The defaults run from 0 for i0 to 9 for i9. Fixture::config leaves these attributes null, so
  // the default is the only value given for them.
  for (int i = 0; i < 10; ++i)
    r.schema["i" + std::to_string(i)] = {.type = TypeInt, .optional = true, .default_ = Data(i)};
  for (int i = 0; i < 5; ++i)
    r.schema["b" + std::to_string(i)] = {.type = TypeBool, .optional = true};
  for (int i = 0; i < 5; ++i)
    r.schema["f" + std::to_string(i)] = {.type = TypeFloat, .optional = true};
  for (int i = 0; i < 5; ++i)
    r.schema["c" + std::to_string(i)] = {.type = TypeString, .computed = true};
  for (int i = 0; i < 3; ++i)
    r.schema["m" + std::to_string(i)] = {.type = TypeMap, .optional = true, .element = strings()};
  for (int i = 0; i < 2; ++i)
    r.schema["set" + std::to_string(i)] = {.type = TypeSet, .optional = true, .element = strings()};
  // A change of s0 would call for a replacement instead of an update. Fixture::config therefore
  // gives s0 the same text in both configurations; keep it so, or BM_PlanApplyUpdate measures
  // something else.
  r.schema["s0"].force_new = true;
  // Fills c0 to c4, which the configuration can't supply, and stops at the first one that fails to
  // set.
  r.create = [](ResourceData& d, const std::any&) {
    d.set_id("wide-1");
    for (int i = 0; i < 5; ++i)
      if (auto err = d.set("c" + std::to_string(i), Data("computed-" + std::to_string(i))))
        return err;
    return Error();
  };
  r.read = [](ResourceData&, const std::any&) { return Error(); };
  // Makes a computed value depend on a configured one: after an update to the "other"
  // configuration, c0 holds "other1".
  r.update = [](ResourceData& d, const std::any&) {
    return d.set("c0", Data(d.get("s1").as_string()));
  };
  r.remove = [](ResourceData&, const std::any&) { return Error(); };
  r.timeouts.create = std::chrono::minutes(5);
  return r;
}

Provider wide_provider() {
  return Provider{.resources = {{"bench_wide", wide_resource()}}};
}

// Holds the service and the encoded inputs that the benchmarks share. The type comes from a second
// call of wide_resource, so that function must give the same schema each time. The constructor
// body encodes with type, which the member initializers have set by then.
struct Fixture {
  std::unique_ptr<ProviderService> svc = new_provider_service(wide_provider);
  Type type = resource_type(wide_resource());
  tfplugin5::DynamicValue null_dv, config_dv, config2_dv;

  Fixture() {
    // A null object as the prior state means that the resource does not exist yet, which makes the
    // plan a create.
    null_dv.set_msgpack(encode_msgpack(Value::null(type), type));
    config_dv.set_msgpack(encode_msgpack(config("value"), type));
    config2_dv.set_msgpack(encode_msgpack(config("other"), type));
  }

  Value config(const std::string& text) const {
    Value::Map attrs;
    // Starts with a null for every attribute of the type, so that the object is complete; the
    // loops below overwrite those that are configured. The ints and the computed texts stay null.
    for (const auto& [name, t] : type.attributes()) attrs.emplace(name, Value::null(t));
    // For the text "value" this gives s0 = "fixed", s1 = "value1" and so on up to s19 = "value19".
    for (int i = 0; i < 20; ++i)
      attrs["s" + std::to_string(i)] =
          Value::of_string(i == 0 ? "fixed" : text + std::to_string(i));
    for (int i = 0; i < 5; ++i) attrs["b" + std::to_string(i)] = Value::of_bool(i % 2 == 0);
    for (int i = 0; i < 5; ++i) attrs["f" + std::to_string(i)] = Value::of_float(i + 0.5);
    for (int i = 0; i < 3; ++i)
      attrs["m" + std::to_string(i)] = Value::map(
          Type::String(), {{"k", Value::of_string(text)}, {"env", Value::of_string("prod")}});
    // Only the third element depends on the text, so between the two configurations each set keeps
    // "a" and "b" and swaps one member.
    for (int i = 0; i < 2; ++i)
      attrs["set" + std::to_string(i)] = Value::set(
          Type::String(), {Value::of_string("a"), Value::of_string("b"), Value::of_string(text)});
    return Value::object(type, attrs);
  }

  // Calls the service method directly, without a gRPC connection, so no transport is timed, though
  // copying the messages into the request is. The configuration doubles as the proposed state, so
  // computed attributes arrive as null even when the prior state has values for them.
  tfplugin5::PlanResourceChange::Response plan(const tfplugin5::DynamicValue& prior,
                                               const tfplugin5::DynamicValue& config) {
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name("bench_wide");
    *req.mutable_prior_state() = prior;
    *req.mutable_proposed_new_state() = config;
    *req.mutable_config() = config;
    tfplugin5::PlanResourceChange::Response resp;
    svc->PlanResourceChange(req, &resp);
    return resp;
  }
  // Expects the planned state that plan() returned for the same prior state and configuration.
  tfplugin5::ApplyResourceChange::Response apply(const tfplugin5::DynamicValue& prior,
                                                 const tfplugin5::DynamicValue& planned,
                                                 const tfplugin5::DynamicValue& config) {
    tfplugin5::ApplyResourceChange::Request req;
    req.set_type_name("bench_wide");
    *req.mutable_prior_state() = prior;
    *req.mutable_planned_state() = planned;
    *req.mutable_config() = config;
    tfplugin5::ApplyResourceChange::Response resp;
    svc->ApplyResourceChange(req, &resp);
    return resp;
  }
};

void BM_PlanApplyCreate(benchmark::State& state) {
  Fixture fx;
  for (auto _ : state) {
    auto p = fx.plan(fx.null_dv, fx.config_dv);
    auto a = fx.apply(fx.null_dv, p.planned_state(), fx.config_dv);
    // SkipWithError does not leave the loop body by itself: the rest of this iteration still runs,
    // and the loop ends at its next check.
    if (a.diagnostics_size() > 0) state.SkipWithError(a.diagnostics(0).summary().c_str());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_PlanApplyCreate)->Unit(benchmark::kMicrosecond);

void BM_PlanApplyUpdate(benchmark::State& state) {
  Fixture fx;
  auto p = fx.plan(fx.null_dv, fx.config_dv);
  // The state is copied out of the response, which is a temporary; a reference would dangle after
  // this statement.
  auto created = fx.apply(fx.null_dv, p.planned_state(), fx.config_dv).new_state();
  for (auto _ : state) {
    // Starts from the same created state each time and drops the result, so every iteration plans
    // a real change from "value" to "other" and not a repeat without differences.
    auto up = fx.plan(created, fx.config2_dv);
    auto a = fx.apply(created, up.planned_state(), fx.config2_dv);
    if (a.diagnostics_size() > 0) state.SkipWithError(a.diagnostics(0).summary().c_str());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_PlanApplyUpdate)->Unit(benchmark::kMicrosecond);

// Reads the resident size from a line such as "VmRSS:   1234 kB": stol skips the blanks after the
// label and stops before the unit. Gives -1 if there is no such line.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void memory_over_plans() {
  Fixture fx;
  auto p = fx.plan(fx.null_dv, fx.config_dv);
  auto created = fx.apply(fx.null_dv, p.planned_state(), fx.config_dv).new_state();
  for (int i = 0; i < 100; ++i) fx.plan(created, fx.config2_dv);  // warm up
  // Taken after the warm-up, so that what the first calls set up for good does not count as
  // growth.
  const long before = rss_kib();
  for (int i = 0; i < 10000; ++i) {
    // Mixes the kinds of plan in a cycle of six: i = 0 creates with the first configuration, i = 1
    // updates to the second, i = 2 creates with the second, and i = 3 plans the created state
    // against the configuration it came from.
    auto r = fx.plan(i % 2 ? created : fx.null_dv, i % 3 ? fx.config2_dv : fx.config_dv);
    benchmark::DoNotOptimize(r);
  }
  // The fixture is still alive here, so whatever the service keeps from the calls is included.
  // Being resident size, the figure also counts freed memory that the allocator has not given
  // back.
  const long after = rss_kib();
  std::printf("memory over 10000 plan calls: RSS before %ld KiB, after %ld KiB, growth %ld KiB\n",
              before, after, after - before);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after the benchmarks, so their allocations are already in the first reading. It is no
  // registered benchmark, so a benchmark filter on the command line does not leave it out.
  memory_over_plans();
  return 0;
}
