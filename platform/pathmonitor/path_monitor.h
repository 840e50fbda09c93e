// The network-path monitor: tells its owner whether the network can be used now, and again each
// time that changes.
//
// PathMonitor is the seam: SystemPathMonitor watches this machine's interfaces,
// ManualPathMonitor is driven by tests.
//
// Contract of every PathMonitor:
// - start(queue, handler) posts one update with the current path as a task on `queue`, then one
//   for each later path update, until cancel(). With a serial `queue` updates arrive in order.
//   A monitor starts once: a second start(), or a start() after cancel(), does nothing.
// - cancel() stops the updates: once it returns no update is posted, and updates posted but not
//   yet begun are skipped. An update already running completes. Safe from any thread, the
//   handler included; a second call does nothing. `queue` must accept tasks until cancel() has
//   returned (or the monitor is destroyed, which cancels).
// - currentPath() is safe from any thread, started or not.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/executor.h"

namespace lexora::platform {

enum class PathStatus {
  Satisfied,           // connections can be made now
  Unsatisfied,         // no usable interface
  RequiresConnection,  // a usable path needs a connection to be brought up first
};

// "satisfied", "unsatisfied", "requiresConnection".
const char* toString(PathStatus status);

struct NetworkPath {
  PathStatus status = PathStatus::Unsatisfied;
  // The interfaces the path may use, sorted by name (empty when unsatisfied).
  std::vector<std::string> interfaces;

  bool isSatisfied() const { return status == PathStatus::Satisfied; }
  friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

class PathMonitor {
 public:
  using Handler = std::function<void(const NetworkPath&)>;

  virtual ~PathMonitor() = default;
  virtual void start(Executor& queue, Handler handler) = 0;
  virtual void cancel() = 0;
  virtual NetworkPath currentPath() const = 0;
};

// Delivers updates to one handler on one executor, with the skip-after-cancel rule above.
// The building block of the monitors here.
class PathUpdateChannel {
 public:
  // False (and nothing kept) when already started or cancelled.
  bool open(Executor& queue, PathMonitor::Handler handler);
  // Posts `path` unless the channel is not open or was closed.
  void post(const NetworkPath& path);
  void close();
  bool isOpen() const;

 private:
  struct Target {
    std::atomic<bool> live{true};
    PathMonitor::Handler handler;
  };
  mutable std::mutex mutex_;
  bool used_ = false;
  Executor* queue_ = nullptr;           // guarded by mutex_
  std::shared_ptr<Target> target_;      // guarded by mutex_
};

// A monitor that tests drive: the path is whatever the test last set, and every setPath() is one
// path update (even when the path is unchanged, as a real monitor reports an interface change).
class ManualPathMonitor final : public PathMonitor {
 public:
  explicit ManualPathMonitor(NetworkPath initial = {});
  ~ManualPathMonitor() override;

  void start(Executor& queue, Handler handler) override;
  void cancel() override;
  NetworkPath currentPath() const override;

  void setPath(NetworkPath path);
  // setPath() with `status` and one interface "test0" when satisfied.
  void setStatus(PathStatus status);

  bool isStarted() const { return started_.load(); }
  bool isCancelled() const { return cancelled_.load(); }

 private:
  mutable std::mutex mutex_;  // orders setPath() against start(), so no update is lost or doubled
  NetworkPath path_;          // guarded by mutex_
  PathUpdateChannel channel_;
  std::atomic<bool> started_{false};
  std::atomic<bool> cancelled_{false};
};

}  // namespace lexora::platform
