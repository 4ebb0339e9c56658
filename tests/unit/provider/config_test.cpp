/*
 * Runs the provider's configuration step on made-up settings and checks the BaseConfig or the
 * error that comes out. A test passes the attributes it cares about to configure(), which lays
 * them over the defaults in handle(), calls providerConfigure and unpacks the result. Settings can
 * also come from ini files, so the fixture gives each of its tests an empty working directory and
 * home directory and puts the process back afterwards. The user agent is state of the whole
 * process too, and the tests that compare it restore it themselves. Later tests cover the clients
 * built from a configuration and the path clean-up.
 */
#include "provider/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/resource_data.h"
#include "framework/resource_data_impl.h"
#include "http/http.h"
#include "provider/provider.h"
#include "provider/version.h"

namespace {

using namespace vantora;
namespace fs = std::filesystem;
using framework::Data;
using provider::BaseConfig;

// The two differ only in their last segment, the same relation that is expected between a compute
// endpoint read from a file and the DNS endpoint derived from it.
const char* kCompute = "https://api.vantora.test/v1/compute";
const char* kDNS = "https://api.vantora.test/v1/dns";

// Each test runs in a fresh working directory with a fresh home directory.
class ConfigTest : public ::testing::Test {
 protected:
  // The process id and test name keep test processes that run at the same time out of each other's
  // files, and the removal clears what an earlier run with the same id left. The old working
  // directory has to be saved before the change, or TearDown could not return to it.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vantora-config-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "home");
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "work");
    home_ = (root_ / "home").string();
    // The lambda holds its own copy of the path, so it does not depend on the fixture object
    // staying alive.
    provider::detail::set_home_lookup([h = home_] { return std::optional<std::string>(h); });
  }
  void TearDown() override {
    provider::detail::set_home_lookup(nullptr);
    // The process leaves the directory before it is deleted; otherwise later relative paths would
    // have no valid directory to start from.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
    ::unsetenv("TF_LOG");
    ::unsetenv("TF_LOG_PROVIDER");
  }

  // A handle on the provider configuration with the values the default functions give when no
  // environment variable is set, changed by `attrs`.
  framework::ResourceData handle(const std::map<std::string, Data>& attrs) {
    framework::Resource r;
    r.schema = provider::Provider().schema;
    auto d = framework::new_data_handle(r);
    std::map<std::string, Data> values = {
        {"config", "cloudstack.ini"}, {"region", "cloudstack"}, {"compute_endpoint", kCompute},
        {"dns_endpoint", kDNS},       {"timeout", 300.0},       {"gzip_user_data", true},
    };
    // The test's attributes overwrite the defaults in the map first, so each key is set once on
    // the handle. set() returns an error that is false on success, hence EXPECT_FALSE.
    for (const auto& [k, v] : attrs) values[k] = v;
    for (const auto& [k, v] : values) EXPECT_FALSE(d.set(k, v)) << k;
    return d;
  }

  // Passes a configuration error back instead of failing, so one helper serves the tests that
  // expect success and those that expect an error.
  Result<BaseConfig> configure(const std::map<std::string, Data>& attrs) {
    auto d = handle(attrs);
    auto meta = provider::providerConfigure(d);
    if (!meta) return meta.error();
    return provider::baseConfig(*meta);
  }

  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before any configure() call reads it.
    std::ofstream(p) << text;
  }

  fs::path root_, old_cwd_;
  std::string home_;
};

// The working and home directories are empty here, so success shows that a key with a secret is
// enough and no file is looked for in vain.
TEST_F(ConfigTest, KeyAndSecretNeedNoFile) {
  auto cfg = configure(
      {{"key", "VTOkey"}, {"secret", "s3cret"}, {"timeout", 120.0}, {"gzip_user_data", false}});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->key, "VTOkey");
  EXPECT_EQ(cfg->secret, "s3cret");
  EXPECT_EQ(cfg->computeEndpoint, kCompute);
  EXPECT_EQ(cfg->dnsEndpoint, kDNS);
  EXPECT_EQ(cfg->timeout, std::chrono::seconds(120));
  EXPECT_FALSE(cfg->gzipUserData);
  // Configuring builds no client; these pointers stay null, and GetComputeClient and GetDNSClient
  // make clients when asked.
  EXPECT_EQ(cfg->computeClient, nullptr);
  EXPECT_EQ(cfg->dnsClient, nullptr);
}

