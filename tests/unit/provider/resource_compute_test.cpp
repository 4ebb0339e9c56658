// vantora_compute callbacks called directly against the in-process local cloud: what they send
// (the request log) and what they leave in state (committed attributes in partial mode included).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/encoding.h"
#include "client/sshkey.h"
#include "client/vm.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"
#include "provider/config.h"
#include "provider/resource_compute.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;
using framework::ResourceData;
using framework::Type;
using framework::Value;

// The constant and the products made with it are 64-bit, so sizes in bytes such as 50 * kGiB do
// not overflow a 32-bit int.
constexpr int64_t kGiB = int64_t{1} << 30;

// An empty list gives a known, empty set, which is not the same as Value::null of the set type.
// The update tests rely on the difference: strSet({}) asks for no security group at all, while a
// null leaves the attribute unset.
Value strSet(const std::vector<std::string>& items) {
  Value::List l;
  for (const auto& s : items) l.push_back(Value::of_string(s));
  return Value::set(Type::String(), l);
}

Value strMap(const std::map<std::string, std::string>& m) {
  Value::Map out;
  for (const auto& [k, v] : m) out[k] = Value::of_string(v);
  return Value::map(Type::String(), out);
}

// Null and unknown values come out as "<null>", so an expectation of "" holds for a known, empty
// string and not for an unset attribute.
std::string text(const Value& v) {
  return v.is_known() && !v.is_null() ? v.as_string() : "<null>";
}
// Null and unknown values give -1, which no disk size expected in these tests equals.
int64_t integer(const Value& v) {
  int64_t out = -1;
  if (v.is_known() && !v.is_null()) v.as_number().as_int(&out);
  return out;
}
// A null or unknown map reads as an empty one, so a comparison with {} does not tell the two
// apart. The entries themselves must be known strings.
std::map<std::string, std::string> mapOf(const Value& v) {
  std::map<std::string, std::string> out;
  if (v.is_known() && !v.is_null())
    for (const auto& [k, e] : v.attributes()) out[k] = e.as_string();
  return out;
}
// Like mapOf, this gives an empty result for a null or unknown set. The order is the one in which
// the value lists its elements.
std::vector<std::string> setOf(const Value& v) {
  std::vector<std::string> out;
  if (v.is_known() && !v.is_null())
    for (const auto& e : v.elements()) out.push_back(e.as_string());
  return out;
}

