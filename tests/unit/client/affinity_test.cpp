/*
 * Checks the affinity group commands against a fake server: how they are encoded, how finished
 * jobs are decoded, and which requests are refused before sending. Each test queues an answer,
 * runs the client call, then inspects the requests the server recorded. Pure encoding checks call
 * Payload or prepareValues and need no server.
 */
#include "client/affinity.h"

#include <gtest/gtest.h>

#include "command_fixture.h"

namespace vantora::client {
namespace {

using namespace testing;

const UUID kGroup = MustParseUUID("8a8a8a8a-8b8b-4c8c-8d8d-8e8e8e8e8e8e");
// The two machine ids differ only in their last digit, so swapping them or cutting them short
// makes the comparison fail.
const UUID kVM1 = MustParseUUID("9e2b1c4a-0d6f-4b7e-8a3c-5f1d2e3c4b5a");
const UUID kVM2 = MustParseUUID("9e2b1c4a-0d6f-4b7e-8a3c-5f1d2e3c4b5b");

TEST(CreateAffinityGroup, QueryAlwaysCarriesNameAndJobResultDecodesTheGroup) {
  Client c("http://unused", "key", "secret");
  struct Case {
    CreateAffinityGroup cmd;
    Values want;  // without the fixed parameters
  };
  // The first case leaves out both texts: `name` must still be sent, as an empty value, while
  // `description` must be absent.
  Case cases[] = {
      {{.Type = "host anti-affinity"}, {{"name", {""}}, {"type", {"host anti-affinity"}}}},
      {{.Description = "web tier", .Name = "spread", .Type = "host anti-affinity"},
       {{"description", {"web tier"}}, {"name", {"spread"}}, {"type", {"host anti-affinity"}}}},
  };
  for (const auto& tc : cases) {
    auto p = c.Payload(tc.cmd);
    ASSERT_TRUE(p) << p.error().message();
    // These are added to every payload, and `expires` depends on the clock. Removing them allows
    // an exact comparison, which also catches unexpected parameters.
    for (const char* k : {"apikey", "command", "response", "expires", "signatureversion"})
      p->Del(k);
    EXPECT_EQ(*p, tc.want);
  }
  // Type is the required field; leaving it out fails while the payload is built.
  auto noType = c.Payload(CreateAffinityGroup{.Name = "spread"});
  ASSERT_FALSE(noType);
  EXPECT_EQ(noType.error().message(),
            "CreateAffinityGroup.Type (string) field is required, got \"\"");

  FakeServer& srv = server();
  // Job status 1 comes with its result in the first answer, so no polling is needed. The member
  // list's key is in mixed case and must still fill VirtualMachineIDs.
  srv.answer(R"({"createaffinitygroupresponse":{"jobid":")" + kJob.String() +
             R"(","jobstatus":1,"jobresult":{"affinitygroup":{"id":")" + kGroup.String() +
             R"(","name":"spread","type":"host anti-affinity","account":"acme",)"
             R"("virtualmachineIds":[")" +
             kVM1.String() + R"(",")" + kVM2.String() + R"("]}}}})");
  auto sc = test_client(srv);
  auto group = sc.RequestWithContext(Context::background(),
                                     CreateAffinityGroup{.Type = "host anti-affinity"});
  ASSERT_TRUE(group) << group.error().message();
  EXPECT_EQ(group->ID, kGroup);
  EXPECT_EQ(group->Account, "acme");
  EXPECT_EQ(group->VirtualMachineIDs, (std::vector<UUID>{kVM1, kVM2}));
  EXPECT_TRUE(group->Description.empty());
  auto reqs = srv.requests();
  // A single request shows that the finished job was taken from the first answer.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].has_param("name"));
  EXPECT_EQ(reqs[0].param("name"), "");
}

TEST(AffinityGroup, DeleteByIDElseByName) {
  FakeServer& srv = server();
  srv.answer(R"({"deleteaffinitygroupresponse":{"jobid":")" + kJob.String() +
             R"(","jobstatus":1,"jobresult":{"success":true}}})");
  auto c = test_client(srv);
  auto ctx = Context::background();

  // With neither ID nor Name the client refuses by itself; the empty request list below confirms
  // that nothing was sent.
  EXPECT_EQ(c.DeleteWithContext(ctx, AffinityGroup{.Type = "host anti-affinity"}).message(),
            "an Affinity Group may only be deleted using ID or Name");
  EXPECT_TRUE(srv.requests().empty());

  // An Error that tests false means success. The first call has both fields and must delete by id;
  // the second has only the name.
  EXPECT_FALSE(c.DeleteWithContext(ctx, AffinityGroup{.ID = kGroup, .Name = "spread"}));
  EXPECT_FALSE(c.DeleteWithContext(ctx, AffinityGroup{.Name = "spread"}));
  expect_deleted_by_id_then_name(srv.requests(), "deleteAffinityGroup", kGroup, "spread");

  srv.answer(R"({"deleteaffinitygroupresponse":{"jobid":")" + kJob.String() +
             R"(","jobstatus":1,"jobresult":{"success":false,"displaytext":"group in use"}}})");
  // The job itself finished, yet its result says success is false, so the call has to fail with
  // the display text.
  EXPECT_EQ(c.DeleteWithContext(ctx, AffinityGroup{.ID = kGroup}).message(),
            "API error: group in use");
}

TEST(AffinityGroup, ListRequestAndListCommand) {
  auto req = AffinityGroup{
      .Account = "acme",
      .Description = "d",
      .ID = kGroup,
      .Name = "spread",
      .Type = "host anti-affinity",
      .VirtualMachineIDs = {
          kVM1}}.ListRequest();
  ASSERT_TRUE(req);
  // Of the six fields set, only id and name become filters of the list request.
  EXPECT_EQ(*prepareValues("", *req), (Values{{"id", {kGroup.String()}}, {"name", {"spread"}}}));

  FakeServer& srv = server();
  srv.answer(R"({"listaffinitygroupsresponse":{"count":2,"affinitygroup":[)"
             R"({"name":"a","type":"host anti-affinity"},{"name":"b","type":"host affinity"}]}})");
  auto c = test_client(srv);
  auto all = c.ListWithContext(Context::background(), AffinityGroup{});
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].Type, "host affinity");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("command"), "listAffinityGroups");
  // An empty group must list without filters, not with empty ones.
  EXPECT_FALSE(reqs[0].has_param("id"));
  EXPECT_FALSE(reqs[0].has_param("name"));

  std::string wrong;
  // An answer of the wrong type reaches the callback as a null item plus an error, not as a crash
  // or silence.
  ListAffinityGroups{}.Each(BooleanResponse{}, [&](const AffinityGroup* g, const Error& err) {
    EXPECT_EQ(g, nullptr);
    wrong = err.message();
    return true;
  });
  EXPECT_EQ(wrong,
            "wrong type, ListAffinityGroupsResponse was expected, got *client.BooleanResponse");
  // A typed null pointer must give an error that names its type instead of being dereferenced.
  const ListAffinityGroups* none = nullptr;
  EXPECT_EQ(ListRequestOf(none).error().message(), "*client.ListAffinityGroups cannot be nil");
}

}  // namespace
}  // namespace vantora::client
