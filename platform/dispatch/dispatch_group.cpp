/*
 * Guards a count and a list of pending tasks with one mutex; whichever leave() reaches zero
 * empties the list and queues its tasks.
 */
#include "platform/dispatch/dispatch_group.h"

#include <cassert>

namespace lexora::platform {

void DispatchGroup::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  std::vector<std::pair<Executor*, std::function<void()>>> due;
  {
    std::lock_guard lock(mutex_);
    assert(count_ > 0 && "DispatchGroup::leave() without a matching enter()");
    if (count_ == 0) return;
    if (--count_ > 0) return;
    due.swap(notifications_);
    // Under the lock: a waiter may destroy the group as soon as it sees zero.
    zero_.notify_all();
  }
  // Runs unlocked and touches only the local list, since a woken waiter may already have destroyed
  // the group.
  for (auto& [executor, task] : due) executor->async(std::move(task));
}

void DispatchGroup::notify(Executor& executor, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      notifications_.emplace_back(&executor, std::move(task));
      return;
    }
  }
  executor.async(std::move(task));
}

bool DispatchGroup::wait(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  // The count is checked again under the lock, so an enter() that gets in before the waiter wakes
  // keeps it waiting.
  return zero_.wait_for(lock, timeout, [this] { return count_ == 0; });
}

}  // namespace lexora::platform
