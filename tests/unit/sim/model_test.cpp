// The model's indexes: after every kind of change they agree with the collections, and every
// look-up answers what comparing every element answers.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text.h"
#include "sim/model.h"
#include "sim_test_util.h"

namespace {

using vantora::sim::json;
using vantora::sim::Model;

// What a look-up must answer: the elements with that value, found by comparing each.
std::vector<const json*> scan(const Model& m, const std::string& coll, const std::string& key,
                              const json& value, bool fold) {
  // Collects addresses inside the model, in collection order, so they can be compared with the
  // pointers a look-up returns. They hold only until the collection changes.
  std::vector<const json*> out;
  const json& all = m.coll(coll);
  if (!all.is_array()) return out;
  // Folding applies to strings alone, and any other type never matches then. Without it json
  // equality decides, which compares numbers by value whether they are stored signed or unsigned.
  auto same = [&](const json& v) {
    if (fold)
      return v.is_string() && value.is_string() &&
             vantora::equal_fold(v.get<std::string>(), value.get<std::string>());
    return v == value;
  };
  // A key may reach into an array. For "nics[].id" the brackets are at 4, so the array is "nics"
  // and the member starts at 4 + 3 = 7, "id". In "securitygroupids[]" the brackets end the key (16
  // + 2 = 18, its length), so the items themselves are compared.
  size_t brackets = key.find("[]");
  for (const json& e : all) {
    bool hit = false;
    if (brackets == std::string::npos) {
      hit = e.contains(key) && same(e[key]);
    } else if (e.contains(key.substr(0, brackets))) {
      bool items = brackets + 2 == key.size();
      std::string member = items ? "" : key.substr(brackets + 3);
      // Once set, hit stays set, so an element with several matching items is listed once.
      for (const json& sub : e[key.substr(0, brackets)])
        hit = hit ||
              (items ? same(sub) : sub.is_object() && sub.contains(member) && same(sub[member]));
    }
    if (hit) out.push_back(&e);
  }
  return out;
}

// One look-up to repeat after each step. An integer value selects the int64_t overloads; for
// strings, fold chooses between the case-insensitive ifind calls and the exact find calls.
struct Probe {
  std::string coll, key;
  json value;
  bool fold;
};

// Every look-up of the probes answers what a scan answers, and the indexes agree.
void expect_in_step(Model& m, const std::vector<Probe>& probes, const std::string& step) {
  // An empty text means that the indexes agree with the collections. This also covers indexes that
  // none of the probes uses.
  EXPECT_EQ(m.index_fault(), "") << step;
  for (const Probe& p : probes) {
    std::vector<const json*> want = scan(m, p.coll, p.key, p.value, p.fold);
    std::vector<json*> got;
    if (p.value.is_number_integer())
      got = m.find_all(p.coll, p.key, p.value.get<int64_t>());
    else if (p.fold)
      got = m.ifind_all(p.coll, p.key, p.value.get<std::string>());
    else
      got = m.find_all(p.coll, p.key, p.value.get<std::string>());
    // Copied because vectors of json* and const json* can't be compared. The comparison is by
    // address and order, so an equal copy or a different order counts as a failure.
    std::vector<const json*> have(got.begin(), got.end());
    EXPECT_EQ(have, want) << step << ": " << p.coll << " " << p.key << " " << p.value.dump();
    json* first = p.value.is_number_integer() ? m.find(p.coll, p.key, p.value.get<int64_t>())
                  : p.fold                    ? m.ifind(p.coll, p.key, p.value.get<std::string>())
                                              : m.find(p.coll, p.key, p.value.get<std::string>());
    // A single look-up must give the first match in collection order, or null when there is none.
    EXPECT_EQ(first, want.empty() ? nullptr : want.front())
        << step << ": " << p.coll << " " << p.key;
  }
}

// Both rule lists exist from the start as empty arrays, so the bracketed rule keys also meet
// elements that have the array but no items.
json group(const std::string& id, const std::string& name) {
  return {
      {"id", id}, {"name", name}, {"ingressrule", json::array()}, {"egressrule", json::array()}};
}

TEST(SimModel, IndexesFollowEveryKindOfChange) {
  Model m = Model::seeded(json());
  // The same probes run after each step, so many look for something not yet inserted or already
  // erased, and must then find nothing.
  const std::vector<Probe> probes = {
      {"sshkeypairs", "name", "Deploy", true},
      {"sshkeypairs", "name", "deploy", false},
      {"sshkeypairs", "name", "other", true},
      {"securitygroups", "id", "sg-1", false},
      {"securitygroups", "name", "WEB", true},
      {"securitygroups", "ingressrule[].ruleid", "rule-1", false},
      {"securitygroups", "egressrule[].ruleid", "rule-2", false},
      {"virtualmachines", "securitygroupids[]", "sg-1", false},
      {"virtualmachines", "nics[].id", "nic-2", false},
      {"tags", "resourceid", "sg-1", false},
      {"asyncjobs", "jobid", "job-3", false},
      {"dns.domains", "id", 1, false},
      {"dns.domains", "name", "Example.com", true},
      {"dns.records", "domain_id", 1, false},
      {"volumes", "virtualmachineid", "vm-1", false},
  };
  // The change gets the model by reference because one of the steps replaces it as a whole.
  struct Step {
    const char* what;
    std::function<void(Model&)> change;
  };
  const std::vector<Step> steps = {
      {"insert names in other letter cases",
       [](Model& m) {
         // "Deploy" with folding now finds two elements, while the exact "deploy" finds one.
         m.insert("sshkeypairs", {{"name", "deploy"}});
         m.insert("sshkeypairs", {{"name", "DEPLOY"}});
         m.insert("sshkeypairs", {{"name", "other"}});
       }},
      {"erase one element of a shared name",
       [](Model& m) { m.erase("sshkeypairs", "name", "deploy"); }},
      {"insert groups and instances",
       [](Model& m) {
         m.insert("securitygroups", group("sg-1", "web"));
         m.insert("securitygroups", group("sg-2", "db"));
         // One instance sits under two group ids and two NIC ids, so a single element has several
         // entries in the same index.
         m.insert("virtualmachines", {{"id", "vm-1"},
                                      {"securitygroupids", {"sg-1", "sg-2"}},
                                      {"nics", {{{"id", "nic-1"}}, {{"id", "nic-2"}}}}});
         m.insert("volumes", {{"id", "vol-1"}, {"virtualmachineid", "vm-1"}});
         m.insert("tags", {{"resourceid", "sg-1"}, {"key", "a"}});
         m.insert("tags", {{"resourceid", "sg-1"}, {"key", "b"}});
       }},
      {"rename",
       [](Model& m) {
         // The element passed to change() must be one stored in the model, here taken straight
         // from a look-up. Both groups now match "WEB" with folding.
         m.change("securitygroups", *m.find("securitygroups", "id", "sg-2"),
                  [](json& g) { g["name"] = "Web"; });
       }},
      {"add rules inside an element",
       [](Model& m) {
         m.change("securitygroups", *m.find("securitygroups", "id", "sg-1"), [](json& g) {
           g["ingressrule"].push_back({{"ruleid", "rule-1"}});
           g["egressrule"].push_back({{"ruleid", "rule-2"}});
         });
       }},
      {"a change that throws keeps what it did indexed",
       [](Model& m) {
         // The rule is added before the throw and is not rolled back, so rule-1 is now in both
         // groups and the index has to list both. The exception passes through change() and is
         // swallowed here so that the checks can run.
         try {
           m.change("securitygroups", *m.find("securitygroups", "id", "sg-2"), [](json& g) {
             g["ingressrule"].push_back({{"ruleid", "rule-1"}});
             throw std::runtime_error("refused");
           });
         } catch (const std::runtime_error&) {
         }
       }},
      {"remove a rule and a NIC, move an instance between groups",
       [](Model& m) {
         // Clears the rules of sg-1 only; rule-1 must still be found in sg-2, where the throwing
         // step left it.
         m.change("securitygroups", *m.find("securitygroups", "id", "sg-1"),
                  [](json& g) { g["ingressrule"] = json::array(); });
         // Dropping position 1 removes nic-2, and the new group list drops sg-1, so the probes for
         // both must stop finding this instance.
         m.change("virtualmachines", *m.find("virtualmachines", "id", "vm-1"), [](json& v) {
           v["securitygroupids"] = {"sg-2"};
           v["nics"].erase(1);
         });
       }},
      {"erase elements by address, the earliest first",
       [](Model& m) {
         // A json array keeps its elements in a vector, so removing the first tag moves those
         // behind it. The second address must still stand for the tag it pointed to when the call
         // was made.
         m.erase("tags", m.find_all("tags", "resourceid", "sg-1"));
         m.erase("securitygroups", std::vector<json*>{m.find("securitygroups", "id", "sg-1")});
       }},
      {"jobs pruned",
       [](Model& m) {
         // The status is i % 2, so jobs 1, 3 and 5 are pruned and 0, 2 and 4 stay. The probe for
         // job-3 must find nothing.
         for (int i = 0; i < 6; ++i)
           m.insert("asyncjobs", {{"jobid", "job-" + std::to_string(i)}, {"jobstatus", i % 2}});
         m.erase_if("asyncjobs", [](const json& j) { return j["jobstatus"] == 1; });
       }},
      {"integer ids",
       [](Model& m) {
         // The record with id 1 goes again, which leaves record 2 as the one match for domain_id
         // 1. The int64_t selects the integer overload of erase.
         m.insert("dns.domains", {{"id", 1}, {"name", "example.com"}});
         m.insert("dns.records", {{"id", 1}, {"domain_id", 1}});
         m.insert("dns.records", {{"id", 2}, {"domain_id", 1}});
         m.erase("dns.records", "id", int64_t{1});
       }},
      {"changed behind the indexes, then reindexed",
       [](Model& m) {
         // Writing through coll() bypasses the indexes, so they are out of step until reindex()
         // rebuilds them; the checks run only after that.
         m.coll("virtualmachines").push_back({{"id", "vm-2"}, {"securitygroupids", {"sg-1"}}});
         m.coll("volumes").erase(0);
         m.reindex();
       }},
      {"read back from its state",
       [](Model& m) { m = Model::from_state(json::parse(m.data.dump())); }},
      {"erase what is left",
       [](Model& m) {
         m.erase("volumes", "virtualmachineid", "vm-1");
         m.erase("virtualmachines", "id", "vm-1");
         m.erase("dns.records", "domain_id", int64_t{1});
         m.erase("dns.domains", "name", "example.com");
       }},
  };
  // Checks the untouched model first, so that a fault already present isn't blamed on the first
  // step.
  expect_in_step(m, probes, "seeded");
  for (const Step& s : steps) {
    s.change(m);
    expect_in_step(m, probes, s.what);
  }
  // What the steps left: the look-ups above compared against scans, so a few spot checks suffice.
  EXPECT_EQ(m.ifind_all("sshkeypairs", "name", "DePlOy").size(), 1u);
  // sg-1 is erased and sg-2 was renamed to "Web", so the folded look-up must reach sg-2.
  EXPECT_EQ(m.ifind("securitygroups", "name", "WEB"), m.find("securitygroups", "id", "sg-2"));
  EXPECT_EQ(m.find("asyncjobs", "jobid", "job-1"), nullptr);
  EXPECT_NE(m.find("asyncjobs", "jobid", "job-2"), nullptr);
  // vm-1 left sg-1 and was later erased, so the instance added directly to the collection is the
  // match.
  EXPECT_EQ(m.find("virtualmachines", "securitygroupids[]", "sg-1"),
            m.find("virtualmachines", "id", "vm-2"));
}

TEST(SimModel, IndexFaultNamesAChangeMadeBehindTheIndexes) {
  Model m = Model::seeded(json());
  m.insert("affinitygroups", {{"id", "ag-1"}, {"name", "spread"}});
  EXPECT_EQ(m.index_fault(), "");
  m.coll("affinitygroups").push_back({{"id", "ag-2"}, {"name", "pack"}});
  // The report has to name the collection, so that a failing check points to where the indexes
  // were bypassed.
  EXPECT_NE(m.index_fault().find("affinitygroups"), std::string::npos) << m.index_fault();
  // Look-ups stay right meanwhile: an index whose collection has grown is not used.
  EXPECT_NE(m.find("affinitygroups", "id", "ag-2"), nullptr);
  m.reindex();
  EXPECT_EQ(m.index_fault(), "");
  (*m.find("affinitygroups", "id", "ag-2"))["name"] = "renamed in place";
  // Renaming in place leaves the number of elements unchanged, so comparing sizes would miss it.
  // index_fault() has to compare the indexed values too, and it names the index as well as the
  // collection.
  EXPECT_NE(m.index_fault().find("index name of affinitygroups"), std::string::npos)
      << m.index_fault();
}

// Through the API: refusals (checked by `check_refusals`, on in every test) and changes of every
// kind leave the indexes in step; look-ups by name find other letter cases.
TEST(SimModel, CommandsKeepTheIndexesInStep) {
  simtest::Sim sim;
  json sg = sim.ok("createSecurityGroup", {{"name", "Web"}})["securitygroup"];
  // The group was created as "Web" and is used here as "WEB" and in the deployment as "web", so
  // both commands depend on the folded look-up.
  json rule = sim.job("authorizeSecurityGroupIngress", {{"securitygroupname", "WEB"},
                                                        {"protocol", "tcp"},
                                                        {"startport", "22"},
                                                        {"endport", "22"},
                                                        {"cidrlist", "10.0.0.0/8"}});
  std::string rule_id = rule["securitygroup"]["ingressrule"][0]["ruleid"];
  sim.ok("createSSHKeyPair", {{"name", "Deploy"}});
  json vm = sim.deploy("web-1", {{"securitygroupnames", "web"}});
  struct Refusal {
    const char* command;
    simtest::Params params;
    int status;
  };
  // The first two clash with names that differ only in letter case. The group is still used by the
  // instance, the rule id is unknown, and the last request pairs a good name with user data that
  // isn't valid base64.
  const std::vector<Refusal> refusals = {
      {"createSSHKeyPair", {{"name", "DEPLOY"}}, 431},
      {"createSecurityGroup", {{"name", "wEB"}}, 431},
      {"deleteSecurityGroup", {{"name", "web"}}, 536},
      {"revokeSecurityGroupIngress", {{"id", "5e6b1f3c-0000-4000-8000-000000000000"}}, 431},
      {"updateVirtualMachine", {{"id", vm["id"]}, {"name", "web-2"}, {"userdata", "%%%"}}, 431},
  };
  for (const Refusal& r : refusals)
    EXPECT_EQ(sim.call(r.command, r.params).status, r.status) << r.command;
  EXPECT_EQ(sim.dns("POST", "/v1/domains", R"({"domain":{"name":"example.com"}})").status, 201);
  json a = sim.dns("POST", "/v1/domains/example.com/records",
                   R"({"record":{"name":"www","record_type":"A","content":"192.0.2.1"}})")
               .body["record"];
  std::string path = "/v1/domains/example.com/records/" + std::to_string(a["id"].get<int64_t>());
  // A good name beside a bad address: refused as a whole (the name is not changed first).
  EXPECT_EQ(
      sim.dns("PATCH", path, R"({"record":{"name":"web","content":"not-an-address"}})").status,
      400);
  // Reads the record again, because the status alone would not show whether the name had already
  // been changed.
  EXPECT_EQ(sim.dns("GET", path).body["record"]["name"], "www");
  EXPECT_EQ(sim.dns("DELETE", "/v1/domains/EXAMPLE.com").status, 200);
  sim.job("revokeSecurityGroupIngress", {{"id", rule_id}});
  // The same rename as in the refused request, now without the bad user data, is accepted.
  sim.ok("updateVirtualMachine", {{"id", vm["id"]}, {"name", "web-2"}});
  sim.ok("deleteSSHKeyPair", {{"name", "deploy"}});
  // Looks at the model once all commands have run, inside the callback, so the pointers from the
  // look-ups are not kept beyond it.
  sim.cloud.with_model([&](Model& m) {
    EXPECT_EQ(m.index_fault(), "");
    EXPECT_EQ(m.ifind("sshkeypairs", "name", "deploy"), nullptr);
    EXPECT_EQ(m.find("securitygroups", "ingressrule[].ruleid", rule_id), nullptr);
    // Comparing addresses checks that the group index and the id index lead to the same stored
    // instance, after its rename too.
    EXPECT_EQ(m.find("virtualmachines", "securitygroupids[]", sg["id"].get<std::string>()),
              m.find("virtualmachines", "id", vm["id"].get<std::string>()));
  });
}

}  // namespace
