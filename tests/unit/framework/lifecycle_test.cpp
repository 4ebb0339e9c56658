// The resource lifecycle, driven in-process the way a host drives it over the protocol.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/provider_service.h"
#include "framework/schema_proto.h"
#include "testprovider/test_provider.h"

namespace vantora::framework {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace tp = vantora::testprovider;

// For values that plain JSON can express. Tests that need unknown values build a Value and encode
// it as msgpack instead.
tfplugin5::DynamicValue dv_json(const json& j) {
  tfplugin5::DynamicValue dv;
  dv.set_json(j.dump());
  return dv;
}

// The single byte is the msgpack nil. As a prior state it means that nothing exists yet, as a
// proposed or planned state that the resource is to be destroyed.
tfplugin5::DynamicValue dv_null() {
  tfplugin5::DynamicValue dv;
  dv.set_msgpack(std::string("\xc0", 1));
  return dv;
}

std::vector<std::string> errors_of(
    const google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>& diags,
    tfplugin5::Diagnostic::Severity sev = tfplugin5::Diagnostic::ERROR) {
  // Keeps the order of the diagnostics and drops other severities, so with the default a warning
  // does not disturb a comparison of errors.
  std::vector<std::string> out;
  for (const auto& d : diags)
    if (d.severity() == sev) out.push_back(d.summary());
  return out;
}

// A host in miniature: keeps the state of one resource between calls.
class Host {
 public:
  // The service is built from the whole test provider, while the type is that of the server
  // resource alone. States of other resources cannot be decoded through value().
  Host() : svc_(new_provider_service(tp::provider)), type_(resource_type(tp::server_resource())) {}

  ProviderService& svc() { return *svc_; }
  const Type& type() const { return type_; }

  // With no argument the provider is configured from an empty object. The fatal assertion leaves
  // only this method, not the calling test.
  void configure(const json& config = json::object()) {
    tfplugin5::Configure::Request req;
    *req.mutable_config() = dv_json(config);
    tfplugin5::Configure::Response resp;
    svc_->Configure(req, &resp);
    ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).summary();
  }

  // Plans against the stored state without changing it. A null configuration asks for a destroy
  // and is sent as nil in both the proposed state and the configuration.
  tfplugin5::PlanResourceChange::Response plan(const json& config) {
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name("testp_server");
    *req.mutable_prior_state() = state_;
    *req.mutable_proposed_new_state() = config.is_null() ? dv_null() : dv_json(config);
    *req.mutable_config() = config.is_null() ? dv_null() : dv_json(config);
    tfplugin5::PlanResourceChange::Response resp;
    svc_->PlanResourceChange(req, &resp);
    // EXPECT is used because a function that returns a value cannot hold a fatal assertion.
    EXPECT_TRUE(resp.legacy_type_system());
    return resp;
  }

  // Plans and applies; keeps the new state like a host does (also after an error).
  tfplugin5::ApplyResourceChange::Response apply(const json& config) {
    // Does the work of a host from configuration to new state, including the two applies of a
    // replacement. Callers inspect the returned diagnostics themselves, since some tests expect
    // the apply to fail.
    auto p = plan(config);
    EXPECT_EQ(p.diagnostics_size(), 0);
    if (p.requires_replace_size() > 0) {  // replacement: destroy, then create
      // Applying a null plan deletes the old object and leaves a null state behind.
      auto d = apply_planned(dv_null(), json());
      EXPECT_EQ(d.diagnostics_size(), 0);
      // The first plan was made against the object that is now gone. Planning again with a null
      // prior state turns the second half into a plain create.
      p = plan(config);
    }
    return apply_planned(p.planned_state(), config);
  }

  // Applies a plan made earlier against the stored state. Tests call it directly when they want to
  // inspect the plan first, and pass dv_null() to destroy.
  tfplugin5::ApplyResourceChange::Response apply_planned(const tfplugin5::DynamicValue& planned,
                                                         const json& config) {
    tfplugin5::ApplyResourceChange::Request req;
    req.set_type_name("testp_server");
    *req.mutable_prior_state() = state_;
    *req.mutable_planned_state() = planned;
    *req.mutable_config() = config.is_null() ? dv_null() : dv_json(config);
    tfplugin5::ApplyResourceChange::Response resp;
    svc_->ApplyResourceChange(req, &resp);
    EXPECT_TRUE(resp.legacy_type_system());
    // Stored whatever the diagnostics say: a failed create may have left a real object, and the
    // tests of failures look at exactly this state.
    state_ = resp.new_state();
    return resp;
  }

  // Refreshes the stored state; it becomes null when the object has vanished. The private bytes
  // are a marker that the service has to hand back unchanged.
  tfplugin5::ReadResource::Response read() {
    tfplugin5::ReadResource::Request req;
    req.set_type_name("testp_server");
    *req.mutable_current_state() = state_;
    req.set_private_("opaque");
    tfplugin5::ReadResource::Response resp;
    svc_->ReadResource(req, &resp);
    EXPECT_EQ(resp.private_(), "opaque");
    state_ = resp.new_state();
    return resp;
  }

  Value value(const tfplugin5::DynamicValue& dv) const {
    // The encoding is chosen by whether msgpack is present, because tests pass JSON from dv_json
    // as well as answers of the service.
    Result<Value> v =
        dv.msgpack().empty() ? decode_json(dv.json(), type_) : decode_msgpack(dv.msgpack(), type_);
    EXPECT_TRUE(v.ok()) << v.error().message();
    // A failed decode is reported above and gives a null of the right type, so that the test goes
    // on without taking the value of an error.
    return v ? *v : Value::null(type_);
  }
  // The state as JSON (null when the resource is gone).
  json state() const { return json::parse(encode_json(value(state_), type_)); }
  // Replaces the state without an apply, which is how the import tests put an imported object into
  // the Host.
  void set_state(const tfplugin5::DynamicValue& dv) { state_ = dv; }

