/*
 * Checks how a network path is worked out from a list of interfaces and how monitors deliver path
 * updates. The evaluation is tested as a pure function, the manual monitor by setting statuses,
 * and the system monitor with scripted interfaces and with the real ones. Updates travel from a
 * monitor through a serial queue or run loop into a locked collector, on which the test thread
 * waits. The tests that expect silence cancel first and then drain the queue or loop, so a late
 * delivery would still be seen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/patience.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/pathmonitor/path_monitor.h"
#include "platform/pathmonitor/system_path_monitor.h"

using namespace std::chrono_literals;

namespace lexora::platform {
namespace {

using test::kPatience;

// Collects the updates a monitor delivers, for a test thread to wait on.
class Updates {
 public:
  // The handler captures this object, so the collector must outlive each delivery. Tests therefore
  // cancel the monitor before the collector goes out of scope.
  PathMonitor::Handler handler() {
    return [this](const NetworkPath& path) {
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
      changed_.notify_all();
    };
  }
  // Returns true as soon as at least the given number has arrived, even if that was before the
  // call, and false when the time runs out. More updates than asked for also pass, so tests
  // compare the full list afterwards.
  bool waitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return paths_.size() >= count; });
  }
  // Returns a copy made under the lock, since the delivering thread may still be appending.
  std::vector<NetworkPath> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NetworkPath> paths_;
};

// Sets both the up and the running flag. Cases that need one of them false spell out the whole
// structure instead.
InterfaceState up(std::string name, std::vector<std::string> addresses, bool loopback = false) {
  return InterfaceState{std::move(name), true, true, loopback, std::move(addresses)};
}

NetworkPath satisfied(std::vector<std::string> interfaces) {
  return NetworkPath{PathStatus::Satisfied, std::move(interfaces)};
}

// An interface counts when it is up, running and has a routable address; loopback counts only if
// the caller allows it. The result lists the names sorted: wlan0, lo and eth0 come back as eth0,
// lo, wlan0.
TEST(EvaluatePath, Table) {
  const NetworkPath none{};
  struct Case {
    const char* name;
    std::vector<InterfaceState> interfaces;
    bool loopbackSatisfies;
    NetworkPath expected;
  };
  const InterfaceState lo = up("lo", {"127.0.0.1", "::1"}, true);
  const std::vector<Case> cases = {
      {"nothing", {}, false, none},
      {"loopback only", {lo}, false, none},
      {"loopback only, loopback allowed", {lo}, true, satisfied({"lo"})},
      {"loopback without address", {up("lo", {}, true)}, true, none},
      {"ethernet with IPv4", {lo, up("eth0", {"192.168.1.7"})}, false, satisfied({"eth0"})},
      {"ethernet with global IPv6", {up("eth0", {"2001:db8::7"})}, false, satisfied({"eth0"})},
      {"link-local IPv6 only", {up("eth0", {"fe80::1"})}, false, none},
      {"link-local IPv4 only", {up("eth0", {"169.254.3.4"})}, false, none},
      {"no address", {up("eth0", {})}, false, none},
      {"down", {InterfaceState{"eth0", false, false, false, {"10.0.0.2"}}}, false, none},
      {"up but not running", {InterfaceState{"eth0", true, false, false, {"10.0.0.2"}}}, false, none},
      {"two, sorted", {up("wlan0", {"10.0.0.3"}), lo, up("eth0", {"10.0.0.2"})}, true,
       satisfied({"eth0", "lo", "wlan0"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluatePath(c.interfaces, c.loopbackSatisfies), c.expected) << c.name;
  }
}

TEST(EvaluatePath, RoutableAddresses) {
  EXPECT_TRUE(isRoutableAddress("10.1.2.3"));
  EXPECT_TRUE(isRoutableAddress("169.253.255.255"));
  EXPECT_FALSE(isRoutableAddress("169.254.0.1"));
  EXPECT_TRUE(isRoutableAddress("fd00::1"));
  EXPECT_FALSE(isRoutableAddress("febf::1"));
  EXPECT_TRUE(isRoutableAddress("fec0::1"));
  EXPECT_FALSE(isRoutableAddress("not an address"));
}

TEST(ManualPathMonitor, DeliversTheCurrentPathThenEveryUpdateUntilCancelled) {
  SerialQueue queue("test.pathmonitor");
  ManualPathMonitor monitor;
  Updates updates;
  // This status is not delivered as an update of its own, but it becomes the current path that
  // start hands out first.
  monitor.setStatus(PathStatus::Unsatisfied);  // before start: no update
  monitor.start(queue, updates.handler());
  monitor.setStatus(PathStatus::Satisfied);
  monitor.setStatus(PathStatus::Satisfied);
  monitor.setStatus(PathStatus::RequiresConnection);
  // Four are due: the path at the start and one for each of the three calls after it. The repeated
  // Satisfied is delivered too, as this monitor does not compare a new status with the last.
  ASSERT_TRUE(updates.waitForCount(4));
  monitor.cancel();
  monitor.setStatus(PathStatus::Unsatisfied);
  // The queue is serial, so once this empty task has run, anything posted before it has run as
  // well. Without it the list could be read too early to show an unwanted update.
  ASSERT_EQ(queue.sync([] {}), SyncStatus::Ran);

  std::vector<PathStatus> statuses;
  for (const NetworkPath& path : updates.paths()) statuses.push_back(path.status);
  EXPECT_EQ(statuses, (std::vector<PathStatus>{PathStatus::Unsatisfied, PathStatus::Satisfied,
                                               PathStatus::Satisfied, PathStatus::RequiresConnection}));
  // Cancelling stops delivery, not the state: the status set afterwards is still what the monitor
  // reports.
  EXPECT_EQ(monitor.currentPath().status, PathStatus::Unsatisfied);
}

// The run loop delivers on the test's own thread and only when told to, which makes it possible to
// cancel between posting an update and running it.
TEST(ManualPathMonitor, CancelSkipsUpdatesAlreadyPostedAndStartsOnlyOnce) {
  ManualClock clock;
  RunLoop loop(clock);
  ManualPathMonitor monitor(satisfied({"test0"}));
  Updates updates;
  monitor.start(loop, updates.handler());
  monitor.start(loop, updates.handler());  // ignored
  // One task for two start calls shows that the second posted nothing.
  EXPECT_EQ(loop.runUntilIdle(), 1u);
  // This update is posted while the monitor is active and cancelled before the loop runs, so
  // whether to deliver has to be decided when the task runs.
  monitor.setStatus(PathStatus::Unsatisfied);
  monitor.cancel();
  loop.runUntilIdle();
  ASSERT_EQ(updates.paths().size(), 1u);
  EXPECT_TRUE(updates.paths()[0].isSatisfied());

  monitor.start(loop, updates.handler());  // a cancelled monitor stays cancelled
  monitor.setStatus(PathStatus::Satisfied);
  loop.runUntilIdle();
  EXPECT_EQ(updates.paths().size(), 1u);
}

// Interfaces that the test changes, read by the monitor's thread.
class ScriptedInterfaces {
 public:
  void set(std::vector<InterfaceState> interfaces) {
    std::lock_guard lock(mutex_);
    interfaces_ = std::move(interfaces);
  }
  // The returned function refers to this object, so it must be declared before the monitor that
  // calls it and thereby be destroyed after it. It hands out a copy made under the lock.
  std::function<std::vector<InterfaceState>()> probe() {
    return [this] {
      std::lock_guard lock(mutex_);
      return interfaces_;
    };
  }

 private:
  std::mutex mutex_;
  std::vector<InterfaceState> interfaces_;
};

TEST(SystemPathMonitor, PostsOnlyChangesOfThePath) {
  ScriptedInterfaces interfaces;
  SystemPathMonitorOptions options;
  options.probe = interfaces.probe();
  options.pollInterval = 1h;  // the test decides when the interfaces are read
  options.watchKernelEvents = false;
  SystemPathMonitor monitor(options);
  SerialQueue queue("test.pathmonitor");
  Updates updates;

  monitor.checkNow();  // not started: nothing
  monitor.start(queue, updates.handler());
  // The first update must arrive before the interfaces change. Otherwise the monitor could read
  // eth0 at once and the expected empty path would never be sent.
  ASSERT_TRUE(updates.waitForCount(1));
  monitor.checkNow();  // unchanged
  interfaces.set({up("eth0", {"10.0.0.2"})});
  // The current path shows the new interface before checkNow is called, and the change must still
  // reach the handler exactly once.
  EXPECT_EQ(monitor.currentPath(), satisfied({"eth0"}));
  monitor.checkNow();
  monitor.checkNow();  // unchanged
  interfaces.set({up("eth0", {"10.0.0.2"}), up("wlan0", {"10.0.0.3"})});
  monitor.checkNow();  // still satisfied, other interfaces: an update
  interfaces.set({});
  monitor.checkNow();
  // Of the checks made after the start, three find a different path. With the first update that
  // makes four: empty, eth0, eth0 with wlan0, and empty again.
  ASSERT_TRUE(updates.waitForCount(4));
  monitor.cancel();
  interfaces.set({up("eth0", {"10.0.0.2"})});
  monitor.checkNow();
  ASSERT_EQ(queue.sync([] {}), SyncStatus::Ran);

  EXPECT_EQ(updates.paths(), (std::vector<NetworkPath>{NetworkPath{}, satisfied({"eth0"}),
                                                        satisfied({"eth0", "wlan0"}), NetworkPath{}}));
}

TEST(SystemPathMonitor, PollingNoticesAChange) {
  ScriptedInterfaces interfaces;
  SystemPathMonitorOptions options;
  options.probe = interfaces.probe();
  // The test never calls checkNow here, so the second update has to come from the monitor's own
  // watching.
  options.pollInterval = 5ms;
  SystemPathMonitor monitor(options);
  SerialQueue queue("test.pathmonitor");
  Updates updates;
  monitor.start(queue, updates.handler());
  // Waiting for the empty path first fixes the order. If the change came earlier, it could be part
  // of the first update and a second one would never follow.
  ASSERT_TRUE(updates.waitForCount(1));
  interfaces.set({up("eth0", {"10.0.0.2"})});
  ASSERT_TRUE(updates.waitForCount(2));
  monitor.cancel();
  EXPECT_EQ(updates.paths().back(), satisfied({"eth0"}));
}

// No probe is set, so the monitor reads the real interfaces. Letting loopback count makes the
// result independent of whether the machine has a network.
TEST(SystemPathMonitor, ThisMachineReachesItsLoopbackWhenLoopbackCounts) {
  // Every machine that runs these tests has an up loopback interface with an address.
  SystemPathMonitorOptions options;
  options.loopbackSatisfies = true;
  SystemPathMonitor monitor(options);
  SerialQueue queue("test.pathmonitor");
  Updates updates;
  monitor.start(queue, updates.handler());
  ASSERT_TRUE(updates.waitForCount(1));
  EXPECT_TRUE(updates.paths()[0].isSatisfied());
  monitor.cancel();  // joins the watcher promptly

  bool hasLoopback = false;
  for (const InterfaceState& interface : readInterfaces()) hasLoopback = hasLoopback || interface.loopback;
  EXPECT_TRUE(hasLoopback);
}

TEST(SystemPathMonitor, CancelFromTheHandlerAndDestroyWithoutStart) {
  { SystemPathMonitor unused; }
  SystemPathMonitor monitor;
  SerialQueue queue("test.pathmonitor");
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  monitor.start(queue, [&](const NetworkPath&) {
    // Runs on the queue that delivers the update, so cancel must not wait for the handler that is
    // calling it. A deadlock would show as a timeout below.
    monitor.cancel();
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  // The flag covers a handler that finished before the wait began, whose notification would
  // otherwise be lost.
  EXPECT_TRUE(changed.wait_for(lock, kPatience, [&] { return done; }));
}

}  // namespace
}  // namespace lexora::platform
