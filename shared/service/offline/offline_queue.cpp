#include "shared/service/offline/offline_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/json/json_text.h"
#include "platform/process/process_tag.h"
#include "platform/security/codec.h"
#include "platform/security/random.h"
#include "shared/service/core/login_record.h"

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

// A 2xx body that a captive portal or a proxy may have put in the service's place.
bool isJsonOrEmpty(const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  return !platform::parseJson(body).is_discarded();
}

// A queue written whole below this size: small queues stay one plain file.
constexpr std::uint64_t kJournalFrom = std::uint64_t{64} << 10;
// The journal is folded into the file once it is larger than this and than twice the file.
constexpr std::uint64_t kFoldJournalAbove = std::uint64_t{1} << 20;

// No connection could be made at all: the service cannot be reached now.
bool isUnreachable(const platform::HttpResult& result) {
  if (result.isSuccess() || result.error().kind() != platform::NetError::Kind::Transport) return false;
  const auto& transport = result.error().transportError();
  if (!transport) return false;
  using Code = platform::TransportError::Code;
  return transport->code == Code::CannotFindHost || transport->code == Code::CannotConnectToHost ||
         transport->code == Code::NotConnectedToInternet || transport->code == Code::SecureConnectionFailed;
}

QueueFileStamp stampOf(const fs::path& file) {
  QueueFileStamp stamp;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modifiedSeconds = st.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
  return stamp;
}

void applyChange(std::vector<NetworkRequest>& queued, JournalLine change) {
  if (change.kind == JournalLine::Kind::remove) {
    std::erase_if(queued, [&](const NetworkRequest& r) { return r.uuid == change.text; });
    return;
  }
  if (change.kind != JournalLine::Kind::put) return;
  removeAuthorization(change.request);
  auto it = std::find_if(queued.begin(), queued.end(), [&](const auto& r) { return r.uuid == change.request.uuid; });
  if (it != queued.end()) {
    *it = std::move(change.request);
  } else {
    queued.push_back(std::move(change.request));
  }
}

// The journal beside `file` applied to `queued`: from its start when `name` is empty, else from
// `offset` of the journal that `name` names.
struct JournalRead {
  enum class Result { none, applied, stale } result = Result::none;
  std::string name;
  std::uint64_t validBytes = 0;  // up to the end of its last whole change
};

JournalRead applyJournal(const fs::path& journal, std::vector<NetworkRequest>& queued, const std::string& name,
                         std::uint64_t offset) {
  JournalRead read;
  const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) read.result = JournalRead::Result::applied;  // unusable: as if empty
    if (!name.empty()) read.result = JournalRead::Result::stale;
    return read;
  }
  struct stat st {};
  std::string text;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::uint64_t size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::uint64_t from = name.empty() ? 0 : offset;
  if (regular && size >= from) {
    text.resize(static_cast<std::size_t>(size - from));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  std::string header;
  if (!name.empty() && regular) {
    char buffer[256];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n > 0) header.assign(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  read.result = JournalRead::Result::applied;
  read.validBytes = from;
  if (!name.empty()) {
    // The journal this process read before, grown since; any other is read again whole.
    const auto end = header.find('\n');
    const auto line = end == std::string::npos ? std::nullopt : decodeJournalLine(std::string_view(header).substr(0, end));
    if (!regular || size < offset || !line || line->kind != JournalLine::Kind::header || line->text != name) {
      read.result = JournalRead::Result::stale;
      return read;
    }
    read.name = name;
  }
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    auto line = decodeJournalLine(std::string_view(text).substr(at, end - at));
    if (!line) break;  // a change cut off by a kill, or damage: what follows is not read
    if (read.name.empty()) {
      if (line->kind != JournalLine::Kind::header) break;
      read.name = line->text;
    } else {
      applyChange(queued, std::move(*line));
    }
    read.validBytes = from + end + 1;
  }
  if (read.name.empty()) read.validBytes = 0;  // no usable header: the next write starts it anew
  return read;
}

