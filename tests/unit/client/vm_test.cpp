#include "client/vm.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "command_fixture.h"

namespace vantora::client {
namespace {

using namespace testing;

const UUID kVM = MustParseUUID("9e2b1c4a-0d6f-4b7e-8a3c-5f1d2e3c4b5a");
const UUID kNet1 = MustParseUUID("11111111-2222-4333-8444-555555555555");
const UUID kNet2 = MustParseUUID("66666666-7777-4888-9999-aaaaaaaaaaaa");
const UUID kNic1 = MustParseUUID("0a0a0a0a-0b0b-4c0c-8d0d-0e0e0e0e0e0e");
const UUID kNic2 = MustParseUUID("1a1a1a1a-1b1b-4c1c-9d1d-1e1e1e1e1e1e");
const UUID kNic3 = MustParseUUID("2a2a2a2a-2b2b-4c2c-ad2d-2e2e2e2e2e2e");
const UUID kZone = MustParseUUID("4a4a4a4a-4b4b-4c4c-8d4d-4e4e4e4e4e4e");
const UUID kTpl = MustParseUUID("5a5a5a5a-5b5b-4c5c-8d5d-5e5e5e5e5e5e");
const UUID kSize = MustParseUUID("6a6a6a6a-6b6b-4c6c-8d6d-6e6e6e6e6e6e");

// An instance as listVirtualMachines and the deploy job write it: a default interface with
// IPv4 and IPv6, a private-network interface with two secondary addresses, a security group and
// an affinity group.
constexpr const char* kInstanceJSON = R"({
  "id": "9e2b1c4a-0d6f-4b7e-8a3c-5f1d2e3c4b5a",
  "name": "web-1", "displayname": "Web 1", "state": "Running",
  "account": "acme", "cpunumber": 2, "cpuspeed": 2198, "memory": 4096,
  "haenable": false, "passwordenabled": true, "keypair": "deploy",
  "created": "2026-12-20T06:00:00+0100",
  "templateid": "5a5a5a5a-5b5b-4c5c-8d5d-5e5e5e5e5e5e", "templatename": "Vantora Debian 12",
  "serviceofferingid": "6a6a6a6a-6b6b-4c6c-8d6d-6e6e6e6e6e6e", "serviceofferingname": "Medium",
  "zoneid": "4a4a4a4a-4b4b-4c4c-8d4d-4e4e4e4e4e4e", "zonename": "lumen-1",
  "rootdeviceid": 0, "rootdevicetype": "ROOT",
  "details": {"ip4": "true", "ip6": "true"},
  "affinitygroup": [{"id": "8a8a8a8a-8b8b-4c8c-8d8d-8e8e8e8e8e8e", "name": "spread",
                     "type": "host anti-affinity",
                     "virtualmachineIds": ["9e2b1c4a-0d6f-4b7e-8a3c-5f1d2e3c4b5a"]}],
  "securitygroup": [{"id": "3a3a3a3a-3b3b-4c3c-8d3d-3e3e3e3e3e3e", "name": "default",
                     "ingressrule": [{"ruleid": "0b0b0b0b-0c0c-4d0d-8e0e-0f0f0f0f0f0f",
                                      "protocol": "tcp", "startport": 22, "endport": 22,
                                      "cidr": "0.0.0.0/0"}]}],
  "tags": [{"key": "env", "value": "prod", "resourcetype": "UserVM",
            "resourceid": "9e2b1c4a-0d6f-4b7e-8a3c-5f1d2e3c4b5a"}],
  "nic": [
    {"id": "0a0a0a0a-0b0b-4c0c-8d0d-0e0e0e0e0e0e", "isdefault": true,
     "networkid": "11111111-2222-4333-8444-555555555555", "networkname": "guestNetworkForBasicZone",
     "ipaddress": "159.100.241.10", "netmask": "255.255.255.0", "gateway": "159.100.241.1",
     "ip6address": "2a04:c43:e00:1::1a", "ip6cidr": "2a04:c43:e00:1::/64",
     "ip6gateway": "2a04:c43:e00:1::1", "macaddress": "06-1A-2B-3C-4D-5E",
     "traffictype": "Guest", "type": "Shared", "broadcasturi": "vlan://untagged",
     "reversedns": [{"domainname": "web-1.example.", "ipaddress": "159.100.241.10"}]},
    {"id": "1a1a1a1a-1b1b-4c1c-9d1d-1e1e1e1e1e1e", "isdefault": false,
     "networkid": "66666666-7777-4888-9999-aaaaaaaaaaaa", "networkname": "privnet",
     "ipaddress": "10.0.0.5", "macaddress": "0a:00:00:00:00:05", "type": "Isolated",
     "secondaryip": [
       {"id": "c1c1c1c1-c2c2-4c3c-8c4c-c5c5c5c5c5c5", "ipaddress": "10.0.0.6",
        "networkid": "66666666-7777-4888-9999-aaaaaaaaaaaa"},
       {"id": "d1d1d1d1-d2d2-4d3d-8d4d-d5d5d5d5d5d5", "ipaddress": "10.0.0.7"}]}
  ]
})";

