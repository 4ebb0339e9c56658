// The import callback of vantora_security_group against the in-process local cloud: the group
// first, then one rule resource per egress rule, then one per ingress rule.
#include <gtest/gtest.h>

#include "client/client.h"
#include "client/security_group.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/resource_security_group.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;

class SecurityGroupImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cloud_.start());
    meta_ = provider::localCloudConfig(cloud_);
    api_ = client::NewClient(cloud_.compute_endpoint(), cloud_.key(), cloud_.secret());
  }

  std::string rule(const std::string& gid, bool egress, const std::string& protocol, uint16_t port,
                   const std::string& cidr) {
    client::AuthorizeSecurityGroupIngress req;
    req.SecurityGroupID = client::MustParseUUID(gid);
    req.Protocol = protocol;
    req.StartPort = port;
    req.EndPort = port;
    req.CIDRList = {*client::ParseCIDR(cidr)};
    auto answer = egress ? api_->Request(static_cast<client::AuthorizeSecurityGroupEgress>(req))
                         : api_->Request(req);
    EXPECT_TRUE(answer.ok()) << answer.error().message();
    if (!answer.ok()) return "";
    return egress ? answer->EgressRule.at(0).RuleID->String()
                  : answer->IngressRule.at(0).RuleID->String();
  }

  sim::Cloud cloud_;
  std::any meta_;
  std::shared_ptr<client::Client> api_;
};

TEST_F(SecurityGroupImportTest, GroupWithTwoEgressAndThreeIngressRulesYieldsSix) {
  auto group = api_->Request(client::CreateSecurityGroup{.Name = "imported", .Description = "d"});
  ASSERT_TRUE(group.ok()) << group.error().message();
  const std::string gid = group->ID->String();
  const std::vector<std::string> want = {
      rule(gid, true, "tcp", 443, "0.0.0.0/0"),      rule(gid, true, "udp", 53, "10.0.0.0/8"),
      rule(gid, false, "tcp", 22, "10.0.0.0/8"),     rule(gid, false, "tcp", 80, "::/0"),
      rule(gid, false, "udp", 161, "172.16.0.0/12"),
  };

  for (const std::string& importID : {gid, std::string("imported")}) {
    SCOPED_TRACE(importID);
    auto d = framework::new_data_handle(provider::resourceSecurityGroup());
    d.set_id(importID);
    auto handles = provider::resourceSecurityGroupImport(d, meta_);
    ASSERT_TRUE(handles.ok()) << handles.error().message();
    ASSERT_EQ(handles->size(), 6u);
    auto& g = (*handles)[0];
    EXPECT_EQ(g.id(), gid) << "the group's UUID, also when imported by name";
    EXPECT_EQ(g.get("name").as_string(), "imported");
    EXPECT_EQ(g.get("description").as_string(), "d");
    for (size_t i = 1; i < 6; ++i) {
      SCOPED_TRACE(i);
      auto& r = (*handles)[i];
      EXPECT_EQ(r.resource_type(), "vantora_security_group_rule");
      EXPECT_EQ(r.id(), want[i - 1]);
      EXPECT_EQ(r.get("type").as_string(), i <= 2 ? "EGRESS" : "INGRESS");
      EXPECT_EQ(r.get("security_group_id").as_string(), gid);
      EXPECT_EQ(r.get("security_group").as_string(), "imported");
      EXPECT_FALSE(r.get_if_set("description").second) << "not read back";
    }
    EXPECT_EQ((*handles)[5].get("protocol").as_string(), "UDP");
    EXPECT_EQ((*handles)[5].get("cidr").as_string(), "172.16.0.0/12");
    EXPECT_EQ((*handles)[5].get("start_port").as_int(), 161);
  }

  // A group that does not exist imports nothing.
  auto d = framework::new_data_handle(provider::resourceSecurityGroup());
  d.set_id("nope");
  auto none = provider::resourceSecurityGroupImport(d, meta_);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message().find("not found"), std::string::npos);
}

}  // namespace
