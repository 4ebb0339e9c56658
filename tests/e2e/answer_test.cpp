// An answer must hold what it claims: a create answered without its object, or with another
// object than the one its job announced, is an error, and the object the cloud made stays in the
// state the host saves (tainted) or the error says how to import it; a command about one object
// answered about another is an error. The local cloud alters its answers (rewrite_next).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

const char* kOtherID = "0b3e5c2a-7d41-4f6e-9a8b-1c2d3e4f5a6b";

// The object a compute answer carries: the job result's object (a job finished in its first
// answer) or the answer's own object member.
sim::json& objectIn(sim::json& body) {
  sim::json& answer = body.begin().value();
  sim::json& holder = answer.contains("jobresult") ? answer["jobresult"] : answer;
  for (auto& item : holder.items())
    if (item.value().is_object()) return item.value();
  return holder;
}

void dropID(sim::json& body) {
  objectIn(body).erase("id");
}
void otherID(sim::json& body) {
  objectIn(body)["id"] = kOtherID;
}

std::string idByName(sim::Cloud& cloud, const char* coll, const std::string& name) {
  std::string id;
  cloud.with_model([&](sim::Model& m) {
    for (const auto& o : m.coll(coll))
      if (o.value("name", "") == name) id = o.value("id", "");
  });
  return id;
}

class AnswerTest : public ProviderFixture {};

