// DispatchGroup counts work in flight: enter() before each piece, leave() when it ends.
//
// notify(executor, task) queues `task` on `executor` once the count is back at zero: at once when
// it is zero already, else when the last leave() brings it there. Each notify fires once; later
// rounds of enter() and leave() need a new notify. wait(timeout) blocks until the count is zero or
// `timeout` of real time has passed, and says whether the count reached zero.
//
// leave() without a matching enter() is a programming error: it asserts in debug builds and is
// ignored in release builds. Every operation is safe from any thread. A group destroyed with
// notifications pending drops them; an executor given to notify() must outlive the group's last
// leave().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/executor.h"

namespace lexora::platform {

class DispatchGroup {
 public:
  DispatchGroup() = default;
  DispatchGroup(const DispatchGroup&) = delete;
  DispatchGroup& operator=(const DispatchGroup&) = delete;

  void enter();
  void leave();
  void notify(Executor& executor, std::function<void()> task);
  [[nodiscard]] bool wait(std::chrono::steady_clock::duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  std::size_t count_ = 0;
  std::vector<std::pair<Executor*, std::function<void()>>> notifications_;
};

}  // namespace lexora::platform
