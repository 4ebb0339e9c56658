// Request signing and authentication of the compute API.
#include "sim_test_util.h"

namespace {

using simtest::Params;
using simtest::Sim;

vantora::sim::Options fixed_credentials() {
  vantora::sim::Options o;
  o.key = "TestKey";
  o.secret = "s3cr3t";
  return o;
}

TEST(SimSigning, AcceptsASignedRequest) {
  Sim sim;
  auto a = sim.call("listZones");
  EXPECT_EQ(a.status, 200) << a.raw;
  EXPECT_NE(a.content_type.find("application/json"), std::string::npos);
  EXPECT_GE(a.body["listzonesresponse"]["count"].get<int>(), 4);
}

TEST(SimSigning, SpacesPlusSignsAndBracketsAreSignedAsTheClientSignsThem) {
  Sim sim(fixed_credentials());
  Params p = {{"command", "listVirtualMachines"},
              {"apikey", "TestKey"},
              {"response", "json"},
              {"signatureversion", "3"},
              {"expires", "2099-01-01T00:00:00+0000"},
              {"name", "My VM"},
              {"tags[0].key", "env x"},
              {"tags[0].value", "a+b"}};
  const std::string literal =
      "apikey=testkey&command=listvirtualmachines&expires=2099-01-01t00%3a00%3a00%2b0000"
      "&name=my%20vm&response=json&signatureversion=3&tags[0].key=env%20x&tags[0].value=a%2bb";
  ASSERT_EQ(simtest::canonical(p), literal);
  p.emplace_back("signature", simtest::hmac_b64("s3cr3t", literal));
  auto a = sim.get_raw(simtest::form(p));
  EXPECT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["listvirtualmachinesresponse"], simtest::json::object());
  // The request log keeps the decoded values.
  auto log = sim.cloud.requests_for("listVirtualMachines");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].param("name"), "My VM");
  EXPECT_EQ(log[0].param("tags[0].value"), "a+b");
}

TEST(SimSigning, FormPostIsAccepted) {
  Sim sim;
  Params p = sim.signed_params("listTags", {{"keyword", std::string(3000, 'x')}});
  auto a = sim.post_raw(simtest::form(p));
  EXPECT_EQ(a.status, 200) << a.raw;
  auto log = sim.cloud.requests_for("listTags");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
}

TEST(SimSigning, RequestWithoutExpiryIsAccepted) {
  Sim sim;
  Params p = {{"command", "listZones"}, {"apikey", sim.cloud.key()}, {"response", "json"}};
  p.emplace_back("signature", simtest::hmac_b64(sim.cloud.secret(), simtest::canonical(p)));
  EXPECT_EQ(sim.get_raw(simtest::form(p)).status, 200);
}

// The API reads parameter names without regard to case (general-purpose clients send "apiKey");
// the signature is still checked over exactly what was sent.
Params mixed_case(Sim& s, const std::string& command, Params p, const std::string& expires) {
  p.emplace_back("Command", command);
  p.emplace_back("apiKey", s.cloud.key());
  p.emplace_back("Response", "json");
  p.emplace_back("SignatureVersion", "3");
  p.emplace_back("Expires", expires);
  p.emplace_back("Signature", simtest::hmac_b64(s.cloud.secret(), simtest::canonical(p)));
  return p;
}

TEST(SimSigning, ParameterNamesAreReadInAnyLetterCase) {
  Sim sim;
  std::string later = simtest::expires_in(std::chrono::seconds(600));
  auto a = sim.get_raw(simtest::form(
      mixed_case(sim, "createSecurityGroup", {{"Name", "web"}, {"DESCRIPTION", "front"}}, later)));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["createsecuritygroupresponse"]["securitygroup"]["name"], "web");
  EXPECT_EQ(a.body["createsecuritygroupresponse"]["securitygroup"]["description"], "front");
  std::string id = a.body["createsecuritygroupresponse"]["securitygroup"]["id"];
  // Records ("name[i].field") and list filters too.
  a = sim.post_raw(simtest::form(mixed_case(sim, "createTags",
                                            {{"ResourceIds", id},
                                             {"ResourceType", "SecurityGroup"},
                                             {"Tags[0].Key", "env"},
                                             {"TAGS[0].VALUE", "prod"}},
                                            later)));
  ASSERT_EQ(a.status, 200) << a.raw;
  a = sim.get_raw(
      simtest::form(mixed_case(sim, "listSecurityGroups", {{"SecurityGroupName", "WEB"}}, later)));
  ASSERT_EQ(a.status, 200) << a.raw;
  auto groups = a.body["listsecuritygroupsresponse"]["securitygroup"];
  ASSERT_EQ(groups.size(), 1u) << a.raw;
  EXPECT_EQ(groups[0]["tags"][0]["key"], "env");
  EXPECT_EQ(groups[0]["tags"][0]["value"], "prod");
  // The request log reads names the same way.
  auto log = sim.cloud.requests_for("listSecurityGroups");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].param("securitygroupname"), "WEB");

  // Refusals do not depend on the letter case of the names either.
  auto expired = mixed_case(sim, "listZones", {}, simtest::expires_in(std::chrono::seconds(-60)));
  EXPECT_EQ(sim.get_raw(simtest::form(expired)).status, 401);
  auto twice = mixed_case(sim, "listZones", {}, later);
  twice.emplace_back("signature", twice.back().second);
  EXPECT_EQ(sim.get_raw(simtest::form(twice)).status, 401);
  auto tampered = mixed_case(sim, "listZones", {{"Name", "lumen-1"}}, later);
  tampered[0].second = "corvane-1";
  EXPECT_EQ(sim.get_raw(simtest::form(tampered)).status, 401);
}

