/*
 * Tests a group that counts work entering and leaving, and that tells of its last leave in two
 * ways: a blocking wait, and a task queued on a run loop. The fixture's loop runs nothing until a
 * test pumps it, which separates a notification that was queued from one that has run. One test
 * leaves the group from pool threads, and the death test expects an unmatched leave to end a debug
 * process.
 */
#include "platform/dispatch/dispatch_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/patience.h"
#include "platform/dispatch/global_queue.h"
#include "platform/dispatch/run_loop.h"

using namespace std::chrono_literals;

namespace lexora::platform {
namespace {

using test::kPatience;

class DispatchGroupTest : public ::testing::Test {
 protected:
  ManualClock clock;
  RunLoop loop{clock};
  DispatchGroup group;
};

TEST_F(DispatchGroupTest, NotifyFiresOnceOnItsExecutorWhenTheLastLeaves) {
  int fired = 0;
  group.enter();
  group.enter();
  group.notify(loop, [&] { ++fired; });

  // One of the two enters is still open, so even a full pump must find nothing to run.
  group.leave();
  loop.runUntilIdle();
  EXPECT_EQ(fired, 0);

  group.leave();
  EXPECT_EQ(fired, 0);  // queued on the loop, not run inline
  loop.runUntilIdle();
  EXPECT_EQ(fired, 1);

  group.enter();
  group.leave();
  loop.runUntilIdle();
  EXPECT_EQ(fired, 1);  // a notify fires for one round only
}

TEST_F(DispatchGroupTest, NotifyOnAnEmptyGroupIsQueuedAtOnce) {
  bool fired = false;
  group.notify(loop, [&] { fired = true; });
  EXPECT_FALSE(fired);
  EXPECT_EQ(loop.runUntilIdle(), 1u);
  EXPECT_TRUE(fired);
}

TEST_F(DispatchGroupTest, WaitTimesOutWhileWorkIsInsideAndReturnsOnceItLeaves) {
  // Nothing is inside yet, so even a zero timeout succeeds.
  EXPECT_TRUE(group.wait(0ms));
  group.enter();
  EXPECT_FALSE(group.wait(10ms));

  std::thread worker([&] { group.leave(); });
  EXPECT_TRUE(group.wait(kPatience));
  worker.join();
}

TEST_F(DispatchGroupTest, WorkOnAPoolNotifiesTheLoopOnceAfterAllOfIt) {
  GlobalQueue pool(QoS::Default, 4);
  constexpr int kPieces = 50;
  std::atomic<int> finished{0};
  // Starts at -1 so that a notification that never ran cannot pass for a count of pieces.
  int finishedAtNotify = -1;
  int notifications = 0;
  for (int i = 0; i < kPieces; ++i) {
    group.enter();
    pool.async([&] {
      finished.fetch_add(1);
      group.leave();
    });
  }
  // All 50 enters come before this. If the pool is already through, the group is empty and the
  // task is queued at once; either way it must read 50.
  group.notify(loop, [&] {
    finishedAtNotify = finished.load();
    ++notifications;
  });

  EXPECT_TRUE(group.wait(kPatience));
  EXPECT_TRUE(loop.runUntil([&] { return notifications > 0; }, kPatience));
  // One more pump gives a duplicate notification the chance to show up.
  loop.runUntilIdle();
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(finishedAtNotify, kPieces);
}

#ifndef NDEBUG
TEST(DispatchGroupDeathTest, LeaveWithoutEnterAssertsInDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DispatchGroup group;
  EXPECT_DEATH(group.leave(), "without a matching enter");
}
#endif

}  // namespace
}  // namespace lexora::platform
