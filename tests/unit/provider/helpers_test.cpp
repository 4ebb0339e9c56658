/*
 * Exercises the provider's shared helpers in two groups. The plain tests work on resource handles
 * built in memory, with no cloud behind them, and cover error handling, log lines, validators and
 * the building of tag commands. The fixture tests start a simulated cloud for each test and check
 * both what a helper returns and which requests the cloud recorded. Tag changes run through both
 * groups: a handle holding a prior and a planned map yields delete and create commands, which are
 * then sent, and the handle's state takes the new map only after that.
 */
#include "provider/helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "client/response.h"
#include "client/vm.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"
#include "sim/cloud.h"

namespace {

using namespace vantora;
using framework::Data;
using framework::DataMap;
using framework::Resource;
using framework::ResourceData;
using framework::Type;
using framework::Value;

// A well-formed UUID, because the tag helpers parse the handle's id and fail on text such as
// "not-a-uuid".
const char* kID = "5c5f8a0e-2b0e-4a5b-9b3a-1c2d3e4f5a6b";

// The smallest schema the tag helpers can work on: one plain attribute and one map of strings
// under "tags".
std::shared_ptr<const Resource> taggedResource() {
  Resource r;
  r.schema = {
      {"name", {.type = framework::TypeString, .optional = true}},
      {"tags",
       {.type = framework::TypeMap,
        .optional = true,
        .element = framework::elem(framework::Schema{.type = framework::TypeString})}},
  };
  return std::make_shared<const Resource>(r);
}

// Builds a whole object value for a handle's state or plan. Each attribute starts as a null of its
// own type, so the value covers the full type, and then `id` and `tags` are filled in. With
// `null_tags` the `tags` argument is ignored and the attribute stays null, which is not the same
// input as an empty map; CreateTags tests both.
Value tagsValue(const Type& type, const std::string& id,
                const std::map<std::string, std::string>& tags, bool null_tags = false) {
  Value::Map attrs;
  for (const auto& [name, t] : type.attributes()) attrs[name] = Value::null(t);
  attrs["id"] = Value::of_string(id);
  if (!null_tags) {
    Value::Map m;
    for (const auto& [k, v] : tags) m[k] = Value::of_string(v);
    attrs["tags"] = Value::map(Type::String(), std::move(m));
  }
  return Value::object(type, std::move(attrs));
}

// A handle whose prior state holds `before` and whose plan holds `after`.
ResourceData changeHandle(const std::map<std::string, std::string>& before,
                          const std::map<std::string, std::string>& after,
                          const std::string& id = kID) {
  auto def = taggedResource();
  // One type and one id serve both values, so the prior state and the plan can differ in their
  // tags alone.
  Type t = framework::resource_type(*def);
  return framework::detail::make_handle(def, t, tagsValue(t, id, before), tagsValue(t, id, after),
                                        true, Context::background());
}

// Reduces tags to comparable pairs and keeps their order, so a comparison also fails when the tags
// come in another order.
std::vector<std::pair<std::string, std::string>> pairs(
    const std::vector<client::ResourceTag>& tags) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& t : tags) out.emplace_back(t.Key, t.Value);
  return out;
}

// Gives each code the same text and the same second code, so that ErrorCode alone tells two of
// these errors apart.
Error apiError(client::ErrorCode code) {
  client::ErrorResponse r;
  r.ErrorCode = code;
  r.CSErrorCode = client::CSErrorCode::CloudRuntimeException;
  r.ErrorText = "boom";
  return r.AsError();
}