// Older than any write of a file beside the queue can take.
bool isStale(const fs::path& file) {
  std::error_code error;
  const auto written = fs::last_write_time(file, error);
  return !error && fs::file_time_type::clock::now() - written > std::chrono::minutes(10);
}

// The files kept beside the queue, in the order they were kept.
std::vector<fs::path> keptBeside(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".put") || name.ends_with(".delivered")) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<JournalLine> readKept(const fs::path& file) {
  const auto read = platform::readRegularFile(file, {.followLinks = false});
  if (!read.ok()) return std::nullopt;
  return decodeJournalLine(read->bytes);
}

}  // namespace

std::vector<NetworkRequest> readQueueFiles(const fs::path& file) {
  std::vector<NetworkRequest> queued;
  const auto read = platform::readRegularFile(file, {.followLinks = false});
  if (read.ok()) {
    OfflineQueueDecoding decoding = decodeOfflineQueue(read->bytes);
    if (decoding.requests) queued = std::move(*decoding.requests);
  }
  applyJournal(platform::withSuffix(file, kJournalSuffix), queued, "", 0);
  for (const fs::path& kept : keptBeside(platform::withSuffix(file, kInboxSuffix))) {
    if (auto line = readKept(kept)) applyChange(queued, std::move(*line));
  }
  for (NetworkRequest& request : queued) removeAuthorization(request);
  return queued;
}

// ---- the service --------------------------------------------------------------------------

NetworkService::NetworkService(std::unique_ptr<platform::PathMonitor> monitor, platform::HttpClient& http,
                               NetworkServiceOptions options)
    : options_(std::move(options)),
      ledger_(options_.updatesFile, options_.lockPatience),
      http_(http),
      monitor_(std::move(monitor)) {
  currentOrigin_ = parseUrlOrigin(options_.currentRoot);
  if (options_.processTag.empty()) options_.processTag = platform::currentProcessTag();
  if (!options_.isRunning) options_.isRunning = [](const std::string& tag) { return platform::processIsRunning(tag); };
  // The decoding lines once, before the monitor can start a pass.
  changed([](std::vector<NetworkRequest>&) { return false; }, /*report=*/true);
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
  if (uuid.empty()) return std::nullopt;
  // One update of an item on its way at a time: wait (a while) for one that a pass or another
  // process is sending. Taken here, on the caller's thread, never on the queue's.
  platform::FileLock itemLock;
  if (auto key = updateKeyOf(request)) {
    itemLock = ledger_.lockItem(*key, options_.itemLockPatience);
    if (!itemLock.locked() && options_.updatesFile) {
      warn("Offline queue: another update of this item was still on its way; this one goes out all the same");
    }
  }
  if (!store(std::move(request), true)) return std::nullopt;
  if (itemLock.locked()) {
    std::lock_guard lock(itemLocksMutex_);
    itemLocks_.insert_or_assign(uuid, std::move(itemLock));
  }
  return uuid;
}

NetworkService::Admission NetworkService::admit(std::vector<NetworkRequest>& queued, NetworkRequest request,
                                                std::vector<std::string>& notes) const {
  if (std::any_of(queued.begin(), queued.end(), [&](const auto& r) { return r.uuid == request.uuid; })) {
    return Admission::present;
  }
  std::erase_if(queued, [&](const NetworkRequest& older) { return supersedes(request, older); });
  const RequestKind kind = requestKindOf(request);
  if (queued.size() >= options_.maxQueued && (kind == RequestKind::save || kind == RequestKind::update)) {
    // Room for what the user saved or edited: the oldest analytics event goes, then the oldest
    // reader view.
    for (const auto& [dropped, what] : {std::pair{RequestKind::analytics, "analytics event"},
                                        std::pair{RequestKind::readerView, "reader-view request"}}) {
      auto oldest = std::find_if(queued.begin(), queued.end(),
                                 [kind = dropped](const auto& r) { return requestKindOf(r) == kind; });
      if (oldest == queued.end()) continue;
      queued.erase(oldest);
      notes.push_back(std::string("Offline queue: the queue is full; its oldest ") + what +
                      " was dropped to make room for a " + (kind == RequestKind::save ? "save" : "update"));
      break;
    }
  }
  if (queued.size() >= options_.maxQueued) return Admission::full;
  queued.push_back(std::move(request));
  return Admission::added;
}