// Compares byte by byte after the length check, so both indexes stay in range. The casts to
// unsigned char are needed because std::tolower is undefined for negative values other than EOF,
// which a signed char above 0x7f would become.
bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Unpacks one gzip stream held wholly in memory. Bad or cut-off data gives "<corrupt>" instead of
// the part unpacked so far, so a comparison with the expected text fails visibly.
std::string gunzip(const std::vector<uint8_t>& data) {
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  // Adding 16 to the window bits makes zlib expect the gzip header and trailer; with plain
  // MAX_WBITS it would look for a zlib header and refuse the data.
  inflateInit2(&zs, 16 + MAX_WBITS);
  // zlib declares next_in without const in its default build, hence the cast; inflate reads the
  // input and does not write to it.
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  // All input is handed over before the loop, and each round offers the whole buffer for output
  // again. inflate answers Z_OK while it makes progress, Z_STREAM_END after the trailer, and an
  // error on damaged or truncated input, so the loop ends in each case.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is what inflate left unused. With 4096 bytes offered and 4000 left over, 96 bytes
    // are appended.
    out.append(buf, sizeof(buf) - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<corrupt>";
}

// A detail "name[i].key" of a request.
std::optional<std::string> detail(const sim::RequestRecord& r, const std::string& key) {
  // Looks for a parameter starting with "details[" and ending in "]." plus the key, whatever its
  // index or name. For "ip4" the ending is "].ip4", five characters, so "details[0].ip4" matches
  // and "details[0].xip4" does not. The length test comes before compare so that the unsigned
  // subtraction cannot wrap. The first match wins.
  for (const auto& [k, v] : r.params)
    if (k.rfind("details[", 0) == 0 && k.size() > key.size() + 2 &&
        k.compare(k.size() - key.size() - 2, std::string::npos, "]." + key) == 0)
      return v;
  return std::nullopt;
}

// Runs the compute callbacks without a host: planned() makes a configuration, handle() wraps a
// prior state and a plan, and the callback works on that handle with `meta_`. Afterwards state()
// shows what the callback left in `d_`, while commands() and changes() show what reached the
// cloud. GoogleTest makes a new fixture for each test, so no instance or request is carried from
// one test to another.
class ComputeTest : public ::testing::Test {
 protected:
  // The cloud has to be started first, since the configuration and the client both take their
  // endpoint from it.
  void SetUp() override {
    ASSERT_FALSE(cloud_.start());
    configure(true);
    auto c = client::NewClient(cloud_.compute_endpoint(), cloud_.key(), cloud_.secret());
    // planned() names "k1" as the key pair of each instance, so the key must exist before the
    // first create.
    auto key = c->RequestWithContext(Context::background(), client::CreateSSHKeyPair{"k1"});
    ASSERT_TRUE(key) << key.error().message();
    // `def_` must be set before `type_`, which is derived from it; handle() needs both.
    def_ = std::make_shared<const framework::Resource>(provider::resourceCompute());
    type_ = framework::resource_type(*def_);
    // Drops the request that made the key pair, so that a test which expects an empty log or an
    // exact list of commands sees its own requests alone.
    cloud_.clear_requests();
  }

  // Replaces the whole of `meta_`, so a test may call it again between two callbacks to switch
  // gzip on or off. Handles already made are not touched, as the configuration is passed to each
  // callback separately.
  void configure(bool gzip) {
    provider::BaseConfig cfg = provider::localCloudConfig(cloud_);
    cfg.gzipUserData = gzip;
    meta_ = cfg;
  }

  // A configuration as the host plans it for a new instance: the schema's defaults, then `attrs`.
  Value planned(const std::map<std::string, Value>& attrs) {
    Value::Map all;
    // Every attribute of the schema gets a typed null first, so those neither defaulted below nor
    // given by the test are present and unset.
    for (const auto& [name, t] : type_.attributes()) all[name] = Value::null(t);
    all["size"] = Value::of_string("Medium");
    all["ip4"] = Value::of_bool(true);
    all["ip6"] = Value::of_bool(false);
    all["zone"] = Value::of_string("lumen-1");
    all["template"] = Value::of_string("Vantora Ubuntu 22.04 LTS");
    all["disk_size"] = Value::of_int(10);
    all["key_pair"] = Value::of_string("k1");
    all["display_name"] = Value::of_string("web-1");
    // Comes last so that the test's values win over the defaults, a null included: passing a null
    // "display_name" removes "web-1".
    for (const auto& [k, v] : attrs) all[k] = v;
    return Value::object(type_, all);
  }

  // The pair of values decides what the handle stands for: a null prior for a create, a null plan
  // for a delete, the same value twice for a read, and two different values for an update.
  ResourceData handle(const Value& prior, const Value& plan) {
    return framework::detail::make_handle(def_, type_, prior, plan, true, Context::background());
  }

  // Runs create; the handle is kept for inspection.
  Error create(const std::map<std::string, Value>& attrs) {
    // Each create or update puts a new handle in `d_`, so what state() and `d_` tell is about the
    // latest call; a test that needs an earlier state must keep the Value it was given.
    d_ = handle(Value::null(type_), planned(attrs));
    return provider::resourceComputeCreate(*d_, meta_);
  }
  // Creates and answers the resulting state (failing the test on an error).
  Value created(const std::map<std::string, Value>& attrs = {}) {
    Error err = create(attrs);
    // The check is not fatal, since a method returning a Value cannot use ASSERT. After a failed
    // create the test goes on with whatever state the handle holds.
    EXPECT_FALSE(err) << err.message();
    return state();
  }
  Value state() {
    auto s = framework::detail::build_state(*d_);
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : Value::null(type_);
  }
  // Runs update from `prior` to `prior` with `changes`.
  Error update(const Value& prior, const std::map<std::string, Value>& changes) {
    // The plan starts as a copy of the prior state, so the attributes named in `changes` are the
    // ones that can differ between the two.
    Value::Map plan = prior.attributes();
    for (const auto& [k, v] : changes) plan[k] = v;
    d_ = handle(prior, Value::object(type_, plan));
    // Drops the requests of the create that made `prior`, so that commands() and changes()
    // afterwards list those of this update alone.
    cloud_.clear_requests();
    return provider::resourceComputeUpdate(*d_, meta_);
  }

  // The commands sent, in order, without job polls.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests())
      if (r.command != "queryAsyncJobResult") out.push_back(r.command);
    return out;
  }
  // Only the commands that change the instance, in order.
  std::vector<std::string> changes() {
    // A command missing from this set goes unseen by the tests that use changes(), so a new kind
    // of change must be added here as well. listNics is a listing, kept in the set because the
    // IPv6 case checks that it comes before the update command.
    static const std::set<std::string> kChanging = {
        "stopVirtualMachine", "startVirtualMachine", "updateVirtualMachine",
        "resizeVolume",       "scaleVirtualMachine", "createTags",
        "deleteTags",         "activateIp6",         "listNics"};
    std::vector<std::string> out;
    for (const auto& c : commands())
      if (kChanging.count(c)) out.push_back(c);
    return out;
  }
  // Finds a template by exact name, zone and size; `gib` is turned into bytes, so 10 is compared
  // as 10737418240. No match gives an empty string, and of several matches the last one listed is
  // returned.
  std::string templateID(const std::string& name, int64_t gib,
                         const std::string& zone = "lumen-1") {
    std::string id;
    cloud_.with_model([&](sim::Model& m) {
      for (const auto& t : m.coll("templates"))
        if (t["name"] == name && t["zonename"] == zone && t["size"].get<int64_t>() == gib * kGiB)
          id = t["id"];
    });
    return id;
  }
  // Counts the instances in the cloud's own model and not through the API, so the count adds
  // nothing to the request log.
  size_t machines() {
    size_t n = 0;
    cloud_.with_model([&](sim::Model& m) { n = m.coll("virtualmachines").size(); });
    return n;
  }

  sim::Cloud cloud_;
  std::any meta_;
  std::shared_ptr<const framework::Resource> def_;
  Type type_;
  // Empty until the first create or handle assignment, so state() must not be called before one of
  // these.
  std::optional<ResourceData> d_;
};