 private:
  std::unique_ptr<ProviderService> svc_;
  Type type_;
  // Begins as null, so the first plan of a new Host is a create.
  tfplugin5::DynamicValue state_ = dv_null();
};

// Sets may come back in any order, so they are compared as std::set.
std::set<std::string> string_set(const json& j) {
  std::set<std::string> out;
  for (const auto& e : j) out.insert(e.get<std::string>());
  return out;
}

// Finds a block by its prefix because the order of a set is not fixed. The pointer leads into the
// given JSON and is valid only as long as that is neither changed nor destroyed; nullptr means no
// such block.
const json* rule_with(const json& rules, const std::string& cidr) {
  for (const auto& r : rules)
    if (r["cidr"] == cidr) return &r;
  return nullptr;
}

// Follows one server through its whole life. Each stage builds on the state and the configuration
// left by the one before, so the order of the steps matters.
TEST(Lifecycle, CreateReadUpdateReplaceDestroy) {
  Host h;
  h.configure();
  json config = {{"name", "alpha"},
                 {"tags", {{"env", "test"}}},
                 {"labels", {"a", "b"}},
                 {"rule", {{{"cidr", "10.0.0.0/8"}, {"port", 22}}}},
                 {"timeouts", {{"create", "30s"}}}};

  // Plan of a create: computed values unknown, defaults filled, configured values as configured.
  auto p = h.plan(config);
  ASSERT_EQ(p.diagnostics_size(), 0) << p.diagnostics(0).summary();
  Value planned = h.value(p.planned_state());
  // The id, address and zone are not known until the server exists, so they are planned as unknown
  // rather than null.
  EXPECT_TRUE(planned.at("id").is_unknown());
  EXPECT_TRUE(planned.at("address").is_unknown());
  EXPECT_TRUE(planned.at("zone").is_unknown());
  EXPECT_EQ(planned.at("size"), Value::of_int(1));
  EXPECT_EQ(planned.at("enabled"), Value::of_bool(true));
  EXPECT_EQ(planned.at("name"), Value::of_string("alpha"));
  // An optional argument that is neither set, defaulted nor computed is null, not unknown; an
  // unknown here would promise a value that never comes.
  EXPECT_TRUE(planned.at("description").is_null());
  ASSERT_EQ(planned.at("rule").elements().size(), 1u);
  const Value& rule = planned.at("rule").elements()[0];
  // Defaults and unknown computed values apply inside the block too, not just at the top level.
  EXPECT_EQ(rule.at("protocol"), Value::of_string("tcp"));
  EXPECT_TRUE(rule.at("ids").is_unknown());
  EXPECT_EQ(p.requires_replace_size(), 0);

  // Apply.
  auto a = h.apply_planned(p.planned_state(), config);
  ASSERT_EQ(a.diagnostics_size(), 0) << a.diagnostics(0).summary();
  json s = h.state();
  const std::string id = s["id"];
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(id.rfind("srv-", 0), 0u);
  EXPECT_EQ(s["address"], "10.0.0." + id.substr(4));
  EXPECT_EQ(s["zone"], "zone-a");
  EXPECT_EQ(s["size"], 1);
  EXPECT_EQ(s["tags"], json({{"env", "test"}}));
  EXPECT_EQ(string_set(s["labels"]), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(s["timeouts"]["create"], "30s");
  ASSERT_EQ(s["rule"].size(), 1u);
  EXPECT_EQ(s["rule"][0]["ids"], json({id + "/10.0.0.0/8"}));

  // Read keeps everything; the same configuration plans no change.
  auto r = h.read();
  ASSERT_EQ(r.diagnostics_size(), 0);
  EXPECT_EQ(h.state(), s);
  p = h.plan(config);
  EXPECT_EQ(p.requires_replace_size(), 0);
  // Compared as decoded values, since one side arrives as planned and the other is encoded here as
  // JSON.
  EXPECT_EQ(h.value(p.planned_state()), h.value(dv_json(s)));

  // Update in place: a new description, one more rule block. The old block keeps its ids, the
  // new one gets unknown ids; computed values keep their prior values.
  config["description"] = "second";
  config["rule"].push_back({{"cidr", "192.168.0.0/16"}});
  p = h.plan(config);
  EXPECT_EQ(p.requires_replace_size(), 0);
  planned = h.value(p.planned_state());
  // The update happens in place, so address and id keep their known values where the create had
  // them unknown.
  EXPECT_EQ(planned.at("address"), Value::of_string(s["address"]));
  EXPECT_EQ(planned.at("id"), Value::of_string(id));
  // The blocks are counted instead of addressed by index because their order in the set is not
  // fixed.
  int unknown_ids = 0, kept_ids = 0;
  for (const auto& b : planned.at("rule").elements()) {
    // Unknown is asked first, so elements() is called only on ids that have a value.
    if (b.at("ids").is_unknown())
      ++unknown_ids;
    else if (b.at("cidr") == Value::of_string("10.0.0.0/8") && b.at("ids").elements().size() == 1)
      ++kept_ids;
  }
  // One of each: two unknown ids would mean the old block was taken for a new one, two known ids
  // that the new block got ids before it was applied.
  EXPECT_EQ(unknown_ids, 1);
  EXPECT_EQ(kept_ids, 1);
  a = h.apply_planned(p.planned_state(), config);
  ASSERT_EQ(a.diagnostics_size(), 0) << a.diagnostics(0).summary();
  s = h.state();
  EXPECT_EQ(s["id"], id);
  EXPECT_EQ(s["description"], "second");
  ASSERT_EQ(s["rule"].size(), 2u);
  // The new block has the ids of the same server, which shows that the update kept the object.
  EXPECT_EQ((*rule_with(s["rule"], "192.168.0.0/16"))["ids"], json({id + "/192.168.0.0/16"}));

  // A force_new change plans a replacement with computed values unknown again.
  config["name"] = "beta";
  p = h.plan(config);
  ASSERT_EQ(p.requires_replace_size(), 1);
  ASSERT_EQ(p.requires_replace(0).steps_size(), 1);
  EXPECT_EQ(p.requires_replace(0).steps(0).attribute_name(), "name");
  planned = h.value(p.planned_state());
  // The replacement will be another object, so the known id and address of the current one must
  // not be carried into the plan.
  EXPECT_TRUE(planned.at("id").is_unknown());
  EXPECT_TRUE(planned.at("address").is_unknown());
  // apply() plans again itself and sees the replacement, so it destroys the old server before it
  // creates the new one; hence the different id below.
  a = h.apply(config);
  ASSERT_EQ(a.diagnostics_size(), 0);
  EXPECT_NE(h.state()["id"], id);
  EXPECT_EQ(h.state()["name"], "beta");

  // Destroy: a null proposal plans null; applying it deletes the object.
  p = h.plan(json());
  EXPECT_TRUE(h.value(p.planned_state()).is_null());
  // Taken before the destroy, because afterwards the state is null and the id can no longer be
  // looked up.
  const std::string last = h.state()["id"];
  a = h.apply_planned(p.planned_state(), json());
  EXPECT_EQ(a.diagnostics_size(), 0);
  EXPECT_TRUE(h.state().is_null());
  // The fake cloud is one object shared by the process, so its map is read under its mutex. The
  // lock is taken after the last call into the service and lasts to the end of the test.
  std::lock_guard<std::mutex> lock(tp::Cloud::get().mu);
  EXPECT_EQ(tp::Cloud::get().servers.count(last), 0u);
}

TEST(Lifecycle, UnknownConfiguredValuesPlanUnknownAndForceNewReplaces) {
  Host h;
  h.configure();
  ASSERT_EQ(h.apply({{"name", "u"}, {"description", "d"}}).diagnostics_size(), 0);
  // Starts from a decoded configuration and marks two attributes unknown, as when they depend on
  // another resource that is not made yet.
  Value config = h.value(dv_json({{"name", "u"}}));
  Value::Map attrs = config.attributes();
  attrs["name"] = Value::unknown(Type::String());
  attrs["description"] = Value::unknown(Type::String());
  tfplugin5::DynamicValue dv;
  // Encoded as msgpack because plain JSON has no form for an unknown value.
  dv.set_msgpack(encode_msgpack(Value::object(h.type(), attrs), h.type()));
  // The request is put together by hand, since Host::plan takes only JSON.
  tfplugin5::PlanResourceChange::Request req;
  req.set_type_name("testp_server");
  *req.mutable_prior_state() = dv_json(h.state());
  *req.mutable_proposed_new_state() = dv;
  *req.mutable_config() = dv;
  tfplugin5::PlanResourceChange::Response p;
  h.svc().PlanResourceChange(req, &p);
  ASSERT_EQ(p.diagnostics_size(), 0);
  // An unknown name may turn out different, so it already forces the replacement. The description
  // is unknown as well but can be updated in place, so it adds no step.
  ASSERT_EQ(p.requires_replace_size(), 1);
  EXPECT_EQ(p.requires_replace(0).steps(0).attribute_name(), "name");
  Value planned = h.value(p.planned_state());
  EXPECT_TRUE(planned.at("name").is_unknown());
  EXPECT_TRUE(planned.at("description").is_unknown());
  // The id was known before; it is unknown here because of the planned replacement.
  EXPECT_TRUE(planned.at("id").is_unknown());
}

TEST(Lifecycle, ReadDropsVanishedResource) {
  Host h;
  h.configure();
  ASSERT_EQ(h.apply({{"name", "gone"}}).diagnostics_size(), 0);
  {
    // Deletes the server behind the provider's back. The block releases the mutex before read()
    // calls into the provider again.
    std::lock_guard<std::mutex> lock(tp::Cloud::get().mu);
    tp::Cloud::get().servers.erase(h.state()["id"].get<std::string>());
  }
  auto r = h.read();  // exists answers false
  EXPECT_EQ(r.diagnostics_size(), 0);
  EXPECT_TRUE(h.state().is_null());
}

// Whether a failed create leaves a state depends on the id alone. With one, the host must remember
// the object to be able to delete it later; without one there is nothing to remember.
TEST(Lifecycle, FailingCreateKeepsTheObjectOnlyOnceItHasAnId) {
  Host h;
  h.configure();
  // The server is made and gets its id before the error, so the answer holds an error and a state
  // together.
  auto a = h.apply({{"name", "x"}, {"mode", "fail-after-id"}});
  EXPECT_EQ(errors_of(a.diagnostics()),
            std::vector<std::string>{"create failed after the server was made"});
  json s = h.state();
  ASSERT_FALSE(s.is_null());
  EXPECT_EQ(s["id"].get<std::string>().rfind("srv-", 0), 0u);
  EXPECT_EQ(s["name"], "x");

  // A second Host begins with a null state, so the object kept above cannot be mistaken for a
  // result of this create.
  Host h2;
  h2.configure();
  a = h2.apply({{"name", "y"}, {"mode", "fail-before-id"}});
  EXPECT_EQ(errors_of(a.diagnostics()),
            std::vector<std::string>{"create failed before the server existed"});
  EXPECT_TRUE(h2.state().is_null());
}

// When a partial update fails, the state must tell what the cloud really has: attributes the
// callback committed take their new value, the rest go back to the prior one.
TEST(Lifecycle, FailingPartialUpdateKeepsOnlyCommittedAttributes) {
  Host h;
  h.configure();
  ASSERT_EQ(h.apply({{"name", "p"}, {"description", "old"}, {"size", 2}}).diagnostics_size(), 0);
  // Three attributes change in this update, so each can show separately whether it was committed.
  auto a = h.apply({{"name", "p"}, {"description", "new"}, {"size", 5}, {"mode", "fail-partial"}});
  EXPECT_EQ(errors_of(a.diagnostics()),
            std::vector<std::string>{"update failed after the description"});
  json s = h.state();
  EXPECT_EQ(s["description"], "new");  // committed
  EXPECT_EQ(s["size"], 2);             // planned 5 and written 999, neither committed
  EXPECT_TRUE(s["mode"].is_null());    // the prior value (never set), not "fail-partial"
}

TEST(Lifecycle, ZeroValuesWhereThePlanHasNullStayNull) {
  // The server's read writes every attribute, "" and 0 included; the host requires the answer
  // to keep what it planned (and what it stored) as null.
  Host h;
  h.configure();
  ASSERT_EQ(h.apply({{"name", "z"}}).diagnostics_size(), 0);
  // Kept as the reference: the read and the plans below all have to reproduce exactly this state.
  json s = h.state();
  EXPECT_TRUE(s["description"].is_null()) << s;
  EXPECT_TRUE(s["mode"].is_null()) << s;
  EXPECT_TRUE(s["ratio"].is_null()) << s;
  EXPECT_EQ(s["size"], 1);  // a default is planned, not null
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["zone"], "zone-a");  // computed

  // A read on its own has no plan to follow, so the nulls have to come from the stored state.
  ASSERT_EQ(h.read().diagnostics_size(), 0);
  EXPECT_EQ(h.state(), s);
  auto p = h.plan({{"name", "z"}});
  EXPECT_EQ(h.value(p.planned_state()), h.value(dv_json(s)));

  // Writing the zero value into the configuration now changes nothing: the null is kept.
  p = h.plan({{"name", "z"}, {"description", ""}, {"ratio", 0}});
  ASSERT_EQ(p.diagnostics_size(), 0) << p.diagnostics(0).summary();
  EXPECT_EQ(p.requires_replace_size(), 0);
  EXPECT_EQ(h.value(p.planned_state()), h.value(dv_json(s)));

  // A value set in the configuration is answered as set; dropping it again answers null.
  ASSERT_EQ(h.apply({{"name", "z"}, {"description", "d"}, {"ratio", 0.5}}).diagnostics_size(), 0);
  // Real values must not be caught by the rule about zeros.
  EXPECT_EQ(h.state()["description"], "d");
  EXPECT_EQ(h.state()["ratio"], 0.5);
  // Here the prior state holds "d" and 0.5 while the plan has null; the nulls must follow the
  // plan, not the old state.
  ASSERT_EQ(h.apply({{"name", "z"}}).diagnostics_size(), 0);
  EXPECT_TRUE(h.state()["description"].is_null()) << h.state();
  EXPECT_TRUE(h.state()["ratio"].is_null()) << h.state();

  // Inside a set of blocks too: each block keeps the nulls of its planned block (the one with
  // the same set hash, which leaves out the computed ids), through an apply and a read.
  ASSERT_EQ(h.apply({{"name", "z"},
                     {"rule", {{{"cidr", "10.0.0.0/8"}}, {{"cidr", "10.1.0.0/16"}, {"port", 22}}}}})
                .diagnostics_size(),
            0);
  s = h.state();
  // Both pointers lead into s, so s must not be assigned again while they are in use.
  const json* bare = rule_with(s["rule"], "10.0.0.0/8");
  const json* ssh = rule_with(s["rule"], "10.1.0.0/16");
  ASSERT_TRUE(bare && ssh) << s;
  // One block has a null port and the other has 22. Matching them by position rather than by hash
  // could give the null to the wrong block.
  EXPECT_TRUE((*bare)["port"].is_null()) << s;
  EXPECT_EQ((*bare)["protocol"], "tcp");  // a default is planned, not null
  EXPECT_EQ((*bare)["ids"].size(), 1u);   // computed: the callback's
  EXPECT_EQ((*ssh)["port"], 22);
  ASSERT_EQ(h.read().diagnostics_size(), 0);
  EXPECT_EQ(h.state(), s);
  p = h.plan({{"name", "z"},
              {"rule", {{{"cidr", "10.0.0.0/8"}}, {{"cidr", "10.1.0.0/16"}, {"port", 22}}}}});
  EXPECT_EQ(h.value(p.planned_state()), h.value(dv_json(s)));

  // An import has no configuration: arguments at their zero value are null, computed values
  // are the cloud's.
  tfplugin5::ImportResourceState::Request req;
  req.set_type_name("testp_server");
  // The server is still there, so importing its id brings the same object back into a state
  // without any configured values.
  req.set_id(h.state()["id"]);
  tfplugin5::ImportResourceState::Response resp;
  h.svc().ImportResourceState(req, &resp);
  ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).summary();
  h.set_state(resp.imported_resources(0).state());
  // The read fills the imported state. Its description and mode are empty in the cloud and must
  // come out as null, though no plan or earlier value says so.
  ASSERT_EQ(h.read().diagnostics_size(), 0);
  EXPECT_TRUE(h.state()["description"].is_null()) << h.state();
  EXPECT_TRUE(h.state()["mode"].is_null()) << h.state();
  EXPECT_EQ(h.state()["name"], "z");
  EXPECT_EQ(h.state()["zone"], "zone-a");
}

