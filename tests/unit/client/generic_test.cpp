/*
 * Runs the generic list, get and paging calls of the client against an in-process HTTP server and
 * checks both the results and the requests that reached it. A test installs a handler on the
 * fixture's server, calls the client, then reads the recorded requests to see how many pages were
 * fetched. Paging is the common thread: a full page of 50 leads to another request, while a short
 * page, an error or a callback returning false ends it. The remaining tests need no server and
 * cover command naming, the list command built from a record, and the decoding of nested services.
 */
#include "client/generic.h"

#include <gtest/gtest.h>

#include "client/network_offering.h"
#include "client/tags.h"
#include "client/zones.h"
#include "fake_server.h"

namespace vantora::client {
namespace {

using testing::FakeAnswer;
using testing::FakeServer;
using testing::RecordedRequest;

// Builds one page of n zones, named from `first` on, so that names stay unique across pages. The
// count is that of the page and not the overall total. For n == 0 the response is an empty object
// with neither count nor list, which the client has to read as no matches.
std::string zones_page(int n, int first = 0) {
  json zones = json::array();
  for (int i = 0; i < n; ++i) zones.push_back({{"name", "zone-" + std::to_string(first + i)}});
  json body = {{"listzonesresponse", {{"count", n}, {"zone", zones}}}};
  if (n == 0) body["listzonesresponse"] = json::object();
  return body.dump();
}

// srv has to be declared before c, because the client's initializer uses the server's URL and
// members are built in declaration order.
struct Generic : ::testing::Test {
  FakeServer srv;
  Client c{srv.url(), "k", "s"};
  // Serves `total` zones in pages of the requested size.
  void serve_zones(int total) {
    // total is captured by value, since the handler runs after serve_zones has returned. Both
    // paging parameters must be in the request, as stoi throws on an empty string.
    srv.set_handler([total](const RecordedRequest& r) {
      int page = std::stoi(r.param("page")), size = std::stoi(r.param("pagesize"));
      int first = (page - 1) * size;
      // Clamped at both ends: with 120 zones, page 3 starts at 100 and gets 20, and with 50 zones,
      // page 2 starts at 50 and gets none.
      int n = std::max(0, std::min(size, total - first));
      return FakeAnswer{200, zones_page(n, first)};
    });
  }
};

TEST_F(Generic, PagingStopsOnAShortPage) {
  // 49 zones fit one short page. Exactly 50 fill a page, so a second, empty one is needed to learn
  // that the list has ended. 120 come as 50, 50 and 20.
  for (auto [total, requests] : {std::pair{49, 1}, std::pair{50, 2}, std::pair{120, 3}}) {
    // The server keeps recording across the loop, so earlier requests must go before they are
    // counted.
    srv.clear();
    serve_zones(total);
    auto zones = c.ListWithContext(Context::background(), Zone{});
    ASSERT_TRUE(zones) << zones.error().message();
    EXPECT_EQ(zones->size(), static_cast<size_t>(total));
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), static_cast<size_t>(requests)) << total;
    EXPECT_EQ(reqs[0].param("page"), "1");
    EXPECT_EQ(reqs[0].param("pagesize"), "50");
    EXPECT_EQ(reqs.back().param("page"), std::to_string(requests));
    EXPECT_EQ(zones->back().Name, "zone-" + std::to_string(total - 1));
  }
}

TEST_F(Generic, CallerStopsPaging) {
  serve_zones(200);
  int seen = 0;
  c.PaginateWithContext(Context::background(), ListZones{}, [&](const Zone* z, const Error& err) {
    EXPECT_FALSE(err);
    EXPECT_NE(z, nullptr);
    // Becomes false at the 60th zone, the tenth of page 2. The rest of that page is not delivered
    // and page 3 is not requested, although 200 zones exist.
    return ++seen < 60;
  });
  EXPECT_EQ(seen, 60);
  EXPECT_EQ(srv.requests().size(), 2u);
}

// The handler ignores the name filter, so the number of zones in the answer alone decides between
// a match, "more than one" and "not found".
TEST_F(Generic, GetNeedsExactlyOneMatch) {
  srv.answer(zones_page(1));
  auto z = c.GetWithContext(Context::background(), Zone{.Name = "zone-0"});
  ASSERT_TRUE(z) << z.error().message();
  EXPECT_EQ(z->Name, "zone-0");
  EXPECT_EQ(srv.requests().at(0).param("name"), "zone-0");

  srv.answer(zones_page(2));
  auto two = c.GetWithContext(Context::background(), Zone{.Name = "zone-0"});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "more than one element found: command=listZones, name=zone-0");

  srv.answer(zones_page(0));
  // The server answers 200 with an empty list, so the 431 error is made by the client. The space
  // and the plus sign in the name show that the query in the message is escaped.
  auto none = c.GetWithContext(Context::background(), Zone{.Name = "Not There+1"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "API error ParamError 431 (ServerAPIException 9999): not found, query: "
            "command=listZones, name=Not+There%2B1");
  const auto* er = errors::as<ErrorResponse>(none.error());
  ASSERT_NE(er, nullptr);
  EXPECT_EQ(er->ErrorCode, ErrorCode::ParamError);
  // Neither the key nor anything of the signature is repeated in the error.
  for (const auto* text : {&two.error().message(), &none.error().message()})
    for (const char* secret : {"signature", "apikey", "expires"})
      EXPECT_EQ(text->find(secret), std::string::npos) << *text;
}

