/*
 * A worker thread takes tasks from the front of a deque and runs each with the mutex released, so
 * tasks can queue more. sync() does not hand its task to that thread: it queues a gate task that
 * parks the worker, runs the task on the caller, then opens the gate.
 */
#include "platform/dispatch/serial_queue.h"

#include <cassert>
#include <memory>

#include "platform/dispatch/queue_frame.h"

namespace lexora::platform {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), thread_([this] { work(); }) {}

SerialQueue::~SerialQueue() {
  assert(!detail::QueueFrame::isActive(this) && "a queue cannot be destroyed by its own task");
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

SyncStatus SerialQueue::sync(const std::function<void()>& task) {
  // Must come before the gate is queued: a task of this queue would wait for a gate that cannot
  // start until that task ends.
  if (detail::QueueFrame::isActive(this)) return SyncStatus::WouldDeadlock;

  // The queue's thread parks on the gate, so nothing else of the queue runs until released.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
  };
  // Shared, because the worker may still be leaving the gate task after sync() has returned.
  auto gate = std::make_shared<Gate>();
  async([gate] {
    std::unique_lock lock(gate->mutex);
    gate->held = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->released; });
  });
  {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->held; });
  }
  // Declared before the frame, so it is destroyed after it: the worker resumes once the caller has
  // left the queue's frame.
  struct Release {
    Gate& gate;
    ~Release() {
      std::lock_guard lock(gate.mutex);
      gate.released = true;
      gate.changed.notify_all();
    }
  } release{*gate};
  detail::QueueFrame frame(this, label_);
  detail::runTask(task, label_);
  return SyncStatus::Ran;
}

void SerialQueue::work() {
  detail::QueueFrame frame(this, label_);
  std::unique_lock lock(mutex_);
  // Tests the optional, not the function in it, so an empty queued task does not end the loop.
  while (auto task = detail::takeTask(lock, wake_, tasks_, stopping_)) {
    detail::runUnlocked(lock, std::move(*task), label_);
  }  // stopping, and drained
}

}  // namespace lexora::platform