TEST_F(ConfigTest, TokenServesAsKey) {
  auto cfg = configure({{"token", "VTOtoken"}, {"secret", "s3cret"}});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->key, "VTOtoken");
  // A key given wins over the token.
  auto both = configure({{"key", "VTOkey"}, {"token", "VTOtoken"}, {"secret", "s3cret"}});
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->key, "VTOkey");
}

TEST_F(ConfigTest, OneOfKeyAndSecretIsAnErrorThatHidesTheSecret) {
  // The message shows the key quoted and escaped, so VTO"k appears with a backslash before its
  // quote. A secret that was given shows as <hidden> and a missing one as an empty string, which
  // tells the user which half is absent. A token on its own counts as the key.
  struct Case {
    std::map<std::string, Data> attrs;
    std::string error;
  } cases[] = {
      {{{"key", "VTO\"k"}}, "key (\"VTO\\\"k\") and secret (\"\") must be set"},
      {{{"secret", "hunter2"}}, "key (\"\") and secret (\"<hidden>\") must be set"},
      {{{"token", "VTOtoken"}}, "key (\"VTOtoken\") and secret (\"\") must be set"},
  };
  // hunter2 stands in only one row, but its absence from message and detail is checked for all of
  // them.
  for (auto& c : cases) {
    auto cfg = configure(c.attrs);
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error().message(), c.error);
    EXPECT_EQ(cfg.error().message().find("hunter2"), std::string::npos);
    // The error points at the setting that is missing and says where it may come from.
    EXPECT_EQ(cfg.error().attribute(), c.attrs.count("secret") ? "key" : "secret");
    EXPECT_NE(cfg.error().detail().find("VANTORA_SECRET"), std::string::npos);
    EXPECT_EQ(cfg.error().detail().find("hunter2"), std::string::npos);
  }
}

TEST_F(ConfigTest, NoFileListsTheCandidates) {
  // Candidates are reported as absolute paths, so the expected text is built from this test's own
  // directories.
  const std::string work = (root_ / "work").string();
  auto cfg = configure({});
  ASSERT_FALSE(cfg.ok());
  // Each file once (the default name and "cloudstack.ini" are the same file), and the detail
  // names every place credentials come from.
  EXPECT_EQ(cfg.error().message(), "key (), secret are missing, or config file not found within: " +
                                       work + "/cloudstack.ini, " + home_ + "/.cloudstack.ini");
  for (const char* place : {"key, secret", "VANTORA_KEY", "CLOUDSTACK_API_KEY", "VANTORA_SECRET",
                            "CLOUDSTACK_SECRET_KEY", "VANTORA_CONFIG", "region"})
    EXPECT_NE(cfg.error().detail().find(place), std::string::npos) << place;

  // Without a known user the home candidate is left out, and "~/" stays as written.
  provider::detail::set_home_lookup([] { return std::optional<std::string>(); });
  // With no home directory to put in its place, "~" is an ordinary directory name below the
  // working directory, and the list shrinks to two entries.
  auto unknown = configure({{"config", "~/creds.ini"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            "key (), secret are missing, or config file not found within: " + work +
                "/~/creds.ini, " + work + "/cloudstack.ini");

  // Relative names are cleaned up when made absolute.
  auto rel = configure({{"config", "./sub/../x.ini"}});
  ASSERT_FALSE(rel.ok());
  EXPECT_NE(rel.error().message().find("within: " + work + "/x.ini, "), std::string::npos)
      << rel.error().message();
}

TEST_F(ConfigTest, CandidatesInOrder) {
  // The key doubles as a label, so cfg->key tells which file was read.
  auto file = [&](const std::string& tag) {
    return "[cloudstack]\nkey = " + tag + "\nsecret = S\n";
  };
  // Only the home file: third candidate.
  write(fs::path(home_) / ".cloudstack.ini", file("home"));
  auto cfg = configure({});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->key, "home");
  // cloudstack.ini of the working directory wins over the home file.
  write(root_ / "work" / "cloudstack.ini", file("work"));
  cfg = configure({});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->key, "work");
  // The configured name wins over both; "~/" is the home directory.
  write(fs::path(home_) / "conf" / "vantora.ini", file("tilde"));
  cfg = configure({{"config", "~/conf/vantora.ini"}});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->key, "tilde");
  // An absolute name.
  write(root_ / "abs.ini", file("abs"));
  cfg = configure({{"config", (root_ / "abs.ini").string()}});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->key, "abs");
}

