// A bounded chaos run through the real host: a configuration of thirty-odd resources of every
// kind is applied in rounds while the local cloud fails commands picked at random from a fixed
// seed (API errors, proxy pages, rate limits, failing jobs, 431 on look-ups, answers that cannot
// be read of commands the cloud carried out), one round is
// interrupted with Ctrl-C mid-apply, and the configuration changes between rounds (replacements,
// updates, a block removed). After every round nothing the cloud holds is missing from the state
// ("leaks": never tracked; "lost": dropped from the state while still in the cloud); a clean
// apply then converges (the cloud and the state agree object for object, the next plan is
// empty), and destroy leaves the cloud as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

using namespace std::chrono_literals;

// Seeds the one generator that all fault picks are drawn from, so a run repeats only while the
// number and order of draws stay the same. The standard leaves the algorithm of
// uniform_int_distribution to the library, so another standard library may pick other faults from
// this seed.
constexpr unsigned kSeed = 2901;
// The clean step applies configuration(kFaultRounds + 1), here 5. As an odd number it has no
// egress block while round 4 has one, so the clean apply also has a block to remove; an odd count
// here would turn that into adding one.
constexpr int kFaultRounds = 4;
// With four fault rounds this makes 28 faults, each set for one or two uses of its command.
constexpr int kFaultsPerRound = 7;

// Key i goes to key pair k(i+1), so the list must be at least as long as the key pair loop in
// configuration() runs.
constexpr const char* kPublicKeys[] = {
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMIX+WAZTW5sHdl3giZxXnE38XdF+noJtyoHsRHmXQ12 acc-1",
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKE+8pec/AQyvbLMJ7BnFWaRgbsEwyxw4mQ4x7cXlAUD acc-2",
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINHH8tfcVU2CA3VpAGNwLb5sTNI9pcPUAYvC12hOK1oQ acc-3",
};

// The configuration of one round: `v` changes descriptions (replacements), display texts, TTLs
// and tags (updates), and drops a block of the rule set.
std::string configuration(int v) {
  const std::string V = std::to_string(v);
  // The text adds up to 33 resources: 3 key pairs, 6 affinity groups, 4 security groups with a
  // rule each, 2 rule sets, 3 networks, 3 addresses, 2 domains with 4 records and 2 machines.
  std::string out;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    out += "resource \"vantora_ssh_keypair\" \"k" + n + "\" {\n  name       = \"acc-chaos-k" + n +
           "\"\n  public_key = \"" + kPublicKeys[i] + "\"\n}\n";
  }
  // The replaced groups are g1 and g2. The machines below refer to g3 and g4, so these
  // replacements do not touch a group that a machine names.
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i + 1);
    // Two of them are replaced in every round.
    const std::string d = i < 2 ? "round " + V : "steady";
    out += "resource \"vantora_affinity\" \"g" + n + "\" {\n  name        = \"acc-chaos-g" + n +
           "\"\n  description = \"" + d + "\"\n}\n";
  }
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    out += "resource \"vantora_security_group\" \"s" + n + "\" {\n  name = \"acc-chaos-s" + n +
           "\"\n}\n";
    out += "resource \"vantora_security_group_rule\" \"r" + n +
           "\" {\n  security_group = "
           "vantora_security_group.s" +
           n +
           ".name\n  type           = \"INGRESS\"\n  protocol       = \"TCP\"\n"
           "  cidr           = \"10." +
           n + ".0.0/16\"\n  start_port     = 22\n  end_port       = 22\n}\n";
  }
  // The sets sit on s1 and s2, which also carry the single rules r1 and r2, so two resources
  // manage rules of the same group side by side.
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i + 1);
    out += "resource \"vantora_security_group_rules\" \"set" + n +
           "\" {\n  security_group_id = vantora_security_group.s" + n +
           ".id\n  ingress {\n    protocol  = \"TCP\"\n    ports     = [\"80\", \"443\"]\n"
           "    cidr_list = [\"0.0.0.0/0\"]\n  }\n";
    // Even rounds (0, 2, 4) have the egress block and odd ones (1, 3, 5) do not, so each step to
    // the next round either adds or removes it.
    if (v % 2 == 0)
      out +=
          "  egress {\n    protocol  = \"UDP\"\n    ports     = [\"53\"]\n"
          "    cidr_list = [\"192.0.2.0/24\"]\n  }\n";
    out += "}\n";
  }
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    out += "resource \"vantora_network\" \"n" + n +
           "\" {\n  zone             = \"lumen-1\"\n  network_offering = \"PrivNet\"\n"
           "  name             = \"acc-chaos-n" +
           n + "\"\n  display_text     = \"round " + V + "\"\n}\n";
  }
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    out += "resource \"vantora_ipaddress\" \"ip" + n +
           "\" {\n  zone = \"lumen-1\"\n  tags = {\n    round = \"" + V + "\"\n  }\n}\n";
  }
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i + 1);
    out += "resource \"vantora_domain\" \"d" + n + "\" {\n  name = \"acc-chaos-" + n +
           ".example\"\n}\n";
    for (const char* host : {"www", "api"})
      out += "resource \"vantora_domain_record\" \"" + std::string(host) + n +
             "\" {\n  domain      = vantora_domain.d" + n + ".name\n  name        = \"" + host +
             "\"\n  record_type = \"A\"\n  content     = \"192.0.2." + n +
             "\"\n  ttl         = " + std::to_string(300 + v) + "\n}\n";
  }
  // Machine vm1 refers to k1, s1 and g3, vm2 to k2, s2 and g4. Nothing here depends on `v`, so the
  // machines' own text is the same in every round.
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i + 1);
    out += "resource \"vantora_compute\" \"vm" + n +
           "\" {\n  zone            = \"lumen-1\"\n  template        = \"Vantora Debian 11\"\n"
           "  size            = \"Mini\"\n  disk_size       = 10\n  display_name    = "
           "\"acc-chaos-vm" +
           n + "\"\n  key_pair        = vantora_ssh_keypair.k" + n +
           ".name\n  security_groups = [vantora_security_group.s" + n +
           ".name]\n  affinity_groups = [vantora_affinity.g" + std::to_string(i + 3) +
           ".name]\n}\n";
  }
  return out;
}

