/*
 * Works out the network path from the machine's interfaces and reports its changes from a
 * background thread. Each probe turns the interface list into a path; start() posts the first one
 * and launches the watcher, which waits in poll() for a kernel event, a wake-up from cancel() or
 * the timeout, then probes again. The last posted path, the cancelled flag and the wake descriptor
 * are shared under one mutex, which is also held while a path is probed and posted, so checks
 * cannot overtake each other.
 */
#include "platform/pathmonitor/system_path_monitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <utility>

namespace lexora::platform {

bool isRoutableAddress(const std::string& numericAddress) {
  in_addr v4{};
  if (::inet_pton(AF_INET, numericAddress.c_str(), &v4) == 1) {
    const std::uint32_t host = ntohl(v4.s_addr);
    return (host & 0xFFFF0000u) != 0xA9FE0000u;  // 169.254.0.0/16
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, numericAddress.c_str(), &v6) == 1) {
    // A /10 prefix fixes the first byte and the top two bits of the second: febf:: gives 0xBF &
    // 0xC0 = 0x80 and is link-local, fec0:: gives 0xC0 and is not.
    return !(v6.s6_addr[0] == 0xFE && (v6.s6_addr[1] & 0xC0) == 0x80);  // fe80::/10
  }
  return false;
}

NetworkPath evaluatePath(const std::vector<InterfaceState>& interfaces, bool loopbackSatisfies) {
  NetworkPath path;
  for (const InterfaceState& interface : interfaces) {
    if (!interface.up || !interface.running) continue;
    if (interface.loopback && !loopbackSatisfies) continue;
    // A loopback interface needs just some address, while another needs a routable one, so an
    // interface holding only fe80::1 does not count.
    const bool usable =
        interface.loopback ? !interface.addresses.empty()
                           : std::any_of(interface.addresses.begin(), interface.addresses.end(),
                                         [](const std::string& a) { return isRoutableAddress(a); });
    if (usable) path.interfaces.push_back(interface.name);
  }
  // Path comparison depends on element order, so sorting keeps a mere reordering of interfaces
  // from looking like a change. It also brings equal names together, which std::unique needs.
  std::sort(path.interfaces.begin(), path.interfaces.end());
  path.interfaces.erase(std::unique(path.interfaces.begin(), path.interfaces.end()), path.interfaces.end());
  path.status = path.interfaces.empty() ? PathStatus::Unsatisfied : PathStatus::Satisfied;
  return path;
}

std::vector<InterfaceState> readInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  // getifaddrs() lists an interface once per address, so the entries are merged by name: flags are
  // or-ed and addresses collected.
  std::map<std::string, InterfaceState> byName;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    InterfaceState& state = byName[entry->ifa_name];
    state.name = entry->ifa_name;
    state.up = state.up || (entry->ifa_flags & IFF_UP) != 0;
    state.running = state.running || (entry->ifa_flags & IFF_RUNNING) != 0;
    state.loopback = state.loopback || (entry->ifa_flags & IFF_LOOPBACK) != 0;
    // The flags above are already taken, so an interface without an address still appears in the
    // result, with an empty address list.
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char text[NI_MAXHOST] = {};
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::getnameinfo(entry->ifa_addr, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      std::string address(text);
      // A scoped IPv6 address reads "fe80::1%eth0"; the zone says nothing about routability.
      if (auto zone = address.find('%'); zone != std::string::npos) address.resize(zone);
      state.addresses.push_back(std::move(address));
    }
  }
  ::freeifaddrs(list);
  std::vector<InterfaceState> interfaces;
  interfaces.reserve(byName.size());
  for (auto& [name, state] : byName) interfaces.push_back(std::move(state));
  return interfaces;
}

namespace {

// A netlink socket that wakes the monitor on link and address changes; -1 when unavailable.
int openRouteSocket() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads and discards what is waiting: the monitor reads the interfaces itself.
void drainSocket(int fd) {
  char buffer[8192];
  // Ends when recv() finds nothing waiting. Messages left unread would make the next poll() return
  // at once, turning the watch loop into a busy one.
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

SystemPathMonitor::SystemPathMonitor(SystemPathMonitorOptions options) : options_(std::move(options)) {}

SystemPathMonitor::~SystemPathMonitor() { cancel(); }

NetworkPath SystemPathMonitor::probePath() const {
  return evaluatePath(options_.probe ? options_.probe() : readInterfaces(), options_.loopbackSatisfies);
}

NetworkPath SystemPathMonitor::currentPath() const { return probePath(); }

void SystemPathMonitor::start(Executor& queue, Handler handler) {
  std::lock_guard lock(mutex_);
  if (cancelled_ || !channel_.open(queue, std::move(handler))) return;
  // Created before the thread starts, because watch() copies the descriptor once. If creation
  // fails it stays -1, which poll() ignores, and cancel() is then noticed at the next timeout or
  // kernel event.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  NetworkPath path = probePath();
  channel_.post(path);
  // Stored under the same lock as the first post, so a concurrent checkNow() compares against the
  // path that was really posted.
  lastPosted_ = std::move(path);
  thread_ = std::thread([this] { watch(); });
}

void SystemPathMonitor::checkNow() {
  std::lock_guard lock(mutex_);
  if (cancelled_ || !lastPosted_) return;
  NetworkPath path = probePath();
  if (path == *lastPosted_) return;
  channel_.post(path);
  lastPosted_ = std::move(path);
}

void SystemPathMonitor::cancel() {
  std::thread watcher;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    channel_.close();
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
    // Moved out so that the join happens without the lock: the watcher takes mutex_ itself, and
    // joining while holding it would deadlock.
    watcher = std::move(thread_);
  }
  if (watcher.joinable()) {
    if (watcher.get_id() == std::this_thread::get_id()) {
      watcher.detach();  // not reached: handlers never run on the watcher thread
    } else {
      watcher.join();
    }
  }
  std::lock_guard lock(mutex_);
  // Closed only after the join, so the watcher cannot be polling a descriptor number that the
  // system has meanwhile given to something else.
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

void SystemPathMonitor::watch() {
  int wakeFd = -1;
  {
    std::lock_guard lock(mutex_);
    wakeFd = wakeFd_;
  }
  const int routeFd = options_.watchKernelEvents ? openRouteSocket() : -1;
  // Raised to at least 1 ms, since poll() returns immediately for 0 and waits without limit for a
  // negative timeout.
  const int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(options_.pollInterval.count(), 1));
  for (;;) {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {routeFd, POLLIN, 0}};
    // Without a route socket only the first entry is passed, and changes are then found by the
    // timeout alone.
    const int ready = ::poll(fds, routeFd >= 0 ? 2 : 1, timeout);
    {
      std::lock_guard lock(mutex_);
      // Tested before any other work, so a wake-up from cancel() ends the loop and the eventfd
      // never has to be read back.
      if (cancelled_) break;
    }
    if (ready < 0 && errno != EINTR) break;
    if (routeFd >= 0 && (fds[1].revents & POLLIN) != 0) drainSocket(routeFd);
    // Reached after a timeout as well as after an event, which is what makes the periodic check;
    // an unchanged path posts nothing.
    checkNow();
  }
  if (routeFd >= 0) ::close(routeFd);
}

}  // namespace lexora::platform
