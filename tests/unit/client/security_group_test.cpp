#include "client/security_group.h"

#include <gtest/gtest.h>

#include "command_fixture.h"

namespace vantora::client {
namespace {

using namespace testing;

const UUID kGroup = MustParseUUID("3a3a3a3a-3b3b-4c3c-8d3d-3e3e3e3e3e3e");
const UUID kRuleIn = MustParseUUID("0b0b0b0b-0c0c-4d0d-8e0e-0f0f0f0f0f0f");
const UUID kRuleIn2 = MustParseUUID("1b1b1b1b-1c1c-4d1d-8e1e-1f1f1f1f1f1f");
const UUID kRuleOut = MustParseUUID("2b2b2b2b-2c2c-4d2d-8e2e-2f2f2f2f2f2f");

TEST(AuthorizeSecurityGroup, PreSendHookForcesICMPAndStartPort) {
  struct Case {
    const char* name;
    AuthorizeSecurityGroupIngress cmd;
    Values want;  // besides command and securitygroupname
  };
  Case cases[] = {
      {"ICMP type 0 code 0",
       {.IcmpCode = 0, .IcmpType = 0, .Protocol = "ICMP"},
       {{"icmpcode", {"0"}}, {"icmptype", {"0"}}, {"protocol", {"ICMP"}}}},
      {"ICMPv6 in mixed case",
       {.IcmpCode = 0, .IcmpType = 128, .Protocol = "IcmPv6"},
       {{"icmpcode", {"0"}}, {"icmptype", {"128"}}, {"protocol", {"IcmPv6"}}}},
      {"TCP: non-zero ICMP values as encoded",
       {.IcmpCode = 3, .IcmpType = 8, .Protocol = "TCP"},
       {{"icmpcode", {"3"}}, {"icmptype", {"8"}}, {"protocol", {"TCP"}}}},
      {"TCP zero ICMP values stay out", {.Protocol = "TCP"}, {{"protocol", {"TCP"}}}},
      {"range from port 0",
       {.EndPort = 1024, .Protocol = "UDP", .StartPort = 0},
       {{"endport", {"1024"}}, {"protocol", {"UDP"}}, {"startport", {"0"}}}},
      {"both ports 0", {.Protocol = "UDP"}, {{"protocol", {"UDP"}}}},
      {"ICMP with an end port",
       {.EndPort = 80, .Protocol = "icmp"},
       {{"endport", {"80"}},
        {"icmpcode", {"0"}},
        {"icmptype", {"0"}},
        {"protocol", {"icmp"}},
        {"startport", {"0"}}}},
      {"ordinary range",
       {.EndPort = 443, .Protocol = "TCP", .StartPort = 80},
       {{"endport", {"443"}}, {"protocol", {"TCP"}}, {"startport", {"80"}}}},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.cmd.SecurityGroupName = "web";
    tc.want.Set("securitygroupname", "web");
    Values in = tc.want;
    in.Set("command", "authorizeSecurityGroupIngress");
    EXPECT_EQ(sent(tc.cmd, true), in);
    // The egress command runs the same hook and is sent under its own name.
    Values out = tc.want;
    out.Set("command", "authorizeSecurityGroupEgress");
    EXPECT_EQ(sent(static_cast<AuthorizeSecurityGroupEgress>(tc.cmd), true), out);
  }
}

TEST(AuthorizeSecurityGroup, NetworksAndGroupsAreEncoded) {
  AuthorizeSecurityGroupEgress cmd{
      .CIDRList = {*ParseCIDR("10.0.0.0/8"), *ParseCIDR("2001:db8::/32")},
      .Description = "to the back end",
      .EndPort = 5432,
      .Protocol = "TCP",
      .SecurityGroupID = kGroup,
      .StartPort = 5432,
      .UserSecurityGroupList = {SecurityGroup{.Name = "db"}.UserSecurityGroup(),
                                UserSecurityGroup{.Group = "cache"}}};
  EXPECT_EQ(sent(cmd, true), (Values{{"cidrlist", {"10.0.0.0/8,2001:db8::/32"}},
                                     {"command", {"authorizeSecurityGroupEgress"}},
                                     {"description", {"to the back end"}},
                                     {"endport", {"5432"}},
                                     {"protocol", {"TCP"}},
                                     {"securitygroupid", {kGroup.String()}},
                                     {"startport", {"5432"}},
                                     {"usersecuritygrouplist[0].group", {"db"}},
                                     {"usersecuritygrouplist[1].group", {"cache"}}}));
  EXPECT_EQ(cmd.UserSecurityGroupList[0].String(), "db");
  EXPECT_EQ(APIName(cmd), "authorizeSecurityGroupEgress");
  EXPECT_EQ(info(cmd)->Name, "authorizeSecurityGroupIngress");  // shared meta data
  EXPECT_EQ(APIDescription(cmd),
            "Authorize a particular ingress/egress rule for this security group");
}

// A group with both kinds of rules, as listSecurityGroups and the authorize jobs return it.
constexpr const char* kGroupJSON = R"json({
  "id": "3a3a3a3a-3b3b-4c3c-8d3d-3e3e3e3e3e3e", "name": "web", "account": "acme",
  "description": "front end",
  "ingressrule": [
    {"ruleid": "0b0b0b0b-0c0c-4d0d-8e0e-0f0f0f0f0f0f", "protocol": "tcp",
     "startport": 80, "endport": 443, "cidr": "0.0.0.0/0", "description": "http(s)"
},
    {"ruleid": "1b1b1b1b-1c1c-4d1d-8e1e-1f1f1f1f1f1f", "protocol": "icmp",
     "icmptype": 8, "icmpcode": 0, "securitygroupname": "ops"},
    {"protocol": "udp", "startport": 53, "endport": 53, "cidr": "10.0.0.0/8"}],
  "egressrule": [
    {"ruleid": "2b2b2b2b-2c2c-4d2d-8e2e-2f2f2f2f2f2f", "protocol": "tcp",
     "startport": 5432, "endport": 5432, "cidr": "2001:db8::/32"},
    {"ruleid": "1b1b1b1b-1c1c-4d1d-8e1e-1f1f1f1f1f1f", "protocol": "icmpv6",
     "icmptype": 128, "icmpcode": 0, "cidr": "::/0"}]
})json";