// The template is asked for in another letter case to show that the lookup ignores case, while the
// state afterwards holds the cloud's own spelling.
TEST_F(ComputeTest, CreateDeploysAndReadsBackTheInstance) {
  Value s = created({{"template", Value::of_string("vantora UBUNTU 22.04 lts")},
                     {"tags", strMap({{"env", "prod"}})},
                     {"ip6", Value::of_bool(true)},
                     {"keyboard", Value::of_string("fr-ch")}});
  EXPECT_EQ(commands(),
            // The instances of the name are looked up first (to find the new one, should the
            // deploy's answer be unreadable).
            (std::vector<std::string>{"listServiceOfferings", "listZones", "listTemplates",
                                      "listVirtualMachines", "deployVirtualMachine", "createTags",
                                      "listVirtualMachines", "getVirtualMachineUserData",
                                      "listVolumes"}));
  auto offering = cloud_.requests_for("listServiceOfferings")[0];
  EXPECT_EQ(offering.param("name"), "Medium");
  EXPECT_EQ(cloud_.requests_for("listTemplates")[0].param("templatefilter"), "featured");

  auto deploy = cloud_.requests_for("deployVirtualMachine")[0];
  // The plan's disk is 10 GB, so of the templates with this name the 10 GiB one is expected.
  EXPECT_EQ(deploy.param("templateid"), templateID("Vantora Ubuntu 22.04 LTS", 10));
  EXPECT_EQ(deploy.param("displayname"), "web-1");
  EXPECT_EQ(deploy.param("name"), "web-1");
  EXPECT_EQ(deploy.param("rootdisksize"), "10");
  EXPECT_EQ(deploy.param("startvm"), "true");
  EXPECT_EQ(deploy.param("keypair"), "k1");
  EXPECT_EQ(deploy.param("keyboard"), "fr-ch");
  // The address families travel as details of the deploy command; the loop below checks that they
  // are not sent as top-level parameters too, and that options left unset are not sent at all.
  EXPECT_EQ(detail(deploy, "ip4"), "true");
  EXPECT_EQ(detail(deploy, "ip6"), "true");
  for (const char* absent : {"ip4", "ip6", "ipaddress", "networkids", "size", "group", "userdata",
                             "securitygroupnames", "affinitygroupids"})
    EXPECT_FALSE(deploy.has(absent)) << absent;
  EXPECT_EQ(cloud_.requests_for("createTags")[0].param("resourcetype"), "UserVM");

  // A UUID in text form has 36 characters: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(text(s.at("id")).size(), 36u);
  EXPECT_EQ(text(s.at("name")), "web-1");
  EXPECT_EQ(text(s.at("template")), "Vantora Ubuntu 22.04 LTS");
  EXPECT_EQ(text(s.at("zone")), "lumen-1");
  EXPECT_EQ(text(s.at("size")), "Medium");
  EXPECT_EQ(text(s.at("state")), "Running");
  EXPECT_EQ(integer(s.at("disk_size")), 10);
  EXPECT_EQ(text(s.at("username")), "ubuntu");
  EXPECT_TRUE(s.at("ip4").as_bool());
  EXPECT_TRUE(s.at("ip6").as_bool());
  EXPECT_NE(text(s.at("ip_address")), "");
  EXPECT_NE(text(s.at("gateway")), "");
  EXPECT_NE(text(s.at("ip6_address")), "");
  EXPECT_NE(text(s.at("ip6_cidr")), "");
  // The plan names no security group, so both this name and the one id below come from what the
  // cloud assigned and read brought back.
  EXPECT_EQ(setOf(s.at("security_groups")), std::vector<std::string>{"default"});
  EXPECT_EQ(setOf(s.at("security_group_ids")).size(), 1u);
  EXPECT_TRUE(setOf(s.at("affinity_groups")).empty());
  EXPECT_EQ(mapOf(s.at("tags")), (std::map<std::string, std::string>{{"env", "prod"}}));
  EXPECT_TRUE(s.at("user_data_base64").as_bool()) << "no user data reads as Base64";
  EXPECT_EQ(text(s.at("user_data")), "");

  // The deploy answer carried the password of a password-enabled template: kept, not fetched.
  EXPECT_NE(text(s.at("password")), "");
  // These are the details the host uses to log in to the instance. They must agree with the
  // attributes in state, so host and password are compared with them and not with fixed values.
  const auto& info = d_->connection_info();
  EXPECT_EQ(info.at("type"), "ssh");
  EXPECT_EQ(info.at("user"), "ubuntu");
  EXPECT_EQ(info.at("host"), text(s.at("ip_address")));
  EXPECT_EQ(info.at("password"), text(s.at("password")));
}

TEST_F(ComputeTest, DisplayNameMustBeAHostNameAtCreation) {
  // The length limit is tried on both sides, 63 letters passing and 64 failing, and the shortest
  // accepted names have two characters. "ab\n" guards against a pattern whose end anchor also
  // matches before a final newline, and "é1" starts with a byte outside ASCII.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      // A host name's label ends with a letter or digit and has at most 63 characters.
      {"ab", true},
      {"7x", true},
      {"a-b-c", true},
      {"web-", false},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"", false},
      {"a", false},
      {"-ab", false},
      {"a_b", false},
      {"a.b", false},
      {"a b", false},
      {"ab\n", false},
      {std::string(100000, 'a') + "_", false},
      {"é1", false},
  };
  // The message is cut to 20 bytes because one of the names is 100001 characters long.
  for (const auto& c : cases)
    EXPECT_EQ(provider::isHostnameCompatible(c.name), c.ok) << c.name.substr(0, 20);

  Error err = create({{"display_name", Value::of_string("web_1")}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "at creation time, the `display_name` must match a value compatible with the "
            "`hostname` (alpha-numeric and hyphens");
  // The name is checked before the offering, zone and template are looked up, so not even a
  // listing is sent.
  EXPECT_TRUE(cloud_.requests().empty());
  err = create({{"display_name", Value::null(Type::String())}});
  ASSERT_TRUE(err) << "an unset display name is refused too";
}

