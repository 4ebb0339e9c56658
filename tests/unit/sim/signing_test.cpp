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
    EXPECT_EQ(a.body["errorresponse"]["errorcode"], 401) << c.name;
    EXPECT_EQ(a.body["errorresponse"]["errortext"],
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
  EXPECT_EQ(a.body["errorresponse"]["errortext"], "request body larger than 1048576 bytes refused");
  log = sim.cloud.requests_for("listTags");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].status, 413);
}