TEST_F(AnswerTest, CreateAnsweredWithoutItsObjectKeepsWhatTheCloudMade) {
  using Attrs = std::map<std::string, Value>;
  struct Case {
    const char* name;
    const char* type;
    Attrs attrs;
    const char* command;
    std::function<void(sim::json&)> rewrite;
    const char* says;
    // The id of what the cloud made (the state must hold it), or "" when it cannot be known
    // (the error then says how to import it).
    std::function<std::string(sim::Cloud&)> made;
  };
  auto named = [](const char* n) { return Attrs{{"name", Value::of_string(n)}}; };
  const Attrs zone{{"zone", Value::of_string("lumen-1")}};
  const Case cases[] = {
      {"affinity group without id", "vantora_affinity",
       Attrs{{"name", Value::of_string("a1")}, {"type", Value::of_string("host anti-affinity")}},
       "createAffinityGroup", dropID, "the answer holds no object id",
       [](sim::Cloud& c) { return idByName(c, "affinitygroups", "a1"); }},
      {"affinity group with another id", "vantora_affinity",
       Attrs{{"name", Value::of_string("a2")}, {"type", Value::of_string("host anti-affinity")}},
       "createAffinityGroup", otherID, "instead of the one announced",
       [](sim::Cloud& c) { return idByName(c, "affinitygroups", "a2"); }},
      {"address without id", "vantora_ipaddress", zone, "associateIpAddress", dropID,
       "the answer holds no object id",
       [](sim::Cloud& c) {
         std::string id;
         c.with_model([&](sim::Model& m) {
           for (const auto& ip : m.coll("publicipaddresses"))
             if (!ip.value("issourcenat", false)) id = ip.value("id", "");
         });
         return id;
       }},
      // Found by its name, which no group had before the create.
      {"security group without id", "vantora_security_group", named("s1"), "createSecurityGroup",
       dropID, "the answer holds no object id",
       [](sim::Cloud& c) { return idByName(c, "securitygroups", "s1"); }},
      {"network without id", "vantora_network",
       Attrs{{"name", Value::of_string("n1")},
             {"zone", Value::of_string("lumen-1")},
             {"network_offering", Value::of_string("PrivNet")}},
       "createNetwork", dropID, "the answer holds no object id",
       [](sim::Cloud& c) { return idByName(c, "networks", "n1"); }},
      {"key pair named otherwise", "vantora_ssh_keypair", named("k1"), "createSSHKeyPair",
       [](sim::json& body) { objectIn(body)["name"] = "k-other"; },
       "the answer names the key pair \"k-other\"", [](sim::Cloud&) { return std::string("k1"); }},
      {"domain named otherwise", "vantora_domain", named("one.example"), "createDomain",
       [](sim::json& body) { body["domain"]["name"] = "two.example"; },
       "holds the domain \"two.example\"", [](sim::Cloud&) { return std::string("one.example"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.rewrite_next(c.command, 1, c.rewrite);
    auto applied = apply(c.type, Value::null(type_of(c.type)), config(c.type, c.attrs));
    cloud_.clear_faults();
    ASSERT_TRUE(applied.ok()) << applied.error().message();
    EXPECT_NE(applied->error.find(c.says), std::string::npos) << applied->error;
    const std::string made = c.made(cloud_);
    if (made.empty()) {
      EXPECT_TRUE(applied->state.is_null());
      EXPECT_NE(applied->error.find("import it into the state"), std::string::npos)
          << applied->error;
      continue;
    }
    ASSERT_FALSE(applied->state.is_null()) << "what the cloud made must stay in the state";
    EXPECT_EQ(applied->state.at("id").as_string(), made);
    EXPECT_NE(applied->error.find("marked tainted"), std::string::npos) << applied->error;
    // The next run reconciles it: the refresh finds it and the destroy of the tainted object
    // removes it.
    auto refreshed = read(c.type, applied->state);
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
    ASSERT_FALSE(refreshed->is_null());
    ASSERT_TRUE(destroy(c.type, *refreshed).ok());
  }
}

TEST_F(AnswerTest, ACreateWhoseAnswerCannotBeReadIsFoundByWhatIdentifiesIt) {
  // These objects' ids come only with the answer: one that cannot be read leaves the object to
  // be found by what identifies it (a group's name, a network's in its zone; a record's name,
  // type and content), since nothing like it existed before. One like it that existed before
  // is never taken (a proxy's page answers the create, which the cloud did not carry out): the
  // error says how to import.
  const char* kDomain = "vantora_domain";
  const char* kRecord = "vantora_domain_record";
  auto domain = create(kDomain, config(kDomain, {{"name", Value::of_string("r.example")}}));
  ASSERT_TRUE(domain.ok()) << domain.error().message();
  struct Case {
    const char* type;
    Value cfg;
    const char* command;
    std::function<std::string(sim::Cloud&)> made;
    const char* list = nullptr;  // the look-up by name before the create, where there is one
  };
  const Case cases[] = {
      {kRecord,
       config(kRecord, {{"domain", Value::of_string("r.example")},
                        {"name", Value::of_string("www")},
                        {"record_type", Value::of_string("A")},
                        {"content", Value::of_string("192.0.2.1")}}),
       "createRecord",
       [](sim::Cloud& c) {
         std::string id;
         c.with_model([&](sim::Model& m) {
           for (const auto& r : m.data["dns"]["records"])
             if (r["content"] == "192.0.2.1") id = r["id"].dump();
         });
         return id;
       }},
      {"vantora_affinity", config("vantora_affinity", {{"name", Value::of_string("g-unread")}}),
       "createAffinityGroup",
       [](sim::Cloud& c) { return idByName(c, "affinitygroups", "g-unread"); },
       "listAffinityGroups"},
      {"vantora_security_group",
       config("vantora_security_group", {{"name", Value::of_string("s-unread")}}),
       "createSecurityGroup",
       [](sim::Cloud& c) { return idByName(c, "securitygroups", "s-unread"); },
       "listSecurityGroups"},
      {"vantora_network",
       config("vantora_network", {{"name", Value::of_string("n-unread")},
                                  {"zone", Value::of_string("lumen-1")},
                                  {"network_offering", Value::of_string("PrivNet")}}),
       "createNetwork", [](sim::Cloud& c) { return idByName(c, "networks", "n-unread"); },
       "listNetworks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // A cloud may answer a list by name that matches nothing with the not-found code: the list
    // without the name then tells that nothing like it existed.
    if (c.list) cloud_.fail_next(c.list, 2, 431, 4350, "no match");
    cloud_.rewrite_next(c.command, 1, [](sim::json& body) { body = "garbled"; });
    auto applied = apply(c.type, Value::null(type_of(c.type)), c.cfg);
    cloud_.clear_faults();
    ASSERT_TRUE(applied.ok()) << applied.error().message();
    EXPECT_NE(applied->error.find("marked tainted"), std::string::npos) << applied->error;
    ASSERT_FALSE(applied->state.is_null()) << "what the cloud made must stay in the state";
    const std::string made = c.made(cloud_);
    ASSERT_NE(made, "");
    EXPECT_EQ(applied->state.at("id").as_string(), made);

    cloud_.html_next(c.command, 1, 502);
    auto again = apply(c.type, Value::null(type_of(c.type)), c.cfg);
    cloud_.clear_faults();
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_TRUE(again->state.is_null()) << "an object that existed before is never taken";
    EXPECT_NE(again->error.find("import it into the state"), std::string::npos) << again->error;

    if (!c.list) continue;
    // A look-up before the create that is refused with the not-found code says nothing about
    // what exists: with a proxy's page answering the create too, the like object is still not
    // taken.
    cloud_.fail_next(c.list, 2, 431, 4350, "refused");
    cloud_.html_next(c.command, 1, 502);
    auto refused = apply(c.type, Value::null(type_of(c.type)), c.cfg);
    cloud_.clear_faults();
    ASSERT_TRUE(refused.ok()) << refused.error().message();
    EXPECT_TRUE(refused->state.is_null()) << "a refused look-up is no proof that none existed";
    EXPECT_NE(refused->error.find("import it into the state"), std::string::npos) << refused->error;
  }
  // Records may repeat: a second one made now, unreadably answered, is not told from the first.
  cloud_.rewrite_next("createRecord", 1, [](sim::json& body) { body = "garbled"; });
  auto again = apply(kRecord, Value::null(type_of(kRecord)), cases[0].cfg);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_TRUE(again->state.is_null());
  EXPECT_NE(again->error.find("import it into the state"), std::string::npos) << again->error;
}

TEST_F(AnswerTest, AnAnswerAboutAnotherObjectIsAnError) {
  const char* kNet = "vantora_network";
  auto cfg = [&](const char* display) {
    return config(kNet, {{"name", Value::of_string("n2")},
                         {"display_text", Value::of_string(display)},
                         {"zone", Value::of_string("lumen-1")},
                         {"network_offering", Value::of_string("PrivNet")}});
  };
  auto state = create(kNet, cfg("first"));
  ASSERT_TRUE(state.ok()) << state.error().message();
  cloud_.rewrite_next("updateNetwork", 1, otherID);
  auto applied = apply(kNet, *state, cfg("second"));
  cloud_.clear_faults();
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_NE(applied->error.find("answered about the object " + std::string(kOtherID)),
            std::string::npos)
      << applied->error;
  ASSERT_FALSE(applied->state.is_null());
  EXPECT_EQ(applied->state.at("id").as_string(), state->at("id").as_string());
}

}  // namespace
}  // namespace vantora::e2e
