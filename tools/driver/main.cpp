// vantora-driver: a small command-line host for trying the provider where no infrastructure-as-code
// host is installed. A development tool: it reads a configuration in the host's JSON syntax
// (*.tf.json), starts the plug-in as a host does and drives it over the real plug-in protocol,
// keeping state in a JSON file.
//
//   vantora-driver [options] plan | apply | refresh | destroy | show | import ADDRESS ID |
//                            state-rm ADDRESS
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/strprintf.h"
#include "plugin.h"
#include "values.h"
#include "workspace.h"

#ifndef VANTORA_DEFAULT_PLUGIN
#define VANTORA_DEFAULT_PLUGIN "terraform-provider-vantora"
#endif

namespace vantora::driver {
namespace {

using Diagnostics = google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>;

const char* kUsage =
    "usage: vantora-driver [options] COMMAND\n"
    "\n"
    "A development tool that drives the provider plug-in over the host's plug-in protocol.\n"
    "\n"
    "commands:\n"
    "  plan                 show what apply would change\n"
    "  apply                create, update or replace resources to match the configuration\n"
    "  refresh              read every resource of the state again\n"
    "  import ADDRESS ID    import an existing object as TYPE.NAME\n"
    "  destroy              delete every resource of the state\n"
    "  show                 print the state (sensitive values masked)\n"
    "  state-rm ADDRESS     forget a resource without deleting it\n"
    "\n"
    "options:\n"
    "  -chdir DIR           directory of the *.tf.json files (default: the working directory)\n"
    "  -state FILE          state file (default: DIR/vantora-driver.tfstate.json)\n"
    "  -plugin PATH         the provider plug-in (default: $VANTORA_PLUGIN or the built one)\n"
    "\n"
    "The plug-in's log lines are shown when TF_LOG is set (for example TF_LOG=DEBUG).\n";

std::string attribute_path(const tfplugin5::AttributePath& p) {
  std::string out;
  for (const auto& s : p.steps()) {
    if (s.has_attribute_name()) {
      if (!out.empty()) out += '.';
      out.append(s.attribute_name());
    } else {
      out += '[';
      out.append(s.has_element_key_string() ? go_quote(s.element_key_string())
                                            : std::to_string(s.element_key_int()));
      out += ']';
    }
  }
  return out;
}

class Engine {
 public:
  Engine(std::unique_ptr<Plugin> plugin, Configuration cfg, State state, std::string state_path)
      : plugin_(std::move(plugin)),
        cfg_(std::move(cfg)),
        state_(std::move(state)),
        state_path_(std::move(state_path)) {}

  bool init() {
    grpc::ClientContext ctx;
    tfplugin5::GetProviderSchema::Request req;
    tfplugin5::GetProviderSchema::Response resp;
    if (!rpc_ok(plugin_->provider().GetSchema(&ctx, req, &resp), "GetSchema")) return false;
    if (!report(resp.diagnostics(), "provider schema")) return false;
    auto pb = Block::from_proto(resp.provider().block());
    if (!pb) return fail("provider schema: " + pb.error().message());
    provider_block_ = std::move(*pb);
    for (const auto& [type, schema] : resp.resource_schemas()) {
      auto b = Block::from_proto(schema.block());
      if (!b) return fail(strprintf("schema of %s: %s", type, b.error().message()));
      schemas_[type] = {std::move(*b), schema.version()};
    }
    // Every resource of the configuration and the state must be known to the plug-in.
    for (const auto& r : cfg_.resources)
      if (!schemas_.count(r.type))
        return fail(strprintf("%s: the provider has no resource type %s", r.address(), r.type));
    for (const auto& r : state_.resources)
      if (!schemas_.count(r.type))
        return fail(
            strprintf("%s (in state): the provider has no resource type %s", r.address(), r.type));
    return configure();
  }