// One id can give several resources. The answer must name the type of each, since a host files
// them separately and decodes each with its own schema.
TEST(Lifecycle, ImportYieldsTwoResourceTypes) {
  Host h;
  h.configure();
  ASSERT_EQ(h.apply({{"name", "imp"}}).diagnostics_size(), 0);
  const std::string id = h.state()["id"];

  tfplugin5::ImportResourceState::Request req;
  req.set_type_name("testp_server");
  req.set_id(id);
  tfplugin5::ImportResourceState::Response resp;
  h.svc().ImportResourceState(req, &resp);
  ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).summary();
  ASSERT_EQ(resp.imported_resources_size(), 2);
  EXPECT_EQ(resp.imported_resources(0).type_name(), "testp_server");
  EXPECT_EQ(h.value(resp.imported_resources(0).state()).at("id"), Value::of_string(id));
  EXPECT_EQ(resp.imported_resources(1).type_name(), "testp_server_rules");
  // Host::value() knows the server type only, so the second resource is decoded here with its own.
  Type rules_type = resource_type(tp::server_rules_resource());
  Result<Value> rules = decode_msgpack(resp.imported_resources(1).state().msgpack(), rules_type);
  ASSERT_TRUE(rules.ok()) << rules.error().message();
  EXPECT_EQ(rules->at("id"), Value::of_string(id + "/rules"));
  // The rules resource has an id of its own and points back to the server through server_id.
  EXPECT_EQ(rules->at("server_id"), Value::of_string(id));

  // The host then reads the imported resource, which fills the rest.
  h.set_state(resp.imported_resources(0).state());
  // Only the id was checked in the import's answer; the name appears through this read.
  h.read();
  EXPECT_EQ(h.state()["name"], "imp");
}

