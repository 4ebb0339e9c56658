// The provider configuration as a host sees it: the schema it advertises and the configuration it
// prepares from the environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "framework/schema_proto.h"
#include "provider/provider.h"
#include "support/test_host.h"

namespace vantora::test {
namespace {

using framework::Type;
using framework::Value;

// Checks the provider's own configuration block over the plug-in protocol; no cloud is started.
// One test compares the advertised schema with a table of expectations. The others build a
// configuration object in which unset attributes are null, encode it, and send it to
// PrepareProviderConfig or Configure. The type used for encoding comes from the provider
// definition linked into the test, so test and plug-in must agree on the attributes.
struct AttributeWant {
  // The JSON encoding of the type, which is why a string attribute is written with its inner
  // quotes.
  std::string type;
  // A row names only the flags it expects to be true, but the test compares all five, so a flag
  // left out is an assertion that it is false.
  bool optional = false, required = false, computed = false, sensitive = false, deprecated = false;
  // What the description (the text of docs/index.md, compared there by docs_schema_test) must
  // tell: the default, or what the argument is.
  std::string description;
};

TEST(ProviderSchema, AdvertisesTheConfigurationAttributes) {
  TestHost host;
  tfplugin5::GetProviderSchema::Response resp;
  grpc::Status s = host.call(&tfplugin5::Provider::Stub::GetSchema,
                             tfplugin5::GetProviderSchema::Request(), &resp);
  ASSERT_TRUE(s.ok()) << s.error_message();
  for (const auto& d : resp.diagnostics()) ADD_FAILURE() << d.summary() << ": " << d.detail();
  ASSERT_GT(resp.provider().block().attributes_size(), 0) << "GetSchema answered an empty schema";

  const std::string compute = provider::kDefaultComputeEndpoint;
  const std::string dns = provider::kDefaultDNSEndpoint;
  // dns_endpoint and timeout are required, but their defaults always yield a value: the host
  // must see them as optional.
  const std::map<std::string, AttributeWant> want = {
      {"key", {.type = "\"string\"", .optional = true, .description = "API key"}},
      {"token", {.type = "\"string\"", .optional = true, .deprecated = true}},
      {"secret",
       {.type = "\"string\"", .optional = true, .sensitive = true, .description = "API secret"}},
      {"config",
       {.type = "\"string\"", .optional = true, .description = "Default `cloudstack.ini`"}},
      {"profile", {.type = "\"string\"", .optional = true, .deprecated = true}},
      {"region", {.type = "\"string\"", .optional = true, .description = "Default `cloudstack`"}},
      {"compute_endpoint",
       {.type = "\"string\"", .optional = true, .description = "Default `" + compute + "`"}},
      {"dns_endpoint",
       {.type = "\"string\"", .optional = true, .description = "Default `" + dns + "`"}},
      {"timeout", {.type = "\"number\"", .optional = true, .description = "Default `300`"}},
      {"gzip_user_data", {.type = "\"bool\"", .optional = true, .description = "Default `true`"}},
      {"delay", {.type = "\"number\"", .optional = true, .deprecated = true}},
  };
  // The pointers refer into `resp`, which must stay alive and unchanged while the map is in use.
  std::map<std::string, const tfplugin5::Schema::Attribute*> got;
  for (const auto& a : resp.provider().block().attributes()) got[a.name()] = &a;
  // Catches an attribute the table does not know; the loop below catches one that is missing or
  // differs.
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [name, w] : want) {
    SCOPED_TRACE(name);
    auto it = got.find(name);
    // Guards the dereference below. It ends the whole test, so attributes after the first missing
    // one are not compared.
    ASSERT_NE(it, got.end());
    const auto& a = *it->second;
    EXPECT_EQ(a.type(), w.type);
    EXPECT_EQ(a.optional(), w.optional);
    EXPECT_EQ(a.required(), w.required);
    EXPECT_EQ(a.computed(), w.computed);
    EXPECT_EQ(a.sensitive(), w.sensitive);
    EXPECT_EQ(a.deprecated(), w.deprecated);
    // A substring match: the rows without a description (token, profile, delay) search for an
    // empty string, which is found in any text.
    EXPECT_NE(a.description().find(w.description), std::string::npos) << a.description();
    EXPECT_EQ(a.description_kind(), tfplugin5::MARKDOWN);
  }
  // With position 0, rfind can match only at the start, so this is a prefix test.
  EXPECT_EQ(compute.rfind("https://", 0), 0u);
  EXPECT_EQ(compute.substr(compute.size() - 8), "/compute");
  // Swaps the last four characters of the DNS endpoint for /compute. The result equals the compute
  // endpoint only if both share the same base, for example when the DNS one ends in /dns.
  EXPECT_EQ(dns.substr(0, dns.size() - 4) + "/compute", compute) << "one host for both APIs";
}

// The configuration a host sends when the user writes nothing, with `set` filled in.
Value config_value(const Type& type, const std::map<std::string, Value>& set = {}) {
  // Each attribute of the type gets a typed null first, then `set` overwrites some. A name the
  // type lacks would be added as well, so use schema names only.
  Value::Map attrs;
  for (const auto& [name, t] : type.attributes()) attrs[name] = Value::null(t);
  for (const auto& [name, v] : set) attrs[name] = v;
  return Value::object(type, std::move(attrs));
}

// Lets a null be compared with EXPECT_EQ like any other text. Only for string attributes, since a
// value that is not null is read with as_string.
std::optional<std::string> text(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.as_string();
}

TEST(ProviderSchema, PrepareProviderConfigAppliesEnvironmentDefaults) {
  const Type type = framework::provider_config_type(provider::Provider().schema);
  struct Case {
    const char* name;
    Env env;
    std::map<std::string, Value> config;
    // Only the attributes listed in a row are compared.
    std::map<std::string, std::optional<std::string>> texts;  // nullopt: null
    // Unset here means "not compared", unlike a nullopt in `texts`, which demands a null.
    std::optional<double> timeout;
    std::optional<bool> gzip;
  } cases[] = {
      {"nothing set",
       {},
       {},
       {{"config", "cloudstack.ini"},
        {"region", "cloudstack"},
        {"compute_endpoint", provider::kDefaultComputeEndpoint},
        {"dns_endpoint", provider::kDefaultDNSEndpoint},
        {"key", std::nullopt},
        {"secret", std::nullopt}},
       300,
       true},
      {"empty variable is skipped",
       {{"VANTORA_KEY", ""}, {"VANTORA_API_KEY", "key-2"}, {"CLOUDSTACK_KEY", "key-3"}},
       {},
       {{"key", "key-2"}}},
      {"profile before region",
       {{"VANTORA_PROFILE", "p"}, {"VANTORA_REGION", "r"}},
       {},
       {{"region", "p"}}},
      {"legacy names",
       {{"CLOUDSTACK_REGION", "legacy"}, {"CLOUDSTACK_SECRET_KEY", "s"}},
       {},
       {{"region", "legacy"}, {"secret", "s"}}},
      {"configuration wins over environment",
       {{"VANTORA_REGION", "env"}},
       {{"region", Value::of_string("mine")}},
       {{"region", "mine"}}},
      {"endpoints",
       {{"VANTORA_COMPUTE_ENDPOINT", "http://127.0.0.1:1/compute"},
        {"VANTORA_DNS_ENDPOINT", "http://127.0.0.1:1/dns"}},
       {},
       {{"compute_endpoint", "http://127.0.0.1:1/compute"},
        {"dns_endpoint", "http://127.0.0.1:1/dns"}}},
      {"typed texts",
       {{"VANTORA_GZIP_USER_DATA", "false"}, {"VANTORA_TIMEOUT", "120"}},
       {},
       {},
       120,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A plug-in per row: the environment is given when the host is built, so variables of one row
    // cannot affect the next.
    TestHost host({.env = c.env});
    tfplugin5::PrepareProviderConfig::Request req;
    *req.mutable_config() = dynamic_value(config_value(type, c.config), type);
    tfplugin5::PrepareProviderConfig::Response resp;
    grpc::Status s = host.call(&tfplugin5::Provider::Stub::PrepareProviderConfig, req, &resp);
    ASSERT_TRUE(s.ok()) << s.error_message();
    for (const auto& d : resp.diagnostics()) ADD_FAILURE() << d.summary() << ": " << d.detail();
    auto prepared = from_dynamic_value(resp.prepared_config(), type);
    // Fatal because `prepared` is dereferenced below; rows after a failing one do not run.
    ASSERT_TRUE(prepared) << prepared.error().message();
    // In the row with an empty VANTORA_KEY, `key` must be key-2: the empty variable is passed
    // over, and VANTORA_API_KEY comes before CLOUDSTACK_KEY with its key-3.
    for (const auto& [name, want] : c.texts) EXPECT_EQ(text(prepared->at(name)), want) << name;
    // The environment holds text, so "120" must arrive as the number 120; with nothing set the
    // default 300 is expected.
    if (c.timeout) {
      EXPECT_EQ(prepared->at("timeout").as_number().as_double(), *c.timeout);
    }
    if (c.gzip) {
      EXPECT_EQ(prepared->at("gzip_user_data").as_bool(), *c.gzip);
    }
  }
}

// Bytes that are not UTF-8 in a message (here a section name of the credentials file) reach
// the host escaped, in a diagnostic the protocol can carry.
TEST(ProviderSchema, ConfigureErrorsWithInvalidUtf8ArriveEscaped) {
  const Type type = framework::provider_config_type(provider::Provider().schema);
  // The process id keeps test processes running at the same time from sharing the file.
  const std::string path =
      ::testing::TempDir() + "vantora-utf8-" + std::to_string(::getpid()) + ".ini";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the plug-in reads it. The byte 0xff never occurs in valid UTF-8.
  std::ofstream(path) << "[cloud\xff]\nkey = k\nsecret = s\n";
  TestHost host;
  // Configure is called without PrepareProviderConfig, so the values that step would default
  // (timeout, gzip_user_data, the endpoints) are given by hand. The region names a section the
  // file does not have, which provokes the error.
  tfplugin5::Configure::Request req;
  *req.mutable_config() = dynamic_value(
      config_value(type, {{"config", Value::of_string(path)},
                          {"region", Value::of_string("missing")},
                          {"timeout", Value::of_int(300)},
                          {"gzip_user_data", Value::of_bool(true)},
                          {"compute_endpoint", Value::of_string("http://127.0.0.1:1/compute")},
                          {"dns_endpoint", Value::of_string("http://127.0.0.1:1/dns")}}),
      type);
  tfplugin5::Configure::Response resp;
  grpc::Status s = host.call(&tfplugin5::Provider::Stub::Configure, req, &resp);
  // Removed before the assertions, as a failed ASSERT returns at once and would leave the file
  // behind.
  std::remove(path.c_str());
  ASSERT_TRUE(s.ok()) << s.error_message();
  // The call itself succeeds and the error travels as a diagnostic; exactly one is needed before
  // index 0 is read.
  ASSERT_EQ(resp.diagnostics_size(), 1);
  // The doubled backslash makes the expected text hold four characters, a backslash and xff, where
  // the file had one byte. DEFAULT is listed although the file does not define it.
  EXPECT_EQ(resp.diagnostics(0).summary(),
            "section 'missing' does not exist. Existing sections: DEFAULT, cloud\\xff");
}

}  // namespace
}  // namespace vantora::test
