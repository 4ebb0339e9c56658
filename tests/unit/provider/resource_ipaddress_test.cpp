// The elastic IP callbacks called directly, against the in-process local cloud.
#include <gtest/gtest.h>

#include "unit/provider/networking_fixture.h"

namespace {

// Every config here is refused by the create callback itself, before an address is acquired, so a
// bad probe setting leaves nothing behind in the cloud.
TEST_F(NetworkingTest, IPAddressProbeChecksRefuseBeforeAcquiring) {
  // Many rows lack several settings at once, so the messages also pin the order of the checks.
  // With only mode "http" set, the port is reported first, although the path and interval are
  // missing too. An interval of 10 with a timeout of 10 is refused because the timeout must be
  // strictly lower, and that is reported before the missing strikes.
  struct Case {
    json config;
    std::string message;
  } cases[] = {
      {{{"healthcheck_port", 80}},
       "\"healthcheck_port\" can only be specified with healthcheck_mode"},
      {{{"healthcheck_interval", 10}, {"healthcheck_path", "/x"}},
       "\"healthcheck_path\" can only be specified with healthcheck_mode"},
      {{{"healthcheck_mode", "http"}}, "healthcheck_port must be specified"},
      {{{"healthcheck_mode", "http"}, {"healthcheck_port", 80}},
       "healthcheck_path must be specified in \"http\" mode"},
      {{{"healthcheck_mode", "tcp"}, {"healthcheck_port", 22}, {"healthcheck_path", "/x"}},
       "healthcheck_path must not be specified in \"tcp\" mode"},
      {{{"healthcheck_mode", "tcp"}, {"healthcheck_port", 22}},
       "healthcheck_interval must be specified"},
      {{{"healthcheck_mode", "tcp"}, {"healthcheck_port", 22}, {"healthcheck_interval", 10}},
       "healthcheck_timeout must be specified"},
      {{{"healthcheck_mode", "http"},
        {"healthcheck_port", 80},
        {"healthcheck_path", "/health"},
        {"healthcheck_interval", 10},
        {"healthcheck_timeout", 10}},
       "healthcheck_timeout must be lower than healthcheck_interval"},
      {{{"healthcheck_mode", "tcp"},
        {"healthcheck_port", 22},
        {"healthcheck_interval", 10},
        {"healthcheck_timeout", 5}},
       "healthcheck_strikes_ok must be specified"},
      {{{"healthcheck_mode", "tcp"},
        {"healthcheck_port", 22},
        {"healthcheck_interval", 10},
        {"healthcheck_timeout", 5},
        {"healthcheck_strikes_ok", 2}},
       "healthcheck_strikes_fail must be specified"},
  };
  for (auto& c : cases) {
    // Each config gets a zone, so that the probe settings are what the create refuses. This write
    // is why the loop takes the cases by non-const reference.
    c.config["zone"] = "lumen-1";
    auto d = planned(provider::resourceIPAddress(), c.config);
    cloud_.clear_requests();
    Error err = provider::resourceIPAddressCreate(d, meta_);
    ASSERT_TRUE(err) << c.config.dump();
    EXPECT_EQ(err.message(), c.message) << c.config.dump();
    EXPECT_TRUE(cloud_.requests_for("associateIpAddress").empty()) << c.config.dump();
    // An empty id tells the host that there is nothing to track.
    EXPECT_EQ(d.id(), "");
  }

  // The mode validator takes "tcp" and "http" only, whole.
  auto validate = provider::resourceIPAddress().schema.at("healthcheck_mode").validator;
  for (const char* bad : {"https", "tcpx", "TCP", ""})
    EXPECT_EQ(validate(framework::Data(bad), "healthcheck_mode").second.size(), 1u) << bad;
  for (const char* good : {"tcp", "http"})
    EXPECT_TRUE(validate(framework::Data(good), "healthcheck_mode").second.empty()) << good;
}

// Follows one address through its life: created with probes and tags, read by UUID and by address,
// then released. The zone is given in capitals to show that the state takes the cloud's spelling.
TEST_F(NetworkingTest, IPAddressWithHealthcheckAndTagsReadByAddress) {
  auto d = planned(provider::resourceIPAddress(), {{"zone", "LUMEN-1"},
                                                   {"healthcheck_mode", "http"},
                                                   {"healthcheck_port", 8080},
                                                   {"healthcheck_path", "/health"},
                                                   {"healthcheck_interval", 10},
                                                   {"healthcheck_timeout", 3},
                                                   {"healthcheck_strikes_ok", 2},
                                                   {"healthcheck_strikes_fail", 4},
                                                   {"tags", {{"env", "test"}}}});
  ASSERT_FALSE(provider::resourceIPAddressCreate(d, meta_));
  auto assoc = cloud_.requests_for("associateIpAddress");
  ASSERT_EQ(assoc.size(), 1u);
  // The sets must match exactly, so an extra parameter fails the test as well. Tags are not among
  // them: they go out in a createTags command of their own once the address exists.
  EXPECT_EQ(commandParams(assoc[0]),
            (std::set<std::string>{"zoneid", "mode", "port", "path", "interval", "timeout",
                                   "strikes-ok", "strikes-fail"}));
  // Parameters travel as text, so the 4 is compared as a string here and as a number in the state
  // below.
  EXPECT_EQ(assoc[0].param("strikes-fail"), "4");
  ASSERT_EQ(cloud_.requests_for("createTags").size(), 1u);

  json s = state(d);
  const std::string id = s["id"], address = s["ip_address"];
  // A UUID in text form has 36 characters, 32 hex digits and 4 hyphens, which tells it apart from
  // an address.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(s["zone"], "lumen-1") << "the zone as the cloud names it";
  EXPECT_EQ(s["healthcheck_path"], "/health");
  EXPECT_EQ(s["healthcheck_strikes_fail"], 4);
  EXPECT_EQ(s["tags"], json({{"env", "test"}}));

  // An id that is the address itself finds the elastic address and stores its UUID.
  auto byAddress = planned(provider::resourceIPAddress(), json::object());
  byAddress.set_id(address);
  // Leaves only the list request of the read by address in the log, so its parameters can be
  // checked.
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceIPAddressRead(byAddress, meta_));
  EXPECT_EQ(byAddress.id(), id);
  EXPECT_EQ(state(byAddress)["healthcheck_port"], 8080);
  auto lists = cloud_.requests_for("listPublicIpAddresses");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].param("ipaddress"), address);
  EXPECT_EQ(lists[0].param("iselastic"), "true");

  // Exists takes the address too (the host checks it before the read of an import).
  auto importedByAddress = planned(provider::resourceIPAddress(), json::object());
  importedByAddress.set_id(address);
  auto found = provider::resourceIPAddressExists(importedByAddress, meta_);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_TRUE(*found);

  // An id that can be neither looked up as a UUID nor as an address is an error. It must not be
  // taken for a released address, which would be dropped from state silently.
  auto neither = planned(provider::resourceIPAddress(), json::object());
  neither.set_id("not-an-address");
  Error err = provider::resourceIPAddressRead(neither, meta_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "\"not-an-address\" is neither a valid ID or IP address");

  // Exists by count; a released address is gone without error.
  auto yes = provider::resourceIPAddressExists(d, meta_);
  ASSERT_TRUE(yes.ok()) << yes.error().message();
  EXPECT_TRUE(*yes);
  ASSERT_FALSE(provider::resourceIPAddressDelete(d, meta_));
  auto released = cloud_.requests_for("disassociateIpAddress");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].param("id"), id);
  auto no = provider::resourceIPAddressExists(d, meta_);
  ASSERT_TRUE(no.ok()) << no.error().message();
  EXPECT_FALSE(*no);
  EXPECT_EQ(d.id(), "");
  // The id is empty by now, so it is put back to make the read look up an address that no longer
  // exists.
  d.set_id(id);
  ASSERT_FALSE(provider::resourceIPAddressRead(d, meta_));
  EXPECT_EQ(d.id(), "") << "read of a released address drops it";
}

