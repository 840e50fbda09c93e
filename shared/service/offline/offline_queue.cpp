#include "shared/service/offline/offline_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>
#include <utility>

#include "platform/json/json_text.h"
#include "platform/process/process_tag.h"
#include "platform/security/codec.h"

namespace lexora {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) { return std::strerror(error); }

std::optional<platform::HttpMethod> methodNamed(std::string_view name) {
  for (auto method : {platform::HttpMethod::Get, platform::HttpMethod::Post, platform::HttpMethod::Put,
                      platform::HttpMethod::Delete}) {
    if (name == platform::toString(method)) return method;
  }
  return std::nullopt;
}

// A token that can travel in a header field as it is.
bool isUsableToken(const std::string& token) {
  return !token.empty() && std::none_of(token.begin(), token.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7F;
  });
}

// A 2xx body that a captive portal or a proxy may have put in the service's place.
bool isJsonOrEmpty(const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  return !platform::parseJson(body).is_discarded();
}

}  // namespace

// ---- the service --------------------------------------------------------------------------

NetworkService::NetworkService(std::unique_ptr<platform::PathMonitor> monitor, platform::HttpClient& http,
                               NetworkServiceOptions options)
    : options_(std::move(options)), http_(http), monitor_(std::move(monitor)) {
  currentOrigin_ = parseUrlOrigin(options_.currentRoot);
  if (options_.processTag.empty()) options_.processTag = platform::currentProcessTag();
  if (!options_.isRunning) options_.isRunning = [](const std::string& tag) { return platform::processIsRunning(tag); };
  // The decoding lines once, before the monitor can start a pass.
  changeQueue([](std::vector<NetworkRequest>&) { return false; }, /*report=*/true);
  if (monitor_) {
    monitor_->start(queue_, [this](const platform::NetworkPath& path) { pathUpdated(path); });
  } else {
    firstUpdateSeen_ = true;
    updateIdle();
  }
}

NetworkService::~NetworkService() {
  if (monitor_) monitor_->cancel();
  lifetime_.end();
  std::optional<platform::HttpClient::RequestId> inFlight;
  runOnQueue([&] {
    stopping_ = true;
    inFlight = inFlight_;
    passLock_.release();
  });
  // Its completion finds the service gone; the request stays queued (and in the file).
  if (inFlight) http_.cancel(*inFlight);
}

void NetworkService::runOnQueue(const std::function<void()>& task) {
  if (queue_.sync(task) == platform::SyncStatus::WouldDeadlock) task();  // already on the queue
}

bool NetworkService::enqueue(NetworkRequest request) { return store(std::move(request), false); }

std::optional<std::string> NetworkService::keepWhileSending(NetworkRequest request) {
  std::string uuid = request.uuid;
  if (uuid.empty() || !store(std::move(request), true)) return std::nullopt;
  return uuid;
}

bool NetworkService::store(NetworkRequest request, bool sending) {
  removeAuthorization(request);
  request.failedPasses = 0;
  request.sender = sending ? std::optional(options_.processTag) : std::nullopt;
  bool full = false;
  bool stored = false;
  runOnQueue([&] {
    stored = changeQueue([&](std::vector<NetworkRequest>& queued) {
      std::erase_if(queued, [&](const NetworkRequest& older) { return supersedes(request, older); });
      if (queued.size() >= options_.maxQueued) {
        full = true;
        return false;
      }
      queued.push_back(std::move(request));
      return true;
    });
  });
  if (full) {
    warn("Offline queue: the queue holds " + std::to_string(options_.maxQueued) +
         " requests already; a new request was not queued");
    return false;
  }
  return stored;
}

void NetworkService::settle(const std::string& uuid, bool delivered) {
  runOnQueue([&] {
    if (delivered) {
      removeDelivered(uuid);
      return;
    }
    changeQueue([&](std::vector<NetworkRequest>& queued) {
      auto it = std::find_if(queued.begin(), queued.end(), [&](const auto& r) { return r.uuid == uuid; });
      if (it == queued.end() || !it->sender) return false;
      it->sender.reset();
      return true;
    });
  });
}