TEST_F(Generic, ParamErrorOnTheFirstPageIsAnEmptyList) {
  const std::string err431 =
      R"({"listzonesresponse":{"errorcode":431,"cserrorcode":4350,"errortext":"no such zone"}})";
  srv.answer(err431, 431);
  auto zones = c.ListWithContext(Context::background(), Zone{.Name = "x"});
  ASSERT_TRUE(zones) << zones.error().message();
  EXPECT_TRUE(zones->empty());

  // On a later page it is an error.
  srv.set_handler([&](const RecordedRequest& r) {
    // A full page of 50 is needed here, as a shorter one would end paging before the failing page
    // is requested.
    if (r.param("page") == "1") return FakeAnswer{200, zones_page(50)};
    return FakeAnswer{431, err431};
  });
  zones = c.ListWithContext(Context::background(), Zone{});
  ASSERT_FALSE(zones);
  EXPECT_EQ(zones.error().message(),
            "API error ParamError 431 (InvalidParameterValueException 4350): no such zone");
}

TEST_F(Generic, EndedContextIsHandedToTheCallback) {
  serve_zones(10);
  auto ctx = Context::background().with_cancel();
  std::vector<std::string> errs;
  // The exchange itself is refused once the context has ended.
  ctx.cancel();
  c.PaginateWithContext(ctx, ListZones{}, [&](const Zone*, const Error& err) {
    errs.push_back(err.message());
    // Returning true asks for more, yet exactly one call is expected: an error ends paging
    // whatever the callback returns.
    return true;
  });
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_NE(errs[0].find("context canceled"), std::string::npos);
}

TEST_F(Generic, NullListableAndNullListCommand) {
  // ListWithContext reports a null record as an error result, and ListRequestOf below does the
  // same for a null command.
  const Zone* none = nullptr;
  auto r = c.ListWithContext(Context::background(), none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "g Listable shouldn't be nil, got (*client.Zone)(nil)");
  const ListZones* cmd = nullptr;
  EXPECT_EQ(ListRequestOf(cmd).error().message(), "*client.ListZones cannot be nil");
}

TEST_F(Generic, AsyncListDeliversItemsThenCloses) {
  serve_zones(75);
  auto q = c.AsyncListWithContext(Context::background(), Zone{});
  size_t n = 0;
  // next() has two layers: an empty optional means that the list is closed, and a present one
  // holds either a zone or an error.
  while (auto z = q.next()) {
    ASSERT_TRUE(*z) << z->error().message();
    ++n;
  }
  EXPECT_EQ(n, 75u);
  EXPECT_FALSE(q.next());

  // A failure arrives through the same queue as the zones, as one last entry before the list
  // closes. The plain-text answer fails on its content type.
  srv.answer("oops", 500, "text/plain");
  auto bad = c.AsyncListWithContext(Context::background(), Zone{});
  auto err = bad.next();
  ASSERT_TRUE(err);
  ASSERT_FALSE(*err);
  EXPECT_NE(err->error().message().find("content-type"), std::string::npos);
  EXPECT_FALSE(bad.next());
}

// The error of page 2 comes after the 50 items of page 1, whether the consumer was after items
// or after the error (the two orders that blocked with separate item and error queues).
TEST_F(Generic, AsyncListErrorAfterAFullPageReachesEitherConsumer) {
  std::string page1 = R"({"listzonesresponse":{"count":51,"zone":[)";
  // Exactly 50 zones make page 1 full, which is what triggers the request for page 2 and its
  // error.
  for (int i = 0; i < 50; ++i)
    page1 += (i ? "," : "") + std::string(R"({"name":"z)") + std::to_string(i) + "\"}";
  page1 += "]}}";
  srv.set_handler([&](const RecordedRequest& r) {
    if (r.param("page") == "1") return FakeAnswer{200, page1};
    return FakeAnswer{530, R"({"listzonesresponse":{"errorcode":530,"errortext":"broken"}})"};
  });
  // After items: every item, then the error.
  auto q = c.AsyncListWithContext(Context::background(), Zone{});
  size_t items = 0;
  Error last;
  while (auto z = q.next()) {
    if (*z)
      ++items;
    else
      last = z->error();
  }
  EXPECT_EQ(items, 50u);
  EXPECT_NE(last.message().find("broken"), std::string::npos) << last.message();
  // After the error: skipping items until an error shows (more than a page's worth buffered
  // would have blocked the producer before it could send the error).
  auto e = c.AsyncListWithContext(Context::background(), Zone{});
  std::optional<Result<Zone>> z;
  // Stops at the first error or when the list closes. The assertion after it tells the two apart,
  // since z is empty if the list closed without an error.
  while ((z = e.next()) && *z) {
  }
  ASSERT_TRUE(z);
  EXPECT_NE(z->error().message().find("broken"), std::string::npos);
  // A consumer that leaves early does not hold the producer: dropping the list stops it.
  {
    // The list is dropped at the end of this block after a single item. page1, which the handler
    // holds by reference, is still alive then.
    auto early = c.AsyncListWithContext(Context::background(), Zone{});
    ASSERT_TRUE(early.next());
  }
}

