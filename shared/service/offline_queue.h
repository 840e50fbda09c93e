// The offline request queue: requests whose send failed in transport, kept in a file of the
// executable's own and sent again when the network path is usable.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/containers.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/http/http.h"
#include "platform/pathmonitor/path_monitor.h"

namespace lexora {

inline constexpr std::string_view kOfflineStoreFilename = "NetworkService.oq";
inline constexpr std::string_view kOfflineQueueLabel = "lexora.offlineDispatchQueue";
inline constexpr std::string_view kDecodingErrorPrefix = "Error decoding offline queue: ";
inline constexpr std::string_view kEncodingErrorPrefix = "Error encoding offline queue: ";

// One queued request, as it was first sent (without its "Authorization" field).
struct NetworkRequest {
  std::string uuid;  // upper-case 8-4-4-4-12 text, drawn when the request is made
  std::string method;
  std::string url;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;  // raw bytes

  // A request with a new random uuid (empty in the unheard-of case that the generator fails).
  static NetworkRequest make(std::string method, std::string url,
                             std::optional<std::map<std::string, std::string>> headers,
                             std::optional<std::string> body);

  friend bool operator==(const NetworkRequest&, const NetworkRequest&) = default;
};

// Removes every header named "Authorization", whatever the case of its name.
void removeAuthorization(NetworkRequest& request);

// The queue file's form: a JSON array of objects with "uuid", "method", "url", "headers" (an
// object of strings, left out when absent) and "body" (padded standard Base64, left out when
// absent), oldest first.
struct OfflineQueueEncoding {
  std::string text;                 // the JSON array
  std::vector<std::string> errors;  // one per request left out because it cannot be encoded
};
OfflineQueueEncoding encodeOfflineQueue(const std::vector<NetworkRequest>& requests);

// Reading the file: "uuid", "method" and "url" must be strings; "headers" an object of strings,
// "body" Base64 text, either missing or null; other members are ignored. An entry that does not
// decode is skipped with an error of its own and the others load. Text that is not a JSON array
// gives no requests at all. Error texts never quote the file's content.
struct OfflineQueueDecoding {
  std::optional<std::vector<NetworkRequest>> requests;  // absent: the whole text is unusable
  std::vector<std::string> errors;
};
OfflineQueueDecoding decodeOfflineQueue(std::string_view text);

// Scheme, host and port of an absolute http or https URL: the part that decides who receives a
// request. Scheme and host are lower case; the port is the scheme's default when none is given.
struct UrlOrigin {
  std::string scheme;
  std::string host;  // IPv6 literals keep their brackets
  int port = 0;
  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

// Absent for anything but an absolute http or https URL with a host: user info, spaces, control
// or non-ASCII characters and malformed ports are refused.
std::optional<UrlOrigin> parseUrlOrigin(std::string_view url);
// Whether the host of `url` is a loopback address ("localhost", 127.0.0.0/8, [::1]).
bool isLoopbackUrl(std::string_view url);

// DiskService::fileURL: where a file of this process's own lives.
struct DiskService {
  // `name` in the Documents folder of the running bundle's own container on the process's
  // device; absent when there is no such folder or `name` is not a plain file name.
  static std::optional<std::filesystem::path> fileURL(std::string_view name);
  static std::optional<std::filesystem::path> fileURL(const platform::Containers& device,
                                                      std::string_view bundleIdentifier,
                                                      std::string_view name);
};

struct NetworkServiceOptions {
  // The queue file; absent: nothing is loaded or stored.
  std::optional<std::filesystem::path> file;
  // The access token of the login stored now (asked at each resend, on the queue's thread).
  std::function<std::optional<std::string>()> accessToken;
  // Roots ("https://host[:port]") whose origin may receive a resend and its bearer.
  std::vector<std::string> apiRoots;
  // Warnings (dropped requests, failed writes); by default one line on standard error. Never
  // given a token, a header value or a body.
  std::function<void(const std::string&)> warn;
  // The two coding lines; by default written straight to standard error.
  std::function<void(const std::string&)> console;
  std::chrono::milliseconds resendTimeout{60000};
};

// NetworkService keeps one process's offline queue and resends it.
//
// The queue lives in memory, oldest first, and in the queue file, which is replaced atomically
// (mode 0600) after every change. Loading (in the constructor) skips entries that do not decode;
// a file that does not decode at all is moved aside to "<file>.undecodable[-n]" and never
// overwritten.
//
// Every satisfied path update starts a pass unless one is running: the pass sends the head of the
// queue, waits for its answer, and goes on while the path stays satisfied. A request leaves the
// queue once the service has answered it with a status below 500. A transport failure or a 5xx
// leaves it at the head and ends the pass; the next satisfied update tries again. A request that
// cannot be sent as it is (a URL that does not parse, an origin that is not one of `apiRoots`,
// an unknown method) is dropped with a warning and the pass goes on. Each resend carries the
// headers it was first sent with, except that "Authorization" (any case) is replaced by the
// bearer of `accessToken` at that moment, or left out when there is none.
//
// enqueue() stores the request (the file is written before it returns) and starts no pass.
// Everything else runs on the serial queue "lexora.offlineDispatchQueue". Thread-safe. The
// HttpClient must outlive the service; destroying the service cancels the monitor and a resend in
// flight, whose request stays queued.
class NetworkService {
 public:
  NetworkService(std::unique_ptr<platform::PathMonitor> monitor, platform::HttpClient& http,
                 NetworkServiceOptions options);
  ~NetworkService();
  NetworkService(const NetworkService&) = delete;
  NetworkService& operator=(const NetworkService&) = delete;

  void enqueue(NetworkRequest request);

  // What the queue holds now, and how it is doing.
  struct State {
    std::vector<NetworkRequest> queued;
    bool connected = false;     // the last path update was satisfied
    bool passRunning = false;
    std::uint64_t sendsStarted = 0;  // resends handed to the HTTP client so far
  };
  State state();

  // The process's queue, made on first use and kept until the process ends: the queue file in
  // this bundle's Documents folder, the machine's path monitor (loopback counts when the chosen
  // API root is a loopback address), the shared HTTP client, the stored login's access token and
  // the build's two API roots.
  static NetworkService& shared();

 private:
  // Completions hold this, not the service: once the service is going, they do nothing.
  struct Guard {
    std::mutex mutex;
    NetworkService* service = nullptr;  // guarded by mutex
  };

  void runOnQueue(const std::function<void()>& task);
  void load();
  void persist();
  void moveAside();
  void pathUpdated(const platform::NetworkPath& path);
  void sendNext();
  void dropHead(const std::string& why);
  void sendCompleted(const std::string& uuid, const platform::HttpResult& result);
  void endPass();
  bool isAllowed(const UrlOrigin& origin) const;
  void warn(const std::string& message) const;
  void console(const std::string& line) const;

  NetworkServiceOptions options_;
  std::vector<UrlOrigin> allowedOrigins_;
  platform::HttpClient& http_;
  std::shared_ptr<Guard> guard_;
  std::unique_ptr<platform::PathMonitor> monitor_;

  // On the queue only (and in the constructor before the monitor starts):
  std::vector<NetworkRequest> requests_;
  bool connected_ = false;
  bool passRunning_ = false;
  bool stopping_ = false;
  bool fileBlocked_ = false;  // an unusable file could not be moved aside: never write over it
  std::optional<platform::HttpClient::RequestId> inFlight_;
  std::uint64_t sendsStarted_ = 0;

  platform::SerialQueue queue_{std::string(kOfflineQueueLabel)};  // last: drains first
};

}  // namespace lexora