NetworkService::State NetworkService::state() {
  State state;
  runOnQueue([&] {
    // Under the lock: reading may move an unusable file aside, which only a lock holder may do.
    changeQueue([&](std::vector<NetworkRequest>& queued) {
      state.queued = queued;
      state.setAside = readSetAside();
      return false;
    });
    state.connected = connected_;
    state.passRunning = passRunning_;
    state.sendsStarted = sendsStarted_;
  });
  return state;
}

// ---- the files ----------------------------------------------------------------------------

std::filesystem::path NetworkService::sidecar(std::string_view suffix) const {
  fs::path path = *options_.file;
  path += suffix;
  return path;
}

std::vector<NetworkRequest> NetworkService::readQueue(bool report) {
  if (memoryOnly()) return memory_;
  const auto read = platform::readRegularFile(*options_.file, {.followLinks = false});
  if (!read.ok() && read.error().code() == platform::Status::Code::notFound) return {};
  if (!read.ok()) {
    console(std::string(kDecodingErrorPrefix) + "the file cannot be read (" + errnoText(read.error().detail()) + ")");
    moveAside(*options_.file);
    return {};
  }
  OfflineQueueDecoding decoding = decodeOfflineQueue(read->bytes);
  if (!decoding.requests) {
    for (const std::string& why : decoding.errors) console(std::string(kDecodingErrorPrefix) + why);
    moveAside(*options_.file);
    return {};
  }
  // Skipped entries are told once, when the process loads the file; the next write drops them.
  if (report) {
    for (const std::string& why : decoding.errors) console(std::string(kDecodingErrorPrefix) + why);
  }
  for (NetworkRequest& request : *decoding.requests) removeAuthorization(request);
  return std::move(*decoding.requests);
}

std::vector<NetworkRequest> NetworkService::readSetAside() {
  if (memoryOnly()) return memorySetAside_;
  const fs::path file = sidecar(kSetAsideSuffix);
  const auto read = platform::readRegularFile(file, {.followLinks = false});
  if (!read.ok() && read.error().code() == platform::Status::Code::notFound) return {};
  OfflineQueueDecoding decoding;
  if (read.ok()) decoding = decodeOfflineQueue(read->bytes);
  if (!decoding.requests) {
    moveAside(file);
    return {};
  }
  return std::move(*decoding.requests);
}

bool NetworkService::keepLargeBodies(std::vector<NetworkRequest>& requests) {
  const fs::path folder = sidecar(kBodiesSuffix);
  bool folderMade = false;
  for (NetworkRequest& request : requests) {
    if (request.bodyFile || !request.body || request.body->size() <= kInlineBodyLimit) continue;
    std::vector<std::string_view> pieces;
    for (const auto& part : request.body->parts()) pieces.emplace_back(*part);
    const auto digest = platform::sha256(std::span<const std::string_view>(pieces));
    if (!digest) return false;
    const std::string name = platform::hexString(*digest);
    const fs::path file = folder / name;
    std::error_code error;
    if (fs::file_size(file, error) != request.body->size() || error) {
      if (!folderMade) {
        if (auto made = platform::ensureFolder(folder, 0700); !made.ok()) {
          warn("Offline queue: the body folder could not be made (" + errnoText(made.detail()) + ")");
          return false;
        }
        folderMade = true;
      }
      if (auto written = platform::writeFileAtomically(file, std::span<const std::string_view>(pieces));
          !written.ok()) {
        warn("Offline queue: a body could not be written (" + errnoText(written.detail()) + ")");
        return false;
      }
    }
    request.bodyFile = name;
    request.body.reset();
  }
  return true;
}

void NetworkService::removeUnnamedBodies(const std::vector<NetworkRequest>& queued) {
  const fs::path folder = sidecar(kBodiesSuffix);
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) return;
  std::set<std::string> named;
  for (const auto& list : {queued, readSetAside()}) {
    for (const NetworkRequest& request : list) {
      if (request.bodyFile) named.insert(*request.bodyFile);
    }
  }
  // Every writer holds the queue's lock: nothing here is being written by anyone else.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!named.count(entry.path().filename().string())) fs::remove(entry.path(), error);
  }
}

