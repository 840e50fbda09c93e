// Internal to platform/dispatch. A QueueFrame marks, for the calling thread, that it runs a task
// of `owner` (a queue or a run loop) until the frame goes out of scope. Frames nest: a sync task
// runs inside the frame of the task that called sync. The label must outlive the frame.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/dispatch/task_failure.h"

namespace lexora::platform::detail {

class QueueFrame {
 public:
  QueueFrame(const void* owner, std::string_view label) noexcept;
  ~QueueFrame();
  QueueFrame(const QueueFrame&) = delete;
  QueueFrame& operator=(const QueueFrame&) = delete;

  // Whether the calling thread runs a task of `owner`, at any depth.
  static bool isActive(const void* owner) noexcept;
  // The innermost frame's label, or "" outside every frame.
  static std::string_view currentLabel() noexcept;

 private:
  const void* owner_;
  std::string_view label_;
  QueueFrame* outer_;
};

// The worker side of a task queue guarded by `lock`: waits for the next task and takes it off
// `tasks`; none once `stopping` is set and every task has run.
inline std::optional<std::function<void()>> takeTask(std::unique_lock<std::mutex>& lock,
                                                     std::condition_variable& wake,
                                                     std::deque<std::function<void()>>& tasks,
                                                     const bool& stopping) {
  wake.wait(lock, [&] { return stopping || !tasks.empty(); });
  if (tasks.empty()) return std::nullopt;
  std::function<void()> task = std::move(tasks.front());
  tasks.pop_front();
  return task;
}

// Runs `task` with `lock` released, by the task-failure policy; its captures go before the lock
// is taken again.
inline void runUnlocked(std::unique_lock<std::mutex>& lock, std::function<void()> task, std::string_view label) {
  lock.unlock();
  runTask(task, label);
  task = nullptr;
  lock.lock();
}

}  // namespace lexora::platform::detail