// What a resource's state names in the cloud: "<kind>:<id>" (a rule set names its rules).
std::set<std::string> tracked(const State& s) {
  // The kind names must match those held() writes, because the two sets are compared as plain
  // text; a kind spelled differently would show up as a leak. Rule sets are missing on purpose, as
  // the loop below handles them.
  static const std::map<std::string, std::string> kKinds = {{"vantora_compute", "vm"},
                                                            {"vantora_ssh_keypair", "key"},
                                                            {"vantora_affinity", "group"},
                                                            {"vantora_security_group", "sg"},
                                                            {"vantora_security_group_rule", "rule"},
                                                            {"vantora_network", "net"},
                                                            {"vantora_ipaddress", "ip"},
                                                            {"vantora_domain", "domain"},
                                                            {"vantora_domain_record", "record"}};
  std::set<std::string> out;
  for (const auto& a : s.addresses()) {
    // The type is what stands before the first dot: "vantora_affinity.g1" gives
    // "vantora_affinity".
    const std::string type = a.substr(0, a.find('.'));
    if (type == "vantora_security_group_rules") {
      for (const char* dir : {"ingress", "egress"}) {
        auto blocks = s.at(a, dir);
        // A set without this block, such as egress in odd rounds, names no rules in that
        // direction.
        if (!blocks || !blocks->is_array()) continue;
        // Only the first 36 characters of an id are kept, the length of a hyphenated UUID.
        // Whatever follows is dropped, so entries that share those characters count as one rule.
        for (const auto& b : *blocks)
          if (b.contains("ids") && b["ids"].is_array())
            for (const auto& id : b["ids"])
              out.insert("rule:" + id.get<std::string>().substr(0, 36));
      }
      // The rule set's own id is not added, since held() has no object of that kind to match it.
      continue;
    }
    auto kind = kKinds.find(type);
    // Types outside the table and resources with an empty id are passed over, as they name nothing
    // to compare.
    if (kind != kKinds.end() && !s.id(a).empty()) out.insert(kind->second + ":" + s.id(a));
  }
  return out;
}

