// vantora_affinity through the real plug-in and protocol, against the local cloud.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/affinity.h"
#include "client/client.h"
#include "client/uuid.h"
#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

// Takes affinity groups through create, refresh, plan, import and destroy, checking both the state
// that comes back and the requests the local cloud recorded. Each test gets its own cloud and
// plug-in from the fixture, so request counts and group names do not carry over between tests. The
// state returned by one call is passed to the next, as a host would do. A second fixture swaps the
// credentials in the environment for a file.
const char* kType = "vantora_affinity";

class AffinityTest : public ProviderFixture {};

// The canonical text of a UUID (the form the cloud answers with).
bool is_uuid(const std::string& s) {
  // The length pins the hyphenated form, 32 hex digits plus 4 hyphens, on top of what ParseUUID
  // accepts.
  return s.size() == 36 && client::ParseUUID(s).ok();
}

TEST_F(AffinityTest, LifecycleWithTheDefaultType) {
  auto cfg = config(kType, {{"name", Value::of_string("web")}});
  auto state = create(kType, cfg);
  ASSERT_TRUE(state.ok()) << state.error().message();
  const std::string id = str(*state, "id");
  EXPECT_TRUE(is_uuid(id)) << id;
  EXPECT_EQ(str(*state, "name"), "web");
  EXPECT_EQ(str(*state, "type"), "host anti-affinity");
  const Value& members = state->at("virtual_machine_ids");
  // Computed by the provider: after an apply it must be a known, empty collection rather than
  // unknown or null.
  ASSERT_TRUE(members.is_known());
  EXPECT_FALSE(members.is_null());
  EXPECT_TRUE(members.elements().empty());

  auto created = cloud_.requests_for("createAffinityGroup");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].param("name"), "web");
  EXPECT_EQ(created[0].param("type"), "host anti-affinity");
  // An attribute left null in the configuration is omitted from the request, not sent as an empty
  // text.
  EXPECT_FALSE(created[0].has("description"));

  // Refresh, then the same configuration again: no change, nothing to replace.
  auto refreshed = read(kType, *state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  EXPECT_EQ(str(*refreshed, "id"), id);
  auto again = plan(kType, *refreshed, cfg);
  ASSERT_TRUE(again.ok()) << again.error().message();
  // The counter belongs to the latest successful plan. Create and destroy plan too and overwrite
  // it, so it has to be read right after the plan it is meant for.
  EXPECT_EQ(last_requires_replace_, 0);

  // Every attribute forces a new group.
  auto other = plan(kType, *refreshed,
                    config(kType, {{"name", Value::of_string("web")},
                                   {"type", Value::of_string("host affinity")}}));
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_GT(last_requires_replace_, 0);

  auto gone = destroy(kType, *refreshed);
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  EXPECT_TRUE(gone->is_null());
  auto deleted = cloud_.requests_for("deleteAffinityGroup");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].param("id"), id);
  EXPECT_FALSE(deleted[0].has("name")) << "deleted by id only";

  // One look-up by name before the create (a create answered unreadably finds its group by
  // it), then the create; every later look-up is by id alone.
  std::vector<std::string> cmds = commands();
  // Two commands for the create, at least one look-up for the refresh and one delete make four.
  // Fatal because fixed positions are read below.
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(cmds[0], "listAffinityGroups");
  EXPECT_EQ(cmds[1], "createAffinityGroup");
  EXPECT_EQ(cmds.back(), "deleteAffinityGroup");
  // Skips the first two and the last command: with five commands, positions 2 and 3 are checked.
  for (size_t i = 2; i + 1 < cmds.size(); ++i) EXPECT_EQ(cmds[i], "listAffinityGroups") << i;
  auto lists = cloud_.requests_for("listAffinityGroups");
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists[0].param("name"), "web");
  EXPECT_FALSE(lists[0].has("id"));
  // Starts at 1 because look-up 0 is the one by name.
  for (size_t i = 1; i < lists.size(); ++i) {
    EXPECT_EQ(lists[i].param("id"), id) << i;
    EXPECT_FALSE(lists[i].has("name")) << i;
  }
}

TEST_F(AffinityTest, DescriptionAndType) {
  auto state = create(kType, config(kType, {{"name", Value::of_string("db")},
                                            {"description", Value::of_string("database hosts")},
                                            {"type", Value::of_string("host affinity")}}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(str(*state, "description"), "database hosts");
  EXPECT_EQ(str(*state, "type"), "host affinity");
  auto created = cloud_.requests_for("createAffinityGroup");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].param("description"), "database hosts");
  EXPECT_EQ(created[0].param("type"), "host affinity");
}

