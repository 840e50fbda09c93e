/*
 * Keeps HTTP requests in a file-backed queue and sends them again, oldest first and one at a time,
 * once the network is reachable. enqueue appends and saves; a satisfied path update starts a pass,
 * in which sendNext sends the head and sendCompleted removes it and goes on, or keeps it and ends
 * the pass. After construction the service's state is touched on queue_, to which HTTP completions
 * are posted through a shared guard that outlives the service. The codec, URL and file helpers
 * above the service serve these steps. Loading has to come before the monitor starts.
 */
#include "shared/service/offline_queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "lexora/build_settings.h"
#include "platform/containers/bundle.h"
#include "platform/dispatch/lazy.h"
#include "platform/pathmonitor/system_path_monitor.h"
#include "platform/security/codec.h"
#include "platform/security/random.h"
#include "shared/service/login.h"
#include "shared/service/remote_logger.h"

namespace lexora {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  // The cast matters: tolower is undefined for a negative char, as bytes from 0x80 are where char
  // is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool isAuthorization(std::string_view name) { return lowerAscii(name) == "authorization"; }

std::string position(std::size_t index) { return "entry " + std::to_string(index); }

}  // namespace

NetworkRequest NetworkRequest::make(std::string method, std::string url,
                                    std::optional<std::map<std::string, std::string>> headers,
                                    std::optional<std::string> body) {
  // The members are filled by position, so this line depends on their order in NetworkRequest.
  return NetworkRequest{platform::randomUuidString().value_or(""), std::move(method), std::move(url),
                        std::move(headers), std::move(body)};
}

void removeAuthorization(NetworkRequest& request) {
  if (!request.headers) return;
  // Header names ignore case in HTTP while the map's keys do not, so "Authorization" and
  // "authorization" could both be present; both go.
  std::erase_if(*request.headers, [](const auto& field) { return isAuthorization(field.first); });
}

// ---- the file's form ----------------------------------------------------------------------

OfflineQueueEncoding encodeOfflineQueue(const std::vector<NetworkRequest>& requests) {
  OfflineQueueEncoding encoding;
  encoding.text = "[";
  bool first = true;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const NetworkRequest& request = requests[i];
    json entry = {{"uuid", request.uuid}, {"method", request.method}, {"url", request.url}};
    if (request.headers) entry["headers"] = *request.headers;
    if (request.body) {
      auto base64 = platform::base64Encode(std::string_view(*request.body));
      if (!base64) {
        encoding.errors.push_back(position(i) + ": the body could not be encoded");
        continue;
      }
      entry["body"] = std::move(*base64);
    }
    std::string text;
    try {
      // dump throws for text that is not UTF-8. The body cannot cause that, being Base64 by now;
      // the other text members can.
      text = entry.dump();
    } catch (const json::type_error&) {
      // Only text that is not UTF-8 fails here; the message would quote it.
      encoding.errors.push_back(position(i) + ": a text member is not valid UTF-8");
      continue;
    }
    // Based on what was written so far, so a request left out at the start leaves no stray comma.
    if (!first) encoding.text += ',';
    encoding.text += text;
    first = false;
  }
  encoding.text += ']';
  return encoding;
}

namespace {

// Why `entry` does not decode, or nothing when `request` now holds it.
std::optional<std::string> decodeEntry(const json& entry, NetworkRequest& request) {
  if (!entry.is_object()) return "not an object";
  // These three are required; headers and body below may be missing or null.
  for (const char* key : {"uuid", "method", "url"}) {
    auto member = entry.find(key);
    if (member == entry.end() || !member->is_string()) {
      return std::string("\"") + key + "\" is missing or not a string";
    }
  }
  request.uuid = entry["uuid"].get<std::string>();
  request.method = entry["method"].get<std::string>();
  request.url = entry["url"].get<std::string>();
  if (auto headers = entry.find("headers"); headers != entry.end() && !headers->is_null()) {
    if (!headers->is_object()) return "\"headers\" is not an object";
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return "\"headers\" holds a value that is not a string";
      fields[name] = value.get<std::string>();
    }
    request.headers = std::move(fields);
  }
  if (auto body = entry.find("body"); body != entry.end() && !body->is_null()) {
    if (!body->is_string()) return "\"body\" is not a string";
    auto bytes = platform::base64Decode(body->get<std::string>());
    if (!bytes) return "\"body\" is not Base64 text";
    request.body = std::string(bytes->begin(), bytes->end());
  }
  return std::nullopt;
}

}  // namespace