// What the cloud holds of the kinds above.
std::set<std::string> held(sim::Cloud& cloud) {
  std::set<std::string> out;
  // One snapshot serves all the kinds, so they are seen at the same moment.
  const auto m = cloud.snapshot();
  // A collection missing from the snapshot adds nothing, and neither does an object without the
  // key field.
  auto each = [&](const char* coll, const char* kind, const char* key) {
    if (!m.contains(coll)) return;
    for (const auto& o : m[coll]) {
      if (!o.contains(key)) continue;
      // Addresses marked as source NAT are left out, so that they do not count as leaks of a
      // vantora_ipaddress.
      if (std::string(coll) == "publicipaddresses" && o.value("issourcenat", false)) continue;
      // A string is taken as it is, because dump() would put quotes around it and the entry would
      // no longer equal the one from tracked(). Other values, such as numbers, are dumped.
      out.insert(std::string(kind) + ":" +
                 (o[key].is_string() ? o[key].get<std::string>() : o[key].dump()));
    }
  };
  each("virtualmachines", "vm", "id");
  // Key pairs are compared by name, so the state's id of a vantora_ssh_keypair has to be its name.
  each("sshkeypairs", "key", "name");
  each("affinitygroups", "group", "id");
  each("securitygroups", "sg", "id");
  each("networks", "net", "id");
  each("publicipaddresses", "ip", "id");
  // Rules are nested in their groups, so they need a walk of their own. Single rules and those of
  // rule sets both end up as "rule:<id>", as in tracked().
  if (m.contains("securitygroups"))
    for (const auto& g : m["securitygroups"])
      for (const char* list : {"ingressrule", "egressrule"})
        if (g.contains(list))
          for (const auto& r : g[list]) out.insert("rule:" + r.value("ruleid", ""));
  if (m.contains("dns")) {
    for (const auto& d : m["dns"].value("domains", json::array()))
      out.insert("domain:" + d.value("name", ""));
    // A domain comes with its SOA and NS records, which go with it.
    for (const auto& r : m["dns"].value("records", json::array())) {
      const std::string type = r.value("record_type", "");
      if (type != "SOA" && type != "NS") out.insert("record:" + r["id"].dump());
    }
  }
  return out;
}

// One fault on a command picked at random.
struct Fault {
  // Names the command and the count, as in "createNetwork answered 530 x2", for the list printed
  // before the round.
  std::string what;
  // Holds its command and count by value, so it can be called after randomFault() has returned.
  std::function<void(sim::Cloud&)> set;
};