// The first two rows carry the same ParamError, and only the one passed through goneError counts
// as gone. It is the confirmation that decides, not the code. Gone means no error and an emptied
// id; otherwise the error comes back with its message and the id stays, so the resource is not
// dropped.
TEST(Helpers, HandleNotFound) {
  struct Case {
    const char* name;
    Error err;
    bool cleared;
  } cases[] = {
      {"confirmed not found", provider::goneError(apiError(client::ErrorCode::ParamError)), true},
      // A single 431 may be any refusal of a parameter: it is an error like any other.
      {"unconfirmed param error", apiError(client::ErrorCode::ParamError), false},
      {"internal error", apiError(client::ErrorCode::InternalError), false},
      {"plain error", Error("connection refused"), false},
  };
  for (auto& c : cases) {
    auto d = framework::new_data_handle(*taggedResource());
    d.set_id(kID);
    Error got = provider::handleNotFound(d, c.err);
    if (c.cleared) {
      EXPECT_FALSE(got) << c.name;
      EXPECT_EQ(d.id(), "") << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got.message(), c.err.message()) << c.name;
      EXPECT_EQ(d.id(), kID) << c.name;
    }
  }
}

TEST(Helpers, ResourceIDString) {
  auto d = framework::new_data_handle(*taggedResource());
  EXPECT_EQ(provider::resourceIDString(d, "vantora_compute"),
            "vantora_compute (ID = <new resource>)");
  d.set_id("abc");
  EXPECT_EQ(provider::resourceIDString(d, "vantora_compute"), "vantora_compute (ID = abc)");
}

// A callback's beginning and success lines reach stderr only when the host keeps debug lines.
TEST(Helpers, OperationLinesFollowTheHostLogLevel) {
  // An unrecognised word such as "loud" keeps the lines, so the rows "warn" and "off" also show
  // that lower-case levels are recognised. TF_LOG_PROVIDER is unset beforehand so that a value
  // from the environment running the tests cannot sway the result.
  struct Case {
    const char* level;  // TF_LOG; nullptr: unset
    bool written;
  } cases[] = {{nullptr, false}, {"INFO", false}, {"warn", false}, {"off", false},
               {"DEBUG", true},  {"trace", true}, {"json", true},  {"loud", true}};
  ::unsetenv("TF_LOG_PROVIDER");
  for (const auto& c : cases) {
    // The level has to be in place before the Operation below is built, since its first line is
    // due at construction.
    c.level ? ::setenv("TF_LOG", c.level, 1) : ::unsetenv("TF_LOG");
    // Empties the stream before descriptor 2 is redirected, so that earlier output cannot land in
    // the captured file.
    std::fflush(stderr);
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/helpers-log-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    // Keeps the real stderr so it can be put back after the block. The block also ends the lives
    // of the handle and the operation while the redirection still holds, so anything written on
    // their destruction would be captured too.
    int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    {
      // The empty id makes the handle a new resource. The id set after the Operation begins must
      // show up in the success line, which proves that the id is read for each line and not kept
      // from the start.
      ResourceData d = changeHandle({}, {}, "");
      provider::Operation op(d, "vantora_thing", framework::Timeout::Create);
      d.set_id("abc");
      op.succeeded();
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Opens the file anew by name: `fd` shares its offset with the redirected stderr and so stands
    // behind the written text, while a new stream starts at the beginning.
    std::ifstream in(name);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::close(fd);
    ::unlink(name);
    const std::string want =
        "[DEBUG] vantora_thing (ID = <new resource>): beginning create\n"
        "[DEBUG] vantora_thing (ID = abc): create finished successfully\n";
    EXPECT_EQ(out, c.written ? want : "") << (c.level ? c.level : "unset");
  }
  ::unsetenv("TF_LOG");
}

// The bounds of a range must rise strictly, so 22-22 is refused just as 1024-1 is. A range is
// split at the dash and each part parsed alone: "22-" gives "22" and "", and the empty part yields
// the error that names "".
TEST(Helpers, Validators) {
  struct Case {
    const char* name;
    // Untyped on purpose, so that a number or a boolean can be passed where the validator expects
    // text.
    Data value;
    bool ports;         // ValidatePortRange, else ValidateIPv4String
    std::string error;  // empty: valid
  } cases[] = {
      {"single port", "22", true, ""},
      {"range", "1-1024", true, ""},
      {"zero to max", "0-65535", true, ""},
      {"equal bounds", "22-22", true, "port range should be ordered, 22 < 22"},
      {"reversed", "1024-1", true, "port range should be ordered, 1024 < 1"},
      {"three parts", "1-2-3", true, "expected a range of at most two values, got 3"},
      {"out of range", "70000", true, "parsing \"70000\": value out of range"},
      {"empty", "", true, "parsing \"\": invalid syntax"},
      {"not a number", "ssh", true, "parsing \"ssh\": invalid syntax"},
      {"signed", "+22", true, "parsing \"+22\": invalid syntax"},
      {"open end", "22-", true, "parsing \"\": invalid syntax"},
      {"not a text (ports)", Data(22), true, "expected type of port to be string"},
      {"ipv4", "10.0.0.1", false, ""},
      {"ipv6", "::1", false, "expected port to be an IPv4 address"},
      {"mapped ipv6", "::ffff:10.0.0.1", false, "expected port to be an IPv4 address"},
      {"no address", "10.0.0.256", false, "expected port to be an IP address"},
      {"host name", "example.net", false, "expected port to be an IP address"},
      {"not a text (ip)", Data(true), false, "expected type of port to be string"},
  };
  for (auto& c : cases) {
    // Both validators return warnings and errors. These inputs must raise no warning, and a bad
    // value must give exactly one error, so the first fault found ends the check.
    auto [warnings, errors] = c.ports ? provider::ValidatePortRange(c.value, "port")
                                      : provider::ValidateIPv4String(c.value, "port");
    EXPECT_TRUE(warnings.empty()) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << c.name << ": " << (errors.empty() ? "" : errors[0].message());
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.name;
      EXPECT_EQ(errors[0].message(), c.error) << c.name;
    }
  }
}

