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

// The object's own look-up answering not-found twice in a row while the object is still there
// (a cloud that refuses the id filter for a moment): the list without that filter finds it,
// and the refresh keeps it. Removed behind the provider's back, it is dropped (above).
TEST_F(RefreshTest, AFalseNotFoundTwiceKeepsWhatIsStillThere) {
  auto domain = create("vantora_domain", config("vantora_domain", {{"name", s("kept.example")}}));
  ASSERT_TRUE(domain.ok()) << domain.error().message();
  struct Case {
    const char* type;
    std::map<std::string, Value> attrs;
    const char* fetch;  // the object's own look-up
    int status;
  } cases[] = {
      {"vantora_compute",
       {{"zone", s("lumen-1")},
        {"template", s("Vantora Debian 11")},
        {"size", s("Mini")},
        {"disk_size", Value::of_int(10)},
        {"display_name", s("kept-vm")}},
       "listVirtualMachines",
       431},
      {"vantora_affinity", {{"name", s("kept-group")}}, "listAffinityGroups", 431},
      {"vantora_ssh_keypair", {{"name", s("kept-key")}}, "listSSHKeyPairs", 431},
      {"vantora_security_group", {{"name", s("kept-sg")}}, "listSecurityGroups", 431},
      {"vantora_ipaddress", {{"zone", s("lumen-1")}}, "listPublicIpAddresses", 431},
      {"vantora_network",
       {{"name", s("kept-net")}, {"zone", s("lumen-1")}, {"network_offering", s("PrivNet")}},
       "listNetworks",
       431},
      {"vantora_domain", {{"name", s("other.example")}}, "getDomain", 404},
      {"vantora_domain_record",
       {{"domain", s("kept.example")},
        {"name", s("www")},
        {"record_type", s("A")},
        {"content", s("192.0.2.7")}},
       "getRecord",
       404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto state = create(c.type, config(c.type, c.attrs));
    ASSERT_TRUE(state.ok()) << state.error().message();
    cloud_.fail_next(c.fetch, 2, c.status, 4350, "not found, for now");
    auto refreshed = read(c.type, *state);
    cloud_.clear_faults();
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
    ASSERT_FALSE(refreshed->is_null()) << "dropped from the state while still in the cloud";
    EXPECT_EQ(str(*refreshed, "id"), str(*state, "id"));
    ASSERT_TRUE(destroy(c.type, *refreshed).ok());
  }
}

}  // namespace
}  // namespace vantora::e2e
