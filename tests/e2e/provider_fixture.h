// End-to-end fixture: the local cloud in process, the real plug-in started by the test host and
// configured against it, and the host's calls (plan, apply, read, import, destroy) over the
// plug-in protocol with values built from the provider's own resource definitions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/schema_proto.h"
#include "framework/value.h"
#include "provider/provider.h"
#include "sim/cloud.h"
#include "support/test_host.h"

namespace vantora::e2e {

using framework::Type;
using framework::Value;

inline std::string diagnostics_text(
    const google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>& diags, bool* has_error) {
  std::string out;
  *has_error = false;
  for (const auto& d : diags) {
    if (d.severity() == tfplugin5::Diagnostic::ERROR) *has_error = true;
    out += (out.empty() ? "" : "; ") + d.summary() + (d.detail().empty() ? "" : ": " + d.detail());
  }
  return out;
}

class ProviderFixture : public ::testing::Test {
 protected:
  // Extra environment of the plug-in (for example TF_LOG).
  virtual test::Env extra_env() { return {}; }
  // How the test host starts the plug-in (its environment is already set).
  virtual void host_options(test::TestHostOptions&) {}
  // Credentials and endpoints of the plug-in: by default the environment variables.
  virtual test::Env credentials_env() {
    return {
        {"VANTORA_KEY", cloud_.key()},
        {"VANTORA_SECRET", cloud_.secret()},
        {"VANTORA_ENDPOINT", cloud_.compute_endpoint()},
        {"VANTORA_DNS_ENDPOINT", cloud_.dns_endpoint()},
    };
  }

  void SetUp() override {
    ASSERT_FALSE(cloud_.start());
    test::Env env = credentials_env();
    for (const auto& [k, v] : extra_env()) env[k] = v;
    test::TestHostOptions options{.env = env};
    host_options(options);
    host_ = std::make_unique<test::TestHost>(std::move(options));
    provider_ = provider::Provider();

    Type pt = framework::provider_config_type(provider_.schema);
    Value::Map attrs;
    for (const auto& [name, t] : pt.attributes()) attrs[name] = Value::null(t);
    Value config = Value::object(pt, attrs);
    tfplugin5::PrepareProviderConfig::Request preq;
    *preq.mutable_config() = test::dynamic_value(config, pt);
    tfplugin5::PrepareProviderConfig::Response presp;
    ASSERT_TRUE(host_->call(&tfplugin5::Provider::Stub::PrepareProviderConfig, preq, &presp).ok());
    bool err = false;
    std::string text = diagnostics_text(presp.diagnostics(), &err);
    ASSERT_FALSE(err) << text;

    tfplugin5::Configure::Request creq;
    creq.set_terraform_version("1.11.0");
    *creq.mutable_config() =
        presp.prepared_config().msgpack().empty() ? preq.config() : presp.prepared_config();
    tfplugin5::Configure::Response cresp;
    ASSERT_TRUE(host_->call(&tfplugin5::Provider::Stub::Configure, creq, &cresp).ok());
    text = diagnostics_text(cresp.diagnostics(), &err);
    ASSERT_FALSE(err) << text;
  }

  void TearDown() override {
    host_.reset();
    cloud_.stop();
  }

  const framework::Resource& resource(const std::string& type) {
    return provider_.resources.at(type);
  }
  Type type_of(const std::string& type) { return framework::resource_type(resource(type)); }

  // A configuration value of `type`: the given attributes, every other one null.
  Value config(const std::string& type, const std::map<std::string, Value>& attrs) {
    Type t = type_of(type);
    Value::Map all;
    for (const auto& [name, at] : t.attributes()) all[name] = Value::null(at);
    for (const auto& [name, v] : attrs) all[name] = v;
    return Value::object(t, all);
  }

  // Plan and apply a create; the new state, or an error with the diagnostics.
  Result<Value> create(const std::string& type, const Value& cfg) {
    return change(type, Value::null(type_of(type)), cfg);
  }

  // What an apply answered: the new state the host saves, and the error diagnostics (empty when
  // none). A state with an id next to an error is what the host keeps as tainted.
  struct Applied {
    Value state;
    std::string error;
  };
  Result<Applied> apply(const std::string& type, const Value& prior, const Value& cfg) {
    tfplugin5::ApplyResourceChange::Response aresp;
    if (Error err = apply_call(type, prior, cfg, &aresp)) return err;
    bool err = false;
    std::string text = diagnostics_text(aresp.diagnostics(), &err);
    auto state = test::from_dynamic_value(aresp.new_state(), type_of(type));
    if (!state) return state.error();
    return Applied{*state, err ? text : std::string()};
  }

  // Plan and apply from `prior` to `cfg` (a null `cfg` destroys).
  Result<Value> change(const std::string& type, const Value& prior, const Value& cfg) {
    tfplugin5::ApplyResourceChange::Response aresp;
    if (Error err = apply_call(type, prior, cfg, &aresp)) return err;
    if (Error err = diagnostics_error("apply", aresp.diagnostics())) return err;
    return test::from_dynamic_value(aresp.new_state(), type_of(type));
  }

