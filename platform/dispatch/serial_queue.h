// SerialQueue: a labelled queue whose tasks run one at a time, in the order they were queued, on
// a thread of its own. currentQueueLabel() gives the label inside its tasks.
//
// sync() runs a task on the calling thread while it holds the queue: after every task queued
// before it and before any queued after it. It returns SyncStatus::Ran once the task has ended.
// Called from a task of this queue, at any depth of nested sync() calls, it returns
// SyncStatus::WouldDeadlock at once and does not run the task.
//
// The destructor drains: it waits for every queued task, and the tasks those queue, then joins
// the thread. It must not run in a task of the queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dispatch/executor.h"

namespace lexora::platform {

enum class [[nodiscard]] SyncStatus { Ran, WouldDeadlock };

class SerialQueue final : public Executor {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  void async(std::function<void()> task) override;
  SyncStatus sync(const std::function<void()>& task);

 private:
  void work();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace lexora::platform
