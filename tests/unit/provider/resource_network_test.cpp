// The private network callbacks called directly, against the in-process local cloud.
#include <gtest/gtest.h>

#include "unit/provider/networking_fixture.h"

namespace {

TEST_F(NetworkingTest, NetworkCreateChecksAndDefaults) {
  struct Case {
    const char* name;
    json config;
    std::string error;  // empty: created
    std::set<std::string> rangeParams;
  } cases[] = {
      {"unmanaged", {}, "", {}},
      {"netmask alone", {{"netmask", "255.255.255.0"}}, "", {"netmask"}},
      {"managed",
       {{"start_ip", "10.1.0.10"}, {"end_ip", "10.1.0.20"}, {"netmask", "255.255.255.0"}},
       "",
       {"startip", "endip", "netmask"}},
      {"start without end",
       {{"start_ip", "10.1.0.10"}},
       "start_ip and end_ip must be both specified",
       {}},
      {"end without start",
       {{"end_ip", "10.1.0.10"}},
       "start_ip and end_ip must be both specified",
       {}},
      {"range without netmask",
       {{"start_ip", "10.1.0.10"}, {"end_ip", "10.1.0.20"}},
       "netmask must be specified with start_ip and end_ip",
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    json config = c.config;
    config["zone"] = "lumen-1";
    config["network_offering"] = "privnet";
    config["name"] = "net-" + std::to_string(n++);
    auto d = planned(provider::resourceNetwork(), config);
    cloud_.clear_requests();
    Error err = provider::resourceNetworkCreate(d, meta_);
    auto creates = cloud_.requests_for("createNetwork");
    if (!c.error.empty()) {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.message(), c.error) << c.name;
      EXPECT_TRUE(creates.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    ASSERT_EQ(creates.size(), 1u) << c.name;
    EXPECT_EQ(creates[0].param("displaytext"), config["name"]) << "the name stands in";
    std::set<std::string> range;
    for (const char* p : {"startip", "endip", "netmask"})
      if (creates[0].has(p)) range.insert(p);
    EXPECT_EQ(range, c.rangeParams) << c.name;
    json s = state(d);
    EXPECT_EQ(s["display_text"], config["name"]) << c.name;
    EXPECT_EQ(s["network_offering"], "PrivNet") << "as the cloud names it";
    if (c.rangeParams.size() == 3) {
      EXPECT_EQ(s["start_ip"], "10.1.0.10");
      EXPECT_EQ(s["netmask"], "255.255.255.0");
    } else {
      EXPECT_EQ(s["start_ip"], "") << c.name << ": a partial range reads back empty";
      EXPECT_EQ(s["netmask"], "") << c.name;
    }
  }
}

TEST_F(NetworkingTest, NetworkTagFailureDeletesTheNetwork) {
  cloud_.fail_jobs("createTags", 1, 530, "tags are down");
  auto d = planned(provider::resourceNetwork(), {{"zone", "lumen-1"},
                                                 {"network_offering", "PrivNet"},
                                                 {"name", "tagged"},
                                                 {"tags", {{"env", "test"}}}});
  Error err = provider::resourceNetworkCreate(d, meta_);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("tags are down"), std::string::npos) << err.message();
  EXPECT_EQ(cloud_.requests_for("deleteNetwork").size(), 1u);
  EXPECT_EQ(d.id(), "");
  EXPECT_TRUE(cloud_.snapshot()["networks"].empty());
}

TEST_F(NetworkingTest, NetworkUpdate) {
  auto d = planned(provider::resourceNetwork(), {{"zone", "lumen-1"},
                                                 {"network_offering", "PrivNet"},
                                                 {"name", "backend"},
                                                 {"start_ip", "10.2.0.10"},
                                                 {"end_ip", "10.2.0.20"},
                                                 {"netmask", "255.255.255.0"},
                                                 {"tags", {{"env", "test"}}}});
  ASSERT_FALSE(provider::resourceNetworkCreate(d, meta_));
  const json prior = state(d);

  // Clearing a range bound is refused, naming it; nothing is sent.
  for (const char* key : {"start_ip", "end_ip"}) {
    json plan = prior;
    plan[key] = "";
    auto u = handle(provider::resourceNetwork(), prior, plan);
    cloud_.clear_requests();
    Error err = provider::resourceNetworkUpdate(u, meta_);
    ASSERT_TRUE(err) << key;
    EXPECT_EQ(err.message(),
              std::string("[ERROR] new value of \"") + key + "\" cannot be empty. old value was " +
                  prior[key].get<std::string>() + ". The resource must be recreated instead");
    EXPECT_TRUE(cloud_.requests().empty()) << key;
  }

  // Tags only: the tag commands, then the network update all the same.
  json plan = prior;
  plan["tags"] = {{"env", "prod"}};
  auto u = handle(provider::resourceNetwork(), prior, plan);
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceNetworkUpdate(u, meta_));
  std::vector<std::string> sent;
  for (const auto& r : cloud_.requests())
    if (r.command == "deleteTags" || r.command == "createTags" || r.command == "updateNetwork")
      sent.push_back(r.command);
  EXPECT_EQ(sent, (std::vector<std::string>{"deleteTags", "createTags", "updateNetwork"}));
  EXPECT_EQ(state(u)["tags"], json({{"env", "prod"}}));

  // A range added to an unmanaged network, and a new name, in place.
  auto plain = planned(provider::resourceNetwork(),
                       {{"zone", "lumen-1"}, {"network_offering", "PrivNet"}, {"name", "plain"}});
  ASSERT_FALSE(provider::resourceNetworkCreate(plain, meta_));
  json before = state(plain), after = before;
  after["name"] = "plain-2";
  after["start_ip"] = "10.3.0.1";
  after["end_ip"] = "10.3.0.9";
  after["netmask"] = "255.255.255.0";
  auto grow = handle(provider::resourceNetwork(), before, after);
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceNetworkUpdate(grow, meta_));
  auto updates = cloud_.requests_for("updateNetwork");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].param("startip"), "10.3.0.1");
  EXPECT_FALSE(updates[0].has("networkofferingid"));
  json s = state(grow);
  EXPECT_EQ(s["name"], "plain-2");
  EXPECT_EQ(s["end_ip"], "10.3.0.9");
}

