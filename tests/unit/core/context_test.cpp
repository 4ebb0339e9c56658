/*
 * Checks how a tree of contexts ends work. Children are derived from a background root by timeout,
 * cancel or stop scope, and a cancel travels down to descendants but not up. A stop is gentler: it
 * ends scopes that are not held and lets a held one run on until its deadline or a cancel. Several
 * tests use real sleeps, so their short delays must stay well apart.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using vantora::Context;

TEST(Context, DeadlineAndCancellationReachChildren) {
  auto root = Context::background();
  // The 50ms must outlast the checks up to the cancel; on a slower run the child would expire
  // first.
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
  // The thread uses d by reference, so it must be joined before d is destroyed.
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    d.cancel();
  });
  // False means cut short by the cancel. A lost wake-up would show as true after ten seconds, not
  // as a hang.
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

TEST(Context, StopEndsWorkThatIsNotHeldAndHeldWorkOnlyByCancel) {
  auto root = Context::background();
  auto reading = root.with_stop_scope();
  auto writing = root.with_stop_scope();
  auto command = writing.with_timeout(std::chrono::hours(1));
  // The hold is taken on command but must also cover writing, the scope it came from; reading is a
  // separate scope and stays unheld.
  ASSERT_TRUE(command.hold_through_stop());
  // Later steps of the held scope (the read that closes a create) are held too.
  auto closing_read = writing.with_timeout(std::chrono::hours(1));

  root.stop();
  EXPECT_TRUE(reading.cancelled());
  EXPECT_EQ(reading.err().message(), "context canceled");
  EXPECT_FALSE(reading.hold_through_stop()) << "new work is not started after a stop";
  for (const Context* c : {&writing, &command, &closing_read}) {
    EXPECT_FALSE(c->done());
    EXPECT_TRUE(c->stopping());
  }
  EXPECT_FALSE(writing.with_cancel().done()) << "children made after the stop are held too";

  root.cancel();  // abandoning everything ends held work as well
  EXPECT_TRUE(command.cancelled());
  EXPECT_TRUE(closing_read.cancelled());
}

TEST(Context, StopWakesSleepersThatAreNotHeld) {
  auto root = Context::background();
  auto plain = root.with_cancel();
  // The 300ms run from here and must cover the stop, the join and the 20ms sleep below.
  auto held = root.with_timeout(std::chrono::milliseconds(300));
  ASSERT_TRUE(held.hold_through_stop());
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    root.stop();
  });
  EXPECT_FALSE(plain.sleep_unless_cancelled(10s));
  t.join();
  EXPECT_TRUE(held.sleep_unless_cancelled(20ms)) << "a held sleep goes on after the stop";
  // Unlike sleep_unless_cancelled, sleep also gives up at the deadline, long before the ten
  // seconds.
  EXPECT_FALSE(held.sleep(10s)) << "and ends at its deadline";
  EXPECT_EQ(held.err().message(), "context deadline exceeded");
}
