// The shared part of the list commands: answer and item types, paging fields, Each.
#include "client/list_command.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "client/network.h"
#include "client/network_offering.h"
#include "client/sshkey.h"
#include "client/tags.h"
#include "client/vm.h"
#include "client/zones.h"

namespace vantora::client {
namespace {

static_assert(std::is_same_v<ListZones::Response, ListZonesResponse>);
static_assert(std::is_same_v<ListZones::Item, Zone>);
static_assert(std::is_same_v<ListPublicIPAddresses::Item, IPAddress>);
static_assert(std::is_same_v<ListTags::Item, ResourceTag>);
static_assert(ListCommand<ListVirtualMachines> && ListCommand<ListNics>);
static_assert(std::is_aggregate_v<ListServiceOfferings>);

// The items Each hands over (stopping when the callback says so) and the errors it reports.
template <class LC, class Answer>
std::pair<std::vector<typename LC::Item>, std::vector<std::string>> walk(const LC& cmd,
                                                                         const Answer& answer,
                                                                         size_t stop_after = 99) {
  std::vector<typename LC::Item> items;
  std::vector<std::string> errors;
  cmd.Each(answer, [&](const typename LC::Item* item, const Error& err) {
    if (err) errors.push_back(err.message());
    if (item) items.push_back(*item);
    return items.size() < stop_after;
  });
  return {items, errors};
}

// The errors Each reports for an answer that is not the command's own (and no item).
template <class LC, class Answer>
std::vector<std::string> refusals(const LC& cmd, const Answer& answer) {
  auto [items, errors] = walk(cmd, answer);
  EXPECT_TRUE(items.empty());
  return errors;
}

TEST(ListCommandOps, ListRequestAndPagingKeepTheCommandsOwnFields) {
  ListZones cmd{.Keyword = "ch", .Name = "lumen-1"};
  cmd.SetPage(3);
  cmd.SetPageSize(20);
  auto req = cmd.ListRequest();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Name, "lumen-1");
  EXPECT_EQ(req->Keyword, "ch");
  EXPECT_EQ(req->Page, 3);
  EXPECT_EQ(req->PageSize, 20);
}

TEST(ListCommandOps, EachWalksItsOwnAnswerAndRefusesOthersNamingItsAnswerRecord) {
  ListTagsResponse tags{.Count = 3, .Tag = {{.Key = "a"}, {.Key = "b"}, {.Key = "c"}}};
  auto [all, none] = walk(ListTags{}, tags);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].Key, "c");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(walk(ListTags{}, tags, 2).first.size(), 2u);  // the callback stops the walk

  // The commands below had no refusal of their own before sharing this one.
  using Errors = std::vector<std::string>;
  EXPECT_EQ(refusals(ListZones{}, tags),
            Errors{"wrong type, ListZonesResponse was expected, got *client.ListTagsResponse"});
  EXPECT_EQ(refusals(ListTags{}, ListZonesResponse{}),
            Errors{"wrong type, ListTagsResponse was expected, got *client.ListZonesResponse"});
  EXPECT_EQ(
      refusals(ListNetworkOfferings{}, tags),
      Errors{
          "wrong type, ListNetworkOfferingsResponse was expected, got *client.ListTagsResponse"});
}

}  // namespace
}  // namespace vantora::client
