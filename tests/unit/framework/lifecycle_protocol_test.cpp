// The resource lifecycle over the real protocol: the test provider is started as a host starts
// a plug-in and driven over gRPC with mTLS.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <optional>

#include <nlohmann/json.hpp>

#include "framework/schema_proto.h"
#include "support/test_host.h"
#include "testprovider/test_provider.h"

namespace vantora::framework {
namespace {

using nlohmann::json;
using tfplugin5::Provider;
namespace tp = vantora::testprovider;

// Drives the test provider as a separate process, first through a whole resource life and then
// through stops that arrive while a create is blocked. Remote holds the process and the resource
// type; values go out through dv and come back through Remote::value, both coded against that
// type. A test configures the provider first, then hands the planned state of a plan unchanged to
// apply. The cancellation tests run the apply on a second thread and wait for a line on the
// provider's stderr before they stop it.
tfplugin5::DynamicValue dv(const Value& v, const Type& t) {
  return test::dynamic_value(v, t);
}

// The resource type comes from the provider code linked into the test, not from the schema the
// process serves, so both have to describe the same attributes.
class Remote {
 public:
  Remote()
      : host_(test::TestHostOptions{.binary = test::test_provider_binary()}),
        type_(resource_type(tp::server_resource())) {}

  test::TestHost& host() { return host_; }
  const Type& type() const { return type_; }

  // JSON null becomes a null of the resource type, the form plan and apply use for an absent
  // object.
  Value from_json(const json& j) const {
    if (j.is_null()) return Value::null(type_);
    Result<Value> v = decode_json(j.dump(), type_);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return *v;
  }
  // A failed decode is recorded and answered with a typed null, so the caller still gets a value
  // to work with.
  Value value(const tfplugin5::DynamicValue& d) const {
    Result<Value> v = test::from_dynamic_value(d, type_);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v ? *v : Value::null(type_);
  }
  json to_json(const Value& v) const { return json::parse(encode_json(v, type_)); }

