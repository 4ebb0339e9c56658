// The fixture of the elastic IP, private network, NIC and secondary IP tests through the real
// plug-in and protocol: instances deployed through the API, and an apply checked to settle.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "client/client.h"
#include "client/network.h"
#include "client/vm.h"
#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

class NetworkingE2ETest : public ProviderFixture {
 protected:
  std::string catalogueID(const char* coll, const std::string& name) {
    std::string id;
    cloud_.with_model([&](sim::Model& m) { id = m.ifind(coll, "name", name)->at("id"); });
    return id;
  }
  // An instance of lumen-1, deployed through the API.
  std::string deploy(const std::string& name) {
    const std::string zone = catalogueID("zones", "lumen-1");
    std::string tmpl;
    cloud_.with_model([&](sim::Model& m) {
      for (const auto& t : m.coll("templates"))
        if (t["zoneid"] == zone && t["name"] == "Vantora Debian 11") tmpl = t["id"];
    });
    auto c = client::NewClient(cloud_.compute_endpoint(), cloud_.key(), cloud_.secret());
    client::DeployVirtualMachine req;
    req.Name = name;
    req.ZoneID = client::MustParseUUID(zone);
    req.TemplateID = client::MustParseUUID(tmpl);
    req.ServiceOfferingID = client::MustParseUUID(catalogueID("serviceofferings", "Mini"));
    auto vm = c->Request(req);
    EXPECT_TRUE(vm.ok()) << vm.error().message();
    return vm.ok() ? vm->ID->String() : "";
  }

  // Applies `cfg` over `prior`, then checks that planning it again changes nothing.
  Value applySettled(const std::string& type, const Value& prior, const Value& cfg) {
    auto state = change(type, prior, cfg);
    EXPECT_TRUE(state.ok()) << state.error().message();
    if (!state.ok()) return prior;
    auto refreshed = read(type, *state);
    EXPECT_TRUE(refreshed.ok()) << refreshed.error().message();
    EXPECT_EQ(*refreshed, *state) << type << ": a refresh finds what the apply stored";
    auto again = plan(type, *refreshed, cfg);
    EXPECT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(last_requires_replace_, 0) << type;
    if (again.ok()) {
      EXPECT_EQ(*again, *refreshed) << type << ": planned again, nothing changes";
    }
    return *state;
  }
};

inline Value s(const std::string& v) {
  return Value::of_string(v);
}
inline Value n(int64_t v) {
  return Value::of_int(v);
}

}  // namespace
}  // namespace vantora::e2e