TEST(DeployVirtualMachine, JobResultDecodesTheInstance) {
  FakeServer& srv = server();
  srv.set_handler([](const RecordedRequest& r) {
    if (r.param("command") == "deployVirtualMachine")
      return answer("deployvirtualmachineresponse", R"({"jobid":")" + kJob.String() + R"("})");
    return answer("queryasyncjobresultresponse",
                  R"({"jobid":")" + kJob.String() +
                      R"(","jobstatus":1,"jobresultcode":0,"jobresulttype":"object",)"
                      R"("jobresult":{"virtualmachine":)" +
                      std::string(kInstanceJSON) + "}}");
  });
  auto c = test_client(srv);
  DeployVirtualMachine cmd{.Details = {{"ip4", "true"}},
                           .DisplayName = "Web 1",
                           .IP6 = true,
                           .KeyPair = "deploy",
                           .RootDiskSize = 10,
                           .SecurityGroupNames = {"default", "web"},
                           .ServiceOfferingID = kSize,
                           .StartVM = false,
                           .TemplateID = kTpl,
                           .UserData = "I2Nsb3VkLWNvbmZpZw==",
                           .ZoneID = kZone};
  auto vm = c.RequestWithContext(Context::background(), cmd);
  ASSERT_TRUE(vm) << vm.error().message();

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const auto& q = reqs[0];
  EXPECT_EQ(q.param("details[0].ip4"), "true");
  EXPECT_EQ(q.param("displayname"), "Web 1");
  EXPECT_EQ(q.param("ip6"), "true");
  EXPECT_FALSE(q.has_param("ip4"));
  EXPECT_EQ(q.param("rootdisksize"), "10");
  EXPECT_EQ(q.param("securitygroupnames"), "default,web");
  EXPECT_EQ(q.param("startvm"), "false");  // a present false is sent
  EXPECT_EQ(q.param("userdata"), "I2Nsb3VkLWNvbmZpZw==");
  EXPECT_EQ(q.param("serviceofferingid"), kSize.String());
  EXPECT_FALSE(q.has_param("size"));
  EXPECT_FALSE(q.has_param("affinitygroupids"));
  EXPECT_EQ(reqs[1].param("command"), "queryAsyncJobResult");
  EXPECT_EQ(reqs[1].param("jobid"), kJob.String());

  EXPECT_EQ(vm->ID, kVM);
  EXPECT_EQ(vm->DisplayName, "Web 1");
  EXPECT_EQ(vm->State, "Running");
  EXPECT_EQ(vm->CPUNumber, 2);
  EXPECT_EQ(vm->Memory, 4096);
  EXPECT_TRUE(vm->PasswordEnabled);
  EXPECT_EQ(vm->Details.at("ip6"), "true");
  ASSERT_EQ(vm->AffinityGroup.size(), 1u);
  EXPECT_EQ(vm->AffinityGroup[0].Type, "host anti-affinity");
  ASSERT_EQ(vm->AffinityGroup[0].VirtualMachineIDs.size(), 1u);
  EXPECT_EQ(vm->AffinityGroup[0].VirtualMachineIDs[0], kVM);
  ASSERT_EQ(vm->SecurityGroup.size(), 1u);
  ASSERT_EQ(vm->SecurityGroup[0].IngressRule.size(), 1u);
  EXPECT_EQ(vm->SecurityGroup[0].IngressRule[0].StartPort, 22);
  EXPECT_EQ(vm->SecurityGroup[0].IngressRule[0].CIDR->String(), "0.0.0.0/0");
  ASSERT_EQ(vm->Tags.size(), 1u);
  EXPECT_EQ(vm->Tags[0].Key, "env");
  ASSERT_EQ(vm->Nic.size(), 2u);
  const Nic& n = vm->Nic[0];
  EXPECT_EQ(n.IPAddress.String(), "159.100.241.10");
  EXPECT_EQ(n.Netmask.String(), "255.255.255.0");
  EXPECT_EQ(n.IP6Address.String(), "2a04:c43:e00:1::1a");
  EXPECT_EQ(n.IP6CIDR->String(), "2a04:c43:e00:1::/64");
  EXPECT_EQ(n.MACAddress.String(), "06:1a:2b:3c:4d:5e");
  ASSERT_EQ(n.ReverseDNS.size(), 1u);
  EXPECT_EQ(n.ReverseDNS[0].DomainName, "web-1.example.");
  // Members the answer lacks stay empty.
  EXPECT_FALSE(vm->IsoID);
  EXPECT_TRUE(vm->Password.empty());
  EXPECT_TRUE(vm->Nic[1].Gateway.empty());
  EXPECT_FALSE(vm->Nic[1].IP6CIDR);
}

