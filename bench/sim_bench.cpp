// The local cloud's own cost per request as its account grows. For each size N the cloud is
// filled with N objects (a quarter each of affinity groups, key pairs, security groups, and
// ingress rules in those groups, made through the API), then the requests an apply, a refresh and
// a destroy of such objects send are answered R times each, straight through the cloud's request
// handler (signature check, dispatch, answer, request log; no sockets). Prints microseconds of
// processor time per request; it does not judge them.
//
//   bench_sim_bench [--sizes 100,1600,10000] [--rounds R]
//
// Build with -DCMAKE_BUILD_TYPE=Release (and without sanitizers) for meaningful numbers.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "sim/engine.h"
#include "sim/util.h"

namespace {

using vantora::sim::Engine;
using vantora::sim::HttpAnswer;
using vantora::sim::HttpRequest;
using vantora::sim::json;
using Params = std::vector<std::pair<std::string, std::string>>;

// Reads the processor time used by the calling thread, so time spent waiting or in other threads
// is not counted. Only the difference between two readings taken on the same thread means
// anything.
double cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The checks a test wants and a measurement does not (absent from older clouds).
template <class E>
void without_checks(E& e) {
  // The member test depends on the template parameter, so an engine without this option skips the
  // assignment instead of failing to compile. In a plain function the same test would be a compile
  // error.
  if constexpr (requires { e.opt.check_refusals; }) e.opt.check_refusals = false;
}

// One cloud account with its own engine. Callers go through ok(), which uses call() to sign a
// request and hand it to the engine in the same thread.
struct Account {
  Engine e;
  std::string zone;

  Account() {
    without_checks(e);
    e.key = "VTKBENCH";
    e.secret = "bench-secret";
    e.model = vantora::sim::Model::seeded(json());
    // Has to come last in the constructor: this request is signed with the key and secret and
    // answered from the seeded model.
    zone = ok("listZones", {{"name", "lumen-1"}})["zone"][0]["id"];
  }

  // Builds the signed query string. Sorting puts the parameters in name order, which the signature
  // depends on. listZones without parameters is sent as
  // apikey=VTKBENCH&command=listZones&response=json.
  std::string query(const std::string& command, Params p) {
    p.emplace_back("command", command);
    p.emplace_back("apikey", e.key);
    p.emplace_back("response", "json");
    Params sorted = p;
    std::sort(sorted.begin(), sorted.end());
    std::string canonical, sent;
    for (const auto& [k, v] : sorted) {
      canonical += (canonical.empty() ? "" : "&") + k + "=" + vantora::sim::sign_escape(v);
      sent += (sent.empty() ? "" : "&") + k + "=" + vantora::sim::sign_escape(v);
    }
    // Only the text being signed is lowercased; the values sent keep their case. The signature is
    // escaped in turn because base64 can contain plus, slash and equals signs.
    std::string signature = vantora::sim::hmac_sha1_base64(e.secret, vantora::lower(canonical));
    return sent + "&signature=" + vantora::sim::sign_escape(signature);
  }

  HttpAnswer call(const std::string& command, Params p) {
    HttpRequest req;
    req.method = "GET";
    req.path = "/compute";
    req.query = query(command, std::move(p));
    return e.handle(req);
  }