TEST_F(NetworkingTest, IPAddressTagFailureReleasesTheAddress) {
  // The acquire succeeds and the tag job after it fails, so the create has to undo its own first
  // step: it releases the address, clears the id and still returns the tag error.
  cloud_.fail_jobs("createTags", 1, 530, "tags are down");
  auto d =
      planned(provider::resourceIPAddress(), {{"zone", "lumen-1"}, {"tags", {{"env", "test"}}}});
  Error err = provider::resourceIPAddressCreate(d, meta_);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("tags are down"), std::string::npos) << err.message();
  ASSERT_EQ(cloud_.requests_for("disassociateIpAddress").size(), 1u);
  EXPECT_EQ(d.id(), "") << "nothing is left for the host to track";
  EXPECT_TRUE(cloud_.snapshot()["publicipaddresses"].empty());

  // When the release fails too, the address stays tracked.
  cloud_.fail_jobs("createTags", 1, 530, "tags are down");
  // Both steps fail this time, the tagging and then the release meant to undo it.
  cloud_.fail_next("disassociateIpAddress", 1, 530, 9999, "release is down");
  auto kept =
      planned(provider::resourceIPAddress(), {{"zone", "lumen-1"}, {"tags", {{"env", "test"}}}});
  ASSERT_TRUE(provider::resourceIPAddressCreate(kept, meta_));
  // The create returns an error and yet keeps the id, because the address still exists; without
  // the id the host could not delete it later.
  EXPECT_EQ(kept.id().size(), 36u);
  // The count is one because the address of the first half was released, so this is the one that
  // kept tracks.
  EXPECT_EQ(cloud_.snapshot()["publicipaddresses"].size(), 1u);
}