TEST_F(ConfigTest, SectionsAndEndpoints) {
  // The text covers several reading rules at once: %(base)s is filled in from [DEFAULT], a
  // semicolon inside a value does not start a remark, and [eu.twice] takes the key and secret it
  // lacks from [eu], the part of its name before the dot.
  write(root_ / "work" / "cloudstack.ini",
        "[DEFAULT]\n"
        "base = https://api.local.test\n"
        "[cloudstack]\n"
        "key = Kdefault\n"
        "secret = S ; a remark that belongs to the secret\n"
        "[eu]\n"
        "key = Keu\n"
        "secret = Seu\n"
        "endpoint = %(base)s/v2/compute\n"
        "[eu.twice]\n"
        "endpoint = https://api.test/compute/compute\n"
        "[plain]\n"
        "key = Kp\n"
        "secret = Sp\n"
        "endpoint = https://api.local.test/api\n"
        "[nosecret]\n"
        "key = K\n");
  struct Case {
    std::map<std::string, Data> attrs;
    std::string key, secret, compute, dns, error;
  } cases[] = {
      {{}, "Kdefault", "S ; a remark that belongs to the secret", kCompute, kDNS, ""},
      {{{"region", "eu"}},
       "Keu",
       "Seu",
       "https://api.local.test/v2/compute",
       "https://api.local.test/v2/dns",
       ""},
      {{{"region", "eu"}, {"profile", "plain"}},
       "Kp",
       "Sp",
       "https://api.local.test/api",
       "https://api.local.test/api",
       ""},
      {{{"region", "eu.twice"}},
       "Keu",
       "Seu",
       "https://api.test/compute/compute",
       "https://api.test/dns/compute",
       ""},
      {{{"region", "nope"}},
       "",
       "",
       "",
       "",
       "section 'nope' does not exist. Existing sections: DEFAULT, cloudstack, eu, eu.twice, "
       "plain, nosecret"},
      {{{"region", "Cloudstack"}},
       "",
       "",
       "",
       "",
       "section 'Cloudstack' does not exist. Existing sections: DEFAULT, cloudstack, eu, eu.twice, "
       "plain, "
       "nosecret"},
      {{{"region", "nosecret"}},
       "",
       "",
       "",
       "",
       "error when getting key of section 'nosecret': key 'secret' not exists"},
  };
  for (auto& c : cases) {
    auto cfg = configure(c.attrs);
    // A row with an error text expects failure, and its other columns are left empty because no
    // configuration exists to compare them with.
    if (!c.error.empty()) {
      ASSERT_FALSE(cfg.ok());
      EXPECT_EQ(cfg.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->key, c.key);
    EXPECT_EQ(cfg->secret, c.secret);
    EXPECT_EQ(cfg->computeEndpoint, c.compute);
    EXPECT_EQ(cfg->dnsEndpoint, c.dns);
  }
}

TEST_F(ConfigTest, FileThatCannotBeLoaded) {
  // Since the path exists it is chosen as the candidate, and the failure comes from loading it,
  // not from the search. Only the start of that message is compared.
  fs::create_directories(root_ / "work" / "cloudstack.ini");  // exists, but is a directory
  auto cfg = configure({});
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message().rfind("Config file not loaded: ", 0), 0u)
      << cfg.error().message();

  // The directory has to go first, as a file of the same name could not be created beside it.
  fs::remove_all(root_ / "work" / "cloudstack.ini");
  write(root_ / "work" / "cloudstack.ini", "[cloudstack]\nsecret hunter2\n");
  cfg = configure({});
  ASSERT_FALSE(cfg.ok());
  // The whole message is compared, so the offending line, which holds the secret, must not be
  // quoted in it; the line number is enough to find it.
  EXPECT_EQ(cfg.error().message(), "Config file not loaded: line 2: key-value delimiter not found");
}