TEST(Lifecycle, StopCancelsCallbacksWaitingOnTheirContext) {
  Host h;
  h.configure();
  // The "wait" mode keeps the create inside its callback, so it has to run on another thread for
  // this one to call Stop(). Until done.get() the Host's state belongs to that thread.
  auto done = std::async(std::launch::async, [&] {
    return h.apply({{"name", "w"}, {"mode", "wait"}});
  });
  // Waits until the callback is really inside its wait, for at most 3000 times 10 ms, that is 30
  // s. Stopping earlier could cancel before there was anything to interrupt.
  for (int i = 0; i < 3000 && tp::Cloud::get().waiting.load() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(tp::Cloud::get().waiting.load(), 1);
  h.svc().Stop();
  // A bounded wait turns a callback that ignores the cancellation into a failed assertion here.
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  // get() returns after the other thread has finished its apply, so the state may be read from
  // here on.
  auto a = done.get();
  EXPECT_EQ(errors_of(a.diagnostics()), std::vector<std::string>{"context canceled"});
  // The create was canceled before it produced an id, so no object is kept.
  EXPECT_TRUE(h.state().is_null());

  // Later calls run under a fresh root context.
  ASSERT_EQ(h.apply({{"name", "after-stop"}}).diagnostics_size(), 0);
}

// Checks single rules of the schema. The Host is never configured, because validation has to work
// before the provider has any settings.
TEST(Lifecycle, ValidationMessages) {
  Host h;
  struct Case {
    json config;
    // Errors are given as beginnings of the expected summaries, in order; warnings below are
    // compared in full.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
  } cases[] = {
      {{{"name", "a"}}, {}, {}},
      {{{"name", "a"}, {"key_a", "1"}, {"key_b", "2"}},
       {"\"key_a\": conflicts with key_b", "\"key_b\": conflicts with key_a"},
       {}},
      {{{"name", "a"}, {"old_field", "x"}}, {"old_field is gone, use description"}, {}},
      {{{"name", "a"}, {"legacy", "x"}}, {}, {"Argument is deprecated"}},
      {{{"name", "a"}, {"size", 100}}, {"expected size to be in the range (1 - 64), got 100"}, {}},
      {{{"name", "a"}, {"rule", {{{"cidr", "nope"}}}}},
       {"expected rule.0.cidr to contain a valid CIDR, got: nope with err: "},
       {}},
      {json::object(), {"\"name\": required field is not set"}, {}},
      {{{"name", "a"}, {"timeouts", {{"create", "10 minutes"}}}},
       {"timeouts.create: invalid duration \"10 minutes\""},
       {}},
  };
  for (const auto& c : cases) {
    tfplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name("testp_server");
    *req.mutable_config() = dv_json(c.config);
    tfplugin5::ValidateResourceTypeConfig::Response resp;
    h.svc().ValidateResourceTypeConfig(req, &resp);
    // Warnings are left out here and compared separately, so a deprecated argument does not count
    // as an error.
    auto errors = errors_of(resp.diagnostics());
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(errors.size(), c.errors.size()) << c.config.dump();
    // Comparing only the beginning allows for text that follows it, such as the reason after "with
    // err: ".
    for (size_t i = 0; i < errors.size(); ++i)
      EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
    EXPECT_EQ(errors_of(resp.diagnostics(), tfplugin5::Diagnostic::WARNING), c.warnings)
        << c.config.dump();
    // Each diagnostic has to name an attribute, so a host can show the place in the configuration.
    for (const auto& d : resp.diagnostics())
      EXPECT_GT(d.attribute().steps_size(), 0) << d.summary();
  }

  // Unknown values are skipped.
  Value::Map attrs;
  // An object value is built from the full list of attributes, so all of them start as null and
  // the interesting ones are set afterwards.
  for (const auto& [name, t] : h.type().attributes()) attrs.emplace(name, Value::null(t));
  attrs["name"] = Value::of_string("a");
  // Could turn out to be 100 or 5, so the range check cannot decide yet.
  attrs["size"] = Value::unknown(Type::Number());
  attrs["key_a"] = Value::of_string("1");
  // key_a is set, but key_b may still become null, so a conflict cannot be reported at this point.
  attrs["key_b"] = Value::unknown(Type::String());
  const Type& rule_type = h.type().attributes().at("rule").element();
  // The whole block is unknown, not just a member, so the checks must not look for a cidr inside
  // it.
  attrs["rule"] = Value::set(rule_type, {Value::unknown(rule_type)});
  tfplugin5::ValidateResourceTypeConfig::Request req;
  req.set_type_name("testp_server");
  req.mutable_config()->set_msgpack(encode_msgpack(Value::object(h.type(), attrs), h.type()));
  tfplugin5::ValidateResourceTypeConfig::Response resp;
  h.svc().ValidateResourceTypeConfig(req, &resp);
  EXPECT_EQ(errors_of(resp.diagnostics()), std::vector<std::string>{});
}

// The steps of a diagnostic's attribute path as text: names as they are, "[i]" and "[\"k\"]".
std::string path_text(const tfplugin5::Diagnostic& d) {
  std::string out;
  // Names are joined by dots and keys are added in brackets: the steps rule, 0, cidr give
  // "rule[0].cidr". The first name gets no dot because out is still empty.
  for (const auto& s : d.attribute().steps()) {
    if (s.has_attribute_name())
      out += (out.empty() ? "" : ".") + s.attribute_name();
    else if (s.has_element_key_int())
      out += "[" + std::to_string(s.element_key_int()) + "]";
    else
      out += "[\"" + s.element_key_string() + "\"]";
  }
  return out;
}

// Checks of a whole configuration (per resource and per block) at validation, checks of a plan
// (errors refuse it, warnings come with it), and errors of callbacks, each at its attribute.
TEST(Lifecycle, ChecksAndCallbackErrorsPointAtTheirAttribute) {
  Host h;
  // Callbacks run later in this test, so the provider is configured here with an endpoint of its
  // own.
  h.configure({{"endpoint", "e"}});
  struct Case {
    json config;
    // An empty error means that the configuration has to pass without any diagnostic.
    std::string error, path;
  } validations[] = {
      {{{"name", "a"}, {"enabled", false}, {"size", 9}},
       "a disabled server has a size of at most 8",
       "size"},
      {{{"name", "a"}, {"enabled", false}, {"size", 8}}, "", ""},
      {{{"name", "a"}, {"rule", {{{"cidr", "10.0.0.0/8"}, {"protocol", "icmp"}, {"port", 7}}}}},
       "icmp takes no port",
       "rule"},
      {{{"name", "a"}, {"rule", {{{"cidr", "10.0.0.0/8"}, {"protocol", "icmp"}}}}}, "", ""},
  };
  // Refused and accepted cases stand side by side: for a disabled server size 9 fails and 8
  // passes, which fixes the limit itself.
  for (const auto& c : validations) {
    tfplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name("testp_server");
    *req.mutable_config() = dv_json(c.config);
    tfplugin5::ValidateResourceTypeConfig::Response resp;
    h.svc().ValidateResourceTypeConfig(req, &resp);
    if (c.error.empty()) {
      EXPECT_EQ(resp.diagnostics_size(), 0) << c.config.dump();
      continue;
    }
    ASSERT_EQ(resp.diagnostics_size(), 1) << c.config.dump();
    EXPECT_EQ(resp.diagnostics(0).summary(), c.error);
    // A check inside a block points at "rule" as a whole, without the member of the set.
    EXPECT_EQ(path_text(resp.diagnostics(0)), c.path);
  }

  // A value still unknown is not refused.
  Value::Map attrs;
  for (const auto& [name, t] : h.type().attributes()) attrs.emplace(name, Value::null(t));
  attrs["name"] = Value::of_string("a");
  attrs["enabled"] = Value::of_bool(false);
  // With the server disabled, 9 would be refused and 8 accepted; as the size is not known, the
  // check has to wait.
  attrs["size"] = Value::unknown(Type::Number());
  tfplugin5::ValidateResourceTypeConfig::Request req;
  req.set_type_name("testp_server");
  req.mutable_config()->set_msgpack(encode_msgpack(Value::object(h.type(), attrs), h.type()));
  tfplugin5::ValidateResourceTypeConfig::Response resp;
  h.svc().ValidateResourceTypeConfig(req, &resp);
  EXPECT_EQ(resp.diagnostics_size(), 0);

  // A create that fails about one argument: the summary, its detail line and the path.
  auto failed = h.apply({{"name", "z"}, {"mode", "fail-at-zone"}});
  ASSERT_EQ(failed.diagnostics_size(), 1);
  EXPECT_EQ(failed.diagnostics(0).summary(), "zone refused");
  EXPECT_EQ(failed.diagnostics(0).detail(), "Zones: zone-a, zone-b");
  EXPECT_EQ(path_text(failed.diagnostics(0)), "zone");

  // Plan checks: a warning comes with the plan, an error refuses it.
  auto created = h.apply({{"name", "p"}, {"description", "frozen"}, {"mode", "restart"}});
  ASSERT_EQ(created.diagnostics_size(), 0);
  // The size goes from the default 1 to 2 in place, which is what sets off the warning.
  auto warned =
      h.plan({{"name", "p"}, {"description", "frozen"}, {"mode", "restart"}, {"size", 2}});
  ASSERT_EQ(warned.diagnostics_size(), 1);
  EXPECT_EQ(warned.diagnostics(0).severity(), tfplugin5::Diagnostic::WARNING);
  EXPECT_EQ(warned.diagnostics(0).summary(), "the server restarts to change its size");
  EXPECT_EQ(path_text(warned.diagnostics(0)), "size");
  // A warning must not hold back the plan, otherwise the host could not go on after showing it.
  EXPECT_TRUE(warned.has_planned_state());
  // The stored description is "frozen", so the empty text is a real change here, unlike where the
  // stored value is null.
  auto refused = h.plan({{"name", "p"}, {"description", ""}, {"mode", "restart"}});
  ASSERT_EQ(errors_of(refused.diagnostics()),
            std::vector<std::string>{"a frozen description stays"});
  EXPECT_EQ(path_text(refused.diagnostics(0)), "description");
  // Without a planned state the host has nothing it could apply by mistake.
  EXPECT_FALSE(refused.has_planned_state());
  // A replacement is a create: the checks of an update do not apply.
  auto replaced = h.plan({{"name", "q"}, {"description", ""}, {"mode", "restart"}, {"size", 3}});
  EXPECT_EQ(replaced.diagnostics_size(), 0);
  EXPECT_GT(replaced.requires_replace_size(), 0);

  // An import names an object: an empty id is refused before the importer runs.
  tfplugin5::ImportResourceState::Request ireq;
  ireq.set_type_name("testp_server");
  tfplugin5::ImportResourceState::Response iresp;
  h.svc().ImportResourceState(ireq, &iresp);
  EXPECT_EQ(errors_of(iresp.diagnostics()),
            std::vector<std::string>{"testp_server: the import id is empty"});
  EXPECT_EQ(iresp.imported_resources_size(), 0);
}

TEST(Lifecycle, ProviderDefaultsFromEnvironmentAndMeta) {
  // The last argument lets these values replace ones already present in the environment of the
  // test run.
  setenv("TESTP_INSECURE", "true", 1);
  setenv("TESTP_TIMEOUT", "120", 1);
  Host h;
  Type pt = provider_config_type(tp::provider().schema);
  tfplugin5::PrepareProviderConfig::Request req;
  *req.mutable_config() = dv_json({{"endpoint", "https://e.example"}});
  tfplugin5::PrepareProviderConfig::Response resp;
  h.svc().PrepareProviderConfig(req, &resp);
  // Removed right after the one call that needs them and before any fatal assertion, so a failure
  // here cannot pass them on to other tests.
  unsetenv("TESTP_INSECURE");
  unsetenv("TESTP_TIMEOUT");
  ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).summary();
  Result<Value> prepared = decode_msgpack(resp.prepared_config().msgpack(), pt);
  ASSERT_TRUE(prepared.ok());
  // Environment variables are text and must be turned into the type of the attribute: "true" into
  // a bool and "120" into a number.
  EXPECT_EQ(prepared->at("insecure"), Value::of_bool(true));
  EXPECT_EQ(prepared->at("timeout"), Value::of_int(120));
  // A configured argument has to come through the preparation unchanged.
  EXPECT_EQ(prepared->at("endpoint"), Value::of_string("https://e.example"));

  // Before configure, callbacks get an empty meta.
  Type dt = resource_type(tp::info_data_source());
  // Shared by the calls before and after Configure, so the provider's configuration is the only
  // thing that differs between them.
  auto read_info = [&] {
    tfplugin5::ReadDataSource::Request r;
    r.set_type_name("testp_info");
    *r.mutable_config() = dv_json({{"name", "n"}});
    tfplugin5::ReadDataSource::Response out;
    h.svc().ReadDataSource(r, &out);
    return out;
  };
  EXPECT_EQ(errors_of(read_info().diagnostics()),
            std::vector<std::string>{"provider not configured"});

  // A failing configure is reported; a good one hands its result to every callback.
  tfplugin5::Configure::Request creq;
  *creq.mutable_config() = dv_json({{"endpoint", "fail"}});
  tfplugin5::Configure::Response cresp;
  // The failure is followed by a good Configure on the same service, which shows that a host may
  // try again.
  h.svc().Configure(creq, &cresp);
  EXPECT_EQ(errors_of(cresp.diagnostics()),
            std::vector<std::string>{"cannot configure: endpoint fail"});
  h.configure({{"endpoint", "https://e.example"}});
  auto out = read_info();
  ASSERT_EQ(out.diagnostics_size(), 0) << out.diagnostics(0).summary();
  // A data source has a type of its own, so Host::value() does not fit here.
  Result<Value> state = decode_msgpack(out.state().msgpack(), dt);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->at("id"), Value::of_string("n"));
  // The value contains the endpoint, which the callback can know only from the result of
  // Configure.
  EXPECT_EQ(state->at("value"), Value::of_string("info-n@https://e.example"));
}