// Draws the count first, then the kind of fault, then the command. Every draw moves the shared
// generator on, so adding or reordering one changes all later faults of the same seed.
Fault randomFault(std::mt19937& rng) {
  // Picks go by index, so adding, removing or moving an entry in these lists changes what a given
  // seed does.
  static const std::vector<std::string> kChanging = {"registerSSHKeyPair",
                                                     "createAffinityGroup",
                                                     "deleteAffinityGroup",
                                                     "createSecurityGroup",
                                                     "authorizeSecurityGroupIngress",
                                                     "authorizeSecurityGroupEgress",
                                                     "revokeSecurityGroupEgress",
                                                     "createNetwork",
                                                     "updateNetwork",
                                                     "associateIpAddress",
                                                     "createTags",
                                                     "deleteTags",
                                                     "deployVirtualMachine",
                                                     "createDomain",
                                                     "createRecord",
                                                     "updateRecord"};
  // Each of these is also in kChanging; here it is the command's job that is made to fail, not its
  // first answer.
  static const std::vector<std::string> kJobs = {
      "createAffinityGroup", "deleteAffinityGroup",  "authorizeSecurityGroupIngress",
      "associateIpAddress",  "deployVirtualMachine", "revokeSecurityGroupEgress",
      "createTags",          "deleteTags",           "updateNetwork"};
  static const std::vector<std::string> kLookUps = {
      "listSSHKeyPairs", "listAffinityGroups",    "listSecurityGroups",
      "listNetworks",    "listPublicIpAddresses", "listVirtualMachines",
      "listZones",       "queryAsyncJobResult",   "getDomain",
      "listRecords",     "listServiceOfferings",  "listTemplates"};
  auto pick = [&](const std::vector<std::string>& from) {
    // Both bounds of the distribution are inclusive, hence the minus one: 16 commands give indexes
    // 0 to 15. The list must not be empty, or the subtraction would wrap around.
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  const int times = std::uniform_int_distribution<int>(1, 2)(rng);
  const std::string n = std::to_string(times);
  // Six kinds, equally likely; 5 falls to the default branch. A new case needs a higher upper
  // bound here as well.
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0: {
      const std::string cmd = pick(kChanging);
      return {cmd + " answered 530 x" + n,
              [=](sim::Cloud& c) { c.fail_next(cmd, times, 530, 4250, "chaos: refused"); }};
    }
    case 1: {
      const std::string cmd = pick(kChanging);
      return {cmd + " answered a proxy's 502 page x" + n,
              [=](sim::Cloud& c) { c.html_next(cmd, times, 502); }};
    }
    case 2: {
      // A coin toss chooses the list before the command is drawn, so changing commands and
      // look-ups are hit equally often.
      const std::string cmd =
          pick(std::uniform_int_distribution<int>(0, 1)(rng) ? kChanging : kLookUps);
      return {cmd + " rate-limited x" + n, [=](sim::Cloud& c) { c.rate_limit_next(cmd, times); }};
    }
    case 3: {
      const std::string cmd = pick(kJobs);
      return {cmd + " jobs failing x" + n,
              [=](sim::Cloud& c) { c.fail_jobs(cmd, times, 530, "chaos: job failed"); }};
    }
    case 4: {
      // The cloud acts, but its answer cannot be read (cut short by a proxy, say).
      const std::string cmd = pick(kChanging);
      return {cmd + " carried out, answer unreadable x" + n, [=](sim::Cloud& c) {
                // The object may now exist although this answer gave the host no id for it, which
                // is how a leak could come about.
                c.rewrite_next(cmd, times, [](json& body) { body = "garbled"; });
              }};
    }
    default: {
      const std::string cmd = pick(kLookUps);
      // The two DNS look-ups report a missing object with 404, the others with 431. Such an answer
      // makes an existing object look gone, which tests that the state does not drop it.
      const bool dns = cmd == "getDomain" || cmd == "listRecords";
      return {cmd + " answered not-found x" + n, [=](sim::Cloud& c) {
                c.fail_next(cmd, times, dns ? 404 : 431, 4350, "chaos: not found");
              }};
    }
  }
}

// Shared by the callbacks of all steps and read once more after the run, which is why the test
// keeps it in a shared_ptr.
struct Tally {
  int rounds = 0, faults = 0;
  std::set<std::string> leaks;    // in the cloud, never named by a state
  std::set<std::string> lost;     // named by a state once, then dropped while still in the cloud
  std::set<std::string> ever;     // everything a state has named so far
  std::set<std::string> initial;  // what the cloud held before the first round
};

// After a round: what the cloud holds and no state names. Each object counts once; the run goes
// on to its end, so that the closing line sums up every round (the clean step checks the sum).
void account(Env& env, Tally& t, const char* round) {
  const auto state = tracked(env.state);
  std::set<std::string> cloud;
  // Objects from before the first round are no concern of the configuration and are taken out
  // first.
  for (const auto& o : held(env.cloud))
    if (!t.initial.count(o)) cloud.insert(o);
  std::string leaks, lost;
  for (const auto& o : cloud) {
    if (state.count(o)) continue;
    // An object missing from the state is lost if an earlier round's state named it, and a leak
    // otherwise. The insert succeeds only the first time, so later rounds do not print it again.
    // Entries are never taken back, so an object that a later round cleans up still fails the
    // clean step.
    if (t.ever.count(o)) {
      if (t.lost.insert(o).second) lost += " " + o;
    } else if (t.leaks.insert(o).second) {
      leaks += " " + o;
    }
  }
  // Remembering these names is what lets a later round tell a dropped object from one that was
  // never tracked.
  t.ever.insert(state.begin(), state.end());
  ++t.rounds;
  std::printf("chaos %s: %zu objects in the cloud, %zu in the state%s%s%s%s\n", round, cloud.size(),
              state.size(), leaks.empty() ? "" : "; leaks:", leaks.c_str(),
              lost.empty() ? "" : "; lost:", lost.c_str());
}