  // plan / apply: `apply` false only shows the changes.
  bool plan_or_apply(bool apply) {
    if (!upgrade_all() || !refresh_all(apply)) return false;
    int add = 0, change = 0, destroy = 0;
    bool ok = true;

    // Resources in state that the configuration no longer has go first, dependents before
    // what they depend on.
    auto order = state_.dependency_order();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      if (cfg_.find(*it)) continue;
      ++destroy;
      std::cout << "  - " << *it << " will be destroyed\n";
      if (apply && !(ok = destroy_one(*it))) return false;
    }

    for (const auto& rc : cfg_.resources) {
      const auto& [block, version] = schemas_.at(rc.type);
      auto config = config_value(rc.body, block, resolver(), rc.address());
      if (!config) return fail(config.error().message());
      if (!validate(rc, *config)) return false;
      ResourceState* rs = state_.find(rc.address());
      Value prior = rs ? current_.at(rc.address()) : Value::null(block.type());
      std::string prior_private = rs ? rs->private_data : "";
      bool tainted = rs && rs->tainted;

      Planned p;
      if (!plan(rc.type, prior, *config, prior_private, &p)) return false;
      std::string action;
      if (prior.is_null())
        action = "create";
      else if (tainted || replace_needed(prior, p.state, p.requires_replace))
        action = "replace";
      else if (p.state == prior)
        action = "none";
      else
        action = "update";

      if (action == "create") ++add;
      if (action == "update") ++change;
      if (action == "replace") ++add, ++destroy;
      if (action != "none") {
        std::cout << "  "
                  << (action == "create"   ? "+"
                      : action == "update" ? "~"
                                           : "-/+")
                  << " " << rc.address() << " will be "
                  << (action == "create"   ? "created"
                      : action == "update" ? "updated in-place"
                                           : "replaced")
                  << (tainted ? " (tainted)" : "") << "\n"
                  << render(p.state, block, "      ");
      }
      if (!apply) {
        planned_[rc.address()] = action == "replace" ? unknown_computed(*config, block) : p.state;
        continue;
      }
      if (action == "none") continue;
      if (action == "replace") {
        if (!destroy_one(rc.address())) return false;
        prior = Value::null(block.type());
        prior_private.clear();
        if (!plan(rc.type, prior, *config, "", &p)) return false;
      }
      std::cout << rc.address() << ": " << (action == "update" ? "Modifying..." : "Creating...")
                << "\n";
      Value applied;
      std::string priv;
      bool done = apply_change(rc.type, prior, p.state, *config, p.private_data, &applied, &priv);
      if (!applied.is_null()) {
        // A create that fails after the object exists leaves it tainted (replaced next time);
        // a failed update keeps what the provider answered.
        const bool taint = !done && action != "update";
        ResourceState nrs{rc.type, rc.name, version, {}, priv, rc.depends_on, taint};
        if (!store(nrs, applied, block)) return false;
        if (done)
          std::cout << rc.address() << ": "
                    << (action == "update" ? "Modifications complete" : "Creation complete")
                    << " [id=" << render_scalar(applied.at("id")) << "]\n";
        else
          std::cout << rc.address() << ": failed; kept in the state" << (taint ? " as tainted" : "")
                    << " [id=" << render_scalar(applied.at("id")) << "]\n";
      } else if (rs) {
        state_.remove(rc.address());
        current_.erase(rc.address());
        if (!save()) return false;
      }
      if (!done) return false;
    }

    if (apply) {
      std::cout << "\nApply complete! Resources: " << add << " added, " << change << " changed, "
                << destroy << " destroyed.\n";
      print_outputs();
    } else if (add + change + destroy == 0) {
      std::cout << "No changes. Your infrastructure matches the configuration.\n";
    } else {
      std::cout << "\nPlan: " << add << " to add, " << change << " to change, " << destroy
                << " to destroy.\n";
    }
    return ok;
  }

  bool refresh_command() {
    if (!upgrade_all() || !refresh_all(true)) return false;
    std::cout << "Refreshed " << state_.resources.size() << " resource(s).\n";
    print_outputs();
    return true;
  }