bool NetworkService::store(NetworkRequest request, bool sending) {
  removeAuthorization(request);
  request.failedPasses = 0;
  request.sender = sending ? std::optional(options_.processTag) : std::nullopt;
  bool full = false;
  Access access = Access::failed;
  std::vector<std::string> notes;
  runOnQueue([&] {
    access = changeQueue([&](std::vector<NetworkRequest>& queued) {
      const Admission admission = admit(queued, request, notes);
      full = admission == Admission::full;
      return admission == Admission::added;
    });
  });
  for (const std::string& note : notes) warn(note);
  if (full) {
    warn("Offline queue: the queue holds " + std::to_string(options_.maxQueued) +
         " requests already; a new request was not queued");
    return false;
  }
  if (access == Access::busy) {
    warn("Offline queue: another process has held the queue file's lock too long; the request is kept beside "
         "the queue until a process holding the lock takes it in");
    return keepBeside(request, "put");
  }
  return access == Access::done;
}

void NetworkService::settle(const std::string& uuid, bool delivered) {
  runOnQueue([&] {
    if (delivered) {
      if (!removeDelivered(uuid) && !memoryOnly()) {
        // Left for the next holder of the lock, so a delivered request is not sent again.
        NetworkRequest marker;
        marker.uuid = uuid;
        keepBeside(marker, "delivered");
      }
    } else {
      changed([&](std::vector<NetworkRequest>& queued) {
        auto it = std::find_if(queued.begin(), queued.end(), [&](const auto& r) { return r.uuid == uuid; });
        if (it == queued.end() || !it->sender) return false;
        it->sender.reset();
        return true;
      });
    }
  });
  std::lock_guard lock(itemLocksMutex_);
  itemLocks_.erase(uuid);
}