TEST(Helpers, CreateTags) {
  auto def = taggedResource();
  Type t = framework::resource_type(*def);
  auto handle = [&](const std::map<std::string, std::string>& tags, bool null_tags,
                    const std::string& id) {
    // The prior state is null, as for a resource about to be created. The planned id is empty and
    // the real one is set afterwards, the way a create callback learns it.
    auto d = framework::detail::make_handle(
        def, t, Value::null(t), tagsValue(t, "", tags, null_tags), true, Context::background());
    d.set_id(id);
    return d;
  };
  {
    // The result has two layers: an error, or an optional command. A null map is no failure, it
    // just leaves nothing to send.
    auto d = handle({}, true, kID);
    auto cmd = provider::createTags(d, "tags", "userVm");
    ASSERT_TRUE(cmd.ok()) << cmd.error().message();
    EXPECT_FALSE(cmd->has_value());
  }
  {
    auto d = handle({}, false, kID);
    auto cmd = provider::createTags(d, "tags", "userVm");
    ASSERT_TRUE(cmd.ok());
    EXPECT_FALSE(cmd->has_value()) << "an empty map sends nothing";
  }
  {
    // Written with env first, the tags are expected with app first, because the maps are ordered
    // by key.
    auto d = handle({{"env", "prod"}, {"app", "web"}}, false, kID);
    auto cmd = provider::createTags(d, "tags", "userVm");
    ASSERT_TRUE(cmd.ok()) << cmd.error().message();
    ASSERT_TRUE(cmd->has_value());
    const client::CreateTags& c = **cmd;
    ASSERT_EQ(c.ResourceIDs.size(), 1u);
    EXPECT_EQ(c.ResourceIDs[0].String(), kID);
    EXPECT_EQ(c.ResourceType, "userVm");
    EXPECT_EQ(c.Customer, "");
    EXPECT_EQ(pairs(c.Tags),
              (std::vector<std::pair<std::string, std::string>>{{"app", "web"}, {"env", "prod"}}));
  }
  {
    // An id that is no UUID must be reported as an error, not pass as an absent command.
    auto d = handle({{"env", "prod"}}, false, "not-a-uuid");
    auto cmd = provider::createTags(d, "tags", "userVm");
    EXPECT_FALSE(cmd.ok());
  }
}