// A stored state may be older than the schema. Attributes that no longer exist are dropped, at the
// top and inside blocks, and ones the state lacks become null.
TEST(Lifecycle, UpgradeDropsAttributesTheSchemaNoLongerHas) {
  Host h;
  tfplugin5::UpgradeResourceState::Request req;
  req.set_type_name("testp_server");
  req.set_version(0);
  // "gone" and "dropped" are not in the schema, one at the top level and one in a block;
  // description is left out to test the opposite case.
  req.mutable_raw_state()->set_json(
      R"({"id":"srv-9","name":"old","size":3,"gone":"x","rule":[{"cidr":"10.0.0.0/8","port":1,"protocol":"tcp","ids":["a"],"dropped":true}]})");
  tfplugin5::UpgradeResourceState::Response resp;
  h.svc().UpgradeResourceState(req, &resp);
  ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).summary();
  json s = json::parse(encode_json(h.value(resp.upgraded_state()), h.type()));
  EXPECT_EQ(s["id"], "srv-9");
  EXPECT_EQ(s["size"], 3);
  EXPECT_FALSE(s.contains("gone"));
  EXPECT_TRUE(s["description"].is_null());
  EXPECT_EQ(s["rule"][0]["ids"], json({"a"}));
  EXPECT_FALSE(s["rule"][0].contains("dropped"));

  // A state in the flatmap form is answered with a single error instead of being converted.
  tfplugin5::UpgradeResourceState::Request flat;
  flat.set_type_name("testp_server");
  (*flat.mutable_raw_state()->mutable_flatmap())["id"] = "srv-9";
  tfplugin5::UpgradeResourceState::Response fresp;
  h.svc().UpgradeResourceState(flat, &fresp);
  EXPECT_EQ(errors_of(fresp.diagnostics()).size(), 1u);
}