  // Unwraps the answer from its member, such as createaffinitygroupresponse for
  // createAffinityGroup, and from jobresult where there is one, so callers index both kinds of
  // answer alike. Any failure ends the process, so callers need no checks.
  json ok(const std::string& command, Params p = {}) {
    HttpAnswer a = call(command, std::move(p));
    // With exceptions turned off, a body that is not JSON gives a discarded value, which fails the
    // is_object() test below.
    json body = json::parse(a.body, nullptr, false);
    std::string member = vantora::lower(command) + "response";
    if (a.status != 200 || !body.is_object() || !body.contains(member)) {
      std::fprintf(stderr, "%s answered %d: %s\n", command.c_str(), a.status,
                   a.body.substr(0, 300).c_str());
      std::exit(1);
    }
    json m = body[member];
    return m.contains("jobresult") ? m["jobresult"] : m;
  }
};

// What fill() made, in order of creation. Key pairs are kept by name, since that is how later
// requests address them; the others are kept by id.
struct Made {
  std::vector<std::string> groups, keys, sgs, rules;
};

// Makes n / 4 of each kind, rounded down: 1600 gives 400 of each, 102 gives 25. n must be at least
// 4, because the rounds pick objects by index modulo the list size.
void fill(Account& a, int n, Made& made, const std::string& public_key) {
  for (int i = 0; i < n / 4; ++i) {
    std::string s = std::to_string(i);
    made.groups.push_back(
        a.ok("createAffinityGroup",
             {{"name", "group-" + s}, {"type", "host anti-affinity"}})["affinitygroup"]["id"]);
    a.ok("registerSSHKeyPair", {{"name", "key-" + s}, {"publickey", public_key}});
    made.keys.push_back("key-" + s);
    std::string sg = a.ok("createSecurityGroup", {{"name", "sg-" + s}})["securitygroup"]["id"];
    made.sgs.push_back(sg);
    made.rules.push_back(
        a.ok("authorizeSecurityGroupIngress",
             {{"securitygroupid", sg},
              {"protocol", "tcp"},
              {"startport", "22"},
              {"endport", "22"},
              {"cidrlist", "10.0.0.0/8"}})["securitygroup"]["ingressrule"][0]["ruleid"]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {100, 400, 1600, 10000};
  int rounds = 200;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::string list = argv[++i];
      for (size_t pos = 0; pos < list.size();) {
        // For "100,1600" the first pass takes 100 and moves to position 4; the second finds no
        // comma, takes 1600 up to the end and stops.
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        sizes.push_back(std::atoi(list.substr(pos, comma - pos).c_str()));
        pos = comma + 1;
      }
    } else if (arg == "--rounds" && i + 1 < argc) {
      // At least one round, since the measured time is divided by this number.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--sizes 100,1600,10000] [--rounds R]\n", argv[0]);
      return 2;
    }
  }
  const std::string public_key = vantora::bench::ed25519_public_key();

  struct Kind {
    const char* name;
    // Must equal the number of ok() calls in one round, or the cost per request comes out wrong.
    int requests;  // requests per round
    std::function<void(Account&, Made&, int)> round;
  };
  std::vector<Kind> kinds = {
      {"read affinity group (list by id)", 1,
       [](Account& a, Made& m, int i) {
         a.ok("listAffinityGroups", {{"id", m.groups[i % m.groups.size()]}});
       }},
      {"read key pair (list by name)", 1,
       [](Account& a, Made& m, int i) {
         a.ok("listSSHKeyPairs", {{"name", m.keys[i % m.keys.size()]}});
       }},
      {"read security group (list by id)", 1,
       [](Account& a, Made& m, int i) {
         a.ok("listSecurityGroups", {{"id", m.sgs[i % m.sgs.size()]}});
       }},
      {"create + delete affinity group", 2,
       [](Account& a, Made&, int i) {
         std::string id =
             a.ok("createAffinityGroup", {{"name", "extra-" + std::to_string(i)},
                                          {"type", "host affinity"}})["affinitygroup"]["id"];
         a.ok("deleteAffinityGroup", {{"id", id}});
       }},
      {"register + delete key pair", 2,
       [&public_key](Account& a, Made&, int i) {
         std::string name = "extra-key-" + std::to_string(i);
         a.ok("registerSSHKeyPair", {{"name", name}, {"publickey", public_key}});
         a.ok("deleteSSHKeyPair", {{"name", name}});
       }},
      // A destroy deletes in any order: deleting the oldest object moves every later one.
      {"delete + register oldest key pair", 2,
       [&public_key](Account& a, Made& m, int i) {
         // Following creation order keeps the chosen key the oldest: once key-0 is registered
         // again, key-1 is next in line. With 25 keys, round 25 returns to key-0.
         std::string name = m.keys[static_cast<size_t>(i) % m.keys.size()];
         a.ok("deleteSSHKeyPair", {{"name", name}});
         a.ok("registerSSHKeyPair", {{"name", name}, {"publickey", public_key}});
       }},
      {"authorize + revoke rule", 2,
       [](Account& a, Made& m, int i) {
         std::string rule =
             a.ok("authorizeSecurityGroupIngress",
                  {{"securitygroupid", m.sgs[i % m.sgs.size()]},
                   {"protocol", "udp"},
                   {"startport", std::to_string(1000 + i % 60000)},
                   {"endport", std::to_string(1000 + i % 60000)},
                   {"cidrlist", "192.168.0.0/16"}})["securitygroup"]["ingressrule"][0]["ruleid"];
         a.ok("revokeSecurityGroupIngress", {{"id", rule}});
       }},
  };

  std::printf("%-36s", "µs of CPU per request at N objects");
  for (int n : sizes) std::printf(" %10d", n);
  std::printf("\n");
  std::vector<std::vector<double>> table(kinds.size());
  for (int n : sizes) {
    // Each size starts from a fresh account, and filling it happens before the clock is read.
    Account a;
    Made made;
    fill(a, n, made, public_key);
    // The kinds share this account one after another, so a round must leave the object counts as
    // it found them, or later kinds are measured at another N.
    for (size_t k = 0; k < kinds.size(); ++k) {
      double start = cpu_us();
      for (int i = 0; i < rounds; ++i) kinds[k].round(a, made, i);
      // The time covers all of ok(), including signing the query and parsing the answer. With 200
      // rounds of 2 requests, 8000 µs gives 20 µs per request.
      table[k].push_back((cpu_us() - start) / (rounds * kinds[k].requests));
    }
  }
  // Measured by size but printed by kind: each row holds its values in the order of sizes,
  // matching the header columns.
  for (size_t k = 0; k < kinds.size(); ++k) {
    std::printf("%-36s", kinds[k].name);
    for (double v : table[k]) std::printf(" %10.1f", v);
    std::printf("\n");
  }
  return 0;
}