// The metadata and the override name different commands on purpose, so the naming test can tell
// which one wins.
struct Egress {
  static constexpr CommandInfo meta{"authorizeSecurityGroupIngress", "Authorize a rule"};
  static constexpr std::string_view api_name_override = "authorizeSecurityGroupEgress";
  static constexpr auto fields = std::tuple{};
  using Response = BooleanResponse;
};
struct NoMeta {
  static constexpr auto fields = std::tuple{};
};

// Without metadata a name is fatal but a description is not: APIName ends the process, while
// APIDescription returns a placeholder. The static_asserts check the response types at compile
// time, so a wrong type stops the build.
TEST(Naming, APINameDescriptionAndResponse) {
  EXPECT_EQ(APIName(Egress{}), "authorizeSecurityGroupEgress");
  EXPECT_EQ(APIName(ListNetworkOfferings{}), "listNetworkOfferings");
  EXPECT_EQ(APIDescription(ListNetworkOfferings{}), "Lists all available network offerings.");
  EXPECT_EQ(APIDescription(NoMeta{}), "*missing description*");
  EXPECT_DEATH(APIName(NoMeta{}), "missing meta");
  static_assert(std::is_same_v<decltype(Response(CreateTags{})), BooleanResponse>);
  static_assert(std::is_same_v<decltype(Response(ListTags{})), ListTagsResponse>);
}

TEST(ListRequests, RecordsCopyTheirIdentifyingFields) {
  const UUID id = MustParseUUID("3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f");
  // The record is a temporary that is gone after this statement, so the list command has to hold
  // its own copies of the fields.
  auto lz = Zone{.ID = id, .Name = "z", .NetworkType = "Basic"}.ListRequest();
  EXPECT_EQ(lz->ID, id);
  EXPECT_EQ(lz->Name, "z");
  auto lt = ResourceTag{.Account = "a",
                        .Customer = "c",
                        .Key = "k",
                        .ResourceID = id,
                        .ResourceType = "UserVM",
                        .Value = "v"}
                .ListRequest();
  // Encoding the command shows which fields really reach the query. The account set above is
  // absent from the expected values, as is IsDefault for the network offering below.
  auto tv = prepareValues("", *lt);
  EXPECT_EQ(*tv, (Values{{"customer", {"c"}},
                         {"key", {"k"}},
                         {"resourceid", {id.String()}},
                         {"resourcetype", {"UserVM"}},
                         {"value", {"v"}}}));
  NetworkOffering no{.Availability = "Optional",
                     .ID = id,
                     .IsDefault = true,
                     .Name = "n",
                     .State = "Enabled",
                     .TrafficType = "Guest"};
  auto nv = prepareValues("", *no.ListRequest());
  EXPECT_EQ(*nv, (Values{{"availability", {"Optional"}},
                         {"id", {id.String()}},
                         {"name", {"n"}},
                         {"state", {"Enabled"}},
                         {"traffictype", {"Guest"}}}));
}

TEST(NetworkOffering, DecodesServices) {
  // Records nest three deep here, from offering to service to provider, and the provider ends in a
  // plain string list. The sizes are asserted before indexing, because reading past the end of a
  // vector is undefined.
  ListNetworkOfferingsResponse r;
  ASSERT_FALSE(decodeJSON(std::string_view(R"({"count":1,"networkoffering":[{"name":"PrivNet",
      "service":[{"name":"Dhcp","provider":[{"name":"VirtualRouter","servicelist":["Dhcp","Dns"]}],
      "capability":[{"name":"x","value":"y","canchooseservicecapability":true}]}],
      "networkrate":200,"details":{"a":"b"}}]})"),
                          r));
  ASSERT_EQ(r.NetworkOffering.size(), 1u);
  const auto& o = r.NetworkOffering[0];
  EXPECT_EQ(o.NetworkRate, 200);
  ASSERT_EQ(o.Service.size(), 1u);
  EXPECT_EQ(o.Service[0].Provider[0].ServiceList, (std::vector<std::string>{"Dhcp", "Dns"}));
  EXPECT_TRUE(o.Service[0].Capability[0].CanChooseServiceCapability);
}

}  // namespace
}  // namespace vantora::client
