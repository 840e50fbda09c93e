/*
 * Drives a run loop mostly by a manual clock, so that delays pass only when a test moves time.
 * Posted tasks wait until the loop is pumped: runUntilIdle runs what is due, runFor also moves the
 * clock from timer to timer, and runUntil waits for a condition while other threads post, leaving
 * the clock alone. Two tests use the system clock and the blocking run() instead. The last one
 * covers the manual clock's steady and wall times.
 */
#include "platform/dispatch/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/patience.h"

using namespace std::chrono_literals;

namespace lexora::platform {
namespace {

using test::kPatience;

class RunLoopTest : public ::testing::Test {
 protected:
  // Declared ahead of the loop, which is built from it and goes by its time.
  ManualClock clock;
  RunLoop loop{clock};
  std::vector<std::string> ran;

  std::function<void()> record(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
};

TEST_F(RunLoopTest, PostsRunInOrderOnlyWhenPumpedAndIncludeTasksPostedByTasks) {
  loop.post(record("a"));
  loop.post([this] {
    ran.push_back("b");
    // Posted while "c" is already waiting, so it runs after "c", but still within the same pump,
    // which therefore counts 4.
    loop.post(record("d"));
  });
  loop.post(record("c"));
  EXPECT_TRUE(ran.empty());

  EXPECT_EQ(loop.runUntilIdle(), 4u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(loop.runUntilIdle(), 0u);
}

TEST_F(RunLoopTest, DelayedTasksRunWhenDueInDueThenPostingOrder) {
  loop.postAfter(3s, record("3s"));
  loop.postAfter(1s, record("1s-first"));
  loop.postAfter(-5s, record("negative"));  // counts as no delay: after what is already due
  loop.postAfter(1s, record("1s-second"));
  loop.post(record("now"));

  struct Step {
    Clock::Duration advance;
    std::vector<std::string> ranSoFar;
  };
  // The advances add up to 0s, 999ms, 1s and 3s. A task is due at exactly its time: both
  // one-second tasks are absent at 999ms and present at 1s.
  const Step steps[] = {
      {0s, {"negative", "now"}},
      {999ms, {"negative", "now"}},
      {1ms, {"negative", "now", "1s-first", "1s-second"}},
      {2s, {"negative", "now", "1s-first", "1s-second", "3s"}},
  };
  for (const Step& step : steps) {
    clock.advance(step.advance);
    loop.runUntilIdle();
    EXPECT_EQ(ran, step.ranSoFar) << "after advancing " << step.advance.count() << "ns";
  }
}

TEST_F(RunLoopTest, RunForAdvancesTimerByTimerSoChainedDelaysKeepTheirTimes) {
  const Clock::TimePoint start = clock.now();
  std::vector<Clock::Duration> firedAt;
  loop.postAfter(3s, [&] {
    firedAt.push_back(clock.now() - start);
    loop.postAfter(1s, [&] { firedAt.push_back(clock.now() - start); });
  });
  loop.postAfter(10s, [&] { firedAt.push_back(clock.now() - start); });

  // The first task runs with the clock at 3s, so the delay it posts ends at 4s. A single jump to
  // 5s would record 5s and leave the second task for 6s.
  loop.runFor(5s);
  EXPECT_EQ(firedAt, (std::vector<Clock::Duration>{3s, 4s}));
  EXPECT_EQ(clock.now() - start, 5s);

  // The span ends at exactly 10s, and a timer due at the very end still fires.
  loop.runFor(5s);
  EXPECT_EQ(firedAt, (std::vector<Clock::Duration>{3s, 4s, 10s}));
}

TEST_F(RunLoopTest, TimerFiresOnceAndInvalidationIsHarmlessAfterwards) {
  int fired = 0;
  Timer timer = loop.scheduleTimer(3s, [&] { ++fired; });
  EXPECT_TRUE(timer.isValid());

  loop.runFor(3s);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.isValid());
  timer.invalidate();
  timer.invalidate();
  loop.runFor(10s);
  EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, InvalidatedTimerNeverFiresAndReleasesItsTask) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  // The task owns a share of the int, so watch expires only once the loop has let go of the task.
  // The reference stays good for as long as held does.
  Timer timer = loop.scheduleTimer(1s, [&fired = *held, held] { ++fired; });
  held.reset();
  Timer copy = timer;