TEST_F(NetworkingTest, IPAddressUpdateSendsOnlyWhatChanged) {
  auto d = planned(provider::resourceIPAddress(), {{"zone", "lumen-1"},
                                                   {"healthcheck_mode", "http"},
                                                   {"healthcheck_port", 80},
                                                   {"healthcheck_path", "/health"},
                                                   {"healthcheck_interval", 10},
                                                   {"healthcheck_timeout", 2},
                                                   {"healthcheck_strikes_ok", 2},
                                                   {"healthcheck_strikes_fail", 3},
                                                   {"tags", {{"env", "test"}}}});
  ASSERT_FALSE(provider::resourceIPAddressCreate(d, meta_));
  const json prior = state(d);
  const std::string id = prior["id"];

  // changes is laid over the state left by the row before, and tagCommands counts createTags and
  // deleteTags together. Changing env from "test" to "prod" takes two commands, a delete of the
  // old tag and a create of the new one; emptying the tags takes the delete alone.
  struct Case {
    const char* name;
    json changes;
    std::set<std::string> updateParams;  // empty: no updateIpAddress
    size_t tagCommands;
  } cases[] = {
      {"port only", {{"healthcheck_port", 8080}}, {"id", "port"}, 0},
      {"timeout up to the interval is the cloud's to judge",
       {{"healthcheck_timeout", 9}},
       {"id", "timeout"},
       0},
      {"tags only", {{"tags", {{"env", "prod"}}}}, {}, 2},
      {"path and tags", {{"healthcheck_path", "/up"}, {"tags", json::object()}}, {"id", "path"}, 1},
  };
  // Carries the state from row to row, so their order matters: the last row removes the env=prod
  // tag that the third one set.
  json current = prior;
  for (const auto& c : cases) {
    json plan = current;
    // update replaces top-level keys whole and does not merge nested objects, so an empty tags
    // object in changes really clears the tags.
    plan.update(c.changes);
    // The handle gets the prior state and the plan, and the callback sends what differs between
    // the two.
    auto u = handle(provider::resourceIPAddress(), current, plan);
    cloud_.clear_requests();
    Error err = provider::resourceIPAddressUpdate(u, meta_);
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    auto updates = cloud_.requests_for("updateIpAddress");
    if (c.updateParams.empty()) {
      EXPECT_TRUE(updates.empty()) << c.name;
    } else {
      ASSERT_EQ(updates.size(), 1u) << c.name;
      EXPECT_EQ(commandParams(updates[0]), c.updateParams) << c.name;
      EXPECT_EQ(updates[0].param("id"), id);
    }
    EXPECT_EQ(cloud_.requests_for("createTags").size() + cloud_.requests_for("deleteTags").size(),
              c.tagCommands)
        << c.name;
    // Reads back what the callback stored. It becomes the prior state of the next row, and each
    // changed key must hold its planned value.
    current = state(u);
    for (const auto& [k, v] : c.changes.items()) EXPECT_EQ(current[k], v) << c.name << " " << k;
  }

  // An update timeout equal to the interval is not compared (the cloud refuses it).
  json plan = current;
  // The interval is still 10, a pair that create refuses by itself; update passes it on and
  // returns the cloud's error.
  plan["healthcheck_timeout"] = 10;
  auto equal = handle(provider::resourceIPAddress(), current, plan);
  cloud_.clear_requests();
  EXPECT_TRUE(provider::resourceIPAddressUpdate(equal, meta_));
  EXPECT_EQ(cloud_.requests_for("updateIpAddress").size(), 1u) << "sent, not refused locally";

  // A change that the mode cannot work with is refused before anything is sent.
  plan = current;
  // The null clears the port while the mode stays "http", which needs one. The tags change as
  // well, so the empty log below proves that the check runs ahead of the tag commands too.
  plan["healthcheck_port"] = nullptr;
  plan["tags"] = {{"k", "v"}};
  auto cleared = handle(provider::resourceIPAddress(), current, plan);
  cloud_.clear_requests();
  Error err = provider::resourceIPAddressUpdate(cleared, meta_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "healthcheck_port must be specified");
  EXPECT_TRUE(cloud_.requests().empty());
}