  // Takes the host's two steps: the prepared configuration in the first answer is what Configure
  // receives. The object names all three attributes, null where unset. A failing ASSERT leaves
  // only this method, and the calling test goes on.
  void configure() {
    tfplugin5::Configure::Request req;
    Type pt = provider_config_type(tp::provider().schema);
    tfplugin5::PrepareProviderConfig::Request preq;
    *preq.mutable_config() =
        test::dynamic_value(Value::object(pt, {{"endpoint", Value::null(Type::String())},
                                               {"insecure", Value::null(Type::Bool())},
                                               {"timeout", Value::null(Type::Number())}}),
                            pt);
    tfplugin5::PrepareProviderConfig::Response presp;
    ASSERT_TRUE(host_.call(&Provider::Stub::PrepareProviderConfig, preq, &presp).ok());
    ASSERT_EQ(presp.diagnostics_size(), 0);
    *req.mutable_config() = presp.prepared_config();
    tfplugin5::Configure::Response resp;
    ASSERT_TRUE(host_.call(&Provider::Stub::Configure, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 0);
  }

  // A null prior asks for a create and a null config for a destroy. The configuration doubles as
  // the proposed state, with no prior computed values merged in.
  tfplugin5::PlanResourceChange::Response plan(const Value& prior, const Value& config) {
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name("testp_server");
    *req.mutable_prior_state() = dv(prior, type_);
    *req.mutable_proposed_new_state() = dv(config, type_);
    *req.mutable_config() = dv(config, type_);
    tfplugin5::PlanResourceChange::Response resp;
    EXPECT_TRUE(host_.call(&Provider::Stub::PlanResourceChange, req, &resp).ok());
    // This flag tells the host to tolerate the looser plan and apply results of the older SDK's
    // type system.
    EXPECT_TRUE(resp.legacy_type_system());
    return resp;
  }

  // The planned state is taken in its encoded form, so what plan answered goes back as it was,
  // unknown values included.
  tfplugin5::ApplyResourceChange::Response apply(const Value& prior,
                                                 const tfplugin5::DynamicValue& planned,
                                                 const Value& config) {
    tfplugin5::ApplyResourceChange::Request req;
    req.set_type_name("testp_server");
    *req.mutable_prior_state() = dv(prior, type_);
    *req.mutable_planned_state() = planned;
    *req.mutable_config() = dv(config, type_);
    tfplugin5::ApplyResourceChange::Response resp;
    EXPECT_TRUE(host_.call(&Provider::Stub::ApplyResourceChange, req, &resp).ok());
    return resp;
  }

 private:
  test::TestHost host_;
  Type type_;
};

TEST(LifecycleProtocol, PlanApplyReadImportDestroy) {
  Remote r;
  tfplugin5::GetProviderSchema::Response schema;
  ASSERT_TRUE(
      r.host()
          .call(&Provider::Stub::GetSchema, tfplugin5::GetProviderSchema::Request(), &schema)
          .ok());
  ASSERT_EQ(schema.resource_schemas().count("testp_server"), 1u);
  r.configure();

  Value config = r.from_json(
      {{"name", "remote"}, {"labels", {"x", "y"}}, {"rule", {{{"cidr", "10.1.0.0/16"}}}}});
  auto p = r.plan(Value::null(r.type()), config);
  ASSERT_EQ(p.diagnostics_size(), 0);
  Value planned = r.value(p.planned_state());
  EXPECT_TRUE(planned.at("id").is_unknown());
  EXPECT_TRUE(planned.at("address").is_unknown());
  // The configuration leaves size out, so the 1 is a default that already shows in the plan.
  EXPECT_EQ(planned.at("size"), Value::of_int(1));

  auto a = r.apply(Value::null(r.type()), p.planned_state(), config);
  ASSERT_EQ(a.diagnostics_size(), 0) << a.diagnostics(0).summary();
  EXPECT_TRUE(a.legacy_type_system());
  Value state = r.value(a.new_state());
  json s = r.to_json(state);
  const std::string id = s["id"];
  EXPECT_EQ(s["rule"][0]["ids"], json({id + "/10.1.0.0/16"}));

  tfplugin5::ReadResource::Request rreq;
  rreq.set_type_name("testp_server");
  *rreq.mutable_current_state() = a.new_state();
  // Private data is opaque bytes to the provider, so non-text bytes are sent and must come back
  // unchanged.
  rreq.set_private_(std::string("\x01\x02", 2));
  tfplugin5::ReadResource::Response rresp;
  ASSERT_TRUE(r.host().call(&Provider::Stub::ReadResource, rreq, &rresp).ok());
  EXPECT_EQ(rresp.diagnostics_size(), 0);
  EXPECT_EQ(rresp.private_(), std::string("\x01\x02", 2));
  EXPECT_EQ(r.value(rresp.new_state()), state);

  tfplugin5::ImportResourceState::Request ireq;
  ireq.set_type_name("testp_server");
  ireq.set_id(id);
  tfplugin5::ImportResourceState::Response iresp;
  ASSERT_TRUE(r.host().call(&Provider::Stub::ImportResourceState, ireq, &iresp).ok());
  ASSERT_EQ(iresp.imported_resources_size(), 2);
  EXPECT_EQ(iresp.imported_resources(0).type_name(), "testp_server");
  EXPECT_EQ(iresp.imported_resources(1).type_name(), "testp_server_rules");
  EXPECT_EQ(r.value(iresp.imported_resources(0).state()).at("id"), Value::of_string(id));

  // A replacement is planned for a force_new change.
  Value renamed = r.from_json(
      {{"name", "other"}, {"labels", {"x", "y"}}, {"rule", {{{"cidr", "10.1.0.0/16"}}}}});
  p = r.plan(state, renamed);
  // The replacement is planned but not applied, so state still describes the live server when the
  // destroy below uses it as prior.
  ASSERT_EQ(p.requires_replace_size(), 1);
  EXPECT_EQ(p.requires_replace(0).steps(0).attribute_name(), "name");

  // Destroy.
  p = r.plan(state, Value::null(r.type()));
  EXPECT_TRUE(r.value(p.planned_state()).is_null());
  a = r.apply(state, p.planned_state(), Value::null(r.type()));
  EXPECT_EQ(a.diagnostics_size(), 0);
  EXPECT_TRUE(r.value(a.new_state()).is_null());
}

// Starts the create of a resource whose callback waits on its context, and returns once it
// waits (an invalid future when it never does).
std::future<tfplugin5::ApplyResourceChange::Response> start_waiting_create(Remote& r) {
  Value config = r.from_json({{"name", "waiter"}, {"mode", "wait"}});
  auto p = r.plan(Value::null(r.type()), config);
  EXPECT_EQ(p.diagnostics_size(), 0);
  // The task copies the plan and the configuration but refers to r, so the Remote must outlive the
  // future. Callers declare r first, and a future from std::async blocks in its destructor until
  // the task ends.
  auto pending = std::async(std::launch::async, [&r, p, config] {
    return r.apply(Value::null(r.type()), p.planned_state(), config);
  });
  // Waiting for this line makes sure that the stop arrives while the callback is blocked, not
  // before it has started.
  if (!r.host().wait_for_stderr("testp: create waits on its context", std::chrono::seconds(30))) {
    ADD_FAILURE() << "the create never waited";
    return {};
  }
  return pending;
}

// The create started above ended with the cancellation and left nothing behind.
void expect_cancelled(Remote& r, std::future<tfplugin5::ApplyResourceChange::Response>& pending) {
  // The bounded wait comes first because get() alone would block without limit if the cancellation
  // were lost.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto a = pending.get();
  ASSERT_EQ(a.diagnostics_size(), 1);
  EXPECT_EQ(a.diagnostics(0).summary(), "context canceled");
  EXPECT_TRUE(r.value(a.new_state()).is_null());
}

TEST(LifecycleProtocol, StopCancelsACallbackWaitingOnItsContext) {
  Remote r;
  r.configure();
  auto pending = start_waiting_create(r);
  // An empty future means the create never reached its wait, and calling wait_for on it would be
  // undefined.
  ASSERT_TRUE(pending.valid());
  tfplugin5::Stop::Response stop;
  ASSERT_TRUE(r.host().call(&Provider::Stub::Stop, tfplugin5::Stop::Request(), &stop).ok());
  EXPECT_EQ(stop.error(), "");
  expect_cancelled(r, pending);
}

// The process stops with a callback in flight on a worker thread and a stream the host keeps
// open: the callback is cancelled and still answered before the process exits cleanly.
TEST(LifecycleProtocol, ShutdownAndSigtermAnswerTheCallInFlightFirst) {
  // Each way of stopping ends the process, so each round starts and configures a new one.
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "GRPCController.Shutdown");
    Remote r;
    r.configure();
    // The context must outlive the stream. The stream stays open and unread, so the shutdown has
    // to finish in spite of a call that does not end by itself.
    grpc::ClientContext stdio_ctx;
    auto stdio = r.host().stdio().StreamStdio(&stdio_ctx, plugin::Empty());
    auto pending = start_waiting_create(r);
    ASSERT_TRUE(pending.valid());
    std::optional<int> st;
    if (by_signal) {
      r.host().send_signal(SIGTERM);
      st = r.host().wait_exit(std::chrono::seconds(60));
    } else {
      st = r.host().shutdown(std::chrono::seconds(60));
    }
    ASSERT_TRUE(st) << "still running; stderr:\n" << r.host().stderr_text();
    // WIFEXITED is false for a process killed by the signal, so the SIGTERM round passes only if
    // the provider handles the signal and exits with 0.
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
    // The process is gone by now, so a proper answer here must have been sent before it exited.
    expect_cancelled(r, pending);
    stdio->Finish();
  }
}

}  // namespace
}  // namespace vantora::framework
