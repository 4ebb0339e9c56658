// Fault injection, persistence across restarts, catalogues and malformed input.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "sim_test_util.h"

namespace {

using simtest::json;
using simtest::Params;
using simtest::Sim;

// Faults are counted and used up by matching calls. The plain call that follows several of them
// must get 200 again, which shows that the count ran out.
TEST(SimFaults, ApiErrorsHtmlPagesAndRateLimits) {
  Sim sim;
  // The command is given in lower case but called as listZones, so matching ignores letter case.
  // The numbers are the count, the errorcode and the cserrorcode; without a separate HTTP status,
  // the errorcode is used for it.
  sim.cloud.fail_next("listzones", 1, 530, 4250, "zone database unavailable");
  auto a = sim.call("listZones");
  EXPECT_EQ(a.status, 530);
  EXPECT_EQ(a.body["listzonesresponse"]["errorcode"], 530);
  EXPECT_EQ(a.body["listzonesresponse"]["cserrorcode"], 4250);
  EXPECT_EQ(a.body["listzonesresponse"]["errortext"], "zone database unavailable");
  EXPECT_EQ(sim.call("listZones").status, 200);

  // The star matches whichever command comes next. The last argument sets the HTTP status apart
  // from the errorcode, so the answer is 400 although the errorcode is 431.
  sim.cloud.fail_next("*", 1, 431, 4350, "odd", 400);
  EXPECT_EQ(sim.call("listTags").status, 400);

  sim.cloud.html_next("listZones", 2);
  for (int i = 0; i < 2; ++i) {
    auto h = sim.call("listZones");
    EXPECT_EQ(h.status, 502);
    EXPECT_NE(h.content_type.find("text/html"), std::string::npos);
  }
  EXPECT_EQ(sim.call("listZones").status, 200);

  // Unlike the HTML fault, a rate limit keeps the JSON envelope, named after the lower-cased
  // command.
  sim.cloud.rate_limit_next("*", 1);
  auto r = sim.call("listSSHKeyPairs");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body["listsshkeypairsresponse"]["errorcode"], 429);

  // DNS calls take faults by operation name, and the text arrives in "message" instead of the
  // compute envelope. The domain was never created, so getting 503 rather than 404 shows that the
  // fault goes ahead of the look-up's result.
  sim.cloud.fail_next("getDomain", 1, 503, 0, "dns down");
  auto d = sim.dns("GET", "/v1/domains/example.com");
  EXPECT_EQ(d.status, 503);
  EXPECT_EQ(d.body["message"], "dns down");
  // The "dns:" prefix aims the wildcard at the DNS API.
  sim.cloud.html_next("dns:*", 1);
  EXPECT_NE(sim.dns("GET", "/v1/domains").content_type.find("text/html"), std::string::npos);

  // Calls let through first: the fault set after them hits the call after them.
  sim.cloud.pass_next("listZones", 1);
  // The first call uses up the pass and gets 200, the second meets the fault and gets 530, and the
  // third finds nothing left and gets 200.
  sim.cloud.fail_next("listZones", 1, 530, 4250, "later");
  EXPECT_EQ(sim.call("listZones").status, 200);
  EXPECT_EQ(sim.call("listZones").status, 530);
  EXPECT_EQ(sim.call("listZones").status, 200);

  // Checks just that a delayed call still succeeds; the time taken is not measured.
  sim.cloud.set_latency(std::chrono::milliseconds(20), "listZones");
  EXPECT_EQ(sim.call("listZones").status, 200);
  sim.cloud.clear_faults();

  // Every faulted call is in the request log with its status.
  int html = 0;
  // Two listZones pages and one DNS page make three, so both APIs write to the same log. Each
  // comparison adds 1 or 0.
  for (const auto& rec : sim.cloud.requests()) html += rec.status == 502;
  EXPECT_EQ(html, 3);
}