  bool destroy_command() {
    if (!upgrade_all() || !refresh_all(true)) return false;
    auto order = state_.dependency_order();
    int n = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      if (!destroy_one(*it)) return false;
      ++n;
    }
    std::cout << "\nDestroy complete! Resources: " << n << " destroyed.\n";
    return true;
  }

  bool import_command(const std::string& address, const std::string& id) {
    if (!upgrade_all()) return false;
    auto dot = address.find('.');
    if (dot == std::string::npos || address.find('.', dot + 1) != std::string::npos)
      return fail(strprintf("import: the address must be TYPE.NAME, got %q", address));
    std::string type = address.substr(0, dot), name = address.substr(dot + 1);
    if (!schemas_.count(type))
      return fail(strprintf("import: the provider has no resource type %s", type));
    if (state_.find(address))
      return fail(
          strprintf("import: %s is already managed; remove it from the state first", address));
    std::cout << address << ": Importing from ID " << go_quote(id) << "...\n";
    grpc::ClientContext ctx;
    tfplugin5::ImportResourceState::Request req;
    req.set_type_name(type);
    req.set_id(id);
    tfplugin5::ImportResourceState::Response resp;
    if (!rpc_ok(plugin_->provider().ImportResourceState(&ctx, req, &resp), "ImportResourceState"))
      return false;
    if (!report(resp.diagnostics(), address)) return false;
    if (resp.imported_resources().empty()) return fail(address + ": the provider imported nothing");
    int index = 0;
    std::vector<std::pair<ResourceState, Value>> found;
    for (const auto& ir : resp.imported_resources()) {
      if (!schemas_.count(ir.type_name()))
        return fail(strprintf("import: the provider returned unknown type %s", ir.type_name()));
      const auto& [block, version] = schemas_.at(ir.type_name());
      auto v = decode(ir.state(), block.type(), address);
      if (!v) return false;
      std::string rname = index == 0 ? name : strprintf("%s-%d", name, index);
      ResourceState rs{ir.type_name(), rname, version, {}, ir.private_(), {}, false};
      ++index;
      Value read_value;
      std::string priv;
      if (!read(rs.type, *v, rs.private_data, &read_value, &priv, rs.address())) return false;
      if (read_value.is_null())
        return fail(
            strprintf("%s: cannot import non-existent remote object (id %q)", rs.address(), id));
      if (state_.find(rs.address()))
        return fail(strprintf("import: %s is already managed", rs.address()));
      rs.private_data = priv;
      found.emplace_back(std::move(rs), std::move(read_value));
    }
    for (auto& [rs, v] : found) {
      if (!store(rs, v, schemas_.at(rs.type).first)) return false;
      std::cout << rs.address() << ": Import prepared [id=" << render_scalar(v.at("id")) << "]\n";
    }
    std::cout << "\nImport successful!\n";
    return true;
  }

  bool show_command() {
    if (!upgrade_all()) return false;
    if (state_.resources.empty()) {
      std::cout << "The state is empty.\n";
      return true;
    }
    for (const auto& rs : state_.resources) {
      std::cout << "# " << rs.address() << (rs.tainted ? " (tainted)" : "") << ":\n"
                << "resource " << go_quote(rs.type) << " " << go_quote(rs.name) << " {\n"
                << render(current_.at(rs.address()), schemas_.at(rs.type).first, "    ") << "}\n\n";
    }
    print_outputs();
    return true;
  }

  void stop() { plugin_->stop(); }

 private:
  struct Planned {
    Value state;
    std::string private_data;
    std::vector<std::vector<std::string>> requires_replace;
  };

  bool fail(const std::string& message) {
    std::cerr << "Error: " << message << "\n";
    return false;
  }

  bool rpc_ok(const grpc::Status& s, const char* method) {
    if (s.ok()) return true;
    std::string logs = plugin_->recent_logs();
    return fail(strprintf(
        "the plug-in failed in %s: %s%s", method, s.error_message(),
        plugin_->running() || logs.empty() ? "" : "\nlast log lines of the plug-in:\n" + logs));
  }

