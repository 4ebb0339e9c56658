/*
 * Checks how network, address and interface commands turn into query parameters and how their
 * answers decode into records. The encoding tests need no server: they compare the complete
 * parameter map, so an extra parameter fails as surely as a missing one. The others queue an
 * answer or install a handler on a fake server, run the command through a test client, then
 * inspect both the decoded record and the recorded request. Commands that change something are
 * answered inside a job envelope, while the network listing is answered directly.
 */
#include "client/network.h"

#include <gtest/gtest.h>

#include "command_fixture.h"

namespace vantora::client {
namespace {

using namespace testing;

// The ids all differ, so a value that ends up under the wrong parameter or in the wrong field
// shows up in a comparison.
const UUID kIP = MustParseUUID("5b5b5b5b-5c5c-4d5d-8e5e-5f5f5f5f5f5f");
const UUID kNet = MustParseUUID("66666666-7777-4888-9999-aaaaaaaaaaaa");
const UUID kPhys = MustParseUUID("67676767-7878-4989-9a9a-abababababab");
const UUID kOffering = MustParseUUID("68686868-7979-4a8a-9b9b-acacacacacac");
const UUID kNic = MustParseUUID("1a1a1a1a-1b1b-4c1c-9d1d-1e1e1e1e1e1e");
const UUID kVM = MustParseUUID("9e2b1c4a-0d6f-4b7e-8a3c-5f1d2e3c4b5a");
const UUID kZone = MustParseUUID("4a4a4a4a-4b4b-4c4c-8d4d-4e4e4e4e4e4e");

// Wraps a result in the job envelope under the given member name. The result is spliced in without
// quotes, so it must already be valid JSON text: an object such as {"success":true} becomes the
// value of jobresult as it stands.
std::string job(const std::string& member, const std::string& result) {
  return "{\"" + member + "\":{\"jobid\":\"" + kJob.String() +
         "\",\"jobstatus\":1,\"jobresult\":" + result + "}}";
}

// These two fields go out even when empty, whereas the addresses left unset in the first case
// leave no trace. Dropping the empty ones, as other fields do, would break the first comparison.
TEST(CreateNetwork, QueryAlwaysCarriesNameAndDisplayText) {
  EXPECT_EQ(sent(CreateNetwork{.NetworkOfferingID = kOffering, .ZoneID = kZone}),
            (Values{{"displaytext", {""}},
                    {"name", {""}},
                    {"networkofferingid", {kOffering.String()}},
                    {"zoneid", {kZone.String()}}}));
  EXPECT_EQ(sent(CreateNetwork{.DisplayText = "Private",
                               .EndIP = *net::IP::Parse("10.0.0.250"),
                               .Name = "privnet",
                               .Netmask = *net::IP::Parse("255.255.255.0"),
                               .NetworkOfferingID = kOffering,
                               .StartIP = *net::IP::Parse("10.0.0.10"),
                               .ZoneID = kZone}),
            (Values{{"displaytext", {"Private"}},
                    {"endip", {"10.0.0.250"}},
                    {"name", {"privnet"}},
                    {"netmask", {"255.255.255.0"}},
                    {"networkofferingid", {kOffering.String()}},
                    {"startip", {"10.0.0.10"}},
                    {"zoneid", {kZone.String()}}}));
  // The offering is set and only the zone is missing, so the error must name ZoneID. It arises
  // while the parameters are being built, before a request exists.
  auto noZone = prepareValues("", CreateNetwork{.NetworkOfferingID = kOffering});
  ASSERT_FALSE(noZone);
  EXPECT_EQ(noZone.error().message(),
            "CreateNetwork.ZoneID (ptr) field is required, got empty ptr");
}

// The parameter names drop the Healthcheck prefix, and the strike counts use a hyphen:
// HealthcheckStrikesFail is sent as strikes-fail. A field left at zero or empty is not sent at
// all, so the first command yields just mode and port.
TEST(HealthcheckFields, OnlyNonZeroAreSent) {
  EXPECT_EQ(sent(AssociateIPAddress{.HealthcheckMode = "tcp", .HealthcheckPort = 443}),
            (Values{{"mode", {"tcp"}}, {"port", {"443"}}}));
  EXPECT_EQ(sent(UpdateIPAddress{.HealthcheckInterval = 10,
                                 .HealthcheckMode = "http",
                                 .HealthcheckPath = "/health",
                                 .HealthcheckPort = 80,
                                 .HealthcheckStrikesFail = 3,
                                 .HealthcheckStrikesOk = 2,
                                 .HealthcheckTimeout = 2,
                                 .ID = kIP}),
            (Values{{"id", {kIP.String()}},
                    {"interval", {"10"}},
                    {"mode", {"http"}},
                    {"path", {"/health"}},
                    {"port", {"80"}},
                    {"strikes-fail", {"3"}},
                    {"strikes-ok", {"2"}},
                    {"timeout", {"2"}}}));
}

TEST(ListRequests, CopyOnlyTheirFiltersAndTrueFlags) {
  // Builds the list request from a filled-in record and encodes it. Both steps are dereferenced
  // unchecked, so each record here must be one that can be turned into a request.
  auto enc = [](const auto& rec) { return *prepareValues("", *rec.ListRequest()); };
  struct Case {
    const char* name;
    Values got;
    Values want;
  };
  // Several records set more than their request can carry, and those fields must vanish from the
  // result. For the address these are State and the static NAT flag, for the network DisplayText
  // and IsSystem, and for the interface its IP address. The interface's own ID is sent as nicid,
  // not id.
  Case cases[] = {
      {"address, false flags send nothing",
       enc(IPAddress{.AssociatedNetworkID = kNet,
                     .ForVirtualNetwork = false,
                     .ID = kIP,
                     .IPAddress = *net::IP::Parse("159.100.241.20"),
                     .IsElastic = false,
                     .IsSourceNat = false,
                     .IsStaticNat = true,
                     .PhysicalNetworkID = kPhys,
                     .State = "Allocated",
                     .VlanID = kNet,
                     .ZoneID = kZone}),
       Values{{"associatednetworkid", {kNet.String()}},
              {"id", {kIP.String()}},
              {"ipaddress", {"159.100.241.20"}},
              {"physicalnetworkid", {kPhys.String()}},
              {"vlanid", {kNet.String()}},
              {"zoneid", {kZone.String()}}}},
      {"address, true flags",
       enc(IPAddress{.ForVirtualNetwork = true, .IsElastic = true, .IsSourceNat = true}),
       Values{{"forvirtualnetwork", {"true"}}, {"iselastic", {"true"}}, {"issourcenat", {"true"}}}},
      {"network, name as keyword",
       enc(Network{.CanUseForDeploy = true,
                   .DisplayText = "d",
                   .ID = kNet,
                   .IsSystem = true,
                   .Name = "privnet",
                   .PhysicalNetworkID = kPhys,
                   .RestartRequired = true,
                   .TrafficType = "Guest",
                   .Type = "Isolated",
                   .ZoneID = kZone}),
       Values{{"canusefordeploy", {"true"}},
              {"id", {kNet.String()}},
              {"keyword", {"privnet"}},
              {"physicalnetworkid", {kPhys.String()}},
              {"restartrequired", {"true"}},
              {"traffictype", {"Guest"}},
              {"type", {"Isolated"}},
              {"zoneid", {kZone.String()}}}},
      {"network, false flags", enc(Network{.CanUseForDeploy = false, .RestartRequired = false}),
       Values{}},
      {"interface",
       enc(Nic{.ID = kNic,
               .IPAddress = *net::IP::Parse("10.0.0.5"),
               .NetworkID = kNet,
               .VirtualMachineID = kVM}),
       Values{{"networkid", {kNet.String()}},
              {"nicid", {kNic.String()}},
              {"virtualmachineid", {kVM.String()}}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.got, tc.want);
  }
}

TEST(IPAddress, ElasticAddressWithHealthCheckDecodes) {
  FakeServer& srv = server();
  // The answer fills nearly every part of the record, including the nested health check, reverse
  // DNS and tags, so one decode covers them together.
  srv.answer(job("associateipaddressresponse", R"json({"ipaddress":{
      "id": "5b5b5b5b-5c5c-4d5d-8e5e-5f5f5f5f5f5f", "ipaddress": "159.100.241.20",
      "iselastic": true, "issourcenat": false, "isstaticnat": false, "issystem": false,
      "forvirtualnetwork": false, "state": "Allocated", "allocated": "2026-12-20T06:00:00+0100",
      "zoneid": "4a4a4a4a-4b4b-4c4c-8d4d-4e4e4e4e4e4e", "zonename": "lumen-1",
      "associatednetworkid": "66666666-7777-4888-9999-aaaaaaaaaaaa",
      "healthcheck": {"mode": "http", "path": "/health", "port": 80, "interval": 10,
                      "timeout": 2, "strikes-ok": 2, "strikes-fail": 3},
      "reversedns": [{"domainname": "lb.example.", "ipaddress": "159.100.241.20"}],
      "tags": [{"key": "role", "value": "lb"}]}})json"));
  auto c = test_client(srv);
  // The command type determines the type of the result: associating an address yields an
  // IPAddress, taken from the ipaddress member inside the job result.
  auto ip =
      c.RequestWithContext(Context::background(), AssociateIPAddress{.HealthcheckMode = "http",
                                                                     .HealthcheckPath = "/health",
                                                                     .HealthcheckPort = 80,
                                                                     .ZoneID = kZone});
  ASSERT_TRUE(ip) << ip.error().message();
  EXPECT_EQ(ip->ID, kIP);
  EXPECT_EQ(ip->IPAddress.String(), "159.100.241.20");
  EXPECT_TRUE(ip->IsElastic);
  // This flag can be absent as well as true or false. Comparing with false demands that it was
  // present, while the plain address below, whose JSON lacks the flag, must leave it unset.
  EXPECT_EQ(ip->IsStaticNat, false);  // present, false
  EXPECT_EQ(ip->ResourceType(), "PublicIpAddress");
  ASSERT_TRUE(ip->Healthcheck);
  EXPECT_EQ(ip->Healthcheck->Mode, "http");
  EXPECT_EQ(ip->Healthcheck->Path, "/health");
  EXPECT_EQ(ip->Healthcheck->Port, 80);
  EXPECT_EQ(ip->Healthcheck->Interval, 10);
  EXPECT_EQ(ip->Healthcheck->Timeout, 2);
  EXPECT_EQ(ip->Healthcheck->StrikesOk, 2);
  EXPECT_EQ(ip->Healthcheck->StrikesFail, 3);
  ASSERT_EQ(ip->ReverseDNS.size(), 1u);
  EXPECT_EQ(ip->ReverseDNS[0].DomainName, "lb.example.");
  ASSERT_EQ(ip->Tags.size(), 1u);
  // The answer names no virtual machine, so the optional id stays empty instead of becoming an
  // all-zero one.
  EXPECT_FALSE(ip->VirtualMachineID);

  // An address without a health check has none, and writes none.
  IPAddress plain;
  std::string text = R"({"id":")" + kIP.String() + R"(","ipaddress":"159.100.241.21"})";
  // decodeJSON returns an error that tests as false on success, hence the inverted assertion.
  ASSERT_FALSE(decodeJSON(std::string_view(text), plain));
  EXPECT_FALSE(plain.Healthcheck);
  EXPECT_FALSE(plain.IsStaticNat);
  EXPECT_FALSE(encodeJSON(plain).contains("healthcheck"));
  // Encoding uses the same hyphenated key as decoding, so the health check survives a round trip.
  EXPECT_EQ(encodeJSON(*ip)["healthcheck"]["strikes-fail"], 3);
}

TEST(IPAddress, DeleteNeedsTheID) {
  FakeServer& srv = server();
  srv.answer(job("disassociateipaddressresponse", R"({"success":true})"));
  auto c = test_client(srv);
  // The address alone does not identify what to delete. The call is refused locally, and the
  // queued answer remains for the second delete.
  EXPECT_EQ(c.DeleteWithContext(Context::background(),
                                IPAddress{.IPAddress = *net::IP::Parse("159.100.241.20")})
                .message(),
            "an IPAddress may only be deleted using ID");
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_FALSE(c.DeleteWithContext(Context::background(), IPAddress{.ID = kIP}));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The generic delete is translated into the command that releases an address, with the record's
  // ID as its parameter.
  EXPECT_EQ(reqs[0].param("command"), "disassociateIpAddress");
  EXPECT_EQ(reqs[0].param("id"), kIP.String());
}

TEST(NicCommands, AnswersUnderTheirAliasesDecode) {
  FakeServer& srv = server();
  // The answer's member name does not follow from the command name here: addIpToNic is answered
  // under addiptovmnicresponse and activateIp6 under activateip6nicresponse. A client that only
  // lowercased the command and appended response would not find these members.
  srv.set_handler([](const RecordedRequest& r) {
    if (r.param("command") == "addIpToNic")
      return FakeAnswer{
          200, job("addiptovmnicresponse",
                   R"({"nicsecondaryip":{"id":"c1c1c1c1-c2c2-4c3c-8c4c-c5c5c5c5c5c5",)"
                   R"("ipaddress":"10.0.0.6","nicid":")" +
                       kNic.String() + R"(","virtualmachineid":")" + kVM.String() + R"("}})")};
    return FakeAnswer{200, job("activateip6nicresponse",
                               R"({"nic":{"id":")" + kNic.String() +
                                   R"(","ip6address":"2a04:c43:e00:1::1a",)"
                                   R"("ip6cidr":"2a04:c43:e00:1::/64","isdefault":true}})")};
  });
  auto c = test_client(srv);
  auto ctx = Context::background();
  auto secondary = c.RequestWithContext(
      ctx, AddIPToNic{.NicID = kNic, .IPAddress = *net::IP::Parse("10.0.0.6")});
  ASSERT_TRUE(secondary) << secondary.error().message();
  // The address, interface and machine ids come from the nicsecondaryip member, a different shape
  // from the full interface decoded below.
  EXPECT_EQ(secondary->IPAddress.String(), "10.0.0.6");
  EXPECT_EQ(secondary->NicID, kNic);
  EXPECT_EQ(secondary->VirtualMachineID, kVM);

  auto nic = c.RequestWithContext(ctx, ActivateIP6{.NicID = kNic});
  ASSERT_TRUE(nic) << nic.error().message();
  EXPECT_EQ(nic->IP6Address.String(), "2a04:c43:e00:1::1a");
  EXPECT_EQ(nic->IP6CIDR->String(), "2a04:c43:e00:1::/64");
  EXPECT_TRUE(nic->IsDefault);

  // Requests are recorded in the order sent, so index 0 is the added address and index 1 the IPv6
  // activation.
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].param("ipaddress"), "10.0.0.6");
  EXPECT_EQ(reqs[1].param("command"), "activateIp6");
  EXPECT_EQ(reqs[1].param("nicid"), kNic.String());
}

