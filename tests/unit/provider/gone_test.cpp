// "Gone" only when the object's own look-up says so twice: refreshes that meet a single 431 (or
// a 431 of a look-up on the way) keep the resource, and deletes answered 431 count as done only
// once a look-up confirms the object is gone. One table of resources, against the local cloud.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "framework/resource_data.h"
#include "provider/resource_affinity.h"
#include "provider/resource_domain.h"
#include "provider/resource_ipaddress.h"
#include "provider/resource_network.h"
#include "provider/resource_security_group.h"
#include "provider/resource_ssh_keypair.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;
using framework::ResourceData;

struct Kind {
  const char* name;
  framework::Resource def;
  std::map<std::string, std::string> attrs;
  const char* lookUp;  // the object's own look-up command
  const char* del;     // its delete command
  bool job;            // the delete is answered with a job
  std::function<bool(sim::Cloud&, const std::string&)> removeBehind;
  const char* onTheWay = nullptr;  // another look-up its refresh makes
  const char* listAll = nullptr;   // the second route's command, when not `lookUp`
};

std::vector<Kind> kinds() {
  return {
      {"affinity",
       provider::resourceAffinity(),
       {{"name", "g"}, {"type", "host anti-affinity"}},
       "listAffinityGroups",
       "deleteAffinityGroup",
       true,
       [](sim::Cloud& c, const std::string& id) { return c.remove_affinity_group(id); }},
      {"ssh key pair",
       provider::resourceSSHKeypair(),
       {{"name", "k"}},
       "listSSHKeyPairs",
       "deleteSSHKeyPair",
       false,
       [](sim::Cloud& c, const std::string& id) { return c.remove_ssh_keypair(id); }},
      {"security group",
       provider::resourceSecurityGroup(),
       {{"name", "sg"}},
       "listSecurityGroups",
       "deleteSecurityGroup",
       false,
       [](sim::Cloud& c, const std::string& id) { return c.remove_security_group(id); }},
      {"network",
       provider::resourceNetwork(),
       {{"name", "n"}, {"zone", "lumen-1"}, {"network_offering", "PrivNet"}},
       "listNetworks",
       "deleteNetwork",
       true,
       [](sim::Cloud& c, const std::string& id) { return c.remove_network(id); },
       "listZones"},
      {"elastic address",
       provider::resourceIPAddress(),
       {{"zone", "lumen-1"}},
       "listPublicIpAddresses",
       "disassociateIpAddress",
       true,
       [](sim::Cloud& c, const std::string& id) { return c.remove_ip_address(id); }},
      {"domain",
       provider::resourceDomain(),
       {{"name", "gone-test.example"}},
       "getDomain",
       "deleteDomain",
       false,
       [](sim::Cloud& c, const std::string& id) { return c.remove_domain(id); },
       nullptr,
       "listDomains"},
  };
}

class GoneTest : public provider::LocalCloudTest {
 protected:
  ResourceData created(const Kind& k) {
    auto d = framework::new_data_handle(k.def);
    for (const auto& [key, value] : k.attrs) EXPECT_FALSE(d.set(key, value)) << key;
    Error err = k.def.create(d, meta_);
    EXPECT_FALSE(err) << err.message();
    return d;
  }
};

TEST_F(GoneTest, RefreshDropsOnlyWhatTheObjectsOwnLookUpConfirmsGone) {
  // Gone takes the object's own look-up answering not-found twice, then a look-up by another
  // route (a list without the id filter, searched) not finding it either.
  struct Fault {
    const char* name;
    int times;        // not-found answers to the object's own look-up
    int secondRoute;  // 431 answers to the second route's list
    bool onTheWay;    // on the other look-up instead
    bool removed;     // the object is removed behind the provider's back
    bool gone;        // exists answers false and clears the id
    bool failed;
  } faults[] = {
      {"one 431", 1, 0, false, false, false, false},
      {"two 431, the object found by the second route", 2, 0, false, false, false, false},
      {"two 431, the second route refused too", 2, 1, false, false, false, true},
      {"removed behind the provider's back", 0, 0, false, true, true, false},
      {"431s on the way", 5, 0, true, false, false, true},
  };
  for (const auto& k : kinds()) {
    for (const auto& f : faults) {
      if (f.onTheWay && !k.onTheWay) continue;
      SCOPED_TRACE(std::string(k.name) + ": " + f.name);
      auto d = created(k);
      const std::string id = d.id();
      ASSERT_FALSE(id.empty());
      const std::string command = f.onTheWay ? k.onTheWay : k.lookUp;
      const int status = std::string(k.lookUp) == "getDomain" ? 404 : 431;
      cloud_.fail_next(command, f.times, status, 4350, "refused for now");
      cloud_.fail_next(k.listAll ? k.listAll : k.lookUp, f.secondRoute, 431, 4350,
                       "refused for now");
      if (f.removed) {
        ASSERT_TRUE(k.removeBehind(cloud_, id));
      }
      auto exists = k.def.exists(d, meta_);
      cloud_.clear_faults();
      EXPECT_EQ(!exists.ok(), f.failed) << (exists ? "" : exists.error().message());
      if (exists.ok()) {
        EXPECT_EQ(*exists, !f.gone);
      }
      EXPECT_EQ(d.id(), f.gone ? "" : id);
      d.set_id(id);
      ASSERT_FALSE(k.def.remove(d, meta_));
    }
  }
}

TEST_F(GoneTest, DeleteAnsweredNotFoundIsDoneOnlyWhenConfirmed) {
  enum How { Answer, Job, Behind };
  struct Fault {
    const char* name;
    How how;
    bool done;  // the delete succeeds
  } faults[] = {
      {"delete answered 431, object still there", Answer, false},
      {"delete job failing with 431, object still there", Job, false},
      {"object removed behind the provider's back", Behind, true},
  };
  for (const auto& k : kinds()) {
    for (const auto& f : faults) {
      if (f.how == Job && !k.job) continue;
      SCOPED_TRACE(std::string(k.name) + ": " + f.name);
      auto d = created(k);
      const std::string id = d.id();
      const int status = std::string(k.del) == "deleteDomain" ? 404 : 431;
      if (f.how == Answer) cloud_.fail_next(k.del, 1, status, 4350, "no such object");
      if (f.how == Job) cloud_.fail_jobs(k.del, 1, 431, "no such object");
      if (f.how == Behind) {
        ASSERT_TRUE(k.removeBehind(cloud_, id));
      }
      Error err = k.def.remove(d, meta_);
      cloud_.clear_faults();
      EXPECT_EQ(!err, f.done) << err.message();
      if (f.done) continue;
      EXPECT_NE(err.message().find("still exists"), std::string::npos) << err.message();
      // It is still there: the next delete removes it.
      ASSERT_FALSE(k.def.remove(d, meta_));
      auto exists = k.def.exists(d, meta_);
      ASSERT_TRUE(exists.ok()) << exists.error().message();
      EXPECT_FALSE(*exists);
    }
  }
}

TEST_F(GoneTest, DeleteWhoseConfirmationFailsIsAnError) {
  for (const auto& k : kinds()) {
    SCOPED_TRACE(k.name);
    auto d = created(k);
    const bool dns = std::string(k.del) == "deleteDomain";
    cloud_.fail_next(k.del, 1, dns ? 404 : 431, 4350, "no such object");
    cloud_.fail_next(k.lookUp, 1, 401, 0, "look-ups are refused");
    Error err = k.def.remove(d, meta_);
    cloud_.clear_faults();
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("could not be confirmed"), std::string::npos) << err.message();
    ASSERT_FALSE(k.def.remove(d, meta_));
  }
}

}  // namespace
