// A refresh (the host's ReadResource: exists, then read) asks the cloud for each object once:
// the read takes the record exists has just fetched. Through the real plug-in and protocol,
// against the local cloud.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

class RefreshTest : public ProviderFixture {};

Value s(const std::string& v) {
  return Value::of_string(v);
}

TEST_F(RefreshTest, OneFetchPerObject) {
  struct Case {
    const char* type;
    std::map<std::string, Value> attrs;
    const char* fetch;  // the look-up a refresh sends, once
  } cases[] = {
      {"vantora_affinity", {{"name", s("refresh-group")}}, "listAffinityGroups"},
      {"vantora_ssh_keypair",
       {{"name", s("refresh-key")},
        {"public_key", s("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMjGw9vKv3UeC4avs0UhzdYWqIZRFSHn6bE5"
                         "dHSTOU9S e2e@test")}},
       "listSSHKeyPairs"},
      {"vantora_security_group", {{"name", s("refresh-sg")}}, "listSecurityGroups"},
      {"vantora_ipaddress", {{"zone", s("lumen-1")}}, "listPublicIpAddresses"},
      {"vantora_domain", {{"name", s("refresh.example")}}, "getDomain"},
  };
  for (const auto& c : cases) {
    auto state = create(c.type, config(c.type, c.attrs));
    ASSERT_TRUE(state.ok()) << c.type << ": " << state.error().message();
    cloud_.clear_requests();
    auto refreshed = read(c.type, *state);
    ASSERT_TRUE(refreshed.ok()) << c.type << ": " << refreshed.error().message();
    EXPECT_EQ(str(*refreshed, "id"), str(*state, "id")) << c.type;
    EXPECT_EQ(cloud_.requests_for(c.fetch).size(), 1u) << c.type;
    EXPECT_EQ(cloud_.requests().size(), 1u) << c.type;

    // Gone behind the provider's back: the refresh still drops it (exists decides, as before).
    auto gone = destroy(c.type, *refreshed);
    ASSERT_TRUE(gone.ok()) << c.type << ": " << gone.error().message();
    auto after = read(c.type, *refreshed);
    ASSERT_TRUE(after.ok()) << c.type << ": " << after.error().message();
    EXPECT_TRUE(after->is_null()) << c.type;
  }
}

}  // namespace
}  // namespace vantora::e2e