OfflineQueueDecoding decodeOfflineQueue(std::string_view text) {
  OfflineQueueDecoding decoding;
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    // The library's own message quotes the text it read; the file may hold secrets.
    decoding.errors.push_back("the data is not valid JSON (at byte " + std::to_string(error.byte) + ")");
    return decoding;
  }
  if (!document.is_array()) {
    decoding.errors.push_back("the data is not a JSON array");
    return decoding;
  }
  // Present from here on, even when every entry is skipped. load() relies on this: an absent list
  // makes it move the file aside, an empty one does not.
  decoding.requests.emplace();
  for (std::size_t i = 0; i < document.size(); ++i) {
    NetworkRequest request;
    if (auto why = decodeEntry(document[i], request)) {
      decoding.errors.push_back(position(i) + " skipped: " + *why);
    } else {
      decoding.requests->push_back(std::move(request));
    }
  }
  return decoding;
}

// ---- URLs ---------------------------------------------------------------------------------

std::optional<UrlOrigin> parseUrlOrigin(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    // Some URL parsers read a backslash as a slash and would so find another host than this one
    // does; such characters are refused outright.
    if (std::strchr("\"<>\\^`{|}", c) != nullptr) return std::nullopt;
  }
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  UrlOrigin origin;
  origin.scheme = lowerAscii(url.substr(0, separator));
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  std::string_view authority = url.substr(separator + 3);
  // The authority ends at the first '/', '?' or '#'; without one, find_first_of gives npos and
  // substr keeps it all.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // With user info, the text before '@' is not the host, so such URLs are refused rather than
  // read.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::string_view afterHost;
  // Brackets come first because an IPv6 address has colons of its own: "[::1]:8080" gives host
  // "[::1]" and the rest ":8080".
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string literal(authority.substr(1, close - 1));
    in6_addr address{};
    if (::inet_pton(AF_INET6, literal.c_str(), &address) != 1) return std::nullopt;
    host = authority.substr(0, close + 1);
    afterHost = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    // An IPv6 address without brackets ends here: in "::1" the first colon is at 0, so the host is
    // empty.
    if (host.empty()) return std::nullopt;
    for (unsigned char c : host) {
      if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return std::nullopt;
    }
  }
  origin.host = lowerAscii(host);

  origin.port = origin.scheme == "https" ? 443 : 80;
  if (!afterHost.empty()) {
    if (afterHost.front() != ':') return std::nullopt;
    const std::string_view digits = afterHost.substr(1);
    if (!digits.empty()) {
      // Five digits give at most 99999, so the sum below fits an int; the range test then refuses
      // values such as 70000.
      if (digits.size() > 5) return std::nullopt;
      int port = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (port < 1 || port > 65535) return std::nullopt;
      origin.port = port;
    }
  }
  return origin;
}

