/*
 * Exercises the serial and the concurrent queue with real threads. Many tasks write plain
 * variables that only the serial queue's order protects, and the tests read them after a sync or
 * after the block that destroys the queue, whose destructor drains. Where a test needs to wait
 * while the queue lives on, Counter carries the news from queue threads to the test thread. The
 * nested sync test covers when a sync is refused and which label a thread reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/patience.h"
#include "platform/dispatch/global_queue.h"
#include "platform/dispatch/serial_queue.h"

using namespace std::chrono_literals;

namespace lexora::platform {
namespace {

using test::kPatience;

// Lets a test thread wait for a count that queue threads raise.
class Counter {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // The count is checked before the first wait, so an add() that came earlier is not missed. False
  // means the count was not reached within kPatience.
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(SerialQueueTest, TasksFromManyThreadsRunOneAtATimeInEachPostersOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::vector<int>> seen(kThreads);  // touched only on the queue
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  {
    // The inner block destroys the queue before the variables its tasks write, and before the
    // checks read them.
    SerialQueue queue("test.serial");
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          queue.async([&, t, i] {
            // fetch_add returns the value from before, so anything but 0 means another task is
            // between its add and its sub.
            if (inside.fetch_add(1) != 0) overlapped = true;
            seen[t].push_back(i);
            inside.fetch_sub(1);
          });
        }
      });
    }
    // The posters call into the queue, so they have to end before it is destroyed.
    for (auto& poster : posters) poster.join();
  }  // the destructor drains
  EXPECT_FALSE(overlapped);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), std::size_t{kEach});
    // Only the order within one poster is checked; tasks of different posters may interleave in
    // any way.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST(SerialQueueTest, SyncRunsAfterEarlierTasksBeforeLaterOnesUnderTheQueueLabel) {
  SerialQueue queue("test.sync");
  std::vector<std::string> order;  // touched on the queue or while the queue is held
  queue.async([&] { order.push_back("earlier"); });
  std::string label;
  std::thread::id ranOn;
  const SyncStatus status = queue.sync([&] {
    order.push_back("sync");
    label = currentQueueLabel();
    ranOn = std::this_thread::get_id();
    // Queued while the sync still holds the queue, so it cannot run before the sync task has
    // ended.
    queue.async([&] { order.push_back("later"); });
  });

  EXPECT_EQ(status, SyncStatus::Ran);
  EXPECT_EQ(label, "test.sync");
  // A sync task runs on the calling thread, not on the queue's own, yet under the queue's label.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(currentQueueLabel(), "");
  ASSERT_EQ(queue.sync([] {}), SyncStatus::Ran);  // lets "later" run first
  EXPECT_EQ(order, (std::vector<std::string>{"earlier", "sync", "later"}));
}

TEST(SerialQueueTest, SyncOntoAQueueAlreadyHeldFailsInsteadOfDeadlocking) {
  SerialQueue a("test.a");
  SerialQueue b("test.b");
  std::vector<SyncStatus> statuses;
  bool innerRan = false;
  auto mark = [&] { innerRan = true; };

  // From a task of the queue itself.
  Counter done;
  a.async([&] {
    statuses.push_back(a.sync(mark));
    done.add();
  });
  ASSERT_TRUE(done.waitFor(1));

  // From inside a sync task of the queue, and from inside another queue's sync task.
  std::string labelInB;
  std::string labelBackInA;
  const SyncStatus outer = a.sync([&] {
    statuses.push_back(a.sync(mark));
    statuses.push_back(b.sync([&] {
      labelInB = currentQueueLabel();
      // The thread's current queue is b here, but it still holds a further out. The refusal has to
      // consider each queue the thread holds, not just the innermost.
      statuses.push_back(a.sync(mark));
      statuses.push_back(b.sync(mark));
    }));
    labelBackInA = currentQueueLabel();
  });

  EXPECT_EQ(outer, SyncStatus::Ran);
  // In the order they are pushed: a from its own task, a inside a, then a and b inside b's sync.
  // The Ran of b.sync comes last because its result is pushed only after its task has pushed two.
  EXPECT_EQ(statuses, (std::vector<SyncStatus>{SyncStatus::WouldDeadlock, SyncStatus::WouldDeadlock,
                                               SyncStatus::WouldDeadlock, SyncStatus::WouldDeadlock,
                                               SyncStatus::Ran}));
  EXPECT_FALSE(innerRan);
  EXPECT_EQ(labelInB, "test.b");
  EXPECT_EQ(labelBackInA, "test.a");
}

TEST(SerialQueueTest, DestructorRunsEverythingQueuedIncludingWhatTasksQueue) {
  int ran = 0;  // read only after the queue's thread has been joined
  {
    SerialQueue queue("test.drain");
    std::mutex gate;
    std::unique_lock hold(gate);
    auto* q = &queue;
    queue.async([&] { std::lock_guard wait(gate); });  // keeps the rest queued
    for (int i = 0; i < 10; ++i) {
      queue.async([&, q] {
        ++ran;
        // Each of the 10 tasks queues one more, which makes 20. The drain has to take in tasks
        // that arrive while it is going on.
        q->async([&] { ++ran; });
      });
    }
    // Has to come before the block ends: the draining destructor would otherwise wait for a task
    // that waits for this lock.
    hold.unlock();
  }
  EXPECT_EQ(ran, 20);
}

TEST(GlobalQueueTest, RunsTasksAtTheSameTimeUnderItsLabel) {
  GlobalQueue queue(QoS::Utility, 4);
  // Each task waits until all of them have started: only a concurrent queue gets them through.
  constexpr int kTasks = 3;
  Counter started;
  Counter finished;
  std::mutex labelsMutex;
  std::vector<std::string> labels;
  for (int i = 0; i < kTasks; ++i) {
    queue.async([&] {
      started.add();
      if (started.waitFor(kTasks)) {
        std::lock_guard lock(labelsMutex);
        labels.push_back(currentQueueLabel());
      }
      // Raised even when the wait above timed out, so a queue that is not concurrent shows up as
      // missing labels.
      finished.add();
    });
  }
  ASSERT_TRUE(finished.waitFor(kTasks));
  EXPECT_EQ(labels, std::vector<std::string>(kTasks, "lexora.global.utility"));
}

TEST(GlobalQueueTest, ManyTasksFromManyThreadsAllRunAndTheDestructorDrains) {
  std::atomic<int> ran{0};
  {
    GlobalQueue queue(QoS::Default, 3);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
          queue.async([&] {
            ran.fetch_add(1);
            // 4 posters with 100 tasks each, and one more task from each of those, make 800.
            queue.async([&] { ran.fetch_add(1); });
          });
        }
      });
    }
    for (auto& poster : posters) poster.join();
  }
  EXPECT_EQ(ran.load(), 800);
}

TEST(GlobalQueueTest, EachQualityHasItsLabel) {
  GlobalQueue def(QoS::Default);
  GlobalQueue utility(QoS::Utility);
  EXPECT_EQ(def.label(), "lexora.global.default");
  EXPECT_EQ(def.qos(), QoS::Default);
  EXPECT_EQ(utility.label(), "lexora.global.utility");
  EXPECT_EQ(utility.qos(), QoS::Utility);

  Counter ran;
  def.async([&] { ran.add(); });
  utility.async([&] { ran.add(); });
  // The tasks refer to ran, which is destroyed before the queues are, so both must be through by
  // here.
  EXPECT_TRUE(ran.waitFor(2));
}

}  // namespace
}  // namespace lexora::platform