TEST(ListVirtualMachines, PageWithInterfacesAndSecondaryAddresses) {
  FakeServer& srv = server();
  srv.answer(R"({"listvirtualmachinesresponse":{"count":1,"virtualmachine":[)" +
             std::string(kInstanceJSON) + "]}}");
  auto c = test_client(srv);
  VirtualMachine filter{
      .ID = kVM,
      .Name = "web-1",
      .Nic = {{.IPAddress = *net::IP::Parse("159.100.241.10"), .IsDefault = true}},
      .Tags = {{.Key = "env", .Value = "prod"}}};
  auto vm = c.GetWithContext(Context::background(), filter);
  ASSERT_TRUE(vm) << vm.error().message();

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_EQ(q.param("command"), "listVirtualMachines");
  EXPECT_EQ(q.param("id"), kVM.String());
  EXPECT_EQ(q.param("name"), "web-1");
  EXPECT_EQ(q.param("ipaddress"), "159.100.241.10");
  EXPECT_EQ(q.param("tags[0].key"), "env");
  EXPECT_EQ(q.param("tags[0].value"), "prod");
  EXPECT_EQ(q.param("page"), "1");
  EXPECT_EQ(q.param("pagesize"), "50");

  ASSERT_EQ(vm->Nic.size(), 2u);
  const Nic& priv = vm->Nic[1];
  EXPECT_EQ(priv.Type, "Isolated");
  ASSERT_EQ(priv.SecondaryIP.size(), 2u);
  EXPECT_EQ(priv.SecondaryIP[0].IPAddress.String(), "10.0.0.6");
  EXPECT_EQ(priv.SecondaryIP[0].NetworkID, kNet2);
  EXPECT_EQ(priv.SecondaryIP[1].IPAddress.String(), "10.0.0.7");
  EXPECT_FALSE(priv.SecondaryIP[1].NetworkID);
}