TEST(SecurityGroup, DecodesBothRuleKindsAndFindsRulesByID) {
  FakeServer& srv = server();
  srv.answer(R"({"listsecuritygroupsresponse":{"count":1,"securitygroup":[)" +
             std::string(kGroupJSON) + "]}}");
  auto c = test_client(srv);
  auto g = c.GetWithContext(Context::background(), SecurityGroup{.ID = kGroup});
  ASSERT_TRUE(g) << g.error().message();
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("command"), "listSecurityGroups");
  EXPECT_EQ(reqs[0].param("id"), kGroup.String());
  EXPECT_FALSE(reqs[0].has_param("securitygroupname"));

  EXPECT_EQ(g->Description, "front end");
  ASSERT_EQ(g->IngressRule.size(), 3u);
  ASSERT_EQ(g->EgressRule.size(), 2u);
  const IngressRule& http = g->IngressRule[0];
  EXPECT_EQ(http.StartPort, 80);
  EXPECT_EQ(http.EndPort, 443);
  EXPECT_EQ(http.CIDR->String(), "0.0.0.0/0");
  EXPECT_EQ(g->IngressRule[1].IcmpType, 8);
  EXPECT_EQ(g->IngressRule[1].SecurityGroupName, "ops");
  EXPECT_FALSE(g->IngressRule[1].CIDR);
  EXPECT_FALSE(g->IngressRule[2].RuleID);
  EXPECT_EQ(g->EgressRule[0].CIDR->String(), "2001:db8::/32");

  struct Case {
    const char* name;
    UUID id;
    const IngressRule* in;
    const EgressRule* out;
  };
  Case cases[] = {
      {"ingress only", kRuleIn, &g->IngressRule[0], nullptr},
      {"egress only", kRuleOut, nullptr, &g->EgressRule[0]},
      {"in both lists: the ingress rule", kRuleIn2, &g->IngressRule[1], nullptr},
      {"absent (a rule without id never matches)", kGroup, nullptr, nullptr},
  };
  const SecurityGroup& cg = *g;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [in, out] = cg.RuleByID(tc.id);
    EXPECT_EQ(in, tc.in);
    EXPECT_EQ(out, tc.out);
  }
  // The mutable form points into the record too.
  g->RuleByID(kRuleOut).second->Description = "db";
  EXPECT_EQ(g->EgressRule[0].Description, "db");
}

TEST(SecurityGroup, RulesConvertFieldByField) {
  EgressRule out{.CIDR = *ParseCIDR("10.1.0.0/16"),
                 .Description = "d",
                 .EndPort = 22,
                 .IcmpCode = 1,
                 .IcmpType = 3,
                 .Protocol = "tcp",
                 .RuleID = kRuleOut,
                 .SecurityGroupName = "ops",
                 .StartPort = 21};
  auto in = static_cast<IngressRule>(out);
  EXPECT_EQ(encodeJSON(in), encodeJSON(out));
  EXPECT_EQ(encodeJSON(static_cast<EgressRule>(in)), encodeJSON(out));
  EXPECT_EQ(encodeJSON(in).size(), 9u);  // every field went across

  // One definition, two names: messages name the direction.
  EXPECT_EQ(decodeJSON(std::string_view(R"({"endport":"22"})"), out).message(),
            "json: cannot unmarshal string into struct field EgressRule.endport of type uint16");
  EXPECT_EQ(decodeJSON(std::string_view(R"({"endport":"22"})"), in).message(),
            "json: cannot unmarshal string into struct field IngressRule.endport of type uint16");
}