// Follow key b in the first row: its value goes from 2 to 3, so the delete carries the old pair
// (b, 2) and the create the new pair (b, 3). Key a is the same on both sides and appears in
// neither command, while c is only created.
TEST(Helpers, UpdateTags) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::map<std::string, std::string> before, after;
    std::optional<Pairs> deleted, created;  // nullopt: no such command
  } cases[] = {
      {"changed, kept and added",
       {{"a", "1"}, {"b", "2"}},
       {{"a", "1"}, {"b", "3"}, {"c", "4"}},
       Pairs{{"b", "2"}},
       Pairs{{"b", "3"}, {"c", "4"}}},
      {"all removed", {{"a", "1"}}, {}, Pairs{{"a", "1"}}, std::nullopt},
      {"only added", {}, {{"x", "y"}}, std::nullopt, Pairs{{"x", "y"}}},
      {"unchanged", {{"a", "1"}}, {{"a", "1"}}, std::nullopt, std::nullopt},
  };
  for (auto& c : cases) {
    auto d = changeHandle(c.before, c.after);
    auto cmds = provider::updateTags(d, "tags", "userVm");
    ASSERT_TRUE(cmds.ok()) << c.name << ": " << cmds.error().message();
    // Counts the commands matched so far. An expected delete must sit at index 0, and the create
    // follows at 1, or at 0 when nothing is deleted. The closing size check then catches a command
    // that no row asked for.
    size_t i = 0;
    if (c.deleted) {
      ASSERT_GT(cmds->size(), i) << c.name;
      // get_if gives null when the variant holds the other kind of command, so a wrong order fails
      // the assertion below and is not read as a delete.
      const auto* del = std::get_if<client::DeleteTags>(&(*cmds)[i++]);
      ASSERT_NE(del, nullptr) << c.name << ": the delete comes first";
      EXPECT_EQ(pairs(del->Tags), *c.deleted) << c.name;
      EXPECT_EQ(del->ResourceType, "userVm");
      ASSERT_EQ(del->ResourceIDs.size(), 1u);
      EXPECT_EQ(del->ResourceIDs[0].String(), kID);
    }
    if (c.created) {
      ASSERT_GT(cmds->size(), i) << c.name;
      const auto* add = std::get_if<client::CreateTags>(&(*cmds)[i++]);
      ASSERT_NE(add, nullptr) << c.name;
      EXPECT_EQ(pairs(add->Tags), *c.created) << c.name;
    }
    EXPECT_EQ(cmds->size(), i) << c.name;
  }

  auto bad = changeHandle({{"a", "1"}}, {{"a", "2"}}, "not-a-uuid");
  auto cmds = provider::updateTags(bad, "tags", "userVm");
  EXPECT_FALSE(cmds.ok());
}

class LookupTest : public ::testing::Test {
 protected:
  // The cloud must be running before the client is built from its endpoint and keys. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_FALSE(cloud_.start());
    client_ = client::NewClient(cloud_.compute_endpoint(), cloud_.key(), cloud_.secret());
  }
  // Declared before the client, so it is destroyed after it and outlives any use the client makes
  // of it.
  sim::Cloud cloud_;
  std::shared_ptr<client::Client> client_;
};

TEST_F(LookupTest, ZoneByNameSendsLowerCaseAndKeepsCallerCaseInError) {
  auto ctx = Context::background().with_timeout(std::chrono::seconds(30));
  auto zone = provider::getZoneByName(ctx, *client_, "LUMEN-1");
  ASSERT_TRUE(zone.ok()) << zone.error().message();
  EXPECT_EQ(zone->Name, "lumen-1");
  EXPECT_TRUE(zone->ID.has_value());

  auto missing = provider::getZoneByName(ctx, *client_, "Mars-1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Zone not found Mars-1");
  // The error is about `zone`, and its detail lists the zones there are, at most five.
  EXPECT_EQ(missing.error().attribute(), "zone");
  EXPECT_EQ(missing.error().detail(), "Zones: lumen-1, lumen-2, corvane-1, tessaly-1");

  auto sent = cloud_.requests_for("listZones");
  // One request for the zone that was found and two for the missing one: the filtered look-up,
  // then an unfiltered list that fills the error's detail.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].param("name"), "lumen-1");
  EXPECT_EQ(sent[1].param("name"), "mars-1");
  EXPECT_FALSE(sent[2].has("name")) << "the zones listed for the detail";
  EXPECT_FALSE(sent[0].has("page")) << "a single request, no paging";

  // An empty name names no zone: refused before anything is sent (the cloud would list all).
  cloud_.clear_requests();
  auto empty = provider::getZoneByName(ctx, *client_, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "zone cannot be empty");
  EXPECT_TRUE(cloud_.requests().empty());

  // Six names are cut to five and an ellipsis. The four zones above stay within the limit and are
  // listed without one.
  EXPECT_EQ(provider::existingNames("Sizes", {"a", "b", "c", "d", "e", "f"}),
            "Sizes: a, b, c, d, e, …");
  EXPECT_EQ(provider::existingNames("Sizes", {}), "Sizes: none exists.");
}