  // Prints diagnostics; false when one is an error.
  bool report(const Diagnostics& diags, const std::string& where) {
    bool ok = true;
    for (const auto& d : diags) {
      bool error = d.severity() != tfplugin5::Diagnostic::WARNING;
      ok = ok && !error;
      std::cerr << (error ? "Error: " : "Warning: ") << d.summary();
      std::string path = d.has_attribute() ? attribute_path(d.attribute()) : "";
      std::cerr << "\n  with " << where << (path.empty() ? "" : ", on " + path) << "\n";
      if (!d.detail().empty()) std::cerr << "  " << d.detail() << "\n";
    }
    return ok;
  }

  static tfplugin5::DynamicValue encode(const Value& v, const Type& t) {
    tfplugin5::DynamicValue dv;
    dv.set_msgpack(framework::encode_msgpack(v, t));
    return dv;
  }

  std::optional<Value> decode(const tfplugin5::DynamicValue& dv, const Type& t,
                              const std::string& where) {
    Result<Value> v = !dv.msgpack().empty() ? framework::decode_msgpack(dv.msgpack(), t)
                      : !dv.json().empty()  ? framework::decode_json(dv.json(), t)
                                            : Result<Value>(Value::null(t));
    if (!v) {
      fail(strprintf("%s: the plug-in sent a malformed value: %s", where, v.error().message()));
      return std::nullopt;
    }
    return *v;
  }

  bool configure() {
    auto config = config_value(
        cfg_.provider, provider_block_,
        [](const std::string& ref) -> Result<Value> {
          return Error(strprintf("the provider block cannot refer to %s", ref));
        },
        "provider." + cfg_.provider_name);
    if (!config) return fail(config.error().message());
    Type t = provider_block_.type();
    tfplugin5::PrepareProviderConfig::Request preq;
    *preq.mutable_config() = encode(*config, t);
    tfplugin5::PrepareProviderConfig::Response presp;
    {
      grpc::ClientContext ctx;
      if (!rpc_ok(plugin_->provider().PrepareProviderConfig(&ctx, preq, &presp),
                  "PrepareProviderConfig"))
        return false;
    }
    if (!report(presp.diagnostics(), "provider." + cfg_.provider_name)) return false;
    tfplugin5::Configure::Request creq;
    creq.set_terraform_version("vantora-driver");
    const auto& prepared = presp.prepared_config();
    *creq.mutable_config() =
        prepared.msgpack().empty() && prepared.json().empty() ? preq.config() : prepared;
    tfplugin5::Configure::Response cresp;
    grpc::ClientContext ctx;
    if (!rpc_ok(plugin_->provider().Configure(&ctx, creq, &cresp), "Configure")) return false;
    return report(cresp.diagnostics(), "provider." + cfg_.provider_name);
  }

  // Brings every stored resource to the current schema (the host does this on each run).
  bool upgrade_all() {
    for (const auto& rs : state_.resources) {
      const auto& [block, version] = schemas_.at(rs.type);
      tfplugin5::UpgradeResourceState::Request req;
      req.set_type_name(rs.type);
      req.set_version(rs.schema_version);
      req.mutable_raw_state()->set_json(rs.attributes.dump());
      tfplugin5::UpgradeResourceState::Response resp;
      grpc::ClientContext ctx;
      if (!rpc_ok(plugin_->provider().UpgradeResourceState(&ctx, req, &resp),
                  "UpgradeResourceState"))
        return false;
      if (!report(resp.diagnostics(), rs.address())) return false;
      auto v = decode(resp.upgraded_state(), block.type(), rs.address());
      if (!v) return false;
      current_[rs.address()] = *v;
      (void)version;
    }
    return true;
  }

