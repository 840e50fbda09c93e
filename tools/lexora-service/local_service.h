// LocalService: a local stand-in of the Lexora REST service for development and tests, with a
// logs intake and a control API, served over HTTP on 127.0.0.1 only.
//
//   /api/v18/...   the requests the extensions send (see service_state.h for the behaviour);
//                  all but token refresh, token revocation and the two magic-login requests
//                  need "Authorization: Bearer <access token>".
//   /logs-intake   POST, a JSON array of log records; with a logs token configured, the
//                  header "Logs-Client-Token" must carry it (else 403).
//   /_control/...  inspection and fault injection, never journalled and never faulted:
//     GET    health                     {"status": "ok"}
//     GET    requests                   every other request received, secrets redacted
//     DELETE requests                   forgets them
//     GET    queue | accounts | events | logs
//     GET    magic-tokens[?email=E]     the one-time sign-in tokens (there is no mail here)
//     GET    faults                     the rules still waiting
//     POST   faults                     adds a rule (see parseFaultRule in traffic.h)
//     DELETE faults                     clears every rule
//     GET    gates                      the gates and how many requests each holds
//     POST   gates/open                 {"name"}: releases what the gate holds and lets the rest pass
//     POST   tokens/expire              every access token issued so far expires now
//     POST   reset                      forgets everything: state, journal and faults
//
// A dropped connection is made by shutting the connection's socket down (both ways) from the
// handler, before any byte of an answer is written: the client sees the connection closed
// without a status line (a read error in cpp-httplib, "empty reply" in curl). cpp-httplib hands
// handlers no socket, so the handler finds it through the kernel (Linux): the connection's
// address pair in /proc/net/tcp gives the socket's inode, and /proc/self/fd the descriptor.
//
// start() serves on a thread of its own; stop() (also run by the destructor) ends injected
// delays early and returns when every connection thread has finished. start() once per object.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/lexora-service/service_state.h"

namespace lexora::tools {

inline constexpr std::string_view kLogsIntakePath = "/logs-intake";
inline constexpr std::string_view kLogsClientTokenHeader = "Logs-Client-Token";
inline constexpr std::string_view kControlPrefix = "/_control/";

struct LocalServiceOptions {
  std::chrono::seconds tokenLifetime{3600};
  WallClock clock;        // null: the system clock
  std::string logsToken;  // empty: log uploads need no token
  // One line per request ("POST /api/v18/save/ -> 200"); never holds headers or bodies.
  std::function<void(const std::string&)> accessLog;
};

class LocalService {
 public:
  explicit LocalService(LocalServiceOptions options = {});
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port) and starts serving. False, with a reason in
  // `error`, when the port cannot be bound or the service was started before.
  bool start(int port, std::string* error);
  void stop();
  // The bound port; 0 before start().
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The port of an API root such as "http://127.0.0.1:8787"; none when it names no port.
std::optional<int> portOfRoot(std::string_view root);

}  // namespace lexora::tools