TEST_F(LookupTest, NetworkOfferingByName) {
  auto ctx = Context::background().with_timeout(std::chrono::seconds(30));
  auto off = provider::getNetworkOfferingByName(ctx, *client_, "PrivNet");
  ASSERT_TRUE(off.ok()) << off.error().message();
  EXPECT_EQ(off->Name, "PrivNet");
  auto missing = provider::getNetworkOfferingByName(ctx, *client_, "NoSuchNet");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "NetworkOffering not found NoSuchNet");
  EXPECT_EQ(missing.error().attribute(), "network_offering");
  EXPECT_EQ(missing.error().detail(), "Network offerings: PrivNet");
  auto sent = cloud_.requests_for("listNetworkOfferings");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].param("name"), "privnet");

  // Queued as many times as the client tries a request; with fewer, a later attempt could succeed
  // and hide the failure.
  cloud_.fail_next("listZones", client::kRequestAttempts, 530, 9999, "down");
  auto failed = provider::getZoneByName(ctx, *client_, "lumen-1");
  ASSERT_FALSE(failed.ok());
  // The cloud's own error must still be found inside the returned one, so an outage is not
  // mistaken for a zone that does not exist.
  ASSERT_NE(errors::as<client::ErrorResponse>(failed.error()), nullptr) << failed.error().message();
}

TEST_F(LookupTest, SizeByNameIsOneRequestAndNamesTheSizesWhenMissing) {
  auto ctx = Context::background().with_timeout(std::chrono::seconds(30));
  // Case is ignored in the match although the name is sent unchanged, unlike the zone and offering
  // look-ups, which send it in lower case.
  auto size = provider::getSizeByName(ctx, *client_, "mEDIUM");
  ASSERT_TRUE(size.ok()) << size.error().message();
  EXPECT_EQ(size->Name, "Medium");
  EXPECT_TRUE(size->ID.has_value());
  auto sent = cloud_.requests_for("listServiceOfferings");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("name"), "mEDIUM") << "the name as given";
  EXPECT_FALSE(sent[0].has("page")) << "a single request, no paging";

  // The caller's message (the update has its own), about `size`, with the sizes there are.
  auto missing = provider::getSizeByName(ctx, *client_, "Huge", "size %q not found");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "size \"Huge\" not found");
  EXPECT_EQ(missing.error().attribute(), "size");
  // rfind from position 0 is a prefix test, so the check does not depend on which sizes the
  // simulator offers.
  EXPECT_EQ(missing.error().detail().rfind("Sizes: ", 0), 0u) << missing.error().detail();

  // An empty name selects no size: the listing of all sizes is only the detail.
  cloud_.clear_requests();
  auto empty = provider::getSizeByName(ctx, *client_, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "Unable to find the size: \"\"");
  sent = cloud_.requests_for("listServiceOfferings");
  // A single request without a name filter: the search itself was skipped, and only the list for
  // the detail was fetched.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].has("name"));
}

