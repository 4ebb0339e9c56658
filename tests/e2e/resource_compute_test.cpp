// Big user data through the real plug-in: a cloud-init text of more than 20 KiB that gzip cannot
// shrink much goes through create and update as a form body and reaches the cloud intact.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "client/encoding.h"
#include "client/vm.h"
#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

// A cloud-init file carrying `bytes` random bytes as Base64 lines: plain text (the header and the
// line breaks are no Base64), and nearly as big after gzip as before.
std::string bigCloudConfig(uint32_t seed, size_t bytes) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> noise(bytes);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  const std::string encoded = client::base64_encode(noise);
  std::string out = "#cloud-config\nwrite_files:\n  - path: /etc/vantora/blob\n    content: |\n";
  for (size_t i = 0; i < encoded.size(); i += 76) out += "      " + encoded.substr(i, 76) + "\n";
  return out;
}

// The user data a request carried, decoded as the cloud-init agent would.
std::string decoded(const std::string& sent) {
  auto text = client::VirtualMachineUserData{.UserData = sent}.Decode();
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : "";
}

class ComputeUserDataE2ETest : public ProviderFixture {};

TEST_F(ComputeUserDataE2ETest, BigUserDataReachesTheCloudOnCreateAndUpdate) {
  auto key = create("vantora_ssh_keypair",
                    config("vantora_ssh_keypair", {{"name", Value::of_string("big-data")}}));
  ASSERT_TRUE(key.ok()) << key.error().message();

  const std::string first = bigCloudConfig(1, 16 * 1024);
  const std::string second = bigCloudConfig(2, 18 * 1024);
  ASSERT_GT(first.size(), 20u * 1024);
  auto instance = [&](const std::string& userData) {
    return config("vantora_compute", {{"zone", Value::of_string("lumen-1")},
                                      {"template", Value::of_string("Vantora Debian 11")},
                                      {"size", Value::of_string("Mini")},
                                      {"disk_size", Value::of_int(10)},
                                      {"key_pair", Value::of_string("big-data")},
                                      {"display_name", Value::of_string("big-data")},
                                      {"user_data", Value::of_string(userData)}});
  };
  // What the cloud holds for the instance, decoded.
  auto stored = [&](const std::string& id) {
    std::string ud;
    cloud_.with_model(
        [&](sim::Model& m) { ud = m.find("virtualmachines", "id", id)->value("userdata", ""); });
    return decoded(ud);
  };

  struct Step {
    const char* command;
    const std::string& text;
  } steps[] = {{"deployVirtualMachine", first}, {"updateVirtualMachine", second}};
  Value prior = Value::null(type_of("vantora_compute"));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command);
    cloud_.clear_requests();
    auto state = change("vantora_compute", prior, instance(step.text));
    ASSERT_TRUE(state.ok()) << state.error().message();
    EXPECT_EQ(str(*state, "user_data"), step.text);
    EXPECT_FALSE(state->at("user_data_base64").as_bool());

    auto sent = cloud_.requests_for(step.command);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST") << "too long for a query";
    EXPECT_EQ(sent[0].status, 200);
    auto userdata = sent[0].param("userdata");
    ASSERT_TRUE(userdata);
    EXPECT_GT(userdata->size(), 8u * 1024) << "gzip left it big";
    EXPECT_EQ(decoded(*userdata), step.text);
    EXPECT_EQ(stored(str(*state, "id")), step.text);

    auto again = plan("vantora_compute", *state, instance(step.text));
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(*again, *state) << "planned again, nothing changes";
    prior = *state;
  }
  ASSERT_TRUE(destroy("vantora_compute", prior).ok());
  ASSERT_TRUE(destroy("vantora_ssh_keypair", *key).ok());
}

}  // namespace
}  // namespace vantora::e2e