  bool read(const std::string& type, const Value& current, const std::string& priv, Value* out,
            std::string* out_priv, const std::string& where) {
    const Block& block = schemas_.at(type).first;
    tfplugin5::ReadResource::Request req;
    req.set_type_name(type);
    *req.mutable_current_state() = encode(current, block.type());
    req.set_private_(priv);
    tfplugin5::ReadResource::Response resp;
    grpc::ClientContext ctx;
    if (!rpc_ok(plugin_->provider().ReadResource(&ctx, req, &resp), "ReadResource")) return false;
    if (!report(resp.diagnostics(), where)) return false;
    auto v = decode(resp.new_state(), block.type(), where);
    if (!v) return false;
    *out = *v;
    *out_priv = resp.private_();
    return true;
  }

  // Reads every resource again; one that is gone leaves the state. With `persist` the state file
  // is written.
  bool refresh_all(bool persist) {
    std::vector<std::string> gone;
    for (auto& rs : state_.resources) {
      Value v;
      std::string priv;
      std::cout << rs.address()
                << ": Refreshing state... [id=" << render_scalar(current_.at(rs.address()).at("id"))
                << "]\n";
      if (!read(rs.type, current_.at(rs.address()), rs.private_data, &v, &priv, rs.address()))
        return false;
      if (v.is_null()) {
        std::cout << rs.address() << ": no longer exists; removed from the state\n";
        gone.push_back(rs.address());
        continue;
      }
      current_[rs.address()] = v;
      rs.private_data = priv;
      rs.attributes = json::parse(framework::encode_json(v, schemas_.at(rs.type).first.type()));
    }
    for (const auto& a : gone) {
      state_.remove(a);
      current_.erase(a);
    }
    return !persist || save();
  }

  bool validate(const ResourceConfig& rc, const Value& config) {
    tfplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name(rc.type);
    *req.mutable_config() = encode(config, schemas_.at(rc.type).first.type());
    tfplugin5::ValidateResourceTypeConfig::Response resp;
    grpc::ClientContext ctx;
    if (!rpc_ok(plugin_->provider().ValidateResourceTypeConfig(&ctx, req, &resp),
                "ValidateResourceTypeConfig"))
      return false;
    return report(resp.diagnostics(), rc.address());
  }

  bool plan(const std::string& type, const Value& prior, const Value& config,
            const std::string& priv, Planned* out) {
    const Block& block = schemas_.at(type).first;
    Type t = block.type();
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name(type);
    *req.mutable_prior_state() = encode(prior, t);
    *req.mutable_proposed_new_state() = encode(proposed_new_state(prior, config, block), t);
    *req.mutable_config() = encode(config, t);
    req.set_prior_private(priv);
    tfplugin5::PlanResourceChange::Response resp;
    grpc::ClientContext ctx;
    if (!rpc_ok(plugin_->provider().PlanResourceChange(&ctx, req, &resp), "PlanResourceChange"))
      return false;
    if (!report(resp.diagnostics(), type)) return false;
    auto v = decode(resp.planned_state(), t, type);
    if (!v) return false;
    out->state = *v;
    out->private_data = resp.planned_private();
    out->requires_replace.clear();
    for (const auto& p : resp.requires_replace()) {
      std::vector<std::string> steps;
      for (const auto& s : p.steps())
        steps.push_back(s.has_attribute_name()       ? s.attribute_name()
                        : s.has_element_key_string() ? s.element_key_string()
                                                     : std::to_string(s.element_key_int()));
      out->requires_replace.push_back(std::move(steps));
    }
    return true;
  }

  static bool replace_needed(const Value& prior, const Value& planned,
                             const std::vector<std::vector<std::string>>& paths) {
    for (const auto& p : paths) {
      Value a = value_at(prior, p), b = value_at(planned, p);
      if (b.is_unknown() || !(a == b)) return true;
    }
    return false;
  }

  // A replacement's values for references during plan: configured values, the rest unknown.
  static Value unknown_computed(const Value& config, const Block& block) {
    Value::Map attrs;
    for (const auto& [name, a] : block.attributes) {
      const Value& c = config.at(name);
      attrs[name] = a.computed && c.is_null() ? Value::unknown(a.type) : c;
    }
    for (const auto& [name, nb] : block.blocks) attrs[name] = config.at(name);
    return Value::object(block.type(), std::move(attrs));
  }

