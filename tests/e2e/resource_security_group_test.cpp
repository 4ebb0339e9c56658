// vantora_security_group through the real plug-in and protocol, against the local cloud.
#include <gtest/gtest.h>

#include "security_group_fixture.h"

namespace vantora::e2e {
namespace {

// The state returned by create feeds both plans and the destroy, so a failed create has to stop
// the test at once.
TEST_F(SecurityGroupTest, GroupLifecycle) {
  auto cfg = config(kGroup, {{"name", Value::of_string("web")},
                             {"description", Value::of_string("web servers")}});
  auto state = create(kGroup, cfg);
  ASSERT_TRUE(state.ok()) << state.error().message();
  const std::string id = str(*state, "id");
  // A UUID in text form is 32 hex digits and four hyphens, which makes 36 characters.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(str(*state, "name"), "web");
  EXPECT_EQ(str(*state, "description"), "web servers");
  auto created = cloud_.requests_for("createSecurityGroup");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].param("name"), "web");
  EXPECT_EQ(created[0].param("description"), "web servers");
  // One look-up by name before the create (a create answered unreadably finds its group by
  // it); every later look-up is by id alone.
  auto lists = cloud_.requests_for("listSecurityGroups");
  // Two is the least that works: the look-up by name plus one by id, so the loop below checks at
  // least one entry. How many more there are is left open.
  ASSERT_GE(lists.size(), 2u);
  EXPECT_EQ(lists[0].param("securitygroupname"), "web");
  EXPECT_FALSE(lists[0].has("id"));
  for (size_t i = 1; i < lists.size(); ++i) {
    EXPECT_EQ(lists[i].param("id"), id) << i;
    EXPECT_FALSE(lists[i].has("securitygroupname")) << i;
  }

  auto again = plan(kGroup, *state, cfg);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(last_requires_replace_, 0);
  // The name stays the same and only the description differs, so a replacement can come from the
  // description alone. The plan above, with nothing changed, gives the zero to compare with.
  auto other = plan(kGroup, *state,
                    config(kGroup, {{"name", Value::of_string("web")},
                                    {"description", Value::of_string("other")}}));
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_GT(last_requires_replace_, 0) << "a new description replaces the group";

  auto gone = destroy(kGroup, *state);
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  auto deleted = cloud_.requests_for("deleteSecurityGroup");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].param("id"), id);
  EXPECT_FALSE(deleted[0].has("name"));
}

TEST_F(SecurityGroupTest, GroupTagsAreRefusedAndAGroupGoneOutsideLeavesTheState) {
  auto tagged = config(
      kGroup,
      {{"name", Value::of_string("t")},
       {"tags", Value::map(framework::Type::String(), {{"env", Value::of_string("prod")}})}});
  // No create is attempted: the refusal has to come from validation, before any group exists.
  EXPECT_NE(
      validate(kGroup, tagged).find("Tags cannot be set on security groups for the time being"),
      std::string::npos);

  auto state = create(kGroup, config(kGroup, {{"name", Value::of_string("doomed")}}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  // The group is removed directly in the cloud, so the state still names an id that is gone. If
  // the removal failed, the read below would find the group and prove nothing.
  ASSERT_TRUE(cloud_.remove_security_group(str(*state, "id")));
  auto refreshed = read(kGroup, *state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  // Success with a null value tells the host to drop the resource; an error would leave it in the
  // state.
  EXPECT_TRUE(refreshed->is_null());
}

TEST_F(SecurityGroupTest, ImportAnswersTheGroupAndNamesItsRules) {
  const std::string gid = make_group("imported");
  const std::string egress = authorize(gid, true, "tcp", 443, 443, "0.0.0.0/0");
  const std::string ingress = authorize(gid, false, "tcp", 22, 22, "10.0.0.0/8");

  // Both forms of import ID, the UUID and the name, have to give the same answer.
  for (const std::string& importID : {gid, std::string("imported")}) {
    SCOPED_TRACE(importID);
    tfplugin5::ImportResourceState::Request req;
    req.set_type_name(kGroup);
    req.set_id(importID);
    tfplugin5::ImportResourceState::Response resp;
    // The call is made directly because the checks need the whole response, including its warning
    // and the number of imported resources.
    ASSERT_TRUE(host_->call(&tfplugin5::Provider::Stub::ImportResourceState, req, &resp).ok());
    bool err = false;
    std::string text = diagnostics_text(resp.diagnostics(), &err);
    // A call can succeed and still carry error diagnostics, so both are checked.
    ASSERT_FALSE(err) << text;

    // The host takes only the group; the rules are named for an import of their own.
    ASSERT_EQ(resp.imported_resources_size(), 1);
    EXPECT_EQ(resp.imported_resources(0).type_name(), kGroup);
    auto group = test::from_dynamic_value(resp.imported_resources(0).state(), type_of(kGroup));
    ASSERT_TRUE(group.ok());
    EXPECT_EQ(str(*group, "id"), gid) << "the id is the group's UUID even when named";
    EXPECT_EQ(str(*group, "name"), "imported");
    ASSERT_EQ(resp.diagnostics_size(), 1);
    EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin5::Diagnostic::WARNING);
    // The two are the egress and the ingress rule authorized above; the group itself is not
    // counted.
    EXPECT_NE(resp.diagnostics(0).summary().find("2 further resources"), std::string::npos);
    const std::string& detail = resp.diagnostics(0).detail();
    EXPECT_NE(detail.find("vantora_security_group_rule " + egress), std::string::npos) << detail;
    EXPECT_NE(detail.find("vantora_security_group_rule " + ingress), std::string::npos) << detail;
    // Both ids were found above, which this comparison needs: a missing ingress id would give
    // npos, the largest value, and pass.
    EXPECT_LT(detail.find(egress), detail.find(ingress)) << "egress rules first";
  }

  auto missing = import(kGroup, "no-such-group");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("not found"), std::string::npos)
      << missing.error().message();
}

}  // namespace
}  // namespace vantora::e2e