// Checks what the state holds after an update that fails partway: the steps that succeeded and
// nothing of the rest, so that the next plan still shows what is left to do.
TEST_F(NetworkingTest, IPAddressFailedUpdateKeepsOnlyWhatTheCloudTook) {
  auto d = planned(provider::resourceIPAddress(), {{"zone", "lumen-1"},
                                                   {"healthcheck_mode", "tcp"},
                                                   {"healthcheck_port", 22},
                                                   {"healthcheck_interval", 10},
                                                   {"healthcheck_timeout", 2},
                                                   {"healthcheck_strikes_ok", 2},
                                                   {"healthcheck_strikes_fail", 3},
                                                   {"tags", {{"env", "test"}}}});
  ASSERT_FALSE(provider::resourceIPAddressCreate(d, meta_));
  // Both handles below start from this state. It still fits the second one because the first
  // update fails before it changes the tags or the port.
  const json prior = state(d);

  // The tag commands go first; when the first one fails, neither tags nor port are stored.
  json plan = prior;
  plan["tags"] = {{"env", "prod"}};
  plan["healthcheck_port"] = 2222;
  auto u = handle(provider::resourceIPAddress(), prior, plan);
  // Replacing a tag value starts with the delete of the old one, so this fault stops the update at
  // its very first command.
  cloud_.fail_jobs("deleteTags", 1, 530, "tags are down");
  ASSERT_TRUE(provider::resourceIPAddressUpdate(u, meta_));
  json s = state(u);
  EXPECT_EQ(s["tags"], prior["tags"]);
  EXPECT_EQ(s["healthcheck_port"], 22);
  // The log was not cleared, but create sends associateIpAddress, so an updateIpAddress found here
  // could only come from the failed update.
  EXPECT_TRUE(cloud_.requests_for("updateIpAddress").empty());

  // When the health-check update fails, the tags that were sent stay.
  auto v = handle(provider::resourceIPAddress(), prior, plan);
  // The deleteTags fault was armed for one job and is used up, so the tag commands go through this
  // time and the update fails at its last step.
  cloud_.fail_jobs("updateIpAddress", 1, 530, "probes are down");
  ASSERT_TRUE(provider::resourceIPAddressUpdate(v, meta_));
  s = state(v);
  // The state is now mixed, with the new tags and the old port 22, just as the cloud has it. A
  // later plan would have only the port 2222 left to send.
  EXPECT_EQ(s["tags"], json({{"env", "prod"}}));
  EXPECT_EQ(s["healthcheck_port"], 22);
}

}  // namespace