  // Apply; false on errors. `out` is the new state (null when none), also after errors.
  bool apply_change(const std::string& type, const Value& prior, const Value& planned,
                    const Value& config, const std::string& planned_private, Value* out,
                    std::string* out_priv) {
    Type t = schemas_.at(type).first.type();
    tfplugin5::ApplyResourceChange::Request req;
    req.set_type_name(type);
    *req.mutable_prior_state() = encode(prior, t);
    *req.mutable_planned_state() = encode(planned, t);
    *req.mutable_config() = encode(config, t);
    req.set_planned_private(planned_private);
    tfplugin5::ApplyResourceChange::Response resp;
    grpc::ClientContext ctx;
    *out = prior;
    if (!rpc_ok(plugin_->provider().ApplyResourceChange(&ctx, req, &resp), "ApplyResourceChange"))
      return false;
    bool ok = report(resp.diagnostics(), type);
    auto v = decode(resp.new_state(), t, type);
    if (!v) return false;
    *out = *v;
    *out_priv = resp.private_();
    return ok;
  }

  bool destroy_one(const std::string& address) {
    ResourceState* rs = state_.find(address);
    if (!rs) return true;
    std::string type = rs->type;
    const Block& block = schemas_.at(type).first;
    Value prior = current_.at(address);
    Value none = Value::null(block.type());
    Planned p;
    if (!plan(type, prior, none, rs->private_data, &p)) return false;
    std::cout << address << ": Destroying... [id=" << render_scalar(prior.at("id")) << "]\n";
    Value after;
    std::string priv;
    bool ok = apply_change(type, prior, none, none, p.private_data, &after, &priv);
    if (!ok) {
      if (after.is_null()) return fail(address + ": destroy failed");
      return false;
    }
    state_.remove(address);
    current_.erase(address);
    std::cout << address << ": Destruction complete\n";
    return save();
  }

  bool store(ResourceState rs, const Value& v, const Block& block) {
    rs.attributes = json::parse(framework::encode_json(v, block.type()));
    current_[rs.address()] = v;
    state_.put(std::move(rs));
    return save();
  }

  bool save() {
    if (auto err = save_state(state_path_, state_)) return fail(err.message());
    return true;
  }

  Resolver resolver() {
    return [this](const std::string& text) -> Result<Value> {
      auto ref = parse_reference(text);
      if (!ref) return ref.error();
      auto p = planned_.find(ref->address);
      if (p != planned_.end()) return value_at(p->second, ref->path);
      auto c = current_.find(ref->address);
      if (c != current_.end()) return value_at(c->second, ref->path);
      if (cfg_.find(ref->address)) return Value::unknown(Type::Dynamic());
      return Error(strprintf("reference to undeclared resource %s", ref->address));
    };
  }

  void print_outputs() {
    if (cfg_.outputs.empty()) return;
    std::cout << "\nOutputs:\n\n";
    for (const auto& o : cfg_.outputs) {
      Block b;
      auto v =
          config_value(json{{"value", o.value}}, Block{{{"value", Attribute{Type::Dynamic()}}}, {}},
                       resolver(), "output." + o.name);
      (void)b;
      std::cout << o.name << " = "
                << (!v            ? "(" + v.error().message() + ")"
                    : o.sensitive ? std::string("(sensitive value)")
                                  : render_scalar(v->at("value")))
                << "\n";
    }
  }

  std::unique_ptr<Plugin> plugin_;
  Configuration cfg_;
  State state_;
  std::string state_path_;
  Block provider_block_;
  std::map<std::string, std::pair<Block, int64_t>> schemas_;
  std::map<std::string, Value> current_;  // decoded state values by address
  std::map<std::string, Value> planned_;  // plan only: planned values for references
};