// Bytes that cannot be decoded must come back as a diagnostic and must not end the process, which
// serves other calls too.
TEST(Lifecycle, MalformedValuesAnswerDiagnostics) {
  Host h;
  h.configure();
  const std::string junk[] = {std::string("\xc1", 1), std::string("\x85\xa3", 2),
                              std::string("\xd9\xff", 2), std::string("\x81\xa4name\x93", 7)};
  for (const auto& bytes : junk) {
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name("testp_server");
    *req.mutable_prior_state() = dv_null();
    req.mutable_proposed_new_state()->set_msgpack(bytes);
    req.mutable_config()->set_msgpack(bytes);
    tfplugin5::PlanResourceChange::Response resp;
    h.svc().PlanResourceChange(req, &resp);
    // Two fields hold the bad bytes, yet one error is expected and not one for each.
    EXPECT_EQ(errors_of(resp.diagnostics()).size(), 1u);

    tfplugin5::ApplyResourceChange::Request areq;
    areq.set_type_name("testp_server");
    // For the apply the prior state is bad as well, and the answer is still a single error.
    areq.mutable_prior_state()->set_msgpack(bytes);
    areq.mutable_planned_state()->set_msgpack(bytes);
    tfplugin5::ApplyResourceChange::Response aresp;
    h.svc().ApplyResourceChange(areq, &aresp);
    EXPECT_EQ(errors_of(aresp.diagnostics()).size(), 1u);
  }
  tfplugin5::ReadResource::Request rreq;
  // No state is set, since the unknown type name is reason enough to refuse the request.
  rreq.set_type_name("testp_nothing");
  tfplugin5::ReadResource::Response rresp;
  h.svc().ReadResource(rreq, &rresp);
  EXPECT_EQ(errors_of(rresp.diagnostics()),
            std::vector<std::string>{"unknown resource type \"testp_nothing\""});
}

