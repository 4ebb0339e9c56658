#include "core/context.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using vantora::Context;

TEST(Context, DeadlineAndCancellationReachChildren) {
  auto root = Context::background();
  auto child = root.with_timeout(50ms);
  EXPECT_FALSE(child.done());
  EXPECT_FALSE(child.err());
  auto grandchild = child.with_cancel();
  root.cancel();
  EXPECT_TRUE(grandchild.cancelled());
  EXPECT_EQ(grandchild.err().message(), "context canceled");
  // Cancelling a child leaves its parent alone.
  auto other = Context::background();
  auto c2 = other.with_cancel();
  c2.cancel();
  EXPECT_FALSE(other.done());
}

TEST(Context, ExpiredDeadlineReportsDeadlineError) {
  auto c = Context::background().with_timeout(1ms);
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(c.expired());
  EXPECT_EQ(c.err().message(), "context deadline exceeded");
  // A child cannot extend its parent's deadline.
  auto longer = c.with_timeout(1h);
  EXPECT_TRUE(longer.expired());
}

TEST(Context, SleepUnlessCancelledIgnoresDeadlineButWakesOnCancel) {
  auto root = Context::background();
  auto c = root.with_timeout(1ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.sleep_unless_cancelled(30ms));  // the deadline does not cut it short
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  auto d = Context::background().with_cancel();
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    d.cancel();
  });
  EXPECT_FALSE(d.sleep_unless_cancelled(10s));
  t.join();
}

TEST(Context, CancellationReachesGrandchildrenWhoseParentObjectIsGone) {
  auto root = Context::background();
  auto grandchild = [&] {
    auto child = root.with_timeout(std::chrono::hours(1));
    return child.with_cancel();
  }();  // the intermediate Context object is dropped here
  root.cancel();
  EXPECT_TRUE(grandchild.cancelled());
}