VirtualMachine two_networks() {
  return VirtualMachine{.ID = kVM,
                        .Nic = {{.ID = kNic1, .NetworkID = kNet2, .Type = "Isolated"},
                                {.ID = kNic2,
                                 .IPAddress = *net::IP::Parse("10.0.0.2"),
                                 .IsDefault = true,
                                 .NetworkID = kNet1,
                                 .Type = "Shared"},
                                {.ID = kNic3, .NetworkID = kNet2, .Type = "Isolated"}}};
}

TEST(VirtualMachine, InterfaceLookups) {
  VirtualMachine vm = two_networks();
  ASSERT_NE(vm.DefaultNic(), nullptr);
  EXPECT_EQ(vm.DefaultNic(), &vm.Nic[1]);
  EXPECT_EQ(vm.IP()->String(), "10.0.0.2");

  auto isolated = vm.NicsByType("Isolated");
  ASSERT_EQ(isolated.size(), 2u);
  EXPECT_EQ(isolated[0].ID, kNic1);
  EXPECT_EQ(isolated[1].ID, kNic3);
  for (const auto& n : isolated) EXPECT_EQ(n.VirtualMachineID, kVM);
  EXPECT_TRUE(vm.NicsByType("isolated").empty());  // exact comparison

  auto byNet = vm.NicByNetworkID(kNet2);
  ASSERT_TRUE(byNet);
  EXPECT_EQ(byNet->ID, kNic1);  // the first of two on the same network
  EXPECT_EQ(byNet->VirtualMachineID, kVM);
  EXPECT_FALSE(vm.NicByNetworkID(kZone));

  auto byID = vm.NicByID(kNic3);
  ASSERT_TRUE(byID);
  EXPECT_EQ(byID->NetworkID, kNet2);
  EXPECT_EQ(byID->VirtualMachineID, kVM);
  EXPECT_FALSE(vm.NicByID(kNet1));
  EXPECT_FALSE(vm.Nic[0].VirtualMachineID);  // the record itself is untouched

  VirtualMachine noDefault{.ID = kVM, .Nic = {{.IPAddress = *net::IP::Parse("10.0.0.9")}}};
  EXPECT_EQ(noDefault.DefaultNic(), nullptr);
  EXPECT_FALSE(noDefault.IP());
  auto req = noDefault.ListRequest();
  ASSERT_TRUE(req);
  EXPECT_FALSE(prepareValues("", *req)->Has("ipaddress"));
}