int run(int argc, char** argv) {
  std::string dir = ".", state_path, plugin_path;
  if (const char* p = std::getenv("VANTORA_PLUGIN"); p && *p) plugin_path = p;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() > 1 && a[0] == '-' && a[1] == '-') a.erase(0, 1);
    auto value = [&](const char* opt) -> std::string {
      auto eq = a.find('=');
      if (eq != std::string::npos) return a.substr(eq + 1);
      if (i + 1 >= argc) {
        std::cerr << "vantora-driver: " << opt << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "-help") {
      std::cout << kUsage;
      return 0;
    } else if (a.rfind("-chdir", 0) == 0) {
      dir = value("-chdir");
    } else if (a.rfind("-state", 0) == 0) {
      state_path = value("-state");
    } else if (a.rfind("-plugin", 0) == 0) {
      plugin_path = value("-plugin");
    } else if (a == "-auto-approve" || a == "-no-color") {
      // Accepted for familiarity: the driver never asks and never colours.
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "vantora-driver: unknown option " << a << "\n\n" << kUsage;
      return 2;
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string cmd = args[0];
  static const std::set<std::string> known = {"plan",    "apply", "refresh", "import",
                                              "destroy", "show",  "state-rm"};
  if (!known.count(cmd)) {
    std::cerr << "vantora-driver: unknown command " << cmd << "\n\n" << kUsage;
    return 2;
  }
  const size_t want = cmd == "import" ? 3 : cmd == "state-rm" ? 2 : 1;
  if (args.size() != want) {
    std::cerr << kUsage;
    return 2;
  }
  if (state_path.empty()) state_path = dir + "/vantora-driver.tfstate.json";
  if (plugin_path.empty()) plugin_path = VANTORA_DEFAULT_PLUGIN;

  auto cfg = load_configuration(dir);
  if (!cfg) {
    std::cerr << "Error: " << cfg.error().message() << "\n";
    return 1;
  }
  auto state = load_state(state_path);
  if (!state) {
    std::cerr << "Error: " << state.error().message() << "\n";
    return 1;
  }
  if (cmd == "state-rm") {
    // Forgets a resource without touching the cloud.
    if (!state->find(args[1])) {
      std::cerr << "Error: " << args[1] << " is not in the state\n";
      return 1;
    }
    state->remove(args[1]);
    if (auto err = save_state(state_path, *state)) {
      std::cerr << "Error: " << err.message() << "\n";
      return 1;
    }
    std::cout << "Removed " << args[1] << " from the state (the object itself is left alone).\n";
    return 0;
  }

  // Ctrl-C asks the plug-in to stop the work in flight (the host's Stop); a second one ends the
  // driver at once. Signals are taken by a thread of their own.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  const char* tf_log = std::getenv("TF_LOG");
  auto plugin = Plugin::start(plugin_path, tf_log && *tf_log);
  if (!plugin) {
    std::cerr << "Error: starting the plug-in: " << plugin.error().message() << "\n";
    return 1;
  }
  Engine engine(std::move(*plugin), std::move(*cfg), std::move(*state), state_path);
  std::atomic<bool> finished{false};
  std::thread signals([&] {
    int stops = 0;
    for (;;) {
      int sig = 0;
      if (sigwait(&sigs, &sig) != 0 || finished) return;
      if (++stops > 1) std::_Exit(130);
      std::cerr << "\nInterrupt received: asking the provider to stop...\n";
      engine.stop();
    }
  });
  bool ok = engine.init();
  if (ok) {
    if (cmd == "plan")
      ok = engine.plan_or_apply(false);
    else if (cmd == "apply")
      ok = engine.plan_or_apply(true);
    else if (cmd == "refresh")
      ok = engine.refresh_command();
    else if (cmd == "destroy")
      ok = engine.destroy_command();
    else if (cmd == "show")
      ok = engine.show_command();
    else
      ok = engine.import_command(args[1], args[2]);
  }
  finished = true;
  ::kill(::getpid(), SIGTERM);  // wakes the signal thread
  signals.join();
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace vantora::driver

int main(int argc, char** argv) {
  return vantora::driver::run(argc, argv);
}
