// RunLoop: the main run loop. Tasks posted from any thread run one at a time on the thread that
// pumps the loop, in order of due time; tasks with the same due time run in posting order. post()
// makes a task due now, so plain posts run first in, first out.
//
// Pumping: run() until stop() in executables; runUntilIdle(), runUntil() and runFor() in tests.
// Pump from one thread at a time; a task may pump its own loop again (nested).
//
// Time comes from the loop's clock. With the SystemClock a waiting pump also wakes for the next
// timer. With a ManualClock time moves only when the test moves it: runUntilIdle() and runUntil()
// never advance it, so a timer cannot overtake an answer that is still on its way from another
// thread; runFor() advances it timer by timer. A pump that is waiting does not notice the manual
// clock being advanced from another thread; advance it on the pumping thread.
//
// Destroying the loop discards the tasks still queued, without running them, and invalidates its
// timers. Nothing may post to a loop that is being destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/executor.h"

namespace lexora::platform {

// A one-shot timer on a run loop. The loop holds the timer's task until the timer fires or is
// invalidated; dropping the handle does not cancel it. isValid() is true from scheduling until
// the timer fires or is invalidated. invalidate() keeps a timer that has not fired from firing and
// releases its task; after the timer fired, or a second time, it does nothing. A default-made
// Timer was never scheduled and is not valid. Safe from any thread.
class Timer {
 public:
  Timer() = default;

  void invalidate();
  bool isValid() const;

 private:
  friend class RunLoop;
  struct State;
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

class RunLoop final : public Executor {
 public:
  // The label that currentQueueLabel() reports inside the loop's tasks.
  static constexpr std::string_view kLabel = "lexora.main";

  // `clock` must outlive the loop.
  explicit RunLoop(Clock& clock);
  ~RunLoop() override;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  Clock& clock() const { return clock_; }

  // Same as post().
  void async(std::function<void()> task) override;
  void post(std::function<void()> task);
  // Runs `task` once `delay` has passed on the loop's clock (a negative delay counts as none).
  void postAfter(Clock::Duration delay, std::function<void()> task);
  // Like postAfter(), with a handle that can stop the task from running.
  Timer scheduleTimer(Clock::Duration delay, std::function<void()> task);

  // Runs every task that is due now, including those that become due by being posted from the
  // tasks it runs, and returns how many ran. Never waits.
  std::size_t runUntilIdle();

  // Runs tasks until `done()` holds and returns true, or returns done() once `timeout` of real
  // time has passed (whatever the loop's clock). In between it waits for posts from other
  // threads. `done` is called on the pumping thread before and after each task.
  bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout);

  // Lets `duration` pass on the loop's clock while running what falls due. With a ManualClock it
  // advances the clock to each due task in turn, so a task that a timer schedules runs at its
  // own time; it never waits. With the SystemClock it pumps for that long.
  void runFor(Clock::Duration duration);

  // Runs tasks, waiting for more, until stop() is called. stop() is safe from any thread and from
  // a task; run() returns once the task in progress ends. A stop() while run() is not running
  // makes the next run() return at once. Other pumps ignore stop().
  void run();
  void stop();

  // Whether the calling thread is running a task of this loop.
  bool isCurrent() const;

 private:
  struct Entry {
    std::function<void()> task;
    std::shared_ptr<Timer::State> timer;  // set for timers; the task then lives in the state
  };
  using Key = std::pair<Clock::TimePoint, std::uint64_t>;  // due time, posting order
  enum class Step { kIdle, kSkipped, kRan };

  void enqueue(Clock::Duration delay, Entry entry);
  Step runOne();
  bool hasDueTaskLocked() const;
  // With the lock held and nothing due: waits for a post, the next due time (SystemClock only)
  // or `until` (real time), whichever comes first. May wake early.
  void waitLocked(std::unique_lock<std::mutex>& lock,
                  std::optional<std::chrono::steady_clock::time_point> until);

  Clock& clock_;
  ManualClock* const manual_;  // set when clock_ is a ManualClock
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Key, Entry> queue_;
  std::uint64_t nextSeq_ = 0;
  bool stopRequested_ = false;
};

}  // namespace lexora::platform
