// vantora_compute_template read against the in-process local cloud.
#include "provider/datasource_compute_template.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"
#include "provider/config.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;
using framework::ResourceData;
using framework::Type;
using framework::Value;

// Runs the template data source's read callback against a local cloud that is started afresh for
// each test. A test hands `read` a few attributes; `read` builds a whole configuration around
// them, keeps the handle in `d_`, empties the cloud's request log and returns the callback's
// error. The tests then check both sides: the attributes left in `d_` and the parameters of the
// `listTemplates` call that was sent. `SetUp` has to start the cloud before it derives `meta_`
// from it, and `d_` holds nothing until the first `read`.
class TemplateDataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cloud_.start());
    meta_ = provider::localCloudConfig(cloud_);
    def_ = std::make_shared<const framework::Resource>(provider::datasourceComputeTemplate());
    type_ = framework::resource_type(*def_);
  }

  // Reads with the configuration `attrs` (filter defaulting to "featured", as the host plans it).
  Error read(const std::map<std::string, std::string>& attrs) {
    Value::Map all;
    // Each attribute of the type gets a typed null first, so the object is complete; the defaults
    // and then `attrs` overwrite those nulls. With a filter of "mine" in `attrs` the value goes
    // from null to "featured" to "mine", so `attrs` has to come last.
    for (const auto& [name, t] : type_.attributes()) all[name] = Value::null(t);
    all["zone"] = Value::of_string("lumen-1");
    all["filter"] = Value::of_string("featured");
    for (const auto& [k, v] : attrs) all[k] = Value::of_string(v);
    Value cfg = Value::object(type_, all);
    d_ = framework::detail::make_handle(def_, type_, Value::null(type_), cfg, true,
                                        Context::background());
    // Drops what earlier reads logged, so index 0 of `requests_for` in the tests belongs to the
    // latest read.
    cloud_.clear_requests();
    return provider::datasourceComputeTemplateRead(*d_, meta_);
  }

  std::string templateID(const std::string& name) {
    std::string id;
    cloud_.with_model([&](sim::Model& m) {
      // Takes the first exact, case-sensitive match in zone lumen-1, in the model's order; the id
      // stays empty when there is none.
      for (const auto& t : m.coll("templates"))
        if (id.empty() && t["name"] == name && t["zonename"] == "lumen-1") id = t["id"];
    });
    return id;
  }

  sim::Cloud cloud_;
  std::any meta_;
  std::shared_ptr<const framework::Resource> def_;
  Type type_;
  std::optional<ResourceData> d_;
};

TEST_F(TemplateDataSourceTest, FindsByNameAndByID) {
  ASSERT_FALSE(read({{"name", "vantora debian 11"}}));
  const std::string id = templateID("Vantora Debian 11");
  EXPECT_EQ(d_->id(), id);
  EXPECT_EQ(d_->get("id").as_string(), id);
  EXPECT_EQ(d_->get("name").as_string(), "Vantora Debian 11") << "the name as the cloud has it";
  EXPECT_EQ(d_->get("username").as_string(), "debian");
  auto q = cloud_.requests_for("listTemplates");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].param("templatefilter"), "featured");
  // The name goes to the cloud as the user wrote it, in lower case, while the result carries the
  // cloud's spelling.
  EXPECT_EQ(q[0].param("name"), "vantora debian 11");
  EXPECT_FALSE(q[0].has("id"));
  EXPECT_TRUE(q[0].has("zoneid"));

  ASSERT_FALSE(read({{"id", id}}));
  EXPECT_EQ(d_->id(), id);
  EXPECT_EQ(d_->get("name").as_string(), "Vantora Debian 11");
  EXPECT_EQ(cloud_.requests_for("listTemplates")[0].param("id"), id);

  // Several of that name: the first one answered. The community template has no user name.
  ASSERT_FALSE(read({{"name", "Vantora Ubuntu 20.04 LTS"}}));
  EXPECT_EQ(d_->id(), templateID("Vantora Ubuntu 20.04 LTS"));
  ASSERT_FALSE(read({{"name", "Community OpenBSD 7.2"}, {"filter", "community"}}));
  EXPECT_EQ(d_->get("username").as_string(), "");
  EXPECT_EQ(cloud_.requests_for("listTemplates")[0].param("templatefilter"), "community");

  // "mine" is the cloud's "self": the account has no template of its own.
  Error err = read({{"name", "Vantora Debian 11"}, {"filter", "mine"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "template not found");
  EXPECT_EQ(cloud_.requests_for("listTemplates")[0].param("templatefilter"), "self");
}

TEST_F(TemplateDataSourceTest, Failures) {
  struct Case {
    std::map<std::string, std::string> attrs;
    std::string prefix;
  } cases[] = {
      {{}, "either name or id must be specified"},
      {{{"id", "not-a-uuid"}}, "invalid value for id: "},
      {{{"name", "Vantora Plan 9"}}, "template not found"},
      {{{"name", "x"}, {"zone", "Atlantis-1"}}, "Zone not found Atlantis-1"},
  };
  for (const auto& c : cases) {
    Error err = read(c.attrs);
    ASSERT_TRUE(err) << c.prefix;
    // Only the start is compared, so "invalid value for id: " leaves the rest of the message open.
    EXPECT_EQ(err.message().substr(0, c.prefix.size()), c.prefix) << err.message();
  }
  // As many failures are queued as the client makes attempts, so that a retry can't turn this read
  // into a success.
  cloud_.fail_next("listTemplates", client::kRequestAttempts, 530, 9999, "catalogue down");
  Error err = read({{"name", "x"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("templates list query failed: ", 0), 0u) << err.message();

  const auto& filter = def_->schema.at("filter");
  for (const char* ok : {"featured", "community", "mine"})
    EXPECT_TRUE(filter.validator(framework::Data(ok), "filter").second.empty()) << ok;
  // "self" is what "mine" becomes in the request, yet it is refused as a configured value; the
  // others try a longer word, another letter case and an empty string.
  for (const char* bad : {"self", "featuredx", "Featured", ""}) {
    auto errs = filter.validator(framework::Data(bad), "filter").second;
    ASSERT_EQ(errs.size(), 1u) << bad;
    EXPECT_EQ(errs[0].message(),
              "invalid value for filter (must be either \"featured\", \"community\" or \"mine\")");
  }
  EXPECT_EQ(def_->schema.at("name").conflicts_with, std::vector<std::string>{"id"});
}

}  // namespace
