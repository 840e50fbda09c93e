#include "platform/dispatch/global_queue.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include "platform/dispatch/queue_frame.h"

namespace lexora::platform {
namespace {
std::string labelFor(QoS qos) {
  return qos == QoS::Utility ? "lexora.global.utility" : "lexora.global.default";
}
}  // namespace

GlobalQueue::GlobalQueue(QoS qos, std::size_t maxThreads)
    : qos_(qos), label_(labelFor(qos)), maxThreads_(std::max<std::size_t>(maxThreads, 1)) {}

GlobalQueue::~GlobalQueue() {
  assert(!detail::QueueFrame::isActive(this) && "a queue cannot be destroyed by its own task");
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // No thread is added once stopping_ is set, so threads_ no longer changes.
  for (std::thread& thread : threads_) thread.join();
}

void GlobalQueue::async(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // While stopping, the threads still draining take it.
    if (!stopping_ && tasks_.size() > idle_ && threads_.size() < maxThreads_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
}

void GlobalQueue::work() {
  detail::QueueFrame frame(this, label_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    auto task = detail::takeTask(lock, wake_, tasks_, stopping_);
    --idle_;
    if (!task) return;  // stopping, and drained
    detail::runUnlocked(lock, std::move(*task), label_);
  }
}

}  // namespace lexora::platform
