// vantora_domain and vantora_domain_record through the real host.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

// Takes a domain with A, MX and TXT records through an in-place change, the loss of a record, a
// refused read and imports. IDs carries record ids from one step to later ones, which tells a
// record updated in place from one created again. Further cases cover a domain without configured
// records, a DNS service that answers deletes with no body, and a name whose spelling differs from
// its id. The steps of a case build on each other, so they cannot be reordered freely.
constexpr const char* kDomain = "acc-zone.example.com";

// The zone: an address, a mail exchanger for the domain itself and a text record.
std::string zone(int wwwTTL) {
  // Going from zone(300) to zone(600) changes one attribute of one record, so the other ids must
  // hold still. The records also leave attributes out: the checks expect a prio of 0 for www and a
  // ttl of 3600 for mx.
  return std::string(R"(
resource "vantora_domain" "zone" {
  name = ")") +
         kDomain +
         R"("
}

resource "vantora_domain_record" "www" {
  domain      = vantora_domain.zone.name
  name        = "www"
  record_type = "A"
  content     = "192.0.2.10"
  ttl         = )" +
         std::to_string(wwwTTL) + R"(
}

resource "vantora_domain_record" "mx" {
  domain      = vantora_domain.zone.name
  name        = ""
  record_type = "MX"
  content     = "mail.acc-zone.example.com"
  prio        = 10
}

resource "vantora_domain_record" "txt" {
  domain      = vantora_domain.zone.name
  name        = "info"
  record_type = "txt"
  content     = "v=spf1 mx -all"
}
)";
}

const std::string z = "vantora_domain.zone";
const std::string www = "vantora_domain_record.www";
const std::string mx = "vantora_domain_record.mx";
const std::string txt = "vantora_domain_record.txt";

// Remembers a resource's id at one step and compares it at a later one.
struct IDs {
  // Filled while the checks run, so remember has to come in an earlier step than same. For an
  // address not yet remembered, the lookup yields an empty string: same(address, true) then fails
  // on a real id, and same(address, false) passes without proving a change.
  std::map<std::string, std::string> seen;
  Check remember(const std::string& address) {
    // The check keeps a plain pointer to this object, which must therefore outlive the run of the
    // case; the test's shared_ptr sees to that.
    return func([this, address](const State& s) {
      seen[address] = s.id(address);
      // An empty string is a pass: this check only records.
      return std::string();
    });
  }
  Check same(const std::string& address, bool want_same) {
    return func([this, address, want_same](const State& s) {
      bool same = seen[address] == s.id(address);
      if (same == want_same) return std::string();
      return address + ": id " + s.id(address) + (want_same ? " differs from " : " is still ") +
             seen[address];
    });
  }
};

TEST(AccDomain, ZoneChangedInPlaceDriftedAndImported) {
  auto ids = std::make_shared<IDs>();
  Case c;
  c.steps = {
      {.config = zone(300),
       .checks = {equal(z, "id", kDomain), equal(z, "state", "hosted"), set(z, "token"),
                  equal(z, "auto_renew", "false"),
                  equal(www, "hostname", "www.acc-zone.example.com"), equal(www, "ttl", "300"),
                  equal(www, "prio", "0"), equal(mx, "hostname", kDomain), equal(mx, "prio", "10"),
                  equal(mx, "ttl", "3600"), equal(txt, "record_type", "txt"),
                  equal(txt, "hostname", "info.acc-zone.example.com"), match(www, "id", "^[0-9]+$"),
                  ids->remember(www), ids->remember(mx), func([](const State& s) {
                    return s.id(www) != s.id(mx) && s.id(mx) != s.id(txt)
                               ? std::string()
                               : std::string("the records share an id");
                  })},
       .name = "a domain with A, MX and TXT records"},
      {.config = zone(600),
       .checks = {equal(www, "ttl", "600"), ids->same(www, true), ids->same(mx, true)},
       .name = "ttl changed in place"},
      {.before =
           [](Env& env) {
             // The state holds ids as text and the cloud wants a number. The first step's pattern
             // of digits only is what lets stoll convert it.
             const int64_t id = std::stoll(env.state.id(www));
             ASSERT_TRUE(env.cloud.remove_dns_record(id));
           },
       .checks = {equal(www, "ttl", "600"), equal(www, "content", "192.0.2.10"),
                  ids->same(www, false), ids->same(mx, true)},
       .name = "a record deleted outside is created again"},
      {.before =
           [](Env& env) { env.cloud.fail_next("getRecord", 1, 401, 0, "Authentication failed"); },
       .expect_error = "dns error: Authentication failed",
       .name = "a refused refresh is an error"},
      {.checks = {ids->same(mx, true), set(www, "id"), set(txt, "id")},
       .name = "and the records stayed in state"},
      // Found by asking each domain of the account; the import knows nothing but the id.
      {.import = www, .name = "import a record by its id alone"},
      {.import = mx, .name = "import the MX record of the domain itself"},
      // The host takes one resource type from an import: its records are named in a warning.
      {.import = z, .name = "import the domain holding records"},
  };
  run(c);
}