std::optional<platform::HttpBody> NetworkService::storedBody(const NetworkRequest& request) {
  if (!request.bodyFile) return request.body;
  if (!isBodyFileName(*request.bodyFile)) return std::nullopt;
  auto read = platform::readRegularFile(sidecar(kBodiesSuffix) / *request.bodyFile, {.followLinks = false});
  if (!read.ok()) return std::nullopt;
  const auto digest = platform::sha256(std::string_view(read->bytes));
  if (!digest || platform::hexString(*digest) != *request.bodyFile) return std::nullopt;
  return platform::HttpBody(std::move(read->bytes));
}

bool NetworkService::writeList(const fs::path& file, const std::vector<NetworkRequest>& given) {
  std::vector<NetworkRequest> requests = given;
  if (!keepLargeBodies(requests)) return false;
  OfflineQueueEncoding encoding = encodeOfflineQueue(requests);
  for (const std::string& why : encoding.errors) console(std::string(kEncodingErrorPrefix) + why);
  // Under the lock every writer of the queue takes, so what a killed writer left can go.
  if (auto written = platform::writeFileAtomically(file, encoding.text, {.clearStale = true}); !written.ok()) {
    warn("Offline queue: the queue file could not be written (" + errnoText(written.detail()) + ")");
    return false;
  }
  return true;
}

bool NetworkService::changeQueue(const std::function<bool(std::vector<NetworkRequest>&)>& change, bool report) {
  if (memoryOnly()) {
    change(memory_);
    return true;
  }
  platform::FileLock lock = platform::FileLock::acquireWithin(sidecar(".lock"), options_.lockPatience);
  if (lock.status().code() == platform::Status::Code::busy) {
    warn("Offline queue: another process has held the queue file's lock too long; this step is skipped");
    return false;
  }
  if (!lock.locked()) {
    warn("Offline queue: the queue file could not be locked (" + errnoText(lock.status().detail()) + ")");
    return false;
  }
  std::vector<NetworkRequest> queued = readQueue(report);
  if (memoryOnly()) return changeQueue(change, report);  // the file was unusable and could not be moved
  if (!change(queued)) return true;
  if (!writeList(*options_.file, queued)) return false;
  removeUnnamedBodies(queued);
  return true;
}

void NetworkService::moveAside(const fs::path& file) {
  const auto moved = platform::moveAside(file, ".undecodable");
  if (moved.ok()) {
    warn("Offline queue: the unusable queue file was kept as " + moved->filename().string());
    return;
  }
  if (moved.error().code() == platform::Status::Code::notFound) return;  // another process moved it already
  if (file != *options_.file) return;
  fileBlocked_ = true;
  warn("Offline queue: the unusable queue file could not be moved aside (" + errnoText(moved.error().detail()) +
       "); the queue is kept in memory only");
}

// ---- passes -------------------------------------------------------------------------------

void NetworkService::pathUpdated(const platform::NetworkPath& path) {
  firstUpdateSeen_ = true;
  connected_ = path.isSatisfied();
  if (connected_ && !passRunning_ && !stopping_) startPass();
  updateIdle();
}

void NetworkService::startPass() {
  if (!memoryOnly()) {
    // One pass at a time among all the processes that share the file.
    passLock_ = platform::FileLock::tryAcquire(sidecar(".pass-lock"));
    if (passLock_.status().code() == platform::Status::Code::busy) return;  // another process delivers
    if (!passLock_.locked()) {
      warn("Offline queue: the pass lock could not be taken (" + errnoText(passLock_.status().detail()) + ")");
      return;
    }
  }
  passRunning_ = true;
  refreshedFor_.reset();
  sendNext();
}

NetworkService::Verdict NetworkService::judge(const NetworkRequest& request, const std::optional<QueueLogin>& login,
                                              std::string& why) const {
  // Another process (or this one) is sending it now.
  if (request.sender && options_.isRunning(*request.sender)) return Verdict::wait;
  const auto origin = parseUrlOrigin(request.url);
  if (!origin) {
    why = "its URL does not parse";
    return Verdict::drop;
  }
  if (!methodNamed(request.method)) {
    why = "its method is not supported";
    return Verdict::drop;
  }
  // Queued for another root, or under another account: it waits for a process that uses them.
  if (!currentOrigin_ || *origin != *currentOrigin_) return Verdict::wait;
  if (request.accountId && (!login || login->accountId != *request.accountId)) return Verdict::wait;
  return Verdict::send;
}