TEST_F(ComputeTest, TemplateChoiceBySizeCaseAndID) {
  const std::string small = templateID("Vantora Ubuntu 20.04 LTS", 10);
  const std::string large = templateID("Vantora Ubuntu 20.04 LTS", 50);
  // templateID answers "" when nothing matches; without these two checks the comparisons below
  // would run against an empty id.
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  // A disk of 50 or 60 GB still gets the 10 GiB template: the smallest one that fits is taken, not
  // the one closest to the disk's size. The larger template is reached by giving its id.
  struct Case {
    std::string tpl;
    int64_t disk;
    std::string chosen;
  } cases[] = {
      {"Vantora Ubuntu 20.04 LTS", 50, small},  // the smallest that fits
      {"vantora ubuntu 20.04 lts", 10, small},
      {"Vantora Ubuntu 20.04 LTS", 60, small},
      {large, 50, large},  // by id: no name search
  };
  for (const auto& c : cases) {
    // Keeps index 0 below pointing at the deploy of this round and not at that of the first.
    cloud_.clear_requests();
    Error err =
        create({{"template", Value::of_string(c.tpl)}, {"disk_size", Value::of_int(c.disk)}});
    ASSERT_FALSE(err) << c.tpl << ": " << err.message();
    EXPECT_EQ(cloud_.requests_for("deployVirtualMachine")[0].param("templateid"), c.chosen)
        << c.tpl << " " << c.disk;
    // The user name is guessed from the template as it was written in the configuration. An id
    // contains no system name, so the guess falls back to "root", even though the state then shows
    // the template by name.
    EXPECT_EQ(d_->get("username").as_string(), c.tpl == large ? "root" : "ubuntu") << c.tpl;
    EXPECT_EQ(d_->get("template").as_string(), "Vantora Ubuntu 20.04 LTS") << "read by name";
  }

  // Of two templates with the same name and size, the last one listed.
  std::string twin;
  cloud_.with_model([&](sim::Model& m) {
    for (const auto& t : m.coll("templates"))
      if (t["id"] == small) {
        // The copy is taken before push_back, which may move the array's storage and leave `t`
        // dangling. The break right after it ends the loop before its iterator is used again.
        sim::json copy = t;
        twin = "3c2e1b50-6a7d-4e11-9a0f-2b8c4d6e8f01";
        copy["id"] = twin;
        m.coll("templates").push_back(copy);
        break;
      }
  });
  cloud_.clear_requests();
  ASSERT_FALSE(create({{"template", Value::of_string("Vantora Ubuntu 20.04 LTS")}}));
  EXPECT_EQ(cloud_.requests_for("deployVirtualMachine")[0].param("templateid"), twin);

  // Only the 50 GiB template left: a 10 GB disk finds none.
  cloud_.with_model([&](sim::Model& m) {
    auto& ts = m.coll("templates");
    // Goes from the end to the start, so erasing an entry shifts only those already visited. The
    // test `i-- > 0` also stops correctly with an unsigned index, and does nothing for an empty
    // list.
    for (size_t i = ts.size(); i-- > 0;)
      if (ts[i]["id"] == small || ts[i]["id"] == twin) ts.erase(ts.begin() + static_cast<long>(i));
  });
  cloud_.clear_requests();
  Error err = create({{"template", Value::of_string("Vantora Ubuntu 20.04 LTS")}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "Template not found: Vantora Ubuntu 20.04 LTS (10GB Disk)");
  // Each about its attribute, with what exists (at most five names, then "…").
  EXPECT_EQ(err.attribute(), "template");
  // rfind with position 0 can match at the start alone, so a result of 0 means that the text
  // begins with this prefix.
  EXPECT_EQ(err.detail().rfind("Featured templates of zone lumen-1: ", 0), 0u) << err.detail();
  EXPECT_NE(err.detail().find("Vantora Ubuntu 20.04 LTS (50GB)"), std::string::npos);
  EXPECT_TRUE(err.detail().ends_with(", …")) << err.detail();
  EXPECT_TRUE(cloud_.requests_for("deployVirtualMachine").empty());

  // Lookup failures stop before anything is deployed.
  err = create({{"size", Value::of_string("Gigantic")}});
  EXPECT_EQ(err.message(), "Unable to find the size: \"Gigantic\"");
  EXPECT_EQ(err.attribute(), "size");
  // Five names followed by "…" show the cut: the cloud offers more sizes than the message lists.
  EXPECT_EQ(err.detail(), "Sizes: Mini, Petite, Compact, Medium, Broad, …");
  err = create({{"zone", Value::of_string("Nowhere-9")}});
  EXPECT_EQ(err.message(), "Zone not found Nowhere-9");
  EXPECT_EQ(err.attribute(), "zone");
  err = create({{"security_group_ids", strSet({"not-a-uuid"})}});
  EXPECT_TRUE(err);
  // The log was last cleared before the failed template lookup, so this covers the failures for
  // size, zone and security group id together.
  EXPECT_TRUE(cloud_.requests_for("deployVirtualMachine").empty());
}

// Each case creates an instance, unpacks the "userdata" parameter that was sent and expects the
// plain text back, however it was packed. The state must then show the text as the configuration
// gave it.
TEST_F(ComputeTest, UserDataIsSentAsBase64) {
  const std::string plain = "#cloud-config\npackages:\n  - nginx\n";
  const std::string encoded =
      client::base64_encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  struct Case {
    const char* name;
    bool gzip;
    std::string userData;
    bool base64;
  } cases[] = {
      {"Base64 kept", true, encoded, true},
      {"plain text gzipped", true, plain, false},
      {"plain text without gzip", false, plain, false},
  };
  for (const auto& c : cases) {
    // Must come before created(), which passes `meta_` on to the callback.
    configure(c.gzip);
    cloud_.clear_requests();
    Value s = created({{"user_data", Value::of_string(c.userData)}});
    auto sent = cloud_.requests_for("deployVirtualMachine")[0].param("userdata");
    ASSERT_TRUE(sent) << c.name;
    auto bytes = client::base64_decode(*sent);
    ASSERT_TRUE(bytes) << c.name;
    // The bytes 0x1f 0x8b open every gzip stream. The size is tested first so that short data is
    // not indexed past its end.
    const bool zipped = bytes->size() > 2 && (*bytes)[0] == 0x1f && (*bytes)[1] == 0x8b;
    EXPECT_EQ(zipped, c.gzip && !c.base64) << c.name;
    EXPECT_EQ(zipped ? gunzip(*bytes) : std::string(bytes->begin(), bytes->end()), plain) << c.name;
    // Text that is already Base64 goes out unchanged; encoding it a second time would give the
    // instance Base64 text in place of the script.
    if (c.base64) {
      EXPECT_EQ(*sent, encoded) << c.name;
    }
    EXPECT_EQ(s.at("user_data_base64").as_bool(), c.base64) << c.name;
    EXPECT_EQ(text(s.at("user_data")), c.userData) << c.name << ": read gives back the text given";
  }

  // Raw gzip bytes are refused before anything is sent.
  std::string raw = "\x1f\x8b\x08";
  // The zero bytes are appended by count, because building the string from a literal would stop at
  // the first NUL. The result is 11 bytes that begin like a gzip header.
  raw += std::string(8, '\0');
  cloud_.clear_requests();
  Error err = create({{"user_data", Value::of_string(raw)}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "user_data appears to be gzipped: it should be left raw, or also be base64 encoded");
  EXPECT_TRUE(cloud_.requests_for("deployVirtualMachine").empty());
}

// Tags are set by a command of their own after the deploy, so when it fails the instance already
// exists and create has to remove it again.
TEST_F(ComputeTest, FailingTagsDestroyTheNewInstance) {
  cloud_.fail_next("createTags", 1, 530, 9999, "tag store down");
  Error err = create({{"tags", strMap({{"env", "prod"}})}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("tag store down"), std::string::npos) << err.message();
  EXPECT_EQ(commands().back(), "destroyVirtualMachine");
  EXPECT_EQ(machines(), 0u);
  // An empty id tells the host that there is no resource to store, which matches the machine count
  // of zero.
  EXPECT_EQ(d_->id(), "") << "nothing is left to track";

  // When the destruction fails as well, the instance is kept in state to be dealt with later.
  cloud_.fail_next("createTags", 1, 530, 9999, "tag store down");
  // With both commands failing, the instance is still there. The id must stay in state, or nothing
  // would lead a later run back to it; the error reported is still the first one, about the tags.
  cloud_.fail_next("destroyVirtualMachine", 1, 530, 9999, "busy");
  err = create({{"tags", strMap({{"env", "prod"}})}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("tag store down"), std::string::npos) << err.message();
  EXPECT_EQ(machines(), 1u);
  EXPECT_EQ(d_->id().size(), 36u);
}

TEST_F(ComputeTest, PasswordAndUsernameRules) {
  // A template without the password feature: no password, none fetched, none handed on.
  Value s = created({{"template", Value::of_string("Vantora CoreOS Stable")}});
  EXPECT_EQ(text(s.at("password")), "");
  EXPECT_EQ(text(s.at("username")), "core");
  EXPECT_TRUE(cloud_.requests_for("getVMPassword").empty());
  EXPECT_FALSE(d_->connection_info().count("password"));

  // A password-enabled instance whose state lost its password: read fetches the encrypted one.
  s = created();
  Value::Map attrs = s.attributes();
  // Empty strings stand for a state that lost both values. The same value then serves as prior and
  // plan, so read alone can fill them in.
  attrs["password"] = Value::of_string("");
  attrs["username"] = Value::of_string("");
  Value lost = Value::object(type_, attrs);
  d_ = handle(lost, lost);
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceComputeRead(*d_, meta_));
  EXPECT_EQ(cloud_.requests_for("getVMPassword").size(), 1u);
  EXPECT_EQ(d_->get("password").as_string().rfind("base64:", 0), 0u);
  // The prefix "base64:" has 7 characters, so a longer value means that something follows it.
  EXPECT_GT(d_->get("password").as_string().size(), 7u);
  EXPECT_EQ(d_->get("username").as_string(), "ubuntu") << "guessed from the template name";

  // 431 and 4350 mean "no password": not an error; any other failure is.
  struct Case {
    int code, cs;
    bool fails;
  } cases[] = {{431, 9999, false}, {530, 4350, false}, {530, 9999, true}};
  for (const auto& c : cases) {
    d_ = handle(lost, lost);
    // The fault is set for as many requests as the client makes attempts, so that a retry cannot
    // hide it.
    cloud_.fail_next("getVMPassword", client::kRequestAttempts, c.code, c.cs, "no password");
    Error err = provider::resourceComputeRead(*d_, meta_);
    // A failure that is not retried uses up just one of the faults; the rest would otherwise
    // answer the next case with the wrong code.
    cloud_.clear_faults();
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.code << " " << c.cs;
    if (!c.fails) {
      EXPECT_EQ(d_->get("password").as_string(), "");
    }
  }

  // A stored user name is never replaced.
  attrs["username"] = Value::of_string("admin");
  Value named = Value::object(type_, attrs);
  d_ = handle(named, named);
  ASSERT_FALSE(provider::resourceComputeRead(*d_, meta_));
  EXPECT_EQ(d_->get("username").as_string(), "admin");

  // The system's name may stand anywhere in the template's name and in any letter case. "Debian
  // with CentOS tools" gives "centos", and a name with no match, such as "OpenBSD 7.2", gives
  // "root".
  struct Guess {
    const char* name;
    const char* user;
  } guesses[] = {
      {"Debian with CentOS tools", "centos"},
      {"my COREOS build", "core"},
      {"RedHat 9", "cloud-user"},
      {"fedora-38", "fedora"},
      {"Ubuntu", "ubuntu"},
      {"OpenBSD 7.2", "root"},
  };
  for (const auto& g : guesses) EXPECT_EQ(provider::getSSHUsername(g.name), g.user) << g.name;
}

TEST_F(ComputeTest, ReadExistsAndDelete) {
  Value s = created();
  const std::string id = text(s.at("id"));

  // A root volume one byte short of 10 GiB reads as 9; an instance without default interface
  // reads without addresses.
  cloud_.with_model([&](sim::Model& m) {
    // The size is rounded down to whole GiB: 10737418239 bytes are one short of 10 * 2^30 and read
    // as 9.
    for (auto& v : m.coll("volumes"))
      if (v["virtualmachineid"] == id) v["size"] = 10 * kGiB - 1;
    for (auto& vm : m.coll("virtualmachines"))
      if (vm["id"] == id)
        for (auto& nic : vm["nics"]) nic["isdefault"] = false;
  });
  d_ = handle(s, s);
  ASSERT_FALSE(provider::resourceComputeRead(*d_, meta_));
  EXPECT_EQ(d_->get("disk_size").as_int(), 9);
  // The instance was created with IPv4 on. The flag is therefore worked out from the default
  // interface at each read and not kept from the prior state.
  EXPECT_FALSE(d_->get("ip4").as_bool());
  EXPECT_FALSE(d_->get("ip6").as_bool());
  for (const char* k : {"ip_address", "gateway", "ip6_address", "ip6_cidr"})
    EXPECT_EQ(d_->get(k).as_string(), "") << k;

  auto yes = provider::resourceComputeExists(*d_, meta_);
  ASSERT_TRUE(yes) << yes.error().message();
  EXPECT_TRUE(*yes);

  // Removes the instance behind the provider's back, as if somebody had deleted it elsewhere.
  // Exists must then answer false without an error, and read must clear the id.
  ASSERT_TRUE(cloud_.remove_virtual_machine(id));
  auto no = provider::resourceComputeExists(*d_, meta_);
  ASSERT_TRUE(no) << no.error().message();
  EXPECT_FALSE(*no);
  d_ = handle(s, s);
  EXPECT_FALSE(provider::resourceComputeRead(*d_, meta_));
  EXPECT_EQ(d_->id(), "") << "gone: read drops it";

  // Malformed ids are refused before anything is asked.
  Value::Map attrs = s.attributes();
  attrs["id"] = Value::of_string("web-1");
  Value bad = Value::object(type_, attrs);
  cloud_.clear_requests();
  d_ = handle(bad, bad);
  // Mind the two meanings of true: the result of exists converts to true on success, while an
  // Error converts to true on failure. All three lines here expect a refusal.
  EXPECT_FALSE(provider::resourceComputeExists(*d_, meta_));
  EXPECT_TRUE(provider::resourceComputeRead(*d_, meta_));
  EXPECT_TRUE(provider::resourceComputeDelete(*d_, meta_));
  EXPECT_TRUE(cloud_.requests().empty());

  s = created();
  d_ = handle(s, Value::null(type_));
  cloud_.clear_requests();
  ASSERT_FALSE(provider::resourceComputeDelete(*d_, meta_));
  // Delete goes by the id in state, without looking the instance up first.
  EXPECT_EQ(commands(), std::vector<std::string>{"destroyVirtualMachine"});
  EXPECT_EQ(machines(), 0u);
}

// Which commands an update sends, in which order, for each kind of change.
TEST_F(ComputeTest, UpdateOrdersItsCommands) {
  using Cmds = std::vector<std::string>;
  // `sent` is compared with changes(), so most listings do not count. The cases show when a
  // restart is needed: a running instance is stopped for user data, disk, size or security groups,
  // but not for its name, tags or IPv6. A stopped one stays stopped unless the plan asks for
  // "Running", and then the start comes last.
  struct Case {
    const char* name;
    const char* from;  // the state the instance is created in
    std::map<std::string, Value> changes;
    Cmds sent;
    const char* finalState;
  } cases[] = {
      {"display name only",
       "Running",
       {{"display_name", Value::of_string("web-renamed")}},
       {"updateVirtualMachine"},
       "Running"},
      {"user data while running",
       "Running",
       {{"user_data", Value::of_string("#!/bin/sh\necho hi\n")}},
       {"stopVirtualMachine", "updateVirtualMachine", "startVirtualMachine"},
       "Running"},
      {"user data while stopped",
       "Stopped",
       {{"user_data", Value::of_string("#!/bin/sh\necho hi\n")}},
       {"updateVirtualMachine"},
       "Stopped"},
      {"disk and size together",
       "Running",
       {{"disk_size", Value::of_int(20)}, {"size", Value::of_string("Broad")}},
       {"stopVirtualMachine", "updateVirtualMachine", "resizeVolume", "scaleVirtualMachine",
        "startVirtualMachine"},
       "Running"},
      {"size in another letter case",
       "Running",
       {{"size", Value::of_string("medium")}},
       {"updateVirtualMachine"},
       "Running"},
      {"the same state in another letter case",
       "Running",
       {{"state", Value::of_string("running")}},
       {"updateVirtualMachine"},
       "Running"},
      {"a stop written in lower case is sent as the cloud spells it",
       "Running",
       {{"state", Value::of_string("stopped")}},
       {"stopVirtualMachine", "updateVirtualMachine"},
       "Stopped"},
      {"stop with user data",
       "Running",
       {{"state", Value::of_string("Stopped")}, {"user_data", Value::of_string("echo bye")}},
       {"stopVirtualMachine", "updateVirtualMachine"},
       "Stopped"},
      {"stopped to running with a size",
       "Stopped",
       {{"state", Value::of_string("Running")}, {"size", Value::of_string("Compact")}},
       {"updateVirtualMachine", "scaleVirtualMachine", "startVirtualMachine"},
       "Running"},
      {"IPv6 activation",
       "Running",
       {{"ip6", Value::of_bool(true)}},
       {"listNics", "updateVirtualMachine", "activateIp6"},
       "Running"},
      {"tags changed",
       "Running",
       {{"tags", strMap({{"env", "test"}, {"team", "web"}})}},
       {"updateVirtualMachine", "deleteTags", "createTags"},
       "Running"},
      {"security groups by name",
       "Running",
       {{"security_groups", strSet({"default"})},
        {"security_group_ids", Value::null(Type::Set(Type::String()))}},
       {"stopVirtualMachine", "updateVirtualMachine", "startVirtualMachine"},
       "Running"},
  };
  for (auto& c : cases) {
    Value prior =
        created({{"state", Value::of_string(c.from)}, {"tags", strMap({{"env", "prod"}})}});
    // The created state already names "default", so asking for it again would be no change and no
    // command would follow. Emptying the set in the prior state makes the plan differ while the
    // cloud stays as it is.
    if (std::string(c.name) == "security groups by name") {
      // A state whose names were lost, so that the set differs.
      Value::Map a = prior.attributes();
      a["security_groups"] = strSet({});
      prior = Value::object(type_, a);
    }
    Error err = update(prior, c.changes);
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    EXPECT_EQ(changes(), c.sent) << c.name;
    Value s = state();
    EXPECT_EQ(text(s.at("state")), c.finalState) << c.name;
    // Tags, security groups and IPv6 are not compared here; for those the case checks the commands
    // and the final state of the instance.
    for (const auto& [k, v] : c.changes) {
      if (k == "size") {
        // One case asks for "medium" while the cloud calls it "Medium", and either spelling is
        // accepted in state.
        EXPECT_TRUE(iequals(text(s.at(k)), v.as_string())) << c.name;
      } else if (k == "disk_size") {
        EXPECT_EQ(integer(s.at(k)), integer(v)) << c.name;
      } else if (k == "display_name" || k == "user_data") {
        EXPECT_EQ(text(s.at(k)), v.as_string()) << c.name << " " << k;
      }
    }
  }
}

// Four attributes change in one update, and each must reach its own command with just the part
// that differs.
TEST_F(ComputeTest, UpdateSendsWhatChanged) {
  Value prior = created({{"tags", strMap({{"env", "prod"}, {"keep", "1"}})}});
  ASSERT_FALSE(update(prior, {{"display_name", Value::of_string("Web Server")},
                              {"tags", strMap({{"env", "test"}, {"keep", "1"}, {"new", "x"}})},
                              {"disk_size", Value::of_int(15)},
                              {"size", Value::of_string("Broad")}}));
  auto upd = cloud_.requests_for("updateVirtualMachine");
  ASSERT_EQ(upd.size(), 1u);
  EXPECT_EQ(upd[0].param("displayname"), "Web Server");
  // Attributes that did not change are left out of the command. Sending user data or security
  // groups needlessly would matter, since a change of these requires a stopped instance.
  EXPECT_FALSE(upd[0].has("userdata"));
  EXPECT_FALSE(upd[0].has("securitygroupids"));
  auto resize = cloud_.requests_for("resizeVolume");
  ASSERT_EQ(resize.size(), 1u);
  EXPECT_EQ(resize[0].param("size"), "15");
  auto del = cloud_.requests_for("deleteTags")[0];
  auto add = cloud_.requests_for("createTags")[0];
  EXPECT_EQ(del.param("tags[0].key"), "env");
  EXPECT_EQ(del.param("tags[0].value"), "prod");
  // Of the old tags only env=prod is deleted. "keep" has the same value in both maps and "new" had
  // none before, so a second entry would mean that an unchanged tag was removed.
  EXPECT_FALSE(del.has("tags[1].key"));
  // Update spells the resource type "userVM", while create sends "UserVM"; each test expects the
  // exact spelling of its own path.
  EXPECT_EQ(add.param("resourcetype"), "userVM");
  Value s = state();
  EXPECT_EQ(text(s.at("display_name")), "Web Server");
  EXPECT_EQ(text(s.at("size")), "Broad");
  EXPECT_EQ(integer(s.at("disk_size")), 15);
  EXPECT_EQ(mapOf(s.at("tags")),
            (std::map<std::string, std::string>{{"env", "test"}, {"keep", "1"}, {"new", "x"}}));

  // Stopped with IPv6 activation and plain user data, read back decoded.
  prior = created({{"state", Value::of_string("Stopped")}});
  ASSERT_FALSE(update(prior, {{"user_data", Value::of_string("plain text")}}));
  s = state();
  EXPECT_EQ(text(s.at("user_data")), "plain text");
  // False records that the text was given plain, which is why read returns it decoded.
  EXPECT_FALSE(s.at("user_data_base64").as_bool());
}

// One instance serves all the cases, because a refused update must leave it as it was; the check
// at the end of each round confirms this.
TEST_F(ComputeTest, UpdateRefusesWhatItCannotDo) {
  Value prior = created();
  struct Case {
    const char* name;
    std::map<std::string, Value> changes;
    std::string message;
  } cases[] = {
      {"unknown state",
       {{"state", Value::of_string("Paused")}},
       "new state \"Paused\" cannot be applied"},
      {"smaller disk",
       {{"disk_size", Value::of_int(5)}},
       "A volume can only be expanded. From 10G to 5G is not allowed"},
      {"unknown size", {{"size", Value::of_string("Gigantic")}}, "size \"Gigantic\" not found"},
      {"IPv4 off", {{"ip4", Value::of_bool(false)}}, "the IPv4 address cannot be deactivated"},
      {"IPv6 off", {{"ip6", Value::of_bool(false)}}, "the IPv6 address cannot be deactivated"},
      {"no security group",
       {{"security_group_ids", strSet({})}},
       "a Compute instance must have at least one Security Group, none found"},
  };
  for (auto& c : cases) {
    Value from = prior;
    // Instances are created here with IPv6 off, so the prior state is changed to say it is on;
    // otherwise turning it off would be no change and nothing would be refused.
    if (std::string(c.name) == "IPv6 off") {
      Value::Map a = prior.attributes();
      a["ip6"] = Value::of_bool(true);
      from = Value::object(type_, a);
    }
    Error err = update(from, c.changes);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.message(), c.message) << c.name;
    // Each case changes a single attribute, so the first key of the map is the one the error must
    // point to.
    EXPECT_EQ(err.attribute(), c.changes.begin()->first) << c.name << ": the attribute it is about";
    EXPECT_TRUE(changes().empty()) << c.name << ": nothing is changed in the cloud";
  }

  // The state in another letter case (the check of the configuration ignores case): a running
  // instance asked to be "running" is left alone, one asked to be "stopped" stops.
  ASSERT_FALSE(update(prior, {{"state", Value::of_string("running")}}));
  EXPECT_EQ(changes(), std::vector<std::string>{"updateVirtualMachine"});
  // Starts from `prior` again, which still matches the cloud because the update before it left the
  // instance running.
  ASSERT_FALSE(update(prior, {{"state", Value::of_string("stopped")}}));
  EXPECT_EQ(changes(), (std::vector<std::string>{"stopVirtualMachine", "updateVirtualMachine"}));

  // A transitional state is refused before anything else.
  Value::Map a = prior.attributes();
  a["state"] = Value::of_string("Starting");
  Error err = update(Value::object(type_, a), {{"display_name", Value::of_string("x-y")}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "VM " + text(prior.at("id")) + " must be either Running or Stopped. got Starting");
  // Stricter than the cases above: here the whole log must be empty, listings included, because
  // the state is checked before anything is sent.
  EXPECT_TRUE(cloud_.requests().empty());
}

// The checks of a plan: a change that needs a stop and a start of a running instance warns (the
// attribute it is about first), a change the cloud cannot make is refused.
TEST_F(ComputeTest, PlanWarnsOfARestartAndRefusesWhatUpdateCannotDo) {
  Value prior = created();
  Value stopped = created({{"state", Value::of_string("Stopped")}});
  // `from` points to one of the two states above, which must outlive the table. No warning is due
  // when the instance is already stopped or when the plan itself stops it, as nothing is
  // interrupted beyond what was asked for.
  struct Case {
    const char* name;
    const Value* from;
    std::map<std::string, Value> changes;
    std::string warning_at, error;  // empty: none
  } cases[] = {
      {"user data", &prior, {{"user_data", Value::of_string("x")}}, "user_data", ""},
      {"disk and size",
       &prior,
       {{"disk_size", Value::of_int(20)}, {"size", Value::of_string("Broad")}},
       "disk_size",
       ""},
      {"size in another case", &prior, {{"size", Value::of_string("medium")}}, "", ""},
      {"display name", &prior, {{"display_name", Value::of_string("web-2")}}, "", ""},
      {"stopped instance", &stopped, {{"user_data", Value::of_string("x")}}, "", ""},
      {"stopping anyway",
       &prior,
       {{"user_data", Value::of_string("x")}, {"state", Value::of_string("stopped")}},
       "",
       ""},
      {"smaller disk",
       &prior,
       {{"disk_size", Value::of_int(5)}},
       "",
       "A volume can only be expanded. From 10G to 5G is not allowed"},
  };
  for (const auto& c : cases) {
    Value::Map plan = c.from->attributes();
    for (const auto& [k, v] : c.changes) plan[k] = v;
    ResourceData d = handle(*c.from, Value::object(type_, plan));
    framework::Diagnostics diags;
    // Calls the resource's plan check directly on the handle; no update runs, so the same two
    // prior states can serve every case.
    def_->check_plan(d, diags);
    if (c.warning_at.empty()) {
      EXPECT_TRUE(diags.warnings.empty()) << c.name;
    } else {
      // Disk and size together need one restart and give one warning, placed on "disk_size", not
      // one for each attribute. The count is asserted first so that index 0 exists.
      ASSERT_EQ(diags.warnings.size(), 1u) << c.name;
      EXPECT_EQ(diags.warnings[0].attribute(), c.warning_at) << c.name;
      EXPECT_NE(diags.warnings[0].message().find("stops the running instance"), std::string::npos);
    }
    if (c.error.empty()) {
      EXPECT_TRUE(diags.errors.empty()) << c.name;
    } else {
      ASSERT_EQ(diags.errors.size(), 1u) << c.name;
      EXPECT_EQ(diags.errors[0].message(), c.error) << c.name;
      EXPECT_EQ(diags.errors[0].attribute(), "disk_size");
    }
  }
}

// In partial mode a failed step leaves only what succeeded in state.
TEST_F(ComputeTest, FailedUpdateKeepsWhatSucceeded) {
  Value prior = created({{"tags", strMap({{"env", "prod"}})}});
  // This fails the asynchronous job and not the request that starts it. The disk is resized before
  // the scale, so the failure comes halfway through the update.
  cloud_.fail_jobs("scaleVirtualMachine", 1, 530, "no capacity");
  Error err =
      update(prior, {{"disk_size", Value::of_int(20)}, {"size", Value::of_string("Broad")}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("no capacity"), std::string::npos) << err.message();
  // Built from the handle after the error, this is what the host would store: the new disk size
  // with the old offering. The next plan then has the size alone left to change.
  Value s = state();
  EXPECT_EQ(integer(s.at("disk_size")), 20) << "the resize succeeded";
  EXPECT_EQ(text(s.at("size")), "Medium") << "the scale did not";
  EXPECT_EQ(text(s.at("state")), "Running") << "stopped for the change, then started again";
  EXPECT_NE(err.detail().find("was started again"), std::string::npos) << err.detail();
  // The instance was stopped for the change, so it has to be started again even though the update
  // failed; otherwise an error in one step would leave it down.
  EXPECT_EQ(cloud_.requests_for("startVirtualMachine").size(), 1u);

  // A failed tag creation after the old pair was deleted keeps the old map, so the change is
  // planned again.
  prior = created({{"tags", strMap({{"env", "prod"}})}});
  cloud_.fail_next("createTags", 1, 530, 9999, "tag store down");
  err = update(prior,
               {{"tags", strMap({{"env", "test"}})}, {"display_name", Value::of_string("web-2")}});
  ASSERT_TRUE(err);
  EXPECT_EQ(changes(),
            (std::vector<std::string>{"updateVirtualMachine", "deleteTags", "createTags"}));
  s = state();
  // The cloud has already lost env=prod here, yet the state keeps the old map. Storing the new one
  // would make the next plan see no difference, and the tag would stay missing.
  EXPECT_EQ(mapOf(s.at("tags")), (std::map<std::string, std::string>{{"env", "prod"}}));
  EXPECT_EQ(text(s.at("display_name")), "web-2") << "committed after the update command";

  // A failed stop keeps everything as it was.
  prior = created();
  // The stop is the first command of this update. When its job fails, neither the new name nor the
  // user data may be recorded, although the name alone would not have needed a stop.
  cloud_.fail_jobs("stopVirtualMachine", 1, 530, "stuck");
  err = update(prior,
               {{"user_data", Value::of_string("x")}, {"display_name", Value::of_string("web-3")}});
  ASSERT_TRUE(err);
  s = state();
  EXPECT_EQ(text(s.at("display_name")), "web-1");
  EXPECT_EQ(text(s.at("user_data")), "");
  EXPECT_EQ(text(s.at("state")), "Running");
}

}  // namespace