TEST(AccDomain, DomainImportedByName) {
  // A domain holding only what the DNS service made with it (NS and SOA records): the import
  // yields the domain alone.
  Case c;
  // The id of a domain is its name, which is why the import needs no separate id and why the last
  // step, with another name, must end with another id.
  c.steps = {
      {.config =
           std::string("resource \"vantora_domain\" \"zone\" {\n  name = \"") + kDomain + "\"\n}\n",
       .checks = {equal(z, "id", kDomain)},
       .name = "domain"},
      {.import = z, .name = "import by name"},
      {.import = z,
       .import_id = "acc-missing.example.com",
       .expect_import_error = "dns error: Domain `acc-missing.example.com` not found",
       .name = "import of a missing domain"},
      {.config = "resource \"vantora_domain\" \"zone\" {\n  name = \"acc-other.example.net\"\n}\n",
       .expect_replace = {z},
       .checks = {equal(z, "id", "acc-other.example.net"), equal(z, "state", "hosted")},
       .name = "changed name replaces"},
  };
  run(c);
}

TEST(AccDomain, DeletesAnsweredWithNoContent) {
  // A DNS service that answers deletes with 204 and no body: destroy still succeeds (and the
  // harness's final check finds the cloud's DNS empty).
  Case c;
  // Covers three paths: the record deleted for a replacement, the records dropped from the
  // configuration, and the final destroy.
  c.cloud.dns_empty_deletes = true;
  c.steps = {
      {.config = zone(300), .checks = {set(www, "id")}, .name = "zone"},
      {.config =
           [] {
             std::string cfg = zone(300);
             // With its quotes, "A" is three characters long and first occurs as the type of www,
             // so the MX and TXT records stay as they are. The content has to change along with
             // it, because an AAAA record holds an IPv6 address.
             cfg.replace(cfg.find("\"A\""), 3, "\"AAAA\"");
             // The length is that of the old text, ten characters, not of the new one. Should
             // zone() no longer contain either text, find returns npos and replace throws, so the
             // case cannot run on an unchanged zone.
             cfg.replace(cfg.find("192.0.2.10"), 10, "2001:db8::10");
             return cfg;
           }(),
       .expect_replace = {www},
       .checks = {equal(www, "record_type", "AAAA"), equal(www, "content", "2001:db8::10"),
                  equal(www, "hostname", "www.acc-zone.example.com")},
       .name = "changed record type replaces (the old record deleted with a 204)"},
      {.config =
           std::string("resource \"vantora_domain\" \"zone\" {\n  name = \"") + kDomain + "\"\n}\n",
       .checks = {no_resource(www), no_resource(mx), no_resource(txt)},
       .name = "records removed from the configuration are deleted"},
  };
  run(c);
}

TEST(AccDomain, NameWithCapitalsAndAFinalDotPlansNoReplacement) {
  const std::string d = "vantora_domain.caps";
  Case c;
  // The id loses the capitals and the final dot, while name must stay as written: if the cloud's
  // spelling were stored there, it would differ from the configuration, and a changed name means
  // replacement.
  c.steps = {{.config = R"(
resource "vantora_domain" "caps" {
  name = "Acc-Caps.Example.NET."
}
)",
              .checks = {equal(d, "id", "acc-caps.example.net"),
                         equal(d, "name", "Acc-Caps.Example.NET.")},
              .name = "the cloud's lower-cased name is the id; the configured spelling stays"}};
  run(c);
}

}  // namespace
}  // namespace vantora::acc
