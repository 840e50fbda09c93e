// GlobalQueue: a concurrent queue on a small pool of threads. Tasks start in the order they were
// queued and may run at the same time. A thread is added whenever a task arrives and no thread is
// free to take it, up to a limit, so that a task blocking for a while (waiting on a group, say)
// does not hold up the others below that limit; threads then stay until the queue is destroyed.
//
// The process context owns one queue of each quality. The destructor waits for every queued task, and the tasks those
// queue, then joins the threads; it must not run in one of the queue's tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/executor.h"

namespace lexora::platform {

enum class QoS { Default, Utility };

class GlobalQueue final : public Executor {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 8;

  explicit GlobalQueue(QoS qos, std::size_t maxThreads = kDefaultMaxThreads);
  ~GlobalQueue() override;
  GlobalQueue(const GlobalQueue&) = delete;
  GlobalQueue& operator=(const GlobalQueue&) = delete;

  void async(std::function<void()> task) override;

  QoS qos() const { return qos_; }
  // "lexora.global.default" or "lexora.global.utility".
  const std::string& label() const { return label_; }

 private:
  void work();

  const QoS qos_;
  const std::string label_;
  const std::size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace lexora::platform