TEST(ListRequests, CopyOnlyTheirFilters) {
  struct Case {
    const char* name;
    Result<Values> params;
    Values want;
  };
  auto enc = [](const auto& rec) -> Result<Values> {
    auto req = rec.ListRequest();
    if (!req) return req.error();
    return prepareValues("", *req);
  };
  Case cases[] = {
      {"instance",
       enc(VirtualMachine{.Account = "acme",
                          .GroupID = kNet1,
                          .ID = kVM,
                          .Name = "web",
                          .ServiceOfferingID = kSize,
                          .State = "Running",
                          .TemplateID = kTpl,
                          .ZoneID = kZone}),
       Values{{"groupid", {kNet1.String()}},
              {"id", {kVM.String()}},
              {"name", {"web"}},
              {"state", {"Running"}},
              {"templateid", {kTpl.String()}},
              {"zoneid", {kZone.String()}}}},
      {"volume, not by id",
       enc(Volume{.ID = kNic1,
                  .Name = "ROOT-1",
                  .Type = "ROOT",
                  .VirtualMachineID = kVM,
                  .ZoneID = kZone}),
       Values{{"name", {"ROOT-1"}},
              {"type", {"ROOT"}},
              {"virtualmachineid", {kVM.String()}},
              {"zoneid", {kZone.String()}}}},
      {"featured template",
       enc(Template{.ID = kTpl,
                    .IsFeatured = true,
                    .Name = "Debian",
                    .Tags = {{.Key = "k"}},
                    .ZoneID = kZone}),
       Values{{"id", {kTpl.String()}},
              {"name", {"Debian"}},
              {"tags[0].key", {"k"}},
              {"templatefilter", {"featured"}},
              {"zoneid", {kZone.String()}}}},
      {"removed featured template",
       enc(Template{.IsFeatured = true, .Name = "Old", .Removed = "2026-01-01T00:00:00+0000"}),
       Values{{"name", {"Old"}}, {"showremoved", {"true"}}, {"templatefilter", {"featured"}}}},
      {"system offering",
       enc(ServiceOffering{
           .ID = kSize, .IsSystem = true, .Name = "Medium", .SystemVMType = "domainrouter"}),
       Values{{"id", {kSize.String()}},
              {"issystem", {"true"}},
              {"name", {"Medium"}},
              {"systemvmtype", {"domainrouter"}}}},
      {"user offering", enc(ServiceOffering{.Memory = 4096, .Name = "Medium"}),
       Values{{"name", {"Medium"}}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.params) << c.params.error().message();
    EXPECT_EQ(*c.params, c.want);
  }
  // Neither featured nor removed: no filter (the caller must set one) and no showremoved.
  auto plain = Template{.Name = "Debian"}.ListRequest();
  EXPECT_TRUE(plain->TemplateFilter.empty());
  EXPECT_FALSE(plain->ShowRemoved);
}

TEST(DeployVirtualMachine, GroupsByIDOrByNameChecked) {
  const UUID id = kNet1;
  struct Case {
    const char* name;
    DeployVirtualMachine cmd;
    const char* err;  // nullptr: passes
  };
  auto base = [&] {
    return DeployVirtualMachine{.ServiceOfferingID = kSize, .TemplateID = kTpl, .ZoneID = kZone};
  };
  Case cases[] = {
      {"affinity both ways, security groups both ways too", base(),
       "either AffinityGroupIDs or AffinityGroupNames must be set"},
      {"security groups both ways", base(),
       "either SecurityGroupIDs or SecurityGroupNames must be set"},
      {"one of each kind", base(), nullptr},
  };
  cases[0].cmd.AffinityGroupIDs = {id};
  cases[0].cmd.AffinityGroupNames = {"spread"};
  cases[0].cmd.SecurityGroupIDs = {id};
  cases[0].cmd.SecurityGroupNames = {"default"};
  cases[1].cmd.AffinityGroupNames = {"spread"};
  cases[1].cmd.SecurityGroupIDs = {id};
  cases[1].cmd.SecurityGroupNames = {"default"};
  cases[2].cmd.AffinityGroupIDs = {id};
  cases[2].cmd.SecurityGroupNames = {"default"};

  FakeServer& srv = server();
  auto c = test_client(srv);
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto params = prepareValues("", tc.cmd);
    ASSERT_TRUE(params);
    Values before = *params;
    Error err = tc.cmd.onBeforeSend(*params);
    EXPECT_EQ(*params, before);  // the check never changes the parameters
    if (tc.err) {
      EXPECT_EQ(err.message(), tc.err);
      // Nothing is sent.
      auto r = c.RequestWithContext(Context::background(), tc.cmd);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), tc.err);
    } else {
      EXPECT_FALSE(err) << err.message();
    }
  }
  EXPECT_TRUE(srv.requests().empty());

  auto missing =
      prepareValues("", DeployVirtualMachine{.ServiceOfferingID = kSize, .TemplateID = kTpl});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "DeployVirtualMachine.ZoneID (ptr) field is required, got empty ptr");
}