TEST_F(NetworkingTest, NetworkReadAndExists) {
  auto net = network("elsewhere", "10.4.0.1", "10.4.0.9", "255.255.255.0");
  const std::string id = net.ID->String();

  // A range value missing in the cloud's record: the three attributes read back empty.
  cloud_.with_model([&](sim::Model& m) { (*m.find("networks", "id", id))["netmask"] = ""; });
  auto d = planned(provider::resourceNetwork(), {{"zone", "lumen-1"}});
  d.set_id(id);
  ASSERT_FALSE(provider::resourceNetworkRead(d, meta_));
  json s = state(d);
  EXPECT_EQ(s["name"], "elsewhere");
  EXPECT_EQ(s["start_ip"], "");
  EXPECT_EQ(s["end_ip"], "");

  // Looked up in the handle's zone: in another zone the network is absent.
  auto other = planned(provider::resourceNetwork(), {{"zone", "corvane-1"}});
  other.set_id(id);
  EXPECT_FALSE(provider::resourceNetworkRead(other, meta_));
  EXPECT_EQ(other.id(), "");
  other.set_id(id);
  auto absent = provider::resourceNetworkExists(other, meta_);
  ASSERT_TRUE(absent.ok()) << absent.error().message();
  EXPECT_FALSE(*absent);
  EXPECT_EQ(other.id(), "");

  auto yes = provider::resourceNetworkExists(d, meta_);
  ASSERT_TRUE(yes.ok());
  EXPECT_TRUE(*yes);
  ASSERT_FALSE(provider::resourceNetworkDelete(d, meta_));
  auto gone = provider::resourceNetworkExists(d, meta_);
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  EXPECT_FALSE(*gone);
  EXPECT_EQ(d.id(), "");
}

}  // namespace