TEST(NetworkCommands, InterfaceCommandsAnswerWithTheInstance) {
  FakeServer& srv = server();
  srv.set_handler([](const RecordedRequest& r) {
    std::string member = r.param("command");
    // The member name is the command in lower case plus response, for example
    // addnictovirtualmachineresponse. The cast to unsigned char is needed because tolower is
    // undefined for negative values other than EOF.
    for (auto& ch : member) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return FakeAnswer{200, job(member + "response", R"({"virtualmachine":{"id":")" + kVM.String() +
                                                        R"(","nic":[{"id":")" + kNic.String() +
                                                        R"(","networkid":")" + kNet.String() +
                                                        R"(","ipaddress":"10.0.0.9"}]}})")};
  });
  auto c = test_client(srv);
  auto ctx = Context::background();
  auto added =
      c.RequestWithContext(ctx, AddNicToVirtualMachine{.NetworkID = kNet,
                                                       .VirtualMachineID = kVM,
                                                       .IPAddress = *net::IP::Parse("10.0.0.9")});
  ASSERT_TRUE(added) << added.error().message();
  // The answer is the whole instance, not the new interface, so the caller looks the interface up
  // by the network it was attached to.
  EXPECT_EQ(added->NicByNetworkID(kNet)->IPAddress.String(), "10.0.0.9");
  ASSERT_TRUE(c.RequestWithContext(ctx, UpdateVMNicIP{.NicID = kNic}));
  ASSERT_TRUE(c.RequestWithContext(
      ctx, RemoveNicFromVirtualMachine{.NicID = kNic, .VirtualMachineID = kVM}));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].param("command"), "addNicToVirtualMachine");
  EXPECT_EQ(reqs[1].param("command"), "updateVmNicIp");
  EXPECT_FALSE(reqs[1].has_param("ipaddress"));  // removes the fixed lease
  EXPECT_EQ(reqs[2].param("command"), "removeNicFromVirtualMachine");
}

