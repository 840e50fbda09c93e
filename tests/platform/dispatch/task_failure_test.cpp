// A task that throws is reported; then it is dropped and the queue or loop that ran it goes on
// (release builds), or the process aborts (debug builds).
#include "platform/dispatch/task_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/global_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/serial_queue.h"

using namespace std::chrono_literals;

namespace lexora::platform {
namespace {

// Keeps what the handler is told while it is installed, under the release policy.
class ReportedFailures {
 public:
  // Each setter returns the value it replaces, which is kept for the destructor. The policy is
  // changed first and restored last, so this handler is in place only under DropAndGoOn.
  ReportedFailures() : previousPolicy_(setTaskFailurePolicy(TaskFailurePolicy::DropAndGoOn)) {
    previous_ = setTaskFailureHandler([this](std::string_view label, std::string_view what) {
      // Failures are reported from queue threads as well as from the test's own.
      std::lock_guard lock(mutex_);
      // Copies both views, as the text behind them may not outlive the call.
      reports_.push_back(std::string(label) + ": " + std::string(what));
    });
  }
  ~ReportedFailures() {
    // The handler captures this, so it has to be taken out before the members it uses are
    // destroyed.
    setTaskFailureHandler(std::move(previous_));
    setTaskFailurePolicy(previousPolicy_);
  }

  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> reports_;
  TaskFailurePolicy previousPolicy_;
  TaskFailureHandler previous_;
};

TEST(TaskFailure, QueuesAndTheRunLoopDropAThrowingTaskAndGoOn) {
  // Declared first and so destroyed last: the handler stays installed until the loop and both
  // queues are gone.
  ReportedFailures failures;
  ManualClock clock;
  RunLoop loop(clock);
  std::atomic<int> after{0};
  {
    SerialQueue serial("test.serial");
    GlobalQueue global(QoS::Utility, 2);
    serial.async([] { throw std::runtime_error("serial task"); });
    serial.async([&] { ++after; });
    // An int has no what(), so the report falls back on a fixed text.
    global.async([] { throw 42; });
    global.async([&] { ++after; });
    // Ran says that the task was started, not that it succeeded. The exception goes to the handler
    // and does not reach the caller.
    EXPECT_EQ(serial.sync([] { throw std::logic_error("sync task"); }), SyncStatus::Ran);
    EXPECT_EQ(serial.sync([&] { ++after; }), SyncStatus::Ran);
  }  // both queues drain here
  loop.post([] { throw std::runtime_error("posted task"); });
  loop.post([&] { ++after; });
  loop.postAfter(1s, [] { throw std::runtime_error("timer"); });
  loop.postAfter(2s, [&] { ++after; });
  loop.runFor(3s);

  // One task follows each throwing one: serial, global, sync, posted and delayed make 5.
  EXPECT_EQ(after.load(), 5);
  auto reports = failures.reports();
  // The queues and the loop report from different threads, so the order of arrival is not fixed.
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "lexora.global.utility: an exception of an unknown type",
                         "lexora.main: posted task",
                         "lexora.main: timer",
                         "test.serial: serial task",
                         "test.serial: sync task",
                     }));
}

TEST(TaskFailure, AHandlerThatThrowsIsNotAskedAgainForThatFailure) {
  auto previousPolicy = setTaskFailurePolicy(TaskFailurePolicy::DropAndGoOn);
  auto previous = setTaskFailureHandler([](std::string_view, std::string_view) { throw std::runtime_error("no"); });
  ManualClock clock;
  RunLoop loop(clock);
  bool ran = false;
  loop.post([] { throw std::runtime_error("task"); });
  loop.post([&] { ran = true; });
  // The throwing task counts as run too, and neither its exception nor the handler's escapes the
  // pump.
  EXPECT_EQ(loop.runUntilIdle(), 2u);
  EXPECT_TRUE(ran);
  setTaskFailureHandler(std::move(previous));
  setTaskFailurePolicy(previousPolicy);
}

TEST(TaskFailure, DebugBuildsAbortWithTheTasksText) {
#ifdef NDEBUG
  EXPECT_EQ(defaultTaskFailurePolicy(), TaskFailurePolicy::DropAndGoOn);
#else
  EXPECT_EQ(defaultTaskFailurePolicy(), TaskFailurePolicy::Abort);
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set explicitly, so that the death checks below also hold in a release build, whose default is
  // to go on.
  auto previous = setTaskFailurePolicy(TaskFailurePolicy::Abort);
  // Runs in the child process of each death check, so the loop and the queue's thread are created
  // there and not carried over from the parent.
  const auto throwOn = [](const char* where) {
    ManualClock clock;
    RunLoop loop(clock);
    SerialQueue serial("test.serial");
    if (std::string_view(where) == "loop") {
      loop.post([] { throw std::runtime_error("outlet not connected"); });
      loop.runUntilIdle();
    } else {
      // Needs no pump: the queue's destructor drains when the lambda returns, so the task throws
      // before the child can go on.
      serial.async([] { throw std::runtime_error("outlet not connected"); });
    }
  };
  EXPECT_DEATH(throwOn("loop"), "Aborting: a task on lexora.main threw: outlet not connected");
  EXPECT_DEATH(throwOn("serial"), "Aborting: a task on test.serial threw: outlet not connected");
  // Reached only in the parent, since the aborts happen in the children.
  setTaskFailurePolicy(previous);
}

}  // namespace
}  // namespace lexora::platform