NetworkService::State NetworkService::state() {
  State state;
  runOnQueue([&] {
    // Under the lock: reading may move an unusable file aside, which only a lock holder may do.
    changed([&](std::vector<NetworkRequest>& queued) {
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
  return platform::withSuffix(*options_.file, suffix);
}

std::vector<NetworkRequest> NetworkService::readQueue(bool report) {
  if (memoryOnly()) return memory_;
  const fs::path journal = sidecar(kJournalSuffix);
  const QueueFileStamp stamp = stampOf(*options_.file);
  if (view_.valid && stamp == view_.snapshot) {
    // Only what was appended to the journal since this process last read it.
    std::vector<NetworkRequest> queued = view_.queued;
    const JournalRead read = applyJournal(journal, queued, view_.journalName, view_.journalBytes);
    if (read.result != JournalRead::Result::stale) {
      if (read.result == JournalRead::Result::applied) {
        view_.journalName = read.name;
        view_.journalBytes = read.validBytes;
      }
      view_.queued = queued;
      return queued;
    }
  }
  view_ = {};
  std::vector<NetworkRequest> queued = readSnapshot(report);
  if (memoryOnly()) return memory_;
  const JournalRead read = applyJournal(journal, queued, "", 0);
  for (NetworkRequest& request : queued) removeAuthorization(request);
  view_.valid = true;
  view_.snapshot = stamp;
  view_.journalName = read.name;
  view_.journalBytes = read.validBytes;
  view_.queued = queued;
  return queued;
}

std::vector<NetworkRequest> NetworkService::readSnapshot(bool report) {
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

NetworkService::Access NetworkService::changeQueue(const std::function<bool(std::vector<NetworkRequest>&)>& change,
                                                  bool report) {
  if (memoryOnly()) {
    change(memory_);
    return Access::done;
  }
  platform::FileLock lock = platform::FileLock::acquireWithin(sidecar(".lock"), options_.lockPatience);
  if (lock.status().code() == platform::Status::Code::busy) return Access::busy;
  if (!lock.locked()) {
    warn("Offline queue: the queue file could not be locked (" + errnoText(lock.status().detail()) + ")");
    return Access::failed;
  }
  std::vector<NetworkRequest> queued = readQueue(report);
  if (memoryOnly()) return changeQueue(change, report);  // the file was unusable and could not be moved
  const std::vector<NetworkRequest> before = queued;
  std::vector<fs::path> taken;
  std::vector<std::string> notes;
  takeInKept(queued, taken, notes);
  const bool changedHere = change(queued);
  if (!changedHere && taken.empty()) return Access::done;
  if (!commit(before, queued)) return Access::failed;
  // Taken in for good: a kill before these go only makes the next holder find them present.
  for (const fs::path& file : taken) {
    std::error_code error;
    fs::remove(file, error);
  }
  for (const std::string& note : notes) warn(note);
  return Access::done;
}

bool NetworkService::changed(const std::function<bool(std::vector<NetworkRequest>&)>& change, bool report) {
  const Access access = changeQueue(change, report);
  if (access == Access::busy) {
    warn("Offline queue: another process has held the queue file's lock too long; this step is skipped");
  }
  return access == Access::done;
}

bool NetworkService::commit(const std::vector<NetworkRequest>& before, std::vector<NetworkRequest>& after) {
  if (!keepLargeBodies(after)) return false;
  const fs::path journal = sidecar(kJournalSuffix);
  // The changes as journal lines: removals, then what is new or changed, in queue order. Only a
  // queue whose kept requests stay in their order, with the new ones after them, can be written
  // so; any other is written whole.
  std::unordered_map<std::string, const NetworkRequest*> old;
  for (const NetworkRequest& request : before) old.emplace(request.uuid, &request);
  std::unordered_set<std::string> kept;
  std::vector<std::string> lines;
  std::vector<std::string> encodingErrors;
  std::size_t lastKeptAt = 0;
  bool inOrder = true;
  bool newSeen = false;
  bool bodyFreed = false;
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < before.size(); ++i) position.emplace(before[i].uuid, i);
  for (const NetworkRequest& request : after) {
    auto found = old.find(request.uuid);
    if (found == old.end()) {
      newSeen = true;
    } else {
      const std::size_t at = position[request.uuid];
      if (newSeen || (!kept.empty() && at < lastKeptAt)) inOrder = false;
      lastKeptAt = at;
      kept.insert(request.uuid);
      if (*found->second == request) continue;
    }
    std::string why;
    if (auto line = encodeJournalPut(request, why)) {
      lines.push_back(std::move(*line));
    } else {
      encodingErrors.push_back(why);
    }
  }
  std::vector<std::string> removals;
  for (const NetworkRequest& request : before) {
    if (kept.count(request.uuid)) continue;
    removals.push_back(encodeJournalRemove(request.uuid));
    bodyFreed = bodyFreed || request.bodyFile.has_value();
  }
  std::uint64_t appended = 0;
  for (const auto& list : {removals, lines}) {
    for (const std::string& line : list) appended += line.size() + 1;
  }
  const std::uint64_t fileBytes = view_.snapshot.size;
  const auto writeWhole = [&] {
    if (!writeList(*options_.file, after)) {
      view_ = {};
      return false;
    }
    std::error_code error;
    fs::remove(journal, error);
    view_.valid = true;
    view_.snapshot = stampOf(*options_.file);
    view_.journalName.clear();
    view_.journalBytes = 0;
    view_.queued = after;
    if (bodyFreed || !encodingErrors.empty()) removeUnnamedBodies(after);
    return true;
  };
  if (!inOrder || !encodingErrors.empty() || fileBytes + view_.journalBytes + appended < kJournalFrom ||
      view_.journalBytes + appended > std::max(kFoldJournalAbove, 2 * fileBytes)) {
    return writeWhole();
  }
  std::vector<std::string_view> pieces;
  std::string header;
  std::string name = view_.journalName;
  std::uint64_t at = view_.journalBytes;
  if (name.empty()) {
    name = platform::randomUuidString().value_or("journal");
    header = encodeJournalHeader(name) + "\n";
    pieces.push_back(header);
    at = 0;
  }
  for (const auto& list : {&removals, &lines}) {
    for (std::string& line : *list) {
      line += '\n';
      pieces.push_back(line);
    }
  }
  if (auto written = platform::appendDurably(journal, at, pieces); !written.ok()) {
    // A journal that cannot be written to (not a file, say) is folded in and goes.
    return writeWhole();
  }
  view_.journalName = name;
  view_.journalBytes = at + header.size() + appended;
  view_.queued = after;
  if (bodyFreed) removeUnnamedBodies(after);
  return true;
}

bool NetworkService::keepBeside(const NetworkRequest& request, std::string_view change) {
  const fs::path folder = sidecar(kInboxSuffix);
  std::string line;
  if (change == "put") {
    std::string why;
    auto encoded = encodeJournalPut(request, why);
    if (!encoded) {
      console(std::string(kEncodingErrorPrefix) + why);
      return false;
    }
    line = std::move(*encoded);
  } else {
    line = encodeJournalRemove(request.uuid);
  }
  if (auto made = platform::ensureFolder(folder, 0700); !made.ok()) {
    warn("Offline queue: the request could not be kept beside the queue (" + errnoText(made.detail()) + ")");
    return false;
  }
  std::size_t count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  if (count >= options_.maxKeptBeside) {
    warn("Offline queue: " + std::to_string(count) + " requests wait beside the queue already; a new one was not kept");
    return false;
  }
  // Named by the time it was kept, so they are taken in in order.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%020lld",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  const fs::path file = folder / (std::string(stamp) + "-" + request.uuid + "." + std::string(change));
  if (auto written = platform::writeFileAtomically(file, line); !written.ok()) {
    warn("Offline queue: the request could not be kept beside the queue (" + errnoText(written.detail()) + ")");
    return false;
  }
  return true;
}

void NetworkService::takeInKept(std::vector<NetworkRequest>& queued, std::vector<fs::path>& taken,
                                std::vector<std::string>& notes) {
  const fs::path folder = sidecar(kInboxSuffix);
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) return;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") && isStale(it->path())) {
      // What a writer killed before its rename left (it was never told it was kept); a younger
      // one may still be on its way, written without the lock.
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  for (const fs::path& file : keptBeside(folder)) {
    std::optional<JournalLine> line = readKept(file);
    if (line && line->kind == JournalLine::Kind::put) {
      NetworkRequest request = std::move(line->request);
      removeAuthorization(request);
      if (admit(queued, std::move(request), notes) == Admission::full) {
        notes.push_back("Offline queue: the queue holds " + std::to_string(options_.maxQueued) +
                        " requests already; a request kept beside it was not queued");
      }
    } else if (line && line->kind == JournalLine::Kind::remove) {
      takeOutDelivered(queued, line->text);
    } else {
      notes.push_back("Offline queue: a request kept beside the queue could not be read and was dropped");
    }
    taken.push_back(file);
  }
}

void NetworkService::moveAside(const fs::path& file) {
  if (file == *options_.file) view_ = {};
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
  tried_.clear();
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

bool NetworkService::isSuperseded(const NetworkRequest& update) {
  const auto key = updateKeyOf(update);
  const auto edited = editTimeOf(update);
  if (!key || !edited) return false;
  const auto newest = ledger_.newestDelivered(*key);
  return newest && *newest >= *edited;
}

void NetworkService::sendNext() {
  for (;;) {
    itemLock_.release();
    if (stopping_ || !connected_) {
      endPass();  // the next satisfied update starts a new pass
      return;
    }
    std::optional<NetworkRequest> next;
    std::vector<std::string> dropped;
    const std::optional<QueueLogin> login = options_.login ? options_.login() : std::nullopt;
    const bool read = changed([&](std::vector<NetworkRequest>& queued) {
      bool changedHere = false;
      std::optional<std::size_t> first;  // of the others, when no save or update can go
      for (auto it = queued.begin(); it != queued.end();) {
        std::string why;
        const Verdict verdict = tried_.count(it->uuid) ? Verdict::wait : judge(*it, login, why);
        if (verdict == Verdict::drop) {
          dropped.push_back(std::move(why));
          it = queued.erase(it);
          changedHere = true;
          continue;
        }
        if (verdict == Verdict::send) {
          const RequestKind kind = requestKindOf(*it);
          if (kind == RequestKind::save || kind == RequestKind::update) {
            next = *it;
            break;
          }
          if (!first) first = static_cast<std::size_t>(it - queued.begin());
        }
        ++it;
      }
      if (!next && first) next = queued[*first];
      return changedHere;
    });
    for (const std::string& why : dropped) warn("Offline queue: a queued request was dropped: " + why);
    if (!read || !next) {
      endPass();
      return;
    }
    if (updateKeyOf(*next)) {
      // Never two updates of one item on their way at once, on the device.
      itemLock_ = ledger_.lockItem(*updateKeyOf(*next), std::chrono::milliseconds(0));
      if (!itemLock_.locked() && options_.updatesFile) {
        tried_.insert(next->uuid);  // its sender is on it: left for a later pass
        continue;
      }
      if (isSuperseded(*next)) {
        warn("Offline queue: an update older than one delivered since was left out as superseded");
        if (!removeUndelivered(next->uuid)) {
          endPass();
          return;
        }
        continue;
      }
    }
    if (next->bodyFile) {
      next->body = storedBody(*next);
      if (!next->body) {
        warn("Offline queue: a queued request was dropped: its body file is gone or damaged");
        if (!removeUndelivered(next->uuid)) {
          endPass();
          return;
        }
        continue;
      }
    }
    send(*next);
    return;
  }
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
  itemLock_.release();  // answered (or not): nothing of its item is on its way from here now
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
    if (removeUndelivered(sent.uuid)) {
      sendNext();
    } else {
      endPass();
    }
    return;
  }
  if (!status) {
    if (isUnreachable(result)) {
      endPass();  // nothing gets through now: everything stays for the next pass
      return;
    }
    // This one got no answer: it stays for the next pass, and the others go on.
    tried_.insert(sent.uuid);
    sendNext();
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
    case Outcome::keep:
      tried_.insert(sent.uuid);  // it stays for a later pass; the others need not wait behind it
      sendNext();
      return;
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

bool NetworkService::takeOutDelivered(std::vector<NetworkRequest>& queued, const std::string& uuid) {
  auto it = std::find_if(queued.begin(), queued.end(), [&](const auto& r) { return r.uuid == uuid; });
  if (it == queued.end()) return false;
  const NetworkRequest delivered = *it;
  // Known on the device before the queue changes: a copy that stays (a full disk) is then
  // superseded, never sent again over a newer edit.
  if (auto key = updateKeyOf(delivered)) {
    if (auto edited = editTimeOf(delivered); edited && !ledger_.recordDelivered(*key, *edited)) {
      warn("Offline queue: the time of a delivered update could not be written for the other processes");
    }
  }
  // The older PUTs it supersedes go with it; a newer one queued after it still has to go.
  const auto keptEnd = std::remove_if(queued.begin(), it, [&](const auto& r) { return supersedes(delivered, r); });
  queued.erase(keptEnd, it + 1);
  return true;
}

bool NetworkService::removeDelivered(const std::string& uuid) {
  return changed([&](std::vector<NetworkRequest>& queued) { return takeOutDelivered(queued, uuid); });
}

bool NetworkService::removeUndelivered(const std::string& uuid) {
  return changed([&](std::vector<NetworkRequest>& queued) {
    return std::erase_if(queued, [&](const auto& r) { return r.uuid == uuid; }) > 0;
  });
}

void NetworkService::failedPass(const NetworkRequest& sent) {
  bool setAside = false;
  std::size_t setAsideCount = 0;
  const bool written = changed([&](std::vector<NetworkRequest>& queued) {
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
  itemLock_.release();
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