TEST_F(AffinityTest, RemovedOutsideLeavesTheState) {
  auto state = create(kType, config(kType, {{"name", Value::of_string("doomed")}}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  // Deleted directly in the cloud, so the plug-in learns of it only on the read, which must answer
  // a null state and no error.
  ASSERT_TRUE(cloud_.remove_affinity_group(str(*state, "id")));
  auto refreshed = read(kType, *state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  EXPECT_TRUE(refreshed->is_null());
}

TEST_F(AffinityTest, ImportByIdOrByName) {
  // The group is made with the client library, so the plug-in has no state for it before the
  // import.
  auto c = client::NewClient(cloud_.compute_endpoint(), cloud_.key(), cloud_.secret());
  client::CreateAffinityGroup req;
  req.Name = "outside";
  req.Description = "made elsewhere";
  req.Type = "host anti-affinity";
  auto group = c->Request(req);
  ASSERT_TRUE(group.ok()) << group.error().message();
  ASSERT_TRUE(group->ID.has_value());
  const std::string id = group->ID->String();

  auto state = import(kType, id);
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(str(*state, "id"), id);
  EXPECT_EQ(str(*state, "name"), "outside");
  EXPECT_EQ(str(*state, "description"), "made elsewhere");
  EXPECT_EQ(str(*state, "type"), "host anti-affinity");
  EXPECT_TRUE(state->at("virtual_machine_ids").is_known());

  // The capital letter shows that names match without regard to case. The id check is turned off
  // because the state must hold the group's UUID, not the text given.
  auto byName = import(kType, "Outside", false);
  ASSERT_TRUE(byName.ok()) << byName.error().message();
  EXPECT_EQ(str(*byName, "id"), id) << "the id in the state is the group's";
  EXPECT_EQ(str(*byName, "name"), "outside");

  // The error may come from the import call or from the read after it; the helper returns either
  // one the same way.
  auto unknown = import(kType, "nowhere", false);
  ASSERT_FALSE(unknown.ok()) << "a name no group has";
}

TEST_F(AffinityTest, CreateJobFailureStoresNothing) {
  // Set before the create, so that the cloud's own failure text has to travel through the
  // plug-in's diagnostics into the returned error.
  cloud_.fail_jobs("createAffinityGroup", 1, 530, "no room for groups");
  auto state = create(kType, config(kType, {{"name", Value::of_string("unlucky")}}));
  ASSERT_FALSE(state.ok());
  EXPECT_NE(state.error().message().find("no room for groups"), std::string::npos)
      << state.error().message();
}

TEST_F(AffinityTest, SlowJobsArePolled) {
  // Set before the create, so its job is unfinished at first and the plug-in has to ask again. The
  // delay is not reset, so it is still in force for the destroy below.
  cloud_.set_job_delay(std::chrono::milliseconds(300));
  auto state = create(kType, config(kType, {{"name", Value::of_string("patient")}}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_FALSE(cloud_.requests_for("queryAsyncJobResult").empty());
  ASSERT_TRUE(destroy(kType, *state).ok());
}

// Credentials and endpoint from an INI file named by VANTORA_CONFIG, in a dotted section.
class AffinityIniTest : public ProviderFixture {
 protected:
  // SetUp calls this after the cloud has started and before the plug-in does, so the cloud's
  // address can be written to the file in time.
  test::Env credentials_env() override {
    ini_ = std::filesystem::temp_directory_path() /
           ("vantora-e2e-" + std::to_string(::getpid()) + ".ini");
    // The chosen section, local.test, holds only an endpoint: key and secret must come from its
    // parent section, local, and %(base)s from DEFAULT. The stream closes at the end of the
    // statement, before the plug-in starts.
    std::ofstream(ini_) << "[DEFAULT]\nbase = " << cloud_.base_url() << "\n"
                        << "[local]\nkey = " << cloud_.key() << "\nsecret = " << cloud_.secret()
                        << "\n[local.test]\nendpoint = %(base)s/compute\n";
    return {{"VANTORA_CONFIG", ini_.string()}, {"VANTORA_REGION", "local.test"}};
  }
  // The base class shuts down the plug-in first, so the file stays in place as long as the plug-in
  // runs.
  void TearDown() override {
    ProviderFixture::TearDown();
    std::filesystem::remove(ini_);
  }
  std::filesystem::path ini_;
};

TEST_F(AffinityIniTest, CredentialsFromTheFile) {
  auto state = create(kType, config(kType, {{"name", Value::of_string("from-ini")}}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(str(*state, "name"), "from-ini");
  // A request recorded here proves that the endpoint came from the file, as no endpoint variable
  // is set.
  ASSERT_FALSE(cloud_.requests_for("createAffinityGroup").empty());
  ASSERT_TRUE(destroy(kType, *state).ok());
}

}  // namespace
}  // namespace vantora::e2e