TEST(AccChaos, FaultsAndAnInterruptNeverLeaveTheCloudAndTheStateApart) {
  auto tally = std::make_shared<Tally>();
  // VANTORA_CHAOS_SEED picks another run (CI keeps the fixed one).
  const char* seedText = std::getenv("VANTORA_CHAOS_SEED");
  // Text without leading digits, the empty string included, gives seed 0 and not the fixed seed.
  const unsigned seed =
      seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : kSeed;
  std::printf("chaos: seed %u\n", seed);
  // The draws happen inside the steps' callbacks, so the faults of a round depend on all the draws
  // made in the rounds before it.
  auto rng = std::make_shared<std::mt19937>(seed);
  Case c;
  // Taken before any step, as account() and the last comparison both subtract it.
  c.setup = [tally](Env& env) { tally->initial = held(env.cloud); };
  c.steps.push_back({.config = configuration(0),
                     .before =
                         [](Env& env) {
                           // The delays keep jobs and key registrations open long enough for the
                           // interrupt to arrive while they are still pending.
                           env.cloud.set_job_delay(600ms);
                           env.cloud.set_latency(300ms, "registerSSHKeyPair");
                         },
                     .name = "round 0: Ctrl-C while the first creates are under way",
                     .after =
                         [tally](Env& env) {
                           env.cloud.clear_faults();
                           env.cloud.set_job_delay(0ms);
                           account(env, *tally, "round 0 (interrupted)");
                         },
                     .interrupt_when =
                         [](Env& env) {
                           // The first configuration has 12 such creates (6 groups, 3 networks, 3
                           // key pairs). Waiting for six, say three key pairs, two groups and a
                           // network, means that work has begun but much of it is still to come.
                           return env.cloud.arrived("createAffinityGroup") +
                                      env.cloud.arrived("createNetwork") +
                                      env.cloud.arrived("registerSSHKeyPair") >=
                                  6;
                         }});
  for (int r = 1; r <= kFaultRounds; ++r) {
    const std::string name = "round " + std::to_string(r);
    // The step may fail, since a fault can stop the apply; what must hold even then is the
    // accounting afterwards.
    c.steps.push_back({.config = configuration(r),
                       .before =
                           [tally, rng, name](Env& env) {
                             std::string faults;
                             for (int i = 0; i < kFaultsPerRound; ++i) {
                               // The picks are independent, so one round can draw the same command
                               // more than once.
                               Fault f = randomFault(*rng);
                               f.set(env.cloud);
                               faults += "\n  " + f.what;
                               ++tally->faults;
                             }
                             std::printf("chaos %s faults:%s\n", name.c_str(), faults.c_str());
                           },
                       .name = name + ": faults on random commands",
                       .after =
                           [tally, name](Env& env) {
                             // A fault set for two uses may have been met once or not at all.
                             // Clearing the rest keeps it out of the next round and the clean
                             // apply.
                             env.cloud.clear_faults();
                             account(env, *tally, name.c_str());
                           },
                       .may_fail = true});
  }
  // No faults are set here and the step is not allowed to fail.
  c.steps.push_back({.config = configuration(kFaultRounds + 1),
                     .name = "clean apply: the cloud and the state agree object for object",
                     .after = [tally](Env& env) {
                       // Has to come before the checks, so that the sums they read include this
                       // last step.
                       account(env, *tally, "clean");
                       auto names = [](const std::set<std::string>& s) {
                         std::string out;
                         for (const auto& o : s) out += " " + o;
                         return out;
                       };
                       // These sets have grown since round 0, so the checks cover every round.
                       // EXPECT lets the later checks run and report even if this one fails.
                       EXPECT_TRUE(tally->leaks.empty())
                           << "in the cloud, never in the state:" << names(tally->leaks);
                       EXPECT_TRUE(tally->lost.empty())
                           << "dropped from the state, still in the cloud:" << names(tally->lost);
                       std::set<std::string> cloud;
                       for (const auto& o : held(env.cloud))
                         if (!tally->initial.count(o)) cloud.insert(o);
                       // Equality works in both directions: account() only finds objects the state
                       // lacks, while this also catches a state that names something the cloud no
                       // longer holds.
                       EXPECT_EQ(cloud, tracked(env.state));
                     }});
  run(c);
  // Printed however far the run came.
  std::printf("chaos: rounds %d, faults %d, leaks %zu, lost %zu\n", tally->rounds, tally->faults,
              tally->leaks.size(), tally->lost.size());
}

}  // namespace
}  // namespace vantora::acc
