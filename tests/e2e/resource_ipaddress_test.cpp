// Elastic IPs through the real plug-in and protocol, against the local cloud: what is planned in
// place, and that an applied configuration plans no change.
#include <gtest/gtest.h>

#include "networking_fixture.h"

namespace vantora::e2e {
namespace {

TEST_F(NetworkingE2ETest, ElasticIPHealthcheckChangesInPlace) {
  const char* kType = "vantora_ipaddress";
  std::map<std::string, Value> attrs = {
      {"zone", s("lumen-1")},           {"healthcheck_mode", s("http")},
      {"healthcheck_port", n(80)},      {"healthcheck_path", s("/health")},
      {"healthcheck_interval", n(10)},  {"healthcheck_timeout", n(2)},
      {"healthcheck_strikes_ok", n(2)}, {"healthcheck_strikes_fail", n(3)},
  };
  Value state = applySettled(kType, Value::null(type_of(kType)), config(kType, attrs));
  const std::string id = str(state, "id");
  ASSERT_EQ(id.size(), 36u);

  attrs["healthcheck_port"] = n(8080);
  attrs["healthcheck_path"] = s("/up");
  cloud_.clear_requests();
  state = applySettled(kType, state, config(kType, attrs));
  EXPECT_EQ(str(state, "id"), id) << "updated in place";
  auto updates = cloud_.requests_for("updateIpAddress");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].param("port"), "8080");
  EXPECT_EQ(updates[0].param("path"), "/up");
  EXPECT_FALSE(updates[0].has("mode"));
  EXPECT_TRUE(cloud_.requests_for("associateIpAddress").empty());

  // Another mode, or no health check at all, is another address.
  attrs["healthcheck_mode"] = s("tcp");
  ASSERT_TRUE(plan(kType, state, config(kType, attrs)).ok());
  EXPECT_GT(last_requires_replace_, 0);

  ASSERT_TRUE(destroy(kType, state).ok());
  EXPECT_TRUE(cloud_.snapshot()["publicipaddresses"].empty());
}

}  // namespace
}  // namespace vantora::e2e