TEST(SimFaults, FailedJobsChangeNothing) {
  // Runs once without a job delay and once with 50 ms, so that a failure is covered both with and
  // without a wait for the job.
  for (int delay : {0, 50}) {
    vantora::sim::Options o;
    o.job_delay = std::chrono::milliseconds(delay);
    Sim sim(o);
    std::string z = sim.zone();
    // Fails the job and not the call: the deploy request itself is still accepted, which is why
    // sim.ok can be used for it.
    sim.cloud.fail_jobs("deployVirtualMachine", 1, 530, "no capacity left");
    json j = sim.ok(
        "deployVirtualMachine",
        {{"zoneid", z}, {"serviceofferingid", sim.offering()}, {"templateid", sim.template_id(z)}});
    // Polls while the status is 0, for at most 400 waits of 10 ms, about 4 seconds. The default of
    // -1 ends the loop if the member is absent, and the check for 2 then fails instead of the test
    // hanging.
    for (int i = 0; i < 400 && j.value("jobstatus", -1) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      j = sim.ok("queryAsyncJobResult", {{"jobid", j["jobid"].get<std::string>()}});
    }
    EXPECT_EQ(j["jobstatus"], 2) << j.dump();
    EXPECT_EQ(j["jobresult"]["errorcode"], 530);
    EXPECT_EQ(j["jobresult"]["errortext"], "no capacity left");
    // An empty list is answered as an empty object with no count, so this shows that the failed
    // deployment left no instance behind.
    EXPECT_EQ(sim.ok("listVirtualMachines"), json::object());
    // The fault was set for one job, so the next deployment has to go through.
    sim.deploy("next-one-works");
  }
}

// The process id keeps test processes running at the same time from sharing a file.
std::string temp_path(const std::string& name) {
  return std::string(::testing::TempDir()) + "/" + name + "-" + std::to_string(::getpid());
}

TEST(SimFaults, ModelSurvivesARestart) {
  std::string file = temp_path("sim-state.json");
  // Process ids get reused, so a file left by an earlier run could otherwise be loaded as this
  // test's starting state.
  std::remove(file.c_str());
  vantora::sim::Options o;
  o.state_file = file;
  // Fixed credentials let both clouds accept the same client, and give the test a known secret to
  // look for in the file.
  o.key = "K1";
  o.secret = "a-secret-that-must-not-be-stored";
  std::string vmid, private_key, password;
  {
    // The scope ends the first cloud before the file is read and before the second one starts from
    // it.
    Sim sim(o);
    private_key = sim.ok("createSSHKeyPair", {{"name", "kp"}})["keypair"]["privatekey"];
    json vm = sim.deploy("keep-me", {{"keypair", "kp"}});
    vmid = vm["id"];
    password = vm["password"];
    EXPECT_EQ(sim.dns("POST", "/v1/domains", R"({"domain":{"name":"keep.example"}})").status, 201);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; what is left must be read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find(o.secret), std::string::npos);
  EXPECT_EQ(text.str().find("PRIVATE KEY"), std::string::npos);
  // With an empty password the next search would look for a bare pair of quotes and say nothing
  // about the password.
  ASSERT_FALSE(password.empty());
  // The added quotes make this a search for a whole JSON string, so the same characters inside a
  // longer value don't count as a hit.
  EXPECT_EQ(text.str().find("\"" + password + "\""), std::string::npos);
  {
    Sim sim(o);
    // Looks up by the id from the first run, so identifiers as well as names must survive the
    // restart.
    json vm = sim.ok("listVirtualMachines", {{"id", vmid}});
    ASSERT_EQ(vm["count"], 1);
    EXPECT_EQ(vm["virtualmachine"][0]["displayname"], "keep-me");
    EXPECT_EQ(sim.ok("listSSHKeyPairs", {{"name", "kp"}})["count"], 1);
    // The password isn't in the file as plain text, yet its encrypted form must still be available
    // after the restart.
    EXPECT_FALSE(sim.ok("getVMPassword", {{"id", vmid}})["password"]["encryptedpassword"]
                     .get<std::string>()
                     .empty());
    EXPECT_EQ(sim.dns("GET", "/v1/domains/keep.example").status, 200);
  }
  {
    // Opening for output truncates the saved state, and the end of the scope flushes and closes
    // the file before the next cloud reads it.
    std::ofstream bad(file);
    bad << "{ not json";
  }
  // Uses Cloud directly to look at what start() returns: a value that converts to true means the
  // start failed. Unreadable state must be refused rather than replaced by a fresh model.
  vantora::sim::Cloud broken(o);
  EXPECT_TRUE(static_cast<bool>(broken.start()));
  std::remove(file.c_str());
}