TEST(SecurityGroup, DeleteByIDElseByNameAndListRequest) {
  FakeServer& srv = server();
  srv.answer(R"({"deletesecuritygroupresponse":{"success":"true"}})");
  auto c = test_client(srv);
  auto ctx = Context::background();
  EXPECT_EQ(c.DeleteWithContext(ctx, SecurityGroup{.Description = "x"}).message(),
            "a SecurityGroup may only be deleted using ID or Name");
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_FALSE(c.DeleteWithContext(ctx, SecurityGroup{.ID = kGroup, .Name = "web"}));
  EXPECT_FALSE(c.DeleteWithContext(ctx, SecurityGroup{.Name = "web"}));
  expect_deleted_by_id_then_name(srv.requests(), "deleteSecurityGroup", kGroup, "web");

  struct Case {
    SecurityGroup g;
    Values want;
  };
  Case cases[] = {
      {{.ID = kGroup}, {{"id", {kGroup.String()}}}},
      {{.Account = "acme", .Description = "d", .Name = "web"}, {{"securitygroupname", {"web"}}}},
      {{}, {}},
  };
  for (const auto& tc : cases) EXPECT_EQ(*prepareValues("", *tc.g.ListRequest()), tc.want);
}

TEST(SecurityGroupCommands, AuthorizeEgressAndRevokeAreJobs) {
  FakeServer& srv = server();
  srv.set_handler([](const RecordedRequest& r) {
    std::string cmd = r.param("command");
    if (cmd == "authorizeSecurityGroupEgress")
      return answer("authorizesecuritygroupegressresponse",
                    R"({"jobid":")" + kJob.String() + R"(","jobstatus":0})");
    if (cmd == "revokeSecurityGroupIngress")
      return answer("revokesecuritygroupingressresponse", R"({"jobid":")" + kJob.String() +
                                                              R"(","jobstatus":1,)"
                                                              R"("jobresult":{"success":true}})");
    if (cmd == "createSecurityGroup")
      return answer("createsecuritygroupresponse",
                    R"({"securitygroup":{"id":")" + kGroup.String() + R"(","name":"web"}})");
    return answer("queryasyncjobresultresponse",
                  R"({"jobid":")" + kJob.String() +
                      R"(","jobstatus":1,"jobresult":{"securitygroup":)" + std::string(kGroupJSON) +
                      "}}");
  });
  auto c = test_client(srv);
  auto ctx = Context::background();
  auto created = c.RequestWithContext(ctx, CreateSecurityGroup{.Name = "web"});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, kGroup);

  auto g = c.RequestWithContext(
      ctx, AuthorizeSecurityGroupEgress{.CIDRList = {*ParseCIDR("2001:db8::/32")},
                                        .EndPort = 5432,
                                        .Protocol = "TCP",
                                        .SecurityGroupName = "web",
                                        .StartPort = 5432});
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->EgressRule.size(), 2u);
  EXPECT_FALSE(c.BooleanRequestWithContext(ctx, RevokeSecurityGroupIngress{.ID = kRuleIn}));

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].param("command"), "authorizeSecurityGroupEgress");
  EXPECT_EQ(reqs[2].param("command"), "queryAsyncJobResult");
  EXPECT_EQ(reqs[3].param("id"), kRuleIn.String());

  auto noID = prepareValues("", RevokeSecurityGroupEgress{});
  ASSERT_FALSE(noID);
  EXPECT_EQ(noID.error().message(),
            "RevokeSecurityGroupEgress.ID (ptr) field is required, got empty ptr");
}

TEST(ListSecurityGroups, EachOverAnotherAnswerReportsTheWrongType) {
  std::string wrong;
  ListSecurityGroups{}.Each(BooleanResponse{}, [&](const SecurityGroup* g, const Error& err) {
    EXPECT_EQ(g, nullptr);
    wrong = err.message();
    return true;
  });
  EXPECT_EQ(wrong,
            "wrong type, ListSecurityGroupsResponse was expected, got *client.BooleanResponse");
  const ListSecurityGroups* none = nullptr;
  EXPECT_EQ(ListRequestOf(none).error().message(), "*client.ListSecurityGroups cannot be nil");
}

}  // namespace
}  // namespace vantora::client