void NetworkService::sendNext() {
  if (stopping_ || !connected_) {
    endPass();  // the next satisfied update starts a new pass
    return;
  }
  std::optional<NetworkRequest> next;
  std::vector<std::string> dropped;
  const std::optional<QueueLogin> login = options_.login ? options_.login() : std::nullopt;
  const bool read = changeQueue([&](std::vector<NetworkRequest>& queued) {
    bool changed = false;
    for (auto it = queued.begin(); it != queued.end();) {
      std::string why;
      const Verdict verdict = judge(*it, login, why);
      if (verdict == Verdict::drop) {
        dropped.push_back(std::move(why));
        it = queued.erase(it);
        changed = true;
      } else if (verdict == Verdict::wait) {
        ++it;
      } else {
        next = *it;
        break;
      }
    }
    return changed;
  });
  for (const std::string& why : dropped) warn("Offline queue: a queued request was dropped: " + why);
  if (!read || !next) {
    endPass();
    return;
  }
  if (next->bodyFile) {
    next->body = storedBody(*next);
    if (!next->body) {
      warn("Offline queue: a queued request was dropped: its body file is gone or damaged");
      if (removeDelivered(next->uuid)) {
        sendNext();
      } else {
        endPass();
      }
      return;
    }
  }
  send(*next);
}

void NetworkService::send(const NetworkRequest& queued) {
  platform::HttpRequest request;
  request.method = *methodNamed(queued.method);
  request.url = queued.url;
  request.timeout = options_.resendTimeout;
  if (queued.headers) {
    for (const auto& [name, value] : *queued.headers) request.headers.emplace_back(name, value);
  }
  platform::removeHeader(request.headers, "Authorization");
  sentToken_.reset();
  // judge() let it go: queued without an account, or under the login's own.
  if (auto login = options_.login ? options_.login() : std::nullopt;
      queued.accountId && login && login->accountId == *queued.accountId && login->accessToken &&
      isUsableToken(*login->accessToken)) {
    request.headers.emplace_back("Authorization", "Bearer " + *login->accessToken);
    sentToken_ = login->accessToken;
  }
  if (queued.body) request.body = *queued.body;  // shared, or read from its file for this send

  sending_ = queued;
  if (sending_->bodyFile) sending_->body.reset();  // as the file names it
  ++sendsStarted_;
  inFlight_ = http_.send(std::move(request), [self = platform::WeakRef<NetworkService>(this, lifetime_),
                                                   uuid = queued.uuid](platform::HttpResult result) {
    const auto service = self.lock();
    if (!service) return;
    service->queue_.async([service = service.get(), uuid, result = std::move(result)] { service->sendCompleted(uuid, result); });
  });
}

void NetworkService::sendCompleted(const std::string& uuid, const platform::HttpResult& result) {
  inFlight_.reset();
  if (stopping_ || !sending_ || sending_->uuid != uuid) {
    endPass();
    return;
  }
  const NetworkRequest sent = *std::exchange(sending_, std::nullopt);

  // The status of the answer; a transport failure that carries one (an answer too large to
  // keep) was answered all the same.
  std::optional<int> status;
  if (result.isSuccess()) {
    status = result.response().statusCode;
  } else if (result.error().kind() == platform::NetError::Kind::Transport && result.error().response()) {
    status = result.error().response()->statusCode;
  } else if (result.error().kind() == platform::NetError::Kind::RequestMapping) {
    warn("Offline queue: a queued request was dropped: it cannot be sent as stored");
    if (removeDelivered(sent.uuid)) {
      sendNext();
    } else {
      endPass();
    }
    return;
  }
  if (!status) {
    endPass();  // no answer: it stays for the next pass
    return;
  }
  if (*status == 401 && sent.accountId) {
    if (options_.refresh && refreshedFor_ != sent.uuid) {
      refreshedFor_ = sent.uuid;
      options_.refresh(sentToken_.value_or(""), [self = platform::WeakRef<NetworkService>(this, lifetime_)](bool renewed) {
        const auto service = self.lock();
        if (!service) return;
        service->queue_.async([service = service.get(), renewed] { service->refreshed(renewed); });
      });
      return;  // the pass waits for the refresh
    }
    endPass();
    return;
  }
  switch (outcomeOf(*status, result)) {
    case Outcome::keep: endPass(); return;
    case Outcome::failedPass: failedPass(sent); return;
    case Outcome::delivered: break;
  }
  // A file that cannot be written ends the pass: the request goes out again later, not now.
  if (removeDelivered(sent.uuid)) {
    sendNext();
  } else {
    endPass();
  }
}