std::string gzip(const std::string& text) {
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  EXPECT_EQ(
      deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(compressBound(text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string b64(const std::string& s) {
  return base64_encode({s.begin(), s.end()});
}

TEST(VirtualMachineUserData, DecodeBase64ThenGzipWhenCompressed) {
  const std::string cloudConfig = "#cloud-config\npackages:\n  - nginx\n";
  std::string gz = gzip(cloudConfig);
  struct Case {
    const char* name;
    std::string userdata;
    std::string want;
    const char* err;
  };
  Case cases[] = {
      {"gzip stream", b64(gz), cloudConfig, nullptr},
      {"two gzip members", b64(gz + gzip("runcmd: []\n")), cloudConfig + "runcmd: []\n", nullptr},
      {"plain text", b64(cloudConfig), cloudConfig, nullptr},
      {"one byte, even the first magic byte", b64("\x1f"), "\x1f", nullptr},
      {"empty", "", "", nullptr},
      {"not Base64", "#cloud-config", "", "illegal base64 data at input byte 0"},
      {"truncated gzip", b64(gz.substr(0, gz.size() / 2)), "", "unexpected EOF"},
      {"magic bytes without a gzip header", b64("\x1f\x8bnot gzip at all"), "",
       "gzip: invalid header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = VirtualMachineUserData{.UserData = c.userdata, .VirtualMachineID = kVM}.Decode();
    if (c.err) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.err);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(InstanceCommands, AnswersDecodeAndDeleteWaitsForTheJob) {
  FakeServer& srv = server();
  srv.set_handler([](const RecordedRequest& r) {
    std::string cmd = r.param("command");
    if (cmd == "getVMPassword")
      return answer("getvmpasswordresponse", R"({"password":{"encryptedpassword":"c2VjcmV0"}})");
    if (cmd == "getVirtualMachineUserData")
      return answer("getvirtualmachineuserdataresponse",
                    R"({"virtualmachineuserdata":{"userdata":"aGVsbG8=","virtualmachineid":")" +
                        kVM.String() + R"("}})");
    if (cmd == "destroyVirtualMachine")
      return answer("destroyvirtualmachineresponse",
                    R"({"jobid":")" + kJob.String() + R"(","jobstatus":0})");
    return answer("queryasyncjobresultresponse",
                  R"({"jobid":")" + kJob.String() +
                      R"(","jobstatus":2,"jobresult":{"errorcode":530,"cserrorcode":4250,)"
                      R"("errortext":"instance is locked"}})");
  });
  auto c = test_client(srv);
  auto ctx = Context::background();

  auto pw = c.RequestWithContext(ctx, GetVMPassword{.ID = kVM});
  ASSERT_TRUE(pw) << pw.error().message();
  EXPECT_EQ(pw->EncryptedPassword, "c2VjcmV0");

  auto ud = c.RequestWithContext(ctx, GetVirtualMachineUserData{.VirtualMachineID = kVM});
  ASSERT_TRUE(ud) << ud.error().message();
  EXPECT_EQ(*ud->Decode(), "hello");
  EXPECT_EQ(ud->VirtualMachineID, kVM);

  srv.clear();
  Error err = c.DeleteWithContext(ctx, VirtualMachine{.ID = kVM, .Name = "web-1"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "API error InternalError 530 (CloudRuntimeException 4250): instance is locked");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].param("command"), "destroyVirtualMachine");
  EXPECT_EQ(reqs[0].param("id"), kVM.String());
  EXPECT_FALSE(reqs[0].has_param("name"));
}

TEST(ListAnswers, TemplatesVolumesAndSizesDecode) {
  FakeServer& srv = server();
  srv.set_handler([](const RecordedRequest& r) {
    std::string cmd = r.param("command");
    if (cmd == "listTemplates")
      return answer("listtemplatesresponse", R"({"count":1,"template":[{
          "id": "5a5a5a5a-5b5b-4c5c-8d5d-5e5e5e5e5e5e", "name": "Vantora Debian 12",
          "displaytext": "Debian 12 (Bookworm) 64-bit", "isfeatured": true, "isready": true,
          "crossZones": false, "passwordenabled": true, "sshkeyenabled": true,
          "size": 10737418240, "details": {"username": "debian"},
          "zoneid": "4a4a4a4a-4b4b-4c4c-8d4d-4e4e4e4e4e4e"}]})");
    if (cmd == "listVolumes")
      return answer("listvolumesresponse", R"({"count":1,"volume":[{
          "id": "0c0c0c0c-0d0d-4e0e-8f0f-101010101010", "name": "ROOT-1234", "type": "ROOT",
          "size": 53687091200, "deviceid": 0, "diskBytesReadRate": 1000,
          "diskIopsWriteRate": 200, "isextractable": false, "state": "Ready",
          "virtualmachineid": "9e2b1c4a-0d6f-4b7e-8a3c-5f1d2e3c4b5a"}]})");
    return answer("listserviceofferingsresponse", R"({"count":1,"serviceoffering":[{
        "id": "6a6a6a6a-6b6b-4c6c-8d6d-6e6e6e6e6e6e", "name": "Medium", "cpunumber": 2,
        "cpuspeed": 2198, "memory": 4096, "diskIopsReadRate": 500, "restricted": true,
        "serviceofferingdetails": {"gpu": "none"}}]})");
  });
  auto c = test_client(srv);
  auto ctx = Context::background();

  auto tpl = c.GetWithContext(ctx, Template{.ID = kTpl, .IsFeatured = true, .ZoneID = kZone});
  ASSERT_TRUE(tpl) << tpl.error().message();
  EXPECT_EQ(tpl->Details.at("username"), "debian");
  EXPECT_EQ(tpl->Size, 10737418240);
  EXPECT_TRUE(tpl->SSHKeyEnabled);
  EXPECT_EQ(tpl->ResourceType(), "Template");

  auto vol = c.GetWithContext(ctx, Volume{.Type = "ROOT", .VirtualMachineID = kVM});
  ASSERT_TRUE(vol) << vol.error().message();
  EXPECT_EQ(vol->Size, 53687091200u);
  EXPECT_EQ(vol->DiskBytesReadRate, 1000);
  EXPECT_EQ(vol->DiskIopsWriteRate, 200);
  EXPECT_EQ(vol->IsExtractable, false);
  EXPECT_EQ(vol->ResourceType(), "Volume");

  auto size = c.GetWithContext(ctx, ServiceOffering{.Name = "Medium"});
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(size->ID, kSize);
  EXPECT_EQ(size->Memory, 4096);
  EXPECT_EQ(size->DiskIopsReadRate, 500);
  EXPECT_TRUE(size->Restricted);
  EXPECT_EQ(size->ServiceOfferingDetails.at("gpu"), "none");

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].param("templatefilter"), "featured");
  EXPECT_EQ(reqs[1].param("type"), "ROOT");
  EXPECT_EQ(reqs[2].param("name"), "Medium");
  EXPECT_EQ(VirtualMachine{}.ResourceType(), "UserVM");
}

