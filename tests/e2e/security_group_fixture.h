// The fixture of the security group, rule and rule set tests through the real plug-in and
// protocol, against the local cloud: groups made through the API, and what the cloud holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "client/client.h"
#include "client/security_group.h"
#include "framework/hashed_set.h"
#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

[[maybe_unused]] const char* kGroup = "vantora_security_group";
[[maybe_unused]] const char* kRule = "vantora_security_group_rule";
[[maybe_unused]] const char* kRules = "vantora_security_group_rules";

using StringList = std::vector<std::string>;

// The texts in the order a set of strings lists them (ascending hash).
inline StringList set_order(StringList items) {
  std::sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
    return framework::hash_string(a) < framework::hash_string(b);
  });
  return items;
}

inline StringList texts_of(const Value& v) {
  StringList out;
  if (!v.is_known() || v.is_null()) return out;
  for (const auto& e : v.elements()) out.push_back(e.as_string());
  std::sort(out.begin(), out.end());
  return out;
}

// The state (even after a failed apply) and the error text of an apply.
struct Applied {
  Value state;
  std::string error;
};

class SecurityGroupTest : public ProviderFixture {
 protected:
  void SetUp() override {
    ProviderFixture::SetUp();
    api_ = client::NewClient(cloud_.compute_endpoint(), cloud_.key(), cloud_.secret());
  }

  // A group made behind the provider's back; its id.
  std::string make_group(const std::string& name) {
    client::CreateSecurityGroup req;
    req.Name = name;
    auto group = api_->Request(req);
    EXPECT_TRUE(group.ok()) << group.error().message();
    return group.ok() && group->ID ? group->ID->String() : "";
  }

  // One rule made behind the provider's back; its id.
  std::string authorize(const std::string& groupID, bool egress, const std::string& protocol,
                        uint16_t start, uint16_t end, const std::string& cidr) {
    client::AuthorizeSecurityGroupIngress req;
    req.SecurityGroupID = client::MustParseUUID(groupID);
    req.Protocol = protocol;
    req.StartPort = start;
    req.EndPort = end;
    req.CIDRList = {*client::ParseCIDR(cidr)};
    auto answer = egress ? api_->Request(static_cast<client::AuthorizeSecurityGroupEgress>(req))
                         : api_->Request(req);
    EXPECT_TRUE(answer.ok()) << answer.error().message();
    if (!answer.ok()) return "";
    if (egress)
      return answer->EgressRule.empty() ? "" : answer->EgressRule.front().RuleID->String();
    return answer->IngressRule.empty() ? "" : answer->IngressRule.front().RuleID->String();
  }

  // The rules the cloud holds for a group, as in its model.
  sim::json cloud_rules(const std::string& groupID, const char* list) {
    sim::json out = sim::json::array();
    cloud_.with_model([&](sim::Model& m) {
      if (sim::json* sg = m.find("securitygroups", "id", groupID)) out = (*sg)[list];
    });
    return out;
  }
  StringList cloud_rule_ids(const std::string& groupID, const char* list) {
    StringList out;
    for (const auto& r : cloud_rules(groupID, list)) out.push_back(r["ruleid"]);
    std::sort(out.begin(), out.end());
    return out;
  }

  Value strings(const StringList& items) {
    Value::List l;
    for (const auto& s : items) l.push_back(Value::of_string(s));
    return Value::set(framework::Type::String(), l);
  }

  // A rule block of vantora_security_group_rules: the given attributes, the others null.
  Value block(const std::map<std::string, Value>& attrs) {
    const framework::Type bt = type_of(kRules).attributes().at("ingress").element();
    Value::Map all;
    for (const auto& [name, at] : bt.attributes()) all[name] = Value::null(at);
    for (const auto& [name, v] : attrs) all[name] = v;
    return Value::object(bt, all);
  }
  Value blocks(const std::vector<Value>& items) {
    return Value::set(type_of(kRules).attributes().at("ingress").element(), items);
  }

  // The block of a state's set whose `description` is `description`.
  static std::optional<Value> find_block(const Value& set, const std::string& description) {
    for (const auto& b : set.elements())
      if (b.at("description").is_known() && !b.at("description").is_null() &&
          b.at("description").as_string() == description)
        return b;
    return std::nullopt;
  }

  // Plan and apply, keeping the state the plug-in answers even with an error.
  Applied apply(const std::string& type, const Value& prior, const Value& cfg) {
    auto applied = ProviderFixture::apply(type, prior, cfg);
    if (!applied) return {Value(), applied.error().message()};
    return *applied;
  }

  // The diagnostics of ValidateResourceTypeConfig.
  std::string validate(const std::string& type, const Value& cfg) {
    tfplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name(type);
    *req.mutable_config() = test::dynamic_value(cfg, type_of(type));
    tfplugin5::ValidateResourceTypeConfig::Response resp;
    auto st = host_->call(&tfplugin5::Provider::Stub::ValidateResourceTypeConfig, req, &resp);
    if (!st.ok()) return "ValidateResourceTypeConfig: " + st.error_message();
    bool err = false;
    return diagnostics_text(resp.diagnostics(), &err);
  }

  // The authorize requests the cloud received (ingress or egress), in order.
  std::vector<sim::RequestRecord> authorizations(bool egress = false) {
    return cloud_.requests_for(egress ? "authorizeSecurityGroupEgress"
                                      : "authorizeSecurityGroupIngress");
  }

  std::shared_ptr<client::Client> api_;
};

}  // namespace
}  // namespace vantora::e2e