TEST(SimFaults, CatalogueReplacesTheBuiltInOne) {
  vantora::sim::Options o;
  o.catalogue = json::parse(R"({
    "zones": [{"name": "xx-test-1"}],
    "serviceofferings": [{"name": "Solo", "cpunumber": 1, "memory": 256}],
    "templates": [{"name": "Tiny Linux", "size_gib": 12, "username": "tiny"}],
    "networkofferings": [{"name": "Net"}]})");
  Sim sim(o);
  json zones = sim.ok("listZones");
  // A count of one shows that the given zones replace the built-in ones instead of being added to
  // them.
  ASSERT_EQ(zones["count"], 1);
  EXPECT_EQ(zones["zone"][0]["name"], "xx-test-1");
  json t = sim.ok("listTemplates", {{"templatefilter", "featured"}})["template"][0];
  // The catalogue gives GiB and the API answers bytes: 12 << 30 is 12884901888, too big for 32
  // bits, hence the int64_t.
  EXPECT_EQ(t["size"], int64_t{12} << 30);
  EXPECT_EQ(t["details"]["username"], "tiny");

  // All three texts are valid JSON, so parsing succeeds and the refusal comes from start(). They
  // have an empty zone list, an array instead of an object, and a memory size given as a string;
  // the last one names all four lists so that only the type is wrong.
  for (const char* bad : {R"({"zones": []})", R"([1])",
                          R"({"zones":[{"name":"a"}],"serviceofferings":[{"name":"s","memory":"x"}],
                             "templates":[{"name":"t"}],"networkofferings":[{"name":"n"}]})"}) {
    vantora::sim::Options b;
    b.catalogue = json::parse(bad);
    vantora::sim::Cloud c(b);
    EXPECT_TRUE(static_cast<bool>(c.start())) << bad;
  }
}

TEST(SimFaults, MalformedRequestsGetApiErrors) {
  Sim sim;
  struct Case {
    const char* name;
    std::string query;
    int status;
  } cases[] = {
      {"bad escape", "command=listZones&apikey=%zz", 431},
      {"truncated escape", "command=listZones&x=%4", 431},
      {"no parameters", "", 401},
      {"unsigned unknown command", "command=doesNotExist", 401},
  };
  // None of these queries is signed. Bad escapes still get 431 and not 401, so decoding comes
  // before authentication, while an unknown command without a signature gets 401 and doesn't
  // reveal that it is unknown.
  for (const auto& c : cases) {
    auto a = sim.get_raw(c.query);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_TRUE(a.body.contains("errorresponse")) << c.name << ": " << a.raw;
  }
  // Once signed, the same unknown command gets its own status and text.
  auto unknown = sim.call("doesNotExist");
  EXPECT_EQ(unknown.status, 432);
  EXPECT_EQ(unknown.body["errorresponse"]["errortext"],
            "The given command does not exist or it is not available for user");
  auto wrong_type = sim.post_raw(R"({"command":"listZones"})", "application/json");
  EXPECT_EQ(wrong_type.status, 431) << wrong_type.raw;
  auto put = sim.http->Put("/compute", "x", "text/plain");
  // The result converts to false when no response arrived, and it must not be dereferenced then.
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  auto nowhere = sim.http->Get("/elsewhere");
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->status, 404);
  EXPECT_NE(nowhere->get_header_value("Content-Type").find("application/json"), std::string::npos);
  // Every body over the limit is refused as too large, however far over it is.
  for (size_t size : {size_t{1} << 20, size_t{3} << 20, size_t{9} << 20}) {
    // The prefix adds 20 bytes, so the smallest body is 1048576 + 20 = 1048596 bytes.
    auto huge = sim.post_raw("command=listZones&x=" + std::string(size, 'a'));
    EXPECT_EQ(huge.status, 413) << size << ": " << huge.raw.substr(0, 200);
    EXPECT_FALSE(huge.body.is_discarded()) << huge.raw.substr(0, 200);
    // The JSON is left unclosed. A parser would answer 400, so 413 shows that the size is checked
    // first.
    auto dns = sim.dns("POST", "/v1/domains", "{\"domain\":{\"name\":\"" + std::string(size, 'a'));
    EXPECT_EQ(dns.status, 413) << size << ": " << dns.raw.substr(0, 200);
  }
}