  // Copies stand for the same timer, so ending one ends the other.
  copy.invalidate();
  EXPECT_FALSE(timer.isValid());
  EXPECT_TRUE(watch.expired());
  timer.invalidate();
  loop.runFor(5s);  // nothing to run, nothing to crash on
  EXPECT_EQ(loop.runUntilIdle(), 0u);
}

TEST_F(RunLoopTest, DroppedTimerHandleStillFiresAndDefaultTimerIsNotValid) {
  int fired = 0;
  // The handle does not own the timer; dropping it cancels nothing.
  loop.scheduleTimer(0s, [&] { ++fired; });  // handle dropped at once
  loop.runUntilIdle();
  EXPECT_EQ(fired, 1);

  Timer never;
  EXPECT_FALSE(never.isValid());
  never.invalidate();
}

TEST_F(RunLoopTest, DestroyingTheLoopDropsPendingTasksAndInvalidatesTimers) {
  auto loop2 = std::make_unique<RunLoop>(clock);
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool ran2 = false;
  loop2->post([held, &ran2] { ran2 = true; });
  // Both pending tasks share held, so watch expires only if the loop destroys the posted task and
  // the timer's task alike.
  Timer timer = loop2->scheduleTimer(1s, [held] {});
  held.reset();

  loop2.reset();
  EXPECT_FALSE(ran2);
  // The handle outlives its loop and must still answer.
  EXPECT_FALSE(timer.isValid());
  EXPECT_TRUE(watch.expired());
}

TEST_F(RunLoopTest, RunUntilPumpsWorkPostedFromAnotherThreadOntoTheLoopThread) {
  std::atomic<bool> onLoop{false};
  // A plain bool will do: the task that sets it and the condition that reads it both run on the
  // thread pumping the loop.
  bool done = false;
  std::thread network([&] {
    loop.post([&] {
      onLoop = loop.isCurrent() && currentQueueLabel() == RunLoop::kLabel;
      done = true;
    });
  });

  EXPECT_TRUE(loop.runUntil([&] { return done; }, kPatience));
  network.join();
  EXPECT_TRUE(onLoop);
  // The loop is current only while it is being pumped, not for good on the thread that pumped it.
  EXPECT_FALSE(loop.isCurrent());
}

TEST_F(RunLoopTest, RunUntilNeverAdvancesAManualClock) {
  bool fired = false;
  loop.postAfter(1s, [&] { fired = true; });
  const Clock::TimePoint before = clock.now();

  // The 20ms are real time. The task waits for a second of manual time, which does not pass here,
  // so the call has to give up.
  EXPECT_FALSE(loop.runUntil([&] { return fired; }, 20ms));
  EXPECT_EQ(clock.now(), before);

  clock.advance(1s);
  EXPECT_TRUE(loop.runUntil([&] { return fired; }, kPatience));
}

TEST_F(RunLoopTest, TasksPostedConcurrentlyAllRunKeepingEachPostersOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::vector<int>> seen(kThreads);
  int total = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        loop.post([&, t, i] {
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  // Pumps while the posters are still posting. Tasks run on this thread alone, which is why seen
  // and total need no lock.
  EXPECT_TRUE(loop.runUntil([&] { return total == kThreads * kEach; }, kPatience));
  for (auto& poster : posters) poster.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), std::size_t{kEach});
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST(RunLoopRun, RunsOnItsThreadUntilStoppedAndFiresRealTimers) {
  RunLoop loop(SystemClock::shared());
  std::atomic<bool> timerFired{false};
  std::atomic<bool> onLoopThread{false};
  // The posts below may come before or after run() begins; the test holds in either order.
  std::thread runner([&] { loop.run(); });

  loop.postAfter(1ms, [&] { timerFired = true; });
  // Due after the 1ms task, so timerFired is already set when this one stops the loop.
  loop.postAfter(2ms, [&] {
    onLoopThread = loop.isCurrent();
    loop.stop();
  });
  runner.join();  // returns only because the task called stop()
  EXPECT_TRUE(timerFired);
  EXPECT_TRUE(onLoopThread);
}

TEST(RunLoopRun, StopBeforeRunMakesTheNextRunReturnAtOnce) {
  RunLoop loop(SystemClock::shared());
  bool ran = false;
  loop.post([&] { ran = true; });
  loop.stop();
  // The earlier stop is remembered, so this returns without running the waiting task. The task
  // stays queued for the pump below.
  loop.run();
  EXPECT_FALSE(ran);
  loop.runUntilIdle();
  EXPECT_TRUE(ran);
}

TEST(ManualClockTest, AdvanceMovesBothTimesAndWallTimeCanBeSet) {
  ManualClock clock;
  const auto steady = clock.now();
  EXPECT_EQ(clock.wallNow(), ManualClock::kDefaultWallTime);

  clock.advance(1500ms);
  EXPECT_EQ(clock.now() - steady, 1500ms);
  EXPECT_EQ(clock.wallNow() - ManualClock::kDefaultWallTime, 1500ms);

  const auto wall = ManualClock::kDefaultWallTime + std::chrono::hours(24 * 365);
  // Setting the wall time, here 365 days ahead, must leave the steady time at 1500ms, or pending
  // delays would jump with it.
  clock.setWallTime(wall);
  EXPECT_EQ(clock.wallNow(), wall);
  EXPECT_EQ(clock.now() - steady, 1500ms);
}

}  // namespace
}  // namespace lexora::platform
