// NetworkService is the offline request queue: requests whose send failed in transport, kept in a
// file of the executable's own and sent again when the network path is usable. The queued request,
// the file's form, URL origins and DiskService have headers of their own, included here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/weak_ref.h"
#include "platform/fs/fs.h"
#include "platform/http/http.h"
#include "platform/pathmonitor/path_monitor.h"
#include "shared/service/offline/disk_service.h"
#include "shared/service/offline/network_request.h"
#include "shared/service/offline/offline_queue_codec.h"
#include "shared/service/offline/update_ledger.h"
#include "shared/service/offline/url_origin.h"

namespace lexora {

inline constexpr std::string_view kOfflineStoreFilename = "NetworkService.oq";
inline constexpr std::string_view kOfflineQueueLabel = "lexora.offlineDispatchQueue";
inline constexpr std::string_view kDecodingErrorPrefix = "Error decoding offline queue: ";
inline constexpr std::string_view kEncodingErrorPrefix = "Error encoding offline queue: ";

// The file beside the queue file that keeps the requests set aside after failing too often.
inline constexpr std::string_view kSetAsideSuffix = ".failed";
// The folder beside the queue file that keeps the bodies larger than kInlineBodyLimit, one file
// each, named by their SHA-256 (two requests with one body share its file).
inline constexpr std::string_view kBodiesSuffix = ".bodies";
inline constexpr std::size_t kInlineBodyLimit = std::size_t{64} << 10;
// The journal of changes beside the queue file, and the folder of requests kept beside the queue
// while its lock was busy.
inline constexpr std::string_view kJournalSuffix = ".journal";
inline constexpr std::string_view kInboxSuffix = ".inbox";

// Which file was read: a queue file replaced or changed since shows another stamp.
struct QueueFileStamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  friend bool operator==(const QueueFileStamp&, const QueueFileStamp&) = default;
};

// What the queue holds now: its file, its journal and what is kept beside it (read without the
// queue's lock: for tools and tests).
std::vector<NetworkRequest> readQueueFiles(const std::filesystem::path& file);

// The login a resend goes out under.
struct QueueLogin {
  std::int64_t accountId = -1;
  std::optional<std::string> accessToken;
};

struct NetworkServiceOptions {
  // The queue file; absent: the queue lives in memory only.
  std::optional<std::filesystem::path> file;
  // The login that this process uses now (asked at each resend, on the queue's thread).
  std::function<std::optional<QueueLogin>()> login;
  // Asked when a resend met a 401 with `refusedAccessToken` (empty when it carried none); calls
  // `done(true)` once a newer access token is current, `done(false)` when none can be had, on
  // any thread. Empty: a 401 keeps the request and ends the pass.
  std::function<void(std::string refusedAccessToken, std::function<void(bool renewed)> done)> refresh;
  // The API root that this process uses ("https://host[:port]"): only requests queued for it are
  // resent; those of other roots wait, whatever they are. Empty: nothing is resent.
  std::string currentRoot;
  // Warnings (dropped or set-aside requests, failed writes); by default one line on standard
  // error. Never given a token, a header value or a body.
  std::function<void(const std::string&)> warn;
  // The two coding lines; by default written straight to standard error.
  std::function<void(const std::string&)> console;
  std::chrono::milliseconds resendTimeout{60000};
  // Longest a step waits for the queue file's lock; past it the step is skipped with a warning.
  std::chrono::milliseconds lockPatience{2000};
  // The most requests the queue holds. A full queue makes room for a save or an update by
  // dropping its oldest analytics event, then its oldest reader view (with a warning); anything
  // else beyond them is not queued (with a warning).
  std::size_t maxQueued = 1000;
  // The most requests kept beside the queue while its lock is busy.
  std::size_t maxKeptBeside = 1000;
  // The app group's record of the newest update delivered per item and account, and how long a
  // sender of an update waits for the item's lock; absent: kept by this process only.
  std::optional<std::filesystem::path> updatesFile;
  std::chrono::milliseconds itemLockPatience{10000};
  // A request that has ended this many passes without being delivered (5xx, a redirect, a 2xx
  // that is not JSON) is set aside.
  int maxFailedPasses = 5;
  // How this process is named in the requests it is sending, and how a name is found running;
  // by default platform::currentProcessTag() and platform::processIsRunning().
  std::string processTag;
  std::function<bool(const std::string& tag)> isRunning;
};

