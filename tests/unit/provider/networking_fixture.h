// The fixture of the elastic IP, private network, NIC and secondary IP callback tests, against
// the in-process local cloud, with instances made through its API.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/network.h"
#include "client/vm.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"
#include "framework/value.h"
#include "provider/config.h"
#include "provider/resource_ipaddress.h"
#include "provider/resource_network.h"
#include "provider/resource_nic.h"
#include "provider/resource_secondary_ipaddress.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;
using framework::ResourceData;
using nlohmann::json;

// The parameters of a compute request that belong to the command (not signing or format).
inline std::set<std::string> commandParams(const sim::RequestRecord& r) {
  static const std::set<std::string> fixed = {"command",   "apikey",           "response",
                                              "signature", "signatureversion", "expires"};
  std::set<std::string> out;
  for (const auto& [k, v] : r.params)
    if (!fixed.count(k)) out.insert(k);
  return out;
}

class NetworkingTest : public provider::LocalCloudTest {
 protected:
  // A handle of `def` with a prior state and a plan (null: none), as the framework makes them.
  ResourceData handle(const framework::Resource& def, const json& prior, const json& plan) {
    auto shared = std::make_shared<const framework::Resource>(def);
    framework::Type t = framework::resource_type(*shared);
    auto value = [&](const json& j) {
      if (j.is_null()) return framework::Value::null(t);
      auto v = framework::decode_json(j.dump(), t);
      EXPECT_TRUE(v.ok()) << v.error().message();
      return *v;
    };
    return framework::detail::make_handle(shared, t, value(prior), value(plan), !plan.is_null(),
                                          Context::background());
  }
  ResourceData planned(const framework::Resource& def, const json& plan) {
    return handle(def, json(), plan);
  }
  // A new instance with an elastic address of lumen-1 attached to its default interface.
  struct Attachment {
    client::VirtualMachine vm;
    std::string vmID, address, nicID;
    std::optional<ResourceData> d;  // the created vantora_secondary_ipaddress
  };
  void attachSecondaryIP(const std::string& name, Attachment* out) {
    out->vm = deploy(name);
    out->vmID = out->vm.ID->String();
    out->address = elasticIP().IPAddress.String();
    out->nicID = out->vm.DefaultNic()->ID->String();
    out->d = planned(provider::resourceSecondaryIPAddress(),
                     {{"compute_id", out->vmID}, {"ip_address", out->address}});
    ASSERT_FALSE(provider::resourceSecondaryIPAddressCreate(*out->d, meta_));
  }
};

}  // namespace