TEST(ListCommands, EachOverAnotherAnswerReportsTheWrongType) {
  std::vector<std::string> got;
  auto record = [&](const auto*, const Error& err) {
    got.push_back(err.message());
    return true;
  };
  ListVirtualMachines{}.Each(ListVolumesResponse{}, IterateItemFunc<VirtualMachine>(record));
  ListVolumes{}.Each(ListTemplatesResponse{}, IterateItemFunc<Volume>(record));
  ListTemplates{}.Each(ListServiceOfferingsResponse{}, IterateItemFunc<Template>(record));
  ListServiceOfferings{}.Each(ListVirtualMachinesResponse{},
                              IterateItemFunc<ServiceOffering>(record));
  EXPECT_EQ(got,
            (std::vector<std::string>{
                "wrong type, ListVirtualMachinesResponse was expected, got "
                "*client.ListVolumesResponse",
                "wrong type, ListVolumesResponse was expected, got *client.ListTemplatesResponse",
                "wrong type, ListTemplatesResponse was expected, got "
                "*client.ListServiceOfferingsResponse",
                "wrong type, ListServiceOfferingsResponse was expected, got "
                "*client.ListVirtualMachinesResponse",
            }));
  const ListVolumes* none = nullptr;
  EXPECT_EQ(ListRequestOf(none).error().message(), "*client.ListVolumes cannot be nil");
}

}  // namespace
}  // namespace vantora::client