// NetworkService keeps the offline queue of an executable, which all its processes share, and
// resends it.
//
// The queue file and its journal "<file>.journal" are the queue: every change (enqueue, removal,
// a failure count) is made under an exclusive lock on "<file>.lock". A small queue is written
// whole, the file replaced atomically (mode 0600); a large one appends its changes to the journal
// (synced before the step returns), and the file is written whole again (the journal folded in)
// once the journal has grown past the file. Each process keeps what it read and reads only what
// was appended since. So processes that queue at once lose nothing, and a process killed at any
// moment leaves the old or the new queue. No step waits longer than `lockPatience` for that
// lock: past it an enqueue keeps its request in a file of its own in "<file>.inbox/" (synced
// before it returns; at most `maxKeptBeside`), which the next holder of the lock takes in, and
// any other step is skipped with a warning. A file that does not decode at all (or is not a
// regular file) is moved aside to "<file>.undecodable[-n]" and never overwritten; entries that
// do not decode are skipped.
//
// Requests sent by the provider are kept in the file while they are in flight
// (keepWhileSending(), marked with this process's tag) and settled when they end: delivered ones
// leave, the others stay for a pass. So a process that ends at any moment leaves what it was
// sending for the next one. A PUT supersedes the older queued PUTs of the same URL and account
// (it carries the whole state): they leave when it is queued or delivered.
//
// Passes. Every satisfied path update starts a pass unless one is running in this process or,
// holding the lock "<file>.pass-lock", in another one. A pass reads the queue again before each
// resend and sends the oldest request that it may send now and has not tried yet, saves and
// updates before anything else, waits for its answer, and goes on while the path stays
// satisfied. It skips (leaves waiting) a request that a running process is sending, one queued
// for another root than `currentRoot`, one queued under another account than the login's, and
// an update whose item lock another sender holds; a request queued without an account goes
// without a bearer. An update older than (or as old as) the newest update of its item and account
// delivered on the device leaves the queue as superseded instead of being sent. A request leaves
// the queue once the service has delivered it: any answer but 401, 408, 425, 429, a redirect, a
// 5xx or a 2xx whose body is not JSON. A 401 asks `refresh` once per request and pass and
// resends with the new bearer; a second 401 keeps the request and ends the pass. A 408, 425 or
// 429, or no answer, keep the request and the pass goes on to the next one; only a service that
// cannot be reached at all (no connection can be made) ends it. A 5xx, a redirect, a 2xx that is not JSON, or a 401 to a request
// queued without an account count a failed pass and end the pass; a request that has ended
// `maxFailedPasses` such passes is moved to the set-aside file "<file>.failed" (same form; kept
// for the user, never resent by the queue) with a warning that counts what is set aside, and
// the pass goes on. When the file cannot be written the pass ends at once; its request goes out
// again in a later pass. A request that cannot be sent as it is (a URL that does not parse, an
// unknown method) is dropped with a warning. Each resend carries the headers it was first sent
// with, except "Authorization" (any case), which is the bearer of the login at that moment.
//
// A body larger than kInlineBodyLimit is written once to "<file>.bodies/<sha256>" and the entry
// names it; such a body is read again only to send it, and a body file that no queued or
// set-aside request names is removed with the next write.
//
// An update is sent by one sender at a time, on the device: a pass, and keepWhileSending() until
// settle(), hold the item's lock of the ledger meanwhile. A delivered update's edit time goes to
// the ledger.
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

  // False (with a warning) when the request could not be queued: the queue is full or its file
  // cannot be locked or written.
  bool enqueue(NetworkRequest request);

  // Stores a request that this process is about to send itself, marked as being sent by it, so
  // no pass sends it meanwhile. Its uuid, or nothing (with a warning) when it was not stored.
  std::optional<std::string> keepWhileSending(NetworkRequest request);
  // Ends what keepWhileSending() began: a delivered request leaves the queue (with the older
  // PUTs it supersedes); any other stays for a later pass.
  void settle(const std::string& uuid, bool delivered);

  // What the queue holds now, and how it is doing.
  struct State {
    std::vector<NetworkRequest> queued;
    std::vector<NetworkRequest> setAside;
    bool connected = false;     // the last path update was satisfied
    bool passRunning = false;
    std::uint64_t sendsStarted = 0;  // resends handed to the HTTP client so far
  };
  State state();

  // True once the first path update has been dealt with and while no pass runs: what this process
  // started has ended. Safe from any thread.
  bool isIdle() const { return idle_.load(); }

  // The process's queue: the installed process context's, made on first use (the queue file in
  // this bundle's Documents folder, the machine's path monitor, the context's HTTP client, the
  // stored login's access token and the shared provider's refresh, the two API roots with the
  // chosen one current).
  static NetworkService& shared();

 private:
  enum class Verdict { send, wait, drop };
  enum class Outcome { delivered, keep, failedPass };
  enum class Access { done, busy, failed };
  enum class Admission { added, present, full };

  void runOnQueue(const std::function<void()>& task);
  // Stores `request` (sent by this process when `sending`); false when it was not stored.
  bool store(NetworkRequest request, bool sending);
  // Adds `request` to `queued`, in place of the older updates it supersedes, making room in a
  // full queue for a save or an update; what it dropped is told in `notes`.
  Admission admit(std::vector<NetworkRequest>& queued, NetworkRequest request, std::vector<std::string>& notes) const;
  // Keeps `request` in a file of its own beside the queue; false when it could not.
  bool keepBeside(const NetworkRequest& request, std::string_view change);
  // Takes in what was kept beside the queue; the files it took in are added to `taken`.
  void takeInKept(std::vector<NetworkRequest>& queued, std::vector<std::filesystem::path>& taken,
                  std::vector<std::string>& notes);
  // Runs `change` on the queue as it is now, under the file lock, and writes the result when it
  // returns true. Every read of the files goes through here, so only a lock holder ever moves an
  // unusable file aside.
  Access changeQueue(const std::function<bool(std::vector<NetworkRequest>&)>& change, bool report = false);
  // The same; a lock held too long skips the step with a warning. False when not done.
  bool changed(const std::function<bool(std::vector<NetworkRequest>&)>& change, bool report = false);
  std::vector<NetworkRequest> readQueue(bool report);
  std::vector<NetworkRequest> readSnapshot(bool report);
  // Writes `after` in place of `before`: appended to the journal, or the file whole.
  bool commit(const std::vector<NetworkRequest>& before, std::vector<NetworkRequest>& after);
  std::vector<NetworkRequest> readSetAside();
  bool writeList(const std::filesystem::path& file, const std::vector<NetworkRequest>& requests);
  // Writes the large bodies of `requests` to their files and names them there; false when one
  // could not be written.
  bool keepLargeBodies(std::vector<NetworkRequest>& requests);
  // Removes the body files that neither the queue nor the set-aside requests name.
  void removeUnnamedBodies(const std::vector<NetworkRequest>& queued);
  // The body that `request` names, read and checked against its name.
  std::optional<platform::HttpBody> storedBody(const NetworkRequest& request);
  void moveAside(const std::filesystem::path& file);
  bool memoryOnly() const { return !options_.file || fileBlocked_; }
  std::filesystem::path sidecar(std::string_view suffix) const;

  void pathUpdated(const platform::NetworkPath& path);
  void startPass();
  void sendNext();
  Verdict judge(const NetworkRequest& request, const std::optional<QueueLogin>& login, std::string& why) const;
  static Outcome outcomeOf(int status, const platform::HttpResult& result);
  void send(const NetworkRequest& request);
  void sendCompleted(const std::string& uuid, const platform::HttpResult& result);
  void refreshed(bool renewed);
  // Takes the delivered request, and the older ones it supersedes, out of the queue (and keeps
  // an update's edit time in the ledger); false when the file could not be written.
  bool removeDelivered(const std::string& uuid);
  // Takes a request out of the queue without delivering it; false when the file could not be
  // written.
  bool removeUndelivered(const std::string& uuid);
  // Removes the delivered `uuid` (and what it supersedes) from `queued`; false when not there.
  bool takeOutDelivered(std::vector<NetworkRequest>& queued, const std::string& uuid);
  // Whether a newer (or the same) update of its item was delivered already.
  bool isSuperseded(const NetworkRequest& update);
  // Counts a pass that ended at `sent` without delivering it, then goes on (set aside) or ends
  // the pass.
  void failedPass(const NetworkRequest& sent);
  void endPass();
  void updateIdle();
  void warn(const std::string& message) const;
  void console(const std::string& line) const;

  NetworkServiceOptions options_;
  std::optional<UrlOrigin> currentOrigin_;
  UpdateLedger ledger_;
  // The item locks that keepWhileSending() took, by uuid, until settle().
  std::mutex itemLocksMutex_;
  std::map<std::string, platform::FileLock> itemLocks_;  // guarded by itemLocksMutex_
  platform::HttpClient& http_;
  // Completions hold a weak reference: once the service is going, they do nothing.
  platform::Lifetime lifetime_;
  std::unique_ptr<platform::PathMonitor> monitor_;
  std::atomic<bool> idle_{false};

  // On the queue only (and in the constructor before the monitor starts):
  std::vector<NetworkRequest> memory_;  // the queue when it has no file
  std::vector<NetworkRequest> memorySetAside_;
  bool connected_ = false;
  bool firstUpdateSeen_ = false;
  bool passRunning_ = false;
  bool stopping_ = false;
  bool fileBlocked_ = false;  // an unusable file could not be moved aside: never write over it
  platform::FileLock passLock_;
  std::optional<NetworkRequest> sending_;       // the request whose answer the pass waits for
  std::optional<std::string> sentToken_;        // the bearer it went out with
  std::optional<std::string> refreshedFor_;     // the request this pass asked a refresh for
  std::optional<platform::HttpClient::RequestId> inFlight_;
  std::uint64_t sendsStarted_ = 0;
  std::set<std::string> tried_;        // what this pass sent and left queued
  platform::FileLock itemLock_;        // the item lock of the update the pass sends
  // What this process last read of the files, under the lock, so it reads only what changed.
  struct FileView {
    bool valid = false;
    QueueFileStamp snapshot;
    std::string journalName;         // empty: no journal
    std::uint64_t journalBytes = 0;  // the journal's length up to its last whole change
    std::vector<NetworkRequest> queued;
  };
  FileView view_;

  platform::SerialQueue queue_{std::string(kOfflineQueueLabel)};  // last: drains first
};

}  // namespace lexora