// Eight threads make 20 rounds each against one service, 160 plans and 160 applies. Every round is
// a create from a null state, so no thread depends on the object of another.
TEST(Lifecycle, ConcurrentCallsShareNothingMutable) {
  Host h;
  h.configure();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      json config = {{"name", "c" + std::to_string(t)},
                     {"labels", {"x"}},
                     {"rule", {{{"cidr", "10.0.0.0/8"}}}}};
      // Requests are built here because Host::apply() would write the Host's single state from all
      // threads at once. Only the service is shared.
      for (int i = 0; i < 20; ++i) {
        tfplugin5::PlanResourceChange::Request req;
        req.set_type_name("testp_server");
        *req.mutable_prior_state() = dv_null();
        *req.mutable_proposed_new_state() = dv_json(config);
        *req.mutable_config() = dv_json(config);
        // Each round has its own messages, so the service is the only place where the calls can
        // meet.
        tfplugin5::PlanResourceChange::Response p;
        h.svc().PlanResourceChange(req, &p);
        tfplugin5::ApplyResourceChange::Request areq;
        areq.set_type_name("testp_server");
        *areq.mutable_prior_state() = dv_null();
        *areq.mutable_planned_state() = p.planned_state();
        *areq.mutable_config() = dv_json(config);
        tfplugin5::ApplyResourceChange::Response a;
        h.svc().ApplyResourceChange(areq, &a);
        // Failures are only counted here, in an atomic because all threads add to it, and judged
        // once at the end.
        if (p.diagnostics_size() + a.diagnostics_size() > 0) failures++;
      }
    });
  // The threads refer to h and failures, so they must have ended before the count is read and
  // before those go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Asks for names and schemas without configuring the provider, as a host does before it has read
// any configuration.
TEST(Lifecycle, MetadataAndSchema) {
  Host h;
  tfplugin5::Metadata::Response m;
  h.svc().GetMetadata({}, &m);
  // Fatal, because the entries are then taken by index.
  ASSERT_EQ(m.resources_size(), 2);
  EXPECT_EQ(m.resources(0).type_name(), "testp_server");
  ASSERT_EQ(m.data_sources_size(), 1);
  EXPECT_EQ(m.data_sources(0).type_name(), "testp_info");
  tfplugin5::GetProviderSchema::Response s;
  h.svc().GetSchema({}, &s);
  EXPECT_EQ(s.diagnostics_size(), 0);
  EXPECT_EQ(s.resource_schemas().count("testp_server"), 1u);
  EXPECT_EQ(s.data_source_schemas().count("testp_info"), 1u);
  // The provider's own arguments must be described too, not only those of its resources and data
  // sources.
  EXPECT_GT(s.provider().block().attributes_size(), 0);
}

}  // namespace
}  // namespace vantora::framework
