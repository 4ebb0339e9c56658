// Taking the value of a Result that holds an error is refused in debug builds (it would read an
// empty optional otherwise); a Result that holds a value hands it out every way.
#include "core/error.h"

#include <gtest/gtest.h>

#include <string>

namespace vantora {
namespace {

TEST(Result, ValueIsHandedOutEveryWay) {
  Result<std::string> r(std::string("zone"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "zone");
  EXPECT_EQ(r->size(), 4u);
  EXPECT_EQ(r.value(), "zone");
  EXPECT_FALSE(r.error());
  EXPECT_EQ(std::move(r).value(), "zone");
}

#ifndef NDEBUG
TEST(ResultDeathTest, TakingTheValueOfAnErrorStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Result<std::string> r(Error("Zone not found"));
  ASSERT_FALSE(r);
  EXPECT_DEATH((void)*r, "holding an error was taken: Zone not found");
  EXPECT_DEATH((void)r->size(), "Zone not found");
  EXPECT_DEATH((void)r.value(), "Zone not found");
  const Result<std::string>& c = r;
  EXPECT_DEATH((void)*c, "Zone not found");
}
#endif

}  // namespace
}  // namespace vantora