TEST_F(LookupTest, TagCommandsReachTheCloud) {
  auto ctx = Context::background().with_timeout(std::chrono::seconds(30));
  client::CreateTags cmd;
  cmd.ResourceIDs = {client::MustParseUUID(kID)};
  cmd.ResourceType = "userVm";
  client::ResourceTag tag;
  tag.Key = "env";
  tag.Value = "prod";
  cmd.Tags = {tag};
  // The simulator checks the resource exists; either way the command is sent as a tag command.
  (void)provider::sendTagCommand(ctx, *client_, cmd);
  auto sent = cloud_.requests_for("createTags");
  ASSERT_EQ(sent.size(), 1u);
  // The list travels as numbered parameters counted from 0, so the only tag has index 0.
  EXPECT_EQ(sent[0].param("tags[0].key"), "env");
  EXPECT_EQ(sent[0].param("tags[0].value"), "prod");
  EXPECT_EQ(sent[0].param("resourcetype"), "userVm");
}

// The tag map is committed only once every tag command succeeded, and only in partial mode.
TEST_F(LookupTest, SendTagCommandsCommitTheMapOnlyAfterAllSucceeded) {
  auto ctx = Context::background().with_timeout(std::chrono::seconds(30));
  // Borrows a template that the simulator already has as the tagged resource, so nothing needs to
  // be created first.
  client::ListTemplates lt;
  lt.TemplateFilter = "featured";
  auto templates = client_->RequestWithContext(ctx, lt);
  ASSERT_TRUE(templates.ok() && !templates->Template.empty());
  const std::string id = templates->Template.front().ID->String();

  // Reads the tags from the state built out of the handle, which is what would be kept, not from
  // the plan. A null state or null tags read as an empty map.
  auto tagsIn = [](const ResourceData& d) {
    auto s = framework::detail::build_state(d);
    std::map<std::string, std::string> out;
    if (s && !s->at("tags").is_null())
      for (const auto& [k, v] : s->at("tags").attributes()) out[k] = v.as_string();
    return out;
  };
  struct Case {
    const char* name;
    bool partial;
    const char* failing;  // the command made to fail, or nullptr
    // The tags expected in the state after the commands were sent: the planned env=test when both
    // succeed, the prior env=prod otherwise. This holds even when the delete went through and only
    // the create failed.
    std::map<std::string, std::string> kept;
  } cases[] = {
      {"both succeed", true, nullptr, {{"env", "test"}}},
      {"create fails after the delete", true, "createTags", {{"env", "prod"}}},
      {"delete fails", true, "deleteTags", {{"env", "prod"}}},
  };
  // The template starts with env=prod.
  client::CreateTags seed;
  seed.ResourceIDs = {client::MustParseUUID(id)};
  seed.ResourceType = "Template";
  seed.Tags = {client::ResourceTag{.Key = "env", .Value = "prod"}};
  // The tag must exist in the cloud before the first case, whose first command deletes env=prod.
  ASSERT_FALSE(client_->BooleanRequestWithContext(ctx, seed));
  for (const auto& c : cases) {
    auto d = changeHandle({{"env", "prod"}}, {{"env", "test"}}, id);
    d.partial(c.partial);
    auto cmds = provider::updateTags(d, "tags", "Template");
    ASSERT_TRUE(cmds.ok()) << c.name;
    // The value of env changes, so each case has both a delete and a create, and the failure can
    // be placed on either one.
    ASSERT_EQ(cmds->size(), 2u) << c.name;
    // One failure is enough here, where the zone look-up needed kRequestAttempts: the error is
    // expected from a single refused tag command.
    if (c.failing) cloud_.fail_next(c.failing, 1, 530, 9999, "tag store down");
    Error err = provider::sendTagCommands(ctx, *client_, d, "tags", *cmds);
    EXPECT_EQ(static_cast<bool>(err), c.failing != nullptr) << c.name;
    EXPECT_EQ(tagsIn(d), c.kept) << c.name;
    // Put the cloud back to env=prod for the next case.
    client::DeleteTags reset;
    // Names no tag, because what is left differs by case: env=test after success, env=prod after a
    // failed delete, nothing after a failed create. The outcome is ignored for that reason, while
    // the seeding that follows must succeed.
    reset.ResourceIDs = {client::MustParseUUID(id)};
    reset.ResourceType = "Template";
    (void)client_->BooleanRequestWithContext(ctx, reset);
    ASSERT_FALSE(client_->BooleanRequestWithContext(ctx, seed));
  }
}

}  // namespace
