// The in-process local cloud as the provider tests use it: the configuration the callbacks run
// with, and a fixture with a client of its own that makes objects through the cloud's API.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <any>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/ip.h"
#include "client/network.h"
#include "client/vm.h"
#include "framework/resource_data.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"
#include "framework/value.h"
#include "provider/config.h"
#include "sim/cloud.h"

namespace vantora::provider {

// The key, secret and endpoints of the in-process local cloud, and a 60-second timeout.
inline BaseConfig localCloudConfig(const sim::Cloud& cloud) {
  BaseConfig cfg;
  cfg.key = cloud.key();
  cfg.secret = cloud.secret();
  cfg.timeout = std::chrono::seconds(60);
  cfg.computeEndpoint = cloud.compute_endpoint();
  cfg.dnsEndpoint = cloud.dns_endpoint();
  return cfg;
}

// The local cloud started, `meta_` configured for it, and `client_` talking to it.
class LocalCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cloud_.start());
    meta_ = localCloudConfig(cloud_);
    client_ = client::NewClient(cloud_.compute_endpoint(), cloud_.key(), cloud_.secret());
  }

  // The state the host would store from the handle.
  static nlohmann::json state(const framework::ResourceData& d) {
    auto v = framework::detail::build_state(d);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return nlohmann::json::parse(
        framework::encode_json(*v, framework::resource_type(*d.impl()->def)));
  }

  // The id of the catalogue entry (zone, offering, ...) named `name`.
  std::string catalogueID(const char* coll, const std::string& name) {
    std::string id;
    cloud_.with_model([&](sim::Model& m) { id = m.ifind(coll, "name", name)->at("id"); });
    return id;
  }

  // An instance in lumen-1 (its default NIC on the zone's shared network), with an extra NIC
  // on each of `networks`.
  client::VirtualMachine deploy(const std::string& name, std::vector<client::UUID> networks = {}) {
    const std::string zone = catalogueID("zones", "lumen-1");
    std::string tmpl;
    cloud_.with_model([&](sim::Model& m) {
      for (const auto& t : m.coll("templates"))
        if (t["zoneid"] == zone && t["name"] == "Vantora Debian 11") tmpl = t["id"];
    });
    client::DeployVirtualMachine req;
    req.Name = name;
    req.ZoneID = client::MustParseUUID(zone);
    req.TemplateID = client::MustParseUUID(tmpl);
    req.ServiceOfferingID = client::MustParseUUID(catalogueID("serviceofferings", "Mini"));
    req.NetworkIDs = std::move(networks);
    auto vm = client_->Request(req);
    EXPECT_TRUE(vm.ok()) << vm.error().message();
    return vm.ok() ? *vm : client::VirtualMachine{};
  }

  // A private network of lumen-1, managed when `start` is given.
  client::Network network(const std::string& name, const std::string& start = "",
                          const std::string& end = "", const std::string& mask = "") {
    client::CreateNetwork req;
    req.Name = name;
    req.ZoneID = client::MustParseUUID(catalogueID("zones", "lumen-1"));
    req.NetworkOfferingID = client::MustParseUUID(catalogueID("networkofferings", "PrivNet"));
    req.StartIP = *client::net::IP::parse_text(start);
    req.EndIP = *client::net::IP::parse_text(end);
    req.Netmask = *client::net::IP::parse_text(mask);
    auto net = client_->Request(req);
    EXPECT_TRUE(net.ok()) << net.error().message();
    return net.ok() ? *net : client::Network{};
  }

  // An elastic address of lumen-1.
  client::IPAddress elasticIP() {
    client::AssociateIPAddress req;
    req.ZoneID = client::MustParseUUID(catalogueID("zones", "lumen-1"));
    auto ip = client_->Request(req);
    EXPECT_TRUE(ip.ok()) << ip.error().message();
    return ip.ok() ? *ip : client::IPAddress{};
  }

  sim::Cloud cloud_;
  std::any meta_;
  std::shared_ptr<client::Client> client_;
};

}  // namespace vantora::provider