TEST(ListCommands, EachStopsEarlyAndReportsTheWrongType) {
  // Three items are supplied so that stopping after two can be told apart from simply reaching the
  // end.
  ListNicsResponse nics{.Count = 3, .Nic = {{.ID = kNic}, {.ID = kVM}, {.ID = kNet}}};
  int visited = 0;
  ListNics{}.Each(nics, [&](const Nic* n, const Error& err) {
    EXPECT_FALSE(err);
    EXPECT_NE(n, nullptr);
    // Returning true goes on and false stops: after the first item 1 < 2 holds, after the second 2
    // < 2 does not.
    return ++visited < 2;
  });
  EXPECT_EQ(visited, 2);

  std::vector<std::string> got;
  // The parameter is a pointer to auto, so this one function serves the address, network and
  // interface callbacks alike. It expects a null item each time, since a response of the wrong
  // type has nothing to hand over.
  auto record = [&](const auto* item, const Error& err) {
    EXPECT_EQ(item, nullptr);
    got.push_back(err.message());
    return true;
  };
  // Each command is given another command's response. The three calls produce exactly three
  // messages, so the callback runs once per mismatch even though it returns true to go on.
  ListPublicIPAddresses{}.Each(ListNicsResponse{}, IterateItemFunc<IPAddress>(record));
  ListNetworks{}.Each(ListPublicIPAddressesResponse{}, IterateItemFunc<Network>(record));
  ListNics{}.Each(ListNetworksResponse{}, IterateItemFunc<Nic>(record));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "wrong type, ListPublicIPAddressesResponse was expected, got "
                     "*client.ListNicsResponse",
                     "wrong type, ListNetworksResponse was expected, got "
                     "*client.ListPublicIPAddressesResponse",
                     "wrong type, ListNicsResponse was expected, got *client.ListNetworksResponse",
                 }));
  // The pointer is null but still typed, which is how the error can name ListNetworks.
  const ListNetworks* none = nullptr;
  EXPECT_EQ(ListRequestOf(none).error().message(), "*client.ListNetworks cannot be nil");
}

