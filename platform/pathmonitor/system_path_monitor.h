// SystemPathMonitor: the path monitor of this machine.
//
// The path is satisfied when some interface that is up and running holds a routable address
// (any IPv4 or IPv6 address but the link-local ones, 169.254.0.0/16 and fe80::/10), loopback
// interfaces excepted. With `loopbackSatisfies` a loopback interface that is up with an address
// counts too: executables whose API root is a loopback address (a local stand-in of the service)
// use it, so a machine without any other network still reaches that root. This machine never
// reports RequiresConnection (nothing here brings connections up on demand).
//
// The interfaces are read again whenever the kernel announces a link or address change (a
// netlink route socket, when one can be opened) and at least every `pollInterval`. An update is
// posted only when the path differs from the last one posted. All of it runs on one thread of
// the monitor's own, from start() until cancel().
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pathmonitor/path_monitor.h"

namespace lexora::platform {

// One network interface as the monitor sees it.
struct InterfaceState {
  std::string name;
  bool up = false;
  bool running = false;
  bool loopback = false;
  std::vector<std::string> addresses;  // numeric text, IPv4 or IPv6
};

// The path that `interfaces` give, by the rule above.
NetworkPath evaluatePath(const std::vector<InterfaceState>& interfaces, bool loopbackSatisfies);

// True for numeric IPv4 or IPv6 text that is neither link-local nor unparsable.
bool isRoutableAddress(const std::string& numericAddress);

// This machine's interfaces, from getifaddrs(); empty when that fails.
std::vector<InterfaceState> readInterfaces();

struct SystemPathMonitorOptions {
  bool loopbackSatisfies = false;
  std::chrono::milliseconds pollInterval{2000};
  bool watchKernelEvents = true;  // the netlink route socket
  // Where the interfaces come from; readInterfaces() when empty. Called on the monitor's thread,
  // from checkNow() and from currentPath(), so it must be thread-safe.
  std::function<std::vector<InterfaceState>()> probe;
};

class SystemPathMonitor final : public PathMonitor {
 public:
  explicit SystemPathMonitor(SystemPathMonitorOptions options = {});
  ~SystemPathMonitor() override;  // cancels
  SystemPathMonitor(const SystemPathMonitor&) = delete;
  SystemPathMonitor& operator=(const SystemPathMonitor&) = delete;

  void start(Executor& queue, Handler handler) override;
  void cancel() override;
  // Reads the interfaces now.
  NetworkPath currentPath() const override;

  // Reads the interfaces now and posts an update when the path changed. Does nothing before
  // start() or after cancel().
  void checkNow();

 private:
  void watch();
  NetworkPath probePath() const;

  const SystemPathMonitorOptions options_;
  PathUpdateChannel channel_;
  std::mutex mutex_;                       // orders checks; guards the members below
  std::optional<NetworkPath> lastPosted_;  // guarded by mutex_
  bool cancelled_ = false;                 // guarded by mutex_
  int wakeFd_ = -1;                        // eventfd that cancel() signals
  std::thread thread_;
};

}  // namespace lexora::platform