TEST(SimSigning, RefusesBadCredentials) {
  Sim sim;
  struct Case {
    const char* name;
    std::function<Params(Sim&)> make;
  };
  auto replace = [](Params p, const std::string& k, const std::string& v) {
    for (auto& [pk, pv] : p)
      if (pk == k) pv = v;
    return p;
  };
  std::vector<Case> cases = {
      {"tampered parameter",
       [&](Sim& s) {
         return replace(s.signed_params("listZones", {{"name", "lumen-1"}}), "name", "corvane-1");
       }},
      {"wrong secret", [](Sim& s) { return s.signed_params("listZones", {}, "not-the-secret"); }},
      {"unknown key",
       [&](Sim& s) {
         Params p = {{"command", "listZones"}, {"apikey", "other"}, {"response", "json"}};
         p.emplace_back("signature", simtest::hmac_b64(s.cloud.secret(), simtest::canonical(p)));
         return p;
       }},
      {"expired",
       [](Sim& s) {
         Params p = {{"command", "listZones"},
                     {"apikey", s.cloud.key()},
                     {"response", "json"},
                     {"signatureversion", "3"},
                     {"expires", simtest::expires_in(std::chrono::seconds(-60))}};
         p.emplace_back("signature", simtest::hmac_b64(s.cloud.secret(), simtest::canonical(p)));
         return p;
       }},
      {"malformed expiry",
       [](Sim& s) {
         Params p = {{"command", "listZones"},
                     {"apikey", s.cloud.key()},
                     {"response", "json"},
                     {"signatureversion", "3"},
                     {"expires", "tomorrow"}};
         p.emplace_back("signature", simtest::hmac_b64(s.cloud.secret(), simtest::canonical(p)));
         return p;
       }},
      {"no signature",
       [](Sim& s) {
         return Params{{"command", "listZones"}, {"apikey", s.cloud.key()}};
       }},
      {"no key",
       [](Sim&) {
         return Params{{"command", "listZones"}, {"signature", "x"}};
       }},
  };
  for (auto& c : cases) {
    auto a = sim.get_raw(simtest::form(c.make(sim)));
    EXPECT_EQ(a.status, 401) << c.name << ": " << a.raw;
    // The request names a command the cloud knows: the error comes under its member.
    EXPECT_EQ(a.body["listzonesresponse"]["errorcode"], 401) << c.name;
    EXPECT_EQ(a.body["listzonesresponse"]["errortext"],
              "unable to verify user credentials and/or request signature")
        << c.name;
  }
}

}  // namespace

TEST(SimSigning, FormPostsUpToTheBodyLimitReachTheCloudAndItsLog) {
  Sim sim;
  std::string z = sim.zone();
  const std::string userdata(20 * 1024, 'A');  // Base64 of 15 KiB
  Params deploy = sim.signed_params("deployVirtualMachine", {{"zoneid", z},
                                                             {"serviceofferingid", sim.offering()},
                                                             {"templateid", sim.template_id(z)},
                                                             {"name", "big"},
                                                             {"userdata", userdata}});
  auto a = sim.post_raw(simtest::form(deploy));
  EXPECT_EQ(a.status, 200) << a.raw.substr(0, 300);
  auto log = sim.cloud.requests_for("deployVirtualMachine");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].param("userdata"), userdata);

  // Over the documented 1 MiB: refused with the cloud's own error, and still logged.
  Params big = sim.signed_params("listTags", {{"keyword", std::string(1 << 20, 'x')}});
  std::rotate(big.begin(), big.begin() + 1, big.end());  // the long value last
  a = sim.post_raw(simtest::form(big));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body["listtagsresponse"]["errortext"],
            "request body larger than 1048576 bytes refused");
  log = sim.cloud.requests_for("listTags");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].status, 413);
}