TEST(ListNetworks, PageOfNetworksDecodes) {
  FakeServer& srv = server();
  // A listing carries its count and items directly under the response member, without a job
  // envelope.
  srv.answer(R"json({"listnetworksresponse":{"count":1,"network":[{
      "id": "66666666-7777-4888-9999-aaaaaaaaaaaa", "name": "privnet", "displaytext": "Private",
      "cidr": "10.0.0.0/24", "startip": "10.0.0.10", "endip": "10.0.0.250",
      "netmask": "255.255.255.0", "type": "Isolated", "traffictype": "Guest",
      "canusefordeploy": true, "ispersistent": true, "state": "Implemented",
      "networkofferingid": "68686868-7979-4a8a-9b9b-acacacacacac",
      "networkofferingname": "PrivNet", "zoneid": "4a4a4a4a-4b4b-4c4c-8d4d-4e4e4e4e4e4e",
      "service": [{"name": "PrivateNetwork", "provider": [{"name": "VirtualRouter"}],
                   "capability": [{"name": "x", "value": "y"}]}],
      "zonesnetworkspans": [{"name": "lumen-1"}],
      "tags": [{"key": "env", "value": "prod"}]}]}})json");
  auto c = test_client(srv);
  // A filled-in record serves as the filter here; its name travels as keyword, as the last two
  // checks confirm.
  auto nets = c.ListWithContext(Context::background(), Network{.Name = "privnet", .ZoneID = kZone});
  ASSERT_TRUE(nets) << nets.error().message();
  ASSERT_EQ(nets->size(), 1u);
  const Network& n = (*nets)[0];
  EXPECT_EQ(n.ResourceType(), "Network");
  EXPECT_EQ(n.CIDR->String(), "10.0.0.0/24");
  EXPECT_EQ(n.StartIP.String(), "10.0.0.10");
  EXPECT_EQ(n.NetworkOfferingID, kOffering);
  ASSERT_EQ(n.Service.size(), 1u);
  EXPECT_EQ(n.Service[0].Provider[0].Name, "VirtualRouter");
  ASSERT_EQ(n.ZonesNetworkSpans.size(), 1u);
  EXPECT_EQ(n.ZonesNetworkSpans[0].Name, "lumen-1");
  // The answer has no IPv6 range, so this optional field stays empty, while CIDR above was present
  // and could be dereferenced.
  EXPECT_FALSE(n.IP6CIDR);
  auto reqs = srv.requests();
  // The only item of a count of 1 arrives in the first answer, so the listing must not ask for a
  // further page.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("keyword"), "privnet");
  EXPECT_FALSE(reqs[0].has_param("name"));
}

}  // namespace
}  // namespace vantora::client