  // The planned state of a change (nothing applied).
  Result<Value> plan(const std::string& type, const Value& prior, const Value& cfg) {
    tfplugin5::PlanResourceChange::Request preq;
    tfplugin5::PlanResourceChange::Response presp;
    if (Error err = plan_call(type, prior, cfg, &preq, &presp)) return err;
    return test::from_dynamic_value(presp.planned_state(), type_of(type));
  }

  // Sends PlanResourceChange from `prior` to `cfg` (as both the proposal and the configuration).
  Error plan_call(const std::string& type, const Value& prior, const Value& cfg,
                  tfplugin5::PlanResourceChange::Request* preq,
                  tfplugin5::PlanResourceChange::Response* presp) {
    Type t = type_of(type);
    preq->set_type_name(type);
    *preq->mutable_prior_state() = test::dynamic_value(prior, t);
    *preq->mutable_proposed_new_state() = test::dynamic_value(cfg, t);
    *preq->mutable_config() = test::dynamic_value(cfg, t);
    if (Error err = send(&tfplugin5::Provider::Stub::PlanResourceChange, "PlanResourceChange",
                         *preq, presp))
      return err;
    if (Error err = diagnostics_error("plan", presp->diagnostics())) return err;
    last_requires_replace_ = presp->requires_replace_size();
    return {};
  }

  // Plans the change, then sends ApplyResourceChange with the plan (its diagnostics are the
  // caller's to look at).
  Error apply_call(const std::string& type, const Value& prior, const Value& cfg,
                   tfplugin5::ApplyResourceChange::Response* aresp) {
    tfplugin5::PlanResourceChange::Request preq;
    tfplugin5::PlanResourceChange::Response presp;
    if (Error err = plan_call(type, prior, cfg, &preq, &presp)) return err;
    tfplugin5::ApplyResourceChange::Request areq;
    areq.set_type_name(type);
    *areq.mutable_prior_state() = preq.prior_state();
    *areq.mutable_planned_state() = presp.planned_state();
    *areq.mutable_config() = preq.config();
    areq.set_planned_private(presp.planned_private());
    return send(&tfplugin5::Provider::Stub::ApplyResourceChange, "ApplyResourceChange", areq,
                aresp);
  }

  // A call of the provider service; an error "<rpc>: <message>" when the call itself failed.
  template <class Req, class Resp>
  Error send(grpc::Status (tfplugin5::Provider::Stub::*method)(grpc::ClientContext*, const Req&,
                                                               Resp*),
             const char* rpc, const Req& req, Resp* resp) {
    auto st = host_->call(method, req, resp);
    if (!st.ok()) return Error(std::string(rpc) + ": " + st.error_message());
    return {};
  }

  // "<what>: <diagnostics>" when the diagnostics hold an error.
  static Error diagnostics_error(
      const char* what, const google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>& diags) {
    bool err = false;
    std::string text = diagnostics_text(diags, &err);
    if (err) return Error(std::string(what) + ": " + text);
    return {};
  }

  Result<Value> destroy(const std::string& type, const Value& prior) {
    return change(type, prior, Value::null(type_of(type)));
  }

  // ReadResource: the refreshed state (null when the object is gone).
  Result<Value> read(const std::string& type, const Value& state) {
    Type t = type_of(type);
    tfplugin5::ReadResource::Request req;
    req.set_type_name(type);
    *req.mutable_current_state() = test::dynamic_value(state, t);
    tfplugin5::ReadResource::Response resp;
    if (Error err = send(&tfplugin5::Provider::Stub::ReadResource, "ReadResource", req, &resp))
      return err;
    if (Error err = diagnostics_error("read", resp.diagnostics())) return err;
    return test::from_dynamic_value(resp.new_state(), t);
  }

  // ImportResourceState then ReadResource, as the host does. `id_kept`: the state's id must be the
  // one given (not for an import by a name or another id form).
  Result<Value> import(const std::string& type, const std::string& id, bool id_kept = true) {
    Type t = type_of(type);
    tfplugin5::ImportResourceState::Request req;
    req.set_type_name(type);
    req.set_id(id);
    tfplugin5::ImportResourceState::Response resp;
    if (Error err = send(&tfplugin5::Provider::Stub::ImportResourceState, "ImportResourceState",
                         req, &resp))
      return err;
    if (Error err = diagnostics_error("import", resp.diagnostics())) return err;
    if (resp.imported_resources_size() != 1) return Error("import: expected one resource");
    if (resp.imported_resources(0).type_name() != type) return Error("import: wrong type name");
    auto imported = test::from_dynamic_value(resp.imported_resources(0).state(), t);
    if (!imported) return imported.error();
    if (id_kept && imported->at("id").as_string() != id)
      return Error("import: the id was not kept");
    return read(type, *imported);
  }

  // The compute commands the cloud received, in order, without job polls.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests())
      if (r.command != "queryAsyncJobResult") out.push_back(r.command);
    return out;
  }

  static std::string str(const Value& state, const std::string& name) {
    const Value& v = state.at(name);
    return v.is_known() && !v.is_null() ? v.as_string() : "<null>";
  }

  sim::Cloud cloud_;
  std::unique_ptr<test::TestHost> host_;
  framework::Provider provider_;
  // Written by every plan, which tests may run from several threads at once.
  std::atomic<int> last_requires_replace_ = 0;
};

}  // namespace vantora::e2e
