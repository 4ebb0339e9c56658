// The fixture of the domain and record callback tests: the in-process local cloud, and domains
// and records made through the callbacks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "client/dns.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/resource_domain.h"
#include "provider/resource_domain_record.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;
using framework::ResourceData;
using nlohmann::json;

// Gives a test a running local cloud and handles to domains and records made through the resource
// create callbacks. `SetUp` starts the cloud and only then derives `meta_`, which the callbacks
// need. `domain` and `record` fill a new handle, run the callback on it and return it, and `dns`
// shows what the cloud holds afterwards.
class DNSResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cloud_.start());
    meta_ = provider::localCloudConfig(cloud_);
  }

  ResourceData domain(const std::string& name) {
    auto d = framework::new_data_handle(provider::resourceDomain());
    EXPECT_FALSE(d.set("name", name));
    Error err = provider::resourceDomainCreate(d, meta_);
    // A failed create is reported but the handle is still returned, as gtest's fatal assertions
    // can't be used in a function that returns a value.
    EXPECT_FALSE(err) << err.message();
    return d;
  }

  ResourceData record(const std::string& domain, const std::string& type, const std::string& name,
                      const std::string& content, int64_t prio = 0) {
    auto r = framework::new_data_handle(provider::resourceDomainRecord());
    EXPECT_FALSE(r.set("domain", domain));
    EXPECT_FALSE(r.set("record_type", type));
    EXPECT_FALSE(r.set("name", name));
    EXPECT_FALSE(r.set("content", content));
    // A `prio` of 0 leaves the attribute unset, so this helper can't set 0 explicitly.
    if (prio) {
      EXPECT_FALSE(r.set("prio", prio));
    }
    Error err = provider::resourceDomainRecordCreate(r, meta_);
    EXPECT_FALSE(err) << err.message();
    return r;
  }

  // Returns a copy of the state at the time of the call; call it again after a change.
  json dns() { return cloud_.snapshot()["dns"]; }

  sim::Cloud cloud_;
  std::any meta_;
};

}  // namespace
