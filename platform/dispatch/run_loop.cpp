/*
 * Tasks wait in a map ordered by due time and then posting number, so its first entry is the next
 * to run. Posting inserts an entry under the mutex and wakes a waiting pump. A pump takes one
 * entry out under the mutex but runs it with the mutex free, so a task can post again. A timer's
 * task lives in a state shared by its handle and its queue entry, and whichever side takes it
 * first decides whether it runs.
 */
#include "platform/dispatch/run_loop.h"

#include <algorithm>

#include "platform/dispatch/queue_frame.h"

namespace lexora::platform {

// Firing, invalidating and destroying the loop all go through take(), so just the first of them
// gets the task. A timer that fires is already invalid when its task starts.
struct Timer::State {
  std::mutex mutex;
  std::function<void()> task;
  bool valid = true;

  // Ends the timer; returns its task if it had not ended before.
  std::function<void()> take() {
    std::lock_guard lock(mutex);
    valid = false;
    return std::exchange(task, nullptr);
  }
};

void Timer::invalidate() {
  if (state_) state_->take();  // the task is destroyed here, outside the state's lock
}

bool Timer::isValid() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->valid;
}

RunLoop::RunLoop(Clock& clock) : clock_(clock), manual_(dynamic_cast<ManualClock*>(&clock)) {}

RunLoop::~RunLoop() {
  std::map<Key, Entry> pending;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that the tasks' captures are destroyed after the mutex is released.
    pending.swap(queue_);
  }
  for (auto& [key, entry] : pending) {
    if (entry.timer) entry.timer->take();
  }
}

void RunLoop::async(std::function<void()> task) { post(std::move(task)); }

void RunLoop::post(std::function<void()> task) {
  enqueue(Clock::Duration::zero(), Entry{std::move(task), nullptr});
}

void RunLoop::postAfter(Clock::Duration delay, std::function<void()> task) {
  enqueue(delay, Entry{std::move(task), nullptr});
}

Timer RunLoop::scheduleTimer(Clock::Duration delay, std::function<void()> task) {
  auto state = std::make_shared<Timer::State>();
  state->task = std::move(task);
  enqueue(delay, Entry{nullptr, state});
  return Timer(std::move(state));
}

void RunLoop::enqueue(Clock::Duration delay, Entry entry) {
  {
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero: at time 10, -3 gives due time 10, not 7. Two posts at time
    // 10 get keys such as (10, 0) and (10, 1), which keeps their order.
    const Key key{clock_.now() + std::max(delay, Clock::Duration::zero()), nextSeq_++};
    queue_.emplace(key, std::move(entry));
  }
  wake_.notify_all();
}

bool RunLoop::hasDueTaskLocked() const {
  return !queue_.empty() && queue_.begin()->first.first <= clock_.now();
}

RunLoop::Step RunLoop::runOne() {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    if (!hasDueTaskLocked()) return Step::kIdle;
    entry = std::move(queue_.extract(queue_.begin()).mapped());
  }
  if (entry.timer) entry.task = entry.timer->take();
  // An invalidated timer's entry stays queued until it is due and ends here. This is not kIdle,
  // because more due tasks may follow.
  if (!entry.task) return Step::kSkipped;
  detail::runTask(entry.task, kLabel);
  return Step::kRan;
}

void RunLoop::waitLocked(std::unique_lock<std::mutex>& lock,
                         std::optional<std::chrono::steady_clock::time_point> until) {
  // Manual time points cannot be compared with real time, so they set no wake-up here.
  if (manual_ == nullptr && !queue_.empty()) {
    // The SystemClock's time points are steady_clock's own.
    const auto due = queue_.begin()->first.first;
    until = until ? std::min(*until, due) : due;
  }
  if (until) {
    wake_.wait_until(lock, *until);
  } else {
    wake_.wait(lock);
  }
}

std::size_t RunLoop::runUntilIdle() {
  detail::QueueFrame frame(this, kLabel);
  std::size_t ran = 0;
  for (Step step; (step = runOne()) != Step::kIdle;) {
    if (step == Step::kRan) ++ran;
  }
  return ran;
}

bool RunLoop::runUntil(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  detail::QueueFrame frame(this, kLabel);
  for (;;) {
    if (done()) return true;
    if (runOne() != Step::kIdle) continue;
    std::unique_lock lock(mutex_);
    // A post made since runOne() found nothing has already sent its notification; waiting without
    // this second look would miss it.
    if (hasDueTaskLocked()) continue;
    if (std::chrono::steady_clock::now() >= deadline) break;
    waitLocked(lock, deadline);
  }
  return done();
}

void RunLoop::runFor(Clock::Duration duration) {
  if (manual_ == nullptr) {
    runUntil([] { return false; }, duration);
    return;
  }
  const Clock::TimePoint end = clock_.now() + duration;
  for (;;) {
    runUntilIdle();
    std::optional<Clock::TimePoint> next;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) next = queue_.begin()->first.first;
    }
    // From time 0 for 10, with timers at 4 and 12: advance by 4, run, leave here because 12 > 10,
    // then advance the last 6.
    if (!next || *next > end) break;
    const Clock::TimePoint now = clock_.now();
    if (*next > now) manual_->advance(*next - now);
  }
  const Clock::TimePoint now = clock_.now();
  if (end > now) manual_->advance(end - now);
  runUntilIdle();
}

void RunLoop::run() {
  detail::QueueFrame frame(this, kLabel);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Checked before due tasks, so stop() leaves them queued for a later pump. Clearing the flag
      // makes one stop() end one run().
      if (stopRequested_) {
        stopRequested_ = false;
        return;
      }
      if (!hasDueTaskLocked()) {
        waitLocked(lock, std::nullopt);
        continue;
      }
    }
    runOne();
  }
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
}

bool RunLoop::isCurrent() const { return detail::QueueFrame::isActive(this); }

}  // namespace lexora::platform