TEST_F(ConfigTest, TimeoutInWholeSeconds) {
  struct Case {
    double seconds;
    // Fractions are cut off, not rounded: 1.9 gives 1 and 0.5 gives 0, which is accepted. Negative
    // values, NaN and 1e300 must be refused before the conversion, since C++ leaves a double that
    // does not fit the integer type undefined.
    long long want;  // < 0: an error
  } cases[] = {{1.9, 1}, {300.0, 300}, {0.5, 0}, {-1.0, -1}, {std::nan(""), -1}, {1e300, -1}};
  for (auto& c : cases) {
    auto cfg = configure({{"key", "k"}, {"secret", "s"}, {"timeout", c.seconds}});
    if (c.want < 0) {
      EXPECT_FALSE(cfg.ok()) << c.seconds;
      continue;
    }
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->timeout.count(), c.want) << c.seconds;
  }
}

TEST_F(ConfigTest, UserAgentIsPrefixedOnEveryConfigure) {
  // The agent is shared by the whole process, so the starting value is kept for the comparison and
  // put back at the end. Configuring twice adds the prefix twice, because each call works on the
  // current value.
  const std::string before = client::UserAgent();
  // The variable shares its name with the namespace. Before "::" the compiler looks only for
  // namespaces and types, so provider::kVersion still finds the constant.
  const std::string provider = std::string("terraform-provider-vantora/") + provider::kVersion;
  ASSERT_TRUE(configure({{"key", "k"}, {"secret", "s"}}).ok());
  EXPECT_EQ(client::UserAgent(), provider + " " + before);
  ASSERT_TRUE(configure({{"key", "k"}, {"secret", "s"}}).ok());
  EXPECT_EQ(client::UserAgent(), provider + " " + provider + " " + before);
  client::SetUserAgent(before);
}

TEST_F(ConfigTest, UserAgentNamesTheHostsVersionWhenItIsOne) {
  const std::string before = client::UserAgent();
  const std::string provider = std::string("terraform-provider-vantora/") + provider::kVersion;
  // A refused host version is left out as a whole, and configuring still succeeds. Pre-release
  // suffixes pass, while line breaks, spaces with parentheses and a run of 65 digits do not.
  struct {
    std::string host_version, want;
  } cases[] = {
      {"1.11.4", provider + " Terraform/1.11.4"},
      {"1.12.0-alpha20250101", provider + " Terraform/1.12.0-alpha20250101"},
      {"", provider},
      // Never another header, nor a broken one.
      {"1.0\r\nX-Injected: 1", provider},
      {"1.0 (custom)", provider},
      {std::string(65, '1'), provider},
  };
  for (const auto& c : cases) {
    // Reset for each row, because configuring puts its prefix before whatever is there and the
    // rows would otherwise pile up.
    client::SetUserAgent(before);
    auto d = handle({{"key", "k"}, {"secret", "s"}});
    // The version is no schema attribute, so it is set on the handle's implementation and not
    // through set().
    d.impl()->host_version = c.host_version;
    ASSERT_TRUE(provider::providerConfigure(d).ok());
    EXPECT_EQ(client::UserAgent(), c.want + " " + before) << c.host_version;
  }
  client::SetUserAgent(before);
}