NetworkService::Outcome NetworkService::outcomeOf(int status, const platform::HttpResult& result) {
  if (status == 408 || status == 425 || status == 429) return Outcome::keep;
  // A 401 here went out without a login: no refresh can help it.
  if (status == 401 || (status >= 300 && status <= 399) || (status >= 500 && status <= 599)) {
    return Outcome::failedPass;
  }
  if (status >= 200 && status <= 299 && result.isSuccess() && !isJsonOrEmpty(result.response().body)) {
    return Outcome::failedPass;
  }
  return Outcome::delivered;
}

void NetworkService::refreshed(bool renewed) {
  if (!passRunning_) return;
  if (renewed) {
    sendNext();  // the same request again, with the new bearer
  } else {
    endPass();
  }
}

bool NetworkService::removeDelivered(const std::string& uuid) {
  return changeQueue([&](std::vector<NetworkRequest>& queued) {
    auto it = std::find_if(queued.begin(), queued.end(), [&](const auto& r) { return r.uuid == uuid; });
    if (it == queued.end()) return false;
    const NetworkRequest delivered = *it;
    // The older PUTs it supersedes go with it; a newer one queued after it still has to go.
    const auto keptEnd = std::remove_if(queued.begin(), it, [&](const auto& r) { return supersedes(delivered, r); });
    queued.erase(keptEnd, it + 1);
    return true;
  });
}

void NetworkService::failedPass(const NetworkRequest& sent) {
  bool setAside = false;
  std::size_t setAsideCount = 0;
  const bool written = changeQueue([&](std::vector<NetworkRequest>& queued) {
    auto it = std::find_if(queued.begin(), queued.end(), [&](const auto& r) { return isSameRequest(r, sent); });
    if (it == queued.end()) return false;
    if (++it->failedPasses < options_.maxFailedPasses) return true;
    // Under the queue's lock, so the set-aside file has one writer at a time too.
    std::vector<NetworkRequest> aside = readSetAside();
    NetworkRequest kept = *it;
    kept.sender.reset();
    aside.push_back(std::move(kept));
    if (memoryOnly()) {
      memorySetAside_ = aside;
    } else if (!writeList(sidecar(kSetAsideSuffix), aside)) {
      return true;  // kept in the queue, with its count, rather than lost
    }
    setAside = true;
    setAsideCount = aside.size();
    queued.erase(it);
    return true;
  });
  if (setAside) {
    const std::string name = memoryOnly() ? std::string("memory") : sidecar(kSetAsideSuffix).filename().string();
    warn("Offline queue: a request was set aside after " + std::to_string(options_.maxFailedPasses) +
         " passes that did not deliver it; " + std::to_string(setAsideCount) +
         (setAsideCount == 1 ? " request is" : " requests are") + " set aside in " + name);
  }
  // Set aside, the others need not wait behind it; otherwise it stays first and the pass ends.
  if (setAside && written) {
    sendNext();
  } else {
    endPass();
  }
}

void NetworkService::endPass() {
  passRunning_ = false;
  sending_.reset();
  passLock_.release();
  updateIdle();
}

void NetworkService::updateIdle() { idle_.store(firstUpdateSeen_ && !passRunning_); }

void NetworkService::warn(const std::string& message) const {
  if (options_.warn) {
    options_.warn(message);
  } else {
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

}  // namespace lexora