bool isLoopbackUrl(std::string_view url) {
  const auto origin = parseUrlOrigin(url);
  if (!origin) return false;
  if (origin->host == "localhost" || origin->host == "[::1]") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, origin->host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// ---- files --------------------------------------------------------------------------------

std::optional<fs::path> DiskService::fileURL(std::string_view name) {
  return fileURL(platform::Containers::fromEnvironment(), platform::Bundle::main().identifier, name);
}

std::optional<fs::path> DiskService::fileURL(const platform::Containers& device,
                                             std::string_view bundleIdentifier, std::string_view name) {
  // The name is checked before it is joined, since joining an absolute path would replace the
  // documents folder altogether.
  if (!platform::isSafeContainerName(name)) return std::nullopt;
  auto documents = device.documentsFolder(bundleIdentifier);
  if (!documents) return std::nullopt;
  return *documents / name;
}

namespace {

std::string errnoText(int error) { return std::strerror(error); }

// Reads the whole file; ENOENT and other errors come back as the errno value.
std::optional<std::string> readFile(const fs::path& path, int& error) {
  // If the last part of the path is a symbolic link, open fails with ELOOP, which load() treats as
  // an unusable file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Replaces `path` by `content` in one step: a temporary file of mode 0600 beside it, synced, then
// renamed over it. 0 on success, else the errno value.
int writeAtomically(const fs::path& path, const std::string& content) {
  // In the same folder, so that the rename stays within one file system, where it replaces the old
  // file in one step.
  std::string temporary = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (::fchmod(fd, 0600) != 0) error = errno;
  std::size_t written = 0;
  // A write may take only part of the data: after 4 of 10 bytes the next one starts at byte 4. An
  // interrupted write is repeated, and any other error ends the loop.
  while (error == 0 && written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    written += static_cast<std::size_t>(n);
  }
  // Synced before the rename; otherwise a crash could leave the final name on content that never
  // reached the disk.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closed on every path, but an earlier error is kept as the one to report.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Syncing the folder makes the rename itself last. The content is already in place, so a failure
  // here is not reported.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

std::optional<platform::HttpMethod> methodNamed(std::string_view name) {
  for (auto method : {platform::HttpMethod::Get, platform::HttpMethod::Post, platform::HttpMethod::Put,
                      platform::HttpMethod::Delete}) {
    // Names must match exactly, letter case included; sendNext drops a request whose method is not
    // one of these four.
    if (name == platform::toString(method)) return method;
  }
  return std::nullopt;
}

// A token that can travel in a header field as it is.
bool isUsableToken(const std::string& token) {
  return !token.empty() && std::none_of(token.begin(), token.end(), [](unsigned char c) {
    // A line break would end the header field early. The unsigned parameter keeps bytes from 0x80
    // from looking negative and so below 0x20.
    return c < 0x20 || c == 0x7F;
  });
}

}  // namespace

// ---- the service --------------------------------------------------------------------------

NetworkService::NetworkService(std::unique_ptr<platform::PathMonitor> monitor, platform::HttpClient& http,
                               NetworkServiceOptions options)
    : options_(std::move(options)), http_(http), guard_(std::make_shared<Guard>()), monitor_(std::move(monitor)) {
  // A root that does not parse is left out. With none left, isAllowed refuses everything and a
  // pass drops each request it reaches.
  for (const std::string& root : options_.apiRoots) {
    if (auto origin = parseUrlOrigin(root)) allowedOrigins_.push_back(std::move(*origin));
  }
  guard_->service = this;
  load();  // before the monitor can start a pass
  if (monitor_) monitor_->start(queue_, [this](const platform::NetworkPath& path) { pathUpdated(path); });
}

NetworkService::~NetworkService() {
  if (monitor_) monitor_->cancel();
  {
    // Waits for a completion that is just posting to queue_; later ones find no service and do
    // nothing.
    std::lock_guard lock(guard_->mutex);
    guard_->service = nullptr;
  }
  std::optional<platform::HttpClient::RequestId> inFlight;
  // Runs behind tasks already posted, which hold a plain pointer to this service. One of them may
  // still start a send, so inFlight_ is read only here.
  runOnQueue([&] {
    stopping_ = true;
    inFlight = inFlight_;
  });
  // Its completion finds the guard empty; the request stays queued (and in the file).
  if (inFlight) http_.cancel(*inFlight);
}

void NetworkService::runOnQueue(const std::function<void()>& task) {
  // sync returns after the task has run, so callers may capture locals by reference.
  if (queue_.sync(task) == platform::SyncStatus::WouldDeadlock) task();  // already on the queue
}

// Starts no pass by itself: a running pass reaches the new request at the tail, otherwise it waits
// for the next satisfied path update.
void NetworkService::enqueue(NetworkRequest request) {
  removeAuthorization(request);
  runOnQueue([&] {
    requests_.push_back(std::move(request));
    persist();
  });
}

NetworkService::State NetworkService::state() {
  State state;
  runOnQueue([&] {
    state.queued = requests_;
    state.connected = connected_;
    state.passRunning = passRunning_;
    state.sendsStarted = sendsStarted_;
  });
  return state;
}

void NetworkService::load() {
  if (!options_.file) return;
  int error = 0;
  auto content = readFile(*options_.file, error);
  if (!content) {
    // Any other error means that something is there which cannot be read, so it is moved aside
    // instead of being overwritten by the next persist().
    if (error == ENOENT) return;  // nothing stored yet
    console(std::string(kDecodingErrorPrefix) + "the file cannot be read (" + errnoText(error) + ")");
    moveAside();
    return;
  }
  OfflineQueueDecoding decoding = decodeOfflineQueue(*content);
  // Skipped entries are reported here and are not in requests_, so the next persist() writes the
  // file without them.
  for (const std::string& why : decoding.errors) console(std::string(kDecodingErrorPrefix) + why);
  if (!decoding.requests) {
    moveAside();
    return;
  }
  // A file may hold the header although enqueue strips it, so it is taken out here too.
  for (NetworkRequest& request : *decoding.requests) removeAuthorization(request);
  requests_ = std::move(*decoding.requests);
}

void NetworkService::moveAside() {
  const fs::path& file = *options_.file;
  // Tries ".undecodable", then ".undecodable-2" up to ".undecodable-100". RENAME_NOREPLACE fails
  // with EEXIST on a taken name, so a copy kept earlier is not lost.
  for (int n = 1; n <= 100; ++n) {
    fs::path aside = file;
    aside += n == 1 ? std::string(".undecodable") : ".undecodable-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      struct stat st {};
      // What was moved may be a symbolic link, which readFile refuses to open; chmod would follow
      // it and change its target, hence the test for a regular file.
      if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(aside.c_str(), 0600);
      warn("Offline queue: the unusable queue file was kept as " + aside.filename().string());
      return;
    }
    if (errno == EEXIST) continue;
    break;
  }
  // Stops persist() for the life of this service, so the file that could not be moved is not
  // overwritten.
  fileBlocked_ = true;
  warn("Offline queue: the unusable queue file could not be moved aside (" + errnoText(errno) +
       "); the queue is kept in memory only");
}

void NetworkService::persist() {
  if (!options_.file || fileBlocked_) return;
  // The whole queue is written each time. A request that cannot be encoded is missing from the
  // file but stays in requests_, so it is still sent and is reported again at every save.
  OfflineQueueEncoding encoding = encodeOfflineQueue(requests_);
  for (const std::string& why : encoding.errors) console(std::string(kEncodingErrorPrefix) + why);
  if (const int error = writeAtomically(*options_.file, encoding.text); error != 0) {
    warn("Offline queue: the queue file could not be written (" + errnoText(error) + ")");
  }
}

void NetworkService::pathUpdated(const platform::NetworkPath& path) {
  connected_ = path.isSatisfied();
  // One pass at a time: a second would send the same head again. Losing the network only clears
  // connected_; the running pass notices it in sendNext.
  if (!connected_ || passRunning_ || stopping_) return;
  passRunning_ = true;
  sendNext();
}

void NetworkService::sendNext() {
  // Loops only over requests it drops; the first one it can send ends the loop, and sendCompleted
  // carries on from there.
  for (;;) {
    if (stopping_ || !connected_) {
      passRunning_ = false;  // the next satisfied update starts a new pass
      return;
    }
    if (requests_.empty()) {
      passRunning_ = false;
      persist();
      return;
    }
    // A reference into requests_: dropHead erases the element, so each branch that calls it goes
    // straight on to the next round.
    const NetworkRequest& head = requests_.front();
    const auto origin = parseUrlOrigin(head.url);
    if (!origin) {
      dropHead("its URL does not parse");
      continue;
    }
    // Checked before the token is added below, so the token goes only into requests to the origins
    // of apiRoots.
    if (!isAllowed(*origin)) {
      dropHead("its host " + origin->host + " is not the service's");
      continue;
    }
    const auto method = methodNamed(head.method);
    if (!method) {
      dropHead("its method is not supported");
      continue;
    }

    platform::HttpRequest request;
    request.method = *method;
    request.url = head.url;
    request.timeout = options_.resendTimeout;
    if (head.headers) {
      for (const auto& [name, value] : *head.headers) request.headers.emplace_back(name, value);
    }
    platform::removeHeader(request.headers, "Authorization");
    if (options_.accessToken) {
      // The token is asked for at each send, so a request queued long ago carries the current one.
      // Without a usable token it is sent with no Authorization header.
      if (auto token = options_.accessToken(); token && isUsableToken(*token)) {
        request.headers.emplace_back("Authorization", "Bearer " + *token);
      }
    }
    if (head.body) request.body = *head.body;

    ++sendsStarted_;
    // The completion holds the guard and the uuid, not the service. It keeps the mutex while
    // posting, so the destructor cannot clear the pointer between the test and the post. Posting
    // rather than calling directly also lets inFlight_ be set before sendCompleted resets it.
    inFlight_ = http_.send(std::move(request), [guard = guard_, uuid = head.uuid](platform::HttpResult result) {
      std::lock_guard lock(guard->mutex);
      NetworkService* service = guard->service;
      if (service == nullptr) return;
      service->queue_.async([service, uuid, result = std::move(result)] { service->sendCompleted(uuid, result); });
    });
    return;
  }
}

void NetworkService::dropHead(const std::string& why) {
  warn("Offline queue: a queued request was dropped: " + why);
  requests_.erase(requests_.begin());
  persist();
}

void NetworkService::sendCompleted(const std::string& uuid, const platform::HttpResult& result) {
  inFlight_.reset();
  // Only this pass takes requests out, so the head is still the request that was sent.
  const bool headSent = !requests_.empty() && requests_.front().uuid == uuid;
  if (!headSent) {
    passRunning_ = false;
    return;
  }
  if (result.isSuccess()) {
    // An answer below 500 settles the request, so 200 and 404 both remove it, while 503 keeps it
    // at the head and ends the pass.
    if (result.response().statusCode >= 500) {
      passRunning_ = false;  // the service could not take it: keep it for the next pass
      return;
    }
    requests_.erase(requests_.begin());
    // Saved before the next send. If the process ends before this point, the file still has the
    // request and it is sent again after the next start.
    persist();
    sendNext();
    return;
  }
  // Sending it again would fail in the same way and hold up everything behind it, so it is dropped
  // and the pass goes on.
  if (result.error().kind() == platform::NetError::Kind::RequestMapping) {
    dropHead("it cannot be sent as stored");
    sendNext();
    return;
  }
  passRunning_ = false;  // no answer: keep it for the next pass
}

bool NetworkService::isAllowed(const UrlOrigin& origin) const {
  // Scheme, host and port must all match. The default port is filled in by parseUrlOrigin, so an
  // https root without a port matches a request that spells out 443.
  return std::find(allowedOrigins_.begin(), allowedOrigins_.end(), origin) != allowedOrigins_.end();
}

void NetworkService::warn(const std::string& message) const {
  if (options_.warn) {
    options_.warn(message);
  } else {
    // Printed through "%s", so a percent sign in the message is not read as a format.
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

void NetworkService::console(const std::string& line) const {
  if (options_.console) {
    options_.console(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

NetworkService& NetworkService::shared() {
  static platform::Lazy<NetworkService> instance;
  return *instance.get([] {
    NetworkServiceOptions options;
    options.file = DiskService::fileURL(kOfflineStoreFilename);
    // Both roots are allowed, so a request queued under one is still sent after a switch to the
    // other.
    options.apiRoots = {std::string(build::kProductionApiRoot), std::string(build::kTestApiRoot)};
    // Runs inside sendNext for each request, so a login or logout takes effect from the next send
    // on.
    options.accessToken = []() -> std::optional<std::string> {
      auto login = currentLogin();
      if (login && login->access_token) return login->access_token;
      return std::nullopt;
    };
    options.warn = [](const std::string& message) { remoteLogger().warn(message); };
    platform::SystemPathMonitorOptions monitor;
    // A local stand-in of the service is reachable without any other network.
    monitor.loopbackSatisfies = isLoopbackUrl(usesTestAPIRoot() ? build::kTestApiRoot : build::kProductionApiRoot);
    return std::make_unique<NetworkService>(std::make_unique<platform::SystemPathMonitor>(monitor),
                                            platform::HttpClient::shared(), std::move(options));
  });
}

}  // namespace lexora