// Signed requests with odd values for every command: answers are JSON and the cloud stays up.
TEST(SimFaults, OddParametersNeverBreakTheCloud) {
  Sim sim;
  // A fixed seed makes the sequence the same on each run of a build, so a failing round can be
  // repeated.
  std::mt19937 rng(7);
  const char* commands[] = {"listZones",
                            "listNetworkOfferings",
                            "createTags",
                            "deleteTags",
                            "listTags",
                            "deployVirtualMachine",
                            "startVirtualMachine",
                            "stopVirtualMachine",
                            "destroyVirtualMachine",
                            "updateVirtualMachine",
                            "scaleVirtualMachine",
                            "getVMPassword",
                            "getVirtualMachineUserData",
                            "resizeVolume",
                            "listVirtualMachines",
                            "listVolumes",
                            "listTemplates",
                            "listServiceOfferings",
                            "registerSSHKeyPair",
                            "deleteSSHKeyPair",
                            "listSSHKeyPairs",
                            "createAffinityGroup",
                            "deleteAffinityGroup",
                            "listAffinityGroups",
                            "createSecurityGroup",
                            "deleteSecurityGroup",
                            "authorizeSecurityGroupIngress",
                            "authorizeSecurityGroupEgress",
                            "revokeSecurityGroupIngress",
                            "revokeSecurityGroupEgress",
                            "listSecurityGroups",
                            "associateIpAddress",
                            "disassociateIpAddress",
                            "updateIpAddress",
                            "listPublicIpAddresses",
                            "createNetwork",
                            "updateNetwork",
                            "deleteNetwork",
                            "listNetworks",
                            "addIpToNic",
                            "removeIpFromNic",
                            "activateIp6",
                            "listNics",
                            "addNicToVirtualMachine",
                            "removeNicFromVirtualMachine",
                            "updateVmNicIp",
                            "queryAsyncJobResult",
                            "listAsyncJobs"};
  // Real parameter names are mixed with malformed ones such as "tags[x].value", whose index is not
  // a number.
  const char* names[] = {"id",
                         "ids",
                         "zoneid",
                         "templateid",
                         "serviceofferingid",
                         "name",
                         "page",
                         "pagesize",
                         "size",
                         "rootdisksize",
                         "startport",
                         "endport",
                         "icmptype",
                         "cidrlist",
                         "protocol",
                         "securitygroupid",
                         "nicid",
                         "virtualmachineid",
                         "networkid",
                         "ipaddress",
                         "startip",
                         "endip",
                         "netmask",
                         "resourceids",
                         "resourcetype",
                         "tags[0].key",
                         "tags[x].value",
                         "details[0].ip6",
                         "usersecuritygrouplist[0].group",
                         "publickey",
                         "templatefilter",
                         "type",
                         "jobid",
                         "mode",
                         "port",
                         "userdata",
                         "startvm",
                         "keypair",
                         "securitygroupnames",
                         "affinitygroupids"};
  std::string z = sim.zone();
  // The 20-digit number overflows even an unsigned 64-bit integer, while the 19-digit one
  // overflows only a signed one. The real zone id lets some calls get past the look-up. The last
  // value is not valid UTF-8, which nlohmann's dump() throws on by default, so echoing it in an
  // error needs care.
  std::vector<std::string> values = {"",
                                     "-1",
                                     "0",
                                     "99999999999999999999",
                                     "9999999999999999999",
                                     "true",
                                     "x y+z",
                                     z,
                                     "00000000-0000-0000-0000-000000000000",
                                     "10.0.0.1",
                                     "::/0",
                                     "a,b,,c",
                                     std::string(300, 'q'),
                                     "%",
                                     "\xff\xfe"};
  for (int round = 0; round < 600; ++round) {
    std::string cmd = commands[rng() % std::size(commands)];
    Params p;
    // Gives 0 to 4 parameters. Names are drawn independently, so one request may carry the same
    // name twice.
    int n = static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i)
      p.emplace_back(names[rng() % std::size(names)], values[rng() % values.size()]);
    auto a = sim.call(cmd, p);
    // No HTTP answer has status 0, so this stops the loop when the cloud no longer responds
    // instead of repeating the failure for the remaining rounds.
    ASSERT_NE(a.status, 0) << cmd;
    EXPECT_FALSE(a.body.is_discarded()) << cmd << ": " << a.raw;
    EXPECT_NE(a.status, 530) << cmd << ": " << a.raw;  // refusals, never internal errors
  }
  EXPECT_EQ(sim.call("listZones").status, 200);
}

}  // namespace
