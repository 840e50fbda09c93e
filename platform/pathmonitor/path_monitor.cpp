/*
 * Delivers path updates to one handler as tasks on an executor, and offers a monitor whose path is
 * set by hand. Opening the channel puts the handler in a shared target, each post queues a task
 * holding that target, and closing clears its live flag so that waiting tasks do nothing. The
 * manual monitor keeps the latest path under its own mutex and takes that lock before the
 * channel's.
 */
#include "platform/pathmonitor/path_monitor.h"

#include <utility>

namespace lexora::platform {

const char* toString(PathStatus status) {
  switch (status) {
    case PathStatus::Satisfied: return "satisfied";
    case PathStatus::Unsatisfied: return "unsatisfied";
    case PathStatus::RequiresConnection: return "requiresConnection";
  }
  return "unsatisfied";
}

bool PathUpdateChannel::open(Executor& queue, PathMonitor::Handler handler) {
  std::lock_guard lock(mutex_);
  if (used_) return false;
  used_ = true;
  queue_ = &queue;
  target_ = std::make_shared<Target>();
  target_->handler = std::move(handler);
  return true;
}

void PathUpdateChannel::post(const NetworkPath& path) {
  // Posting under the lock: once close() has returned, nothing more reaches the queue.
  std::lock_guard lock(mutex_);
  if (!target_) return;
  // The task holds its own copy of the path and a share of the target, so it can still run after
  // close() has dropped the channel's share.
  queue_->async([target = target_, path] {
    if (target->live.load()) target->handler(path);
  });
}

void PathUpdateChannel::close() {
  std::lock_guard lock(mutex_);
  // Set even when the channel was never opened, so that a later open() returns false.
  used_ = true;
  if (target_) target_->live.store(false);
  target_.reset();
  queue_ = nullptr;
}

bool PathUpdateChannel::isOpen() const {
  std::lock_guard lock(mutex_);
  return target_ != nullptr;
}

ManualPathMonitor::ManualPathMonitor(NetworkPath initial) : path_(std::move(initial)) {}

ManualPathMonitor::~ManualPathMonitor() { cancel(); }

void ManualPathMonitor::start(Executor& queue, Handler handler) {
  std::lock_guard lock(mutex_);
  if (!channel_.open(queue, std::move(handler))) return;
  started_.store(true);
  channel_.post(path_);
}

void ManualPathMonitor::cancel() {
  channel_.close();
  cancelled_.store(true);
}

NetworkPath ManualPathMonitor::currentPath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void ManualPathMonitor::setPath(NetworkPath path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
  // Before start() the channel has no target, so this posts nothing; start() then posts the path
  // stored last.
  channel_.post(path_);
}

void ManualPathMonitor::setStatus(PathStatus status) {
  NetworkPath path;
  path.status = status;
  if (status == PathStatus::Satisfied) path.interfaces = {"test0"};
  setPath(std::move(path));
}

}  // namespace lexora::platform
