#include "client/sshkey.h"

#include <gtest/gtest.h>

#include "command_fixture.h"

namespace vantora::client {
namespace {

using namespace testing;

TEST(SSHKeyPairCommands, CreateAndRegisterSendTheirFieldsAndDecodeTheKeyPair) {
  FakeServer& srv = server();
  srv.set_handler([](const RecordedRequest& r) {
    if (r.param("command") == "createSSHKeyPair")
      return answer("createsshkeypairresponse",
                    R"({"keypair":{"name":"deploy","fingerprint":"aa:bb",)"
                    R"("privatekey":"-----BEGIN RSA PRIVATE KEY-----\nMIIE\n"}})");
    return answer("registersshkeypairresponse",
                  R"({"keypair":{"name":"laptop","fingerprint":"cc:dd"}})");
  });
  auto c = test_client(srv);
  auto created = c.RequestWithContext(Context::background(), CreateSSHKeyPair{.Name = "deploy"});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->Name, "deploy");
  EXPECT_EQ(created->Fingerprint, "aa:bb");
  EXPECT_EQ(created->PrivateKey, "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n");

  auto registered = c.RequestWithContext(
      Context::background(),
      RegisterSSHKeyPair{.Name = "laptop", .PublicKey = "ssh-ed25519 AAAAC3Nza me@laptop"});
  ASSERT_TRUE(registered) << registered.error().message();
  EXPECT_EQ(registered->Name, "laptop");
  EXPECT_TRUE(registered->PrivateKey.empty());

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].param("name"), "deploy");
  EXPECT_FALSE(reqs[0].has_param("publickey"));
  EXPECT_EQ(reqs[1].param("command"), "registerSSHKeyPair");
  EXPECT_EQ(reqs[1].param("publickey"), "ssh-ed25519 AAAAC3Nza me@laptop");

  // Both fields of a registration are required.
  auto noKey = prepareValues("", RegisterSSHKeyPair{.Name = "laptop"});
  ASSERT_FALSE(noKey);
  EXPECT_EQ(noKey.error().message(),
            "RegisterSSHKeyPair.PublicKey (string) field is required, got \"\"");
}

TEST(SSHKeyPair, GetListsByNameAndFingerprintOnly) {
  FakeServer& srv = server();
  srv.answer(R"({"listsshkeypairsresponse":{"count":1,"sshkeypair":[)"
             R"({"name":"deploy","fingerprint":"aa:bb"}]}})");
  auto c = test_client(srv);
  auto key = c.GetWithContext(Context::background(),
                              SSHKeyPair{.Name = "deploy", .PrivateKey = "not a filter"});
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->Fingerprint, "aa:bb");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("command"), "listSSHKeyPairs");
  EXPECT_EQ(reqs[0].param("name"), "deploy");
  for (const char* absent : {"fingerprint", "keyword", "privatekey"})
    EXPECT_FALSE(reqs[0].has_param(absent)) << absent;

  auto req = SSHKeyPair{.Fingerprint = "aa:bb", .Name = "x"}.ListRequest();
  EXPECT_EQ(*prepareValues("", *req), (Values{{"fingerprint", {"aa:bb"}}, {"name", {"x"}}}));

  // An empty list answer is a not-found error naming the query.
  srv.answer(R"({"listsshkeypairsresponse":{}})");
  auto missing = c.GetWithContext(Context::background(), SSHKeyPair{.Name = "gone"});
  ASSERT_FALSE(missing);
  const auto* er = errors::as<ErrorResponse>(missing.error());
  ASSERT_NE(er, nullptr);
  EXPECT_EQ(er->ErrorCode, ErrorCode::ParamError);
  EXPECT_NE(er->ErrorText.find("command=listSSHKeyPairs, name=gone"), std::string::npos)
      << er->ErrorText;
}

TEST(SSHKeyPair, DeleteNeedsTheName) {
  FakeServer& srv = server();
  auto c = test_client(srv);
  Error err = c.DeleteWithContext(Context::background(), SSHKeyPair{.Fingerprint = "aa:bb"});
  EXPECT_EQ(err.message(), "an SSH Key Pair may only be deleted using Name");
  EXPECT_TRUE(srv.requests().empty());

  srv.answer(R"({"deletesshkeypairresponse":{"success":"true"}})");
  EXPECT_FALSE(c.DeleteWithContext(Context::background(), SSHKeyPair{.Name = "deploy"}));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("command"), "deleteSSHKeyPair");
  EXPECT_EQ(reqs[0].param("name"), "deploy");

  srv.answer(R"({"deletesshkeypairresponse":{"success":false,"displaytext":"in use"}})");
  EXPECT_EQ(c.DeleteWithContext(Context::background(), SSHKeyPair{.Name = "deploy"}).message(),
            "API error: in use");
}

TEST(ListSSHKeyPairs, ListCommandOperations) {
  ListSSHKeyPairs cmd;
  cmd.SetPage(3);
  cmd.SetPageSize(20);
  EXPECT_EQ(*prepareValues("", cmd), (Values{{"page", {"3"}}, {"pagesize", {"20"}}}));

  ListSSHKeyPairsResponse resp{.Count = 3,
                               .SSHKeyPair = {{.Name = "a"}, {.Name = "b"}, {.Name = "c"}}};
  std::vector<std::string> seen;
  cmd.Each(resp, [&](const SSHKeyPair* k, const Error& err) {
    EXPECT_FALSE(err);
    seen.push_back(k->Name);
    return k->Name != "b";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

  std::string wrong;
  cmd.Each(BooleanResponse{}, [&](const SSHKeyPair* k, const Error& err) {
    EXPECT_EQ(k, nullptr);
    wrong = err.message();
    return true;
  });
  EXPECT_EQ(wrong, "wrong type, ListSSHKeyPairsResponse was expected, got *client.BooleanResponse");
  const ListSSHKeyPairs* none = nullptr;
  EXPECT_EQ(ListRequestOf(none).error().message(), "*client.ListSSHKeyPairs cannot be nil");
}

}  // namespace
}  // namespace vantora::client