TEST_F(ConfigTest, ClientsFollowTheConfiguration) {
  // The handle goes out of scope with this lambda, so the clients below are made from the returned
  // configuration alone. The timeout of 42.7 is stored as 42 seconds.
  auto meta = [&] {
    auto d = handle({{"key", "k"}, {"secret", "s"}, {"timeout", 42.7}});
    auto m = provider::providerConfigure(d);
    EXPECT_TRUE(m.ok());
    return *m;
  }();
  // DEBUG and TRACE turn logging on, and the lower-case row shows that case does not matter.
  struct Case {
    const char* level;  // TF_LOG; nullptr: unset
    bool logging;
  } cases[] = {{nullptr, false}, {"INFO", false}, {"DEBUG", true},
               {"TRACE", true},  {"trace", true}, {"WARN", false}};
  for (auto& c : cases) {
    // The level changes after the configuration was made and still takes effect, so it has to be
    // read when a client is requested. VANTORA_TRACE is cleared to leave TF_LOG as the one thing
    // that varies.
    if (c.level)
      ::setenv("TF_LOG", c.level, 1);
    else
      ::unsetenv("TF_LOG");
    ::unsetenv("VANTORA_TRACE");
    auto compute = provider::GetComputeClient(meta);
    auto dns = provider::GetDNSClient(meta);
    EXPECT_EQ(compute->Endpoint, kCompute);
    EXPECT_EQ(dns->Endpoint, kDNS);
    EXPECT_EQ(compute->APIKey, "k");
    EXPECT_EQ(compute->APISecret(), "s");
    EXPECT_EQ(compute->Timeout, std::chrono::seconds(42));
    EXPECT_EQ(compute->HTTPClient.timeout, std::chrono::seconds(42));
    // Logging shows as a transport other than the default one. The comparison relies on
    // default_transport() returning the same object on every call.
    EXPECT_EQ(compute->HTTPClient.transport != http::default_transport(), c.logging)
        << (c.level ? c.level : "unset");
    EXPECT_NE(compute, provider::GetComputeClient(meta)) << "a fresh client per call";
  }

  // A client already in the configuration is handed out as it is.
  BaseConfig cfg = provider::baseConfig(meta);
  // These addresses differ from the configured endpoints, and the checks compare pointers, so a
  // rebuilt client would not pass for the stored one.
  cfg.computeClient = client::NewClient("http://ready.test/compute", "a", "b");
  cfg.dnsClient = client::NewClient("http://ready.test/dns", "a", "b");
  std::any withClients = cfg;
  EXPECT_EQ(provider::GetComputeClient(withClients), cfg.computeClient);
  EXPECT_EQ(provider::GetDNSClient(withClients), cfg.dnsClient);
}

TEST_F(ConfigTest, RealUserLookup) {
  provider::detail::set_home_lookup(nullptr);
  auto home = provider::detail::current_user_home();
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(home->empty());
}

TEST(ConfigDeathTest, MetaThatIsNotABaseConfigStopsTheProcess) {
  // The threadsafe style starts the test program anew for the child instead of only forking it, so
  // threads left by earlier tests cannot disturb the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::any(42) holds an int, so the type check fails whatever the value is. The process has to
  // stop with a message naming the expected type.
  EXPECT_DEATH(provider::GetComputeClient(std::any(42)), "not a BaseConfig");
}

// The rules work on the text alone: an empty path becomes ".", and ".." removes the segment before
// it. Above the root there is nothing to remove, so "/a/../../b" becomes "/b", while a relative
// path keeps the surplus: "a/../.." becomes "..".
TEST(ConfigPaths, Clean) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "."},
               {"/", "/"},
               {"a//b/./c/", "a/b/c"},
               {"/a/../../b", "/b"},
               {"../x", "../x"},
               {"a/../..", ".."},
               {"/home/u/./.cloudstack.ini", "/home/u/.cloudstack.ini"}};
  for (auto& c : cases) EXPECT_EQ(provider::detail::clean_path(c.in), c.out) << c.in;
}

}  // namespace
