#include "platform/defaults/user_defaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/json/json_text.h"
#include "platform/time/iso8601.h"

namespace lexora::platform {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Whether `stored` under `key` reads back as it is: a date needs a stored form and every text
// must be valid UTF-8 (what is written is never altered).
bool readsBack(std::string_view key, const json& stored) {
  return fromStoredJson(stored) && isValidUtf8(key) && !holdsInvalidUtf8(stored);
}

std::string utcStamp() {
  using namespace std::chrono;
  return iso8601::formatBasic(floor<seconds>(system_clock::now()));
}

}  // namespace

bool UserDefaults::FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

namespace {

template <typename Identity>
Identity identityOf(const struct stat& st) {
  Identity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.modified = st.st_mtim;
  identity.changed = st.st_ctim;
  return identity;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::open(const Containers& device,
                                                 std::string_view suiteName,
                                                 std::string_view bundleIdentifier) {
  auto file = device.preferencesFile(suiteName, bundleIdentifier);
  if (!file) return nullptr;
  return std::shared_ptr<UserDefaults>(new UserDefaults(std::move(*file)));
}


UserDefaults::UserDefaults(fs::path file)
    : file_(std::move(file)),
      lockFile_(fs::path(file_).concat(".lock")),
      document_(json::object()) {}

std::optional<PlistValue> UserDefaults::get(std::string_view key) {
  std::lock_guard guard(mutex_);
  // A file that cannot be read now reads as what was last read (see the header).
  (void)loadLocked(nullptr);
  auto it = document_.find(key);
  if (it == document_.end()) return std::nullopt;
  return fromStoredJson(*it);
}

Status UserDefaults::set(std::string_view key, const PlistValue& value) {
  json stored = toStoredJson(value);
  // Refuse what would not read back: a date without a stored form, or text that is not UTF-8.
  if (!readsBack(key, stored)) return Status::invalidValue("the key or value has no stored form");
  return mutate([&](json& document) {
    // Compare the text: JSON equality holds 1 and 1.0 (and [1] and [1.0]) equal.
    auto it = document.find(key);
    if (it != document.end() && jsonText(*it) == jsonText(stored)) return false;
    document[std::string(key)] = std::move(stored);
    return true;
  });
}

Status UserDefaults::remove(std::string_view key) {
  return mutate([&](json& document) { return document.erase(std::string(key)) > 0; });
}

Status UserDefaults::update(
    std::string_view key, const std::function<bool(std::optional<PlistValue>& value)>& change) {
  bool invalid = false;
  const Status status = mutate([&](json& document) {
    std::optional<PlistValue> value;
    if (auto it = document.find(key); it != document.end()) value = fromStoredJson(*it);
    if (!change(value)) return false;
    if (!value) return document.erase(std::string(key)) > 0;
    json stored = toStoredJson(*value);
    if (!readsBack(key, stored)) {
      invalid = true;
      return false;
    }
    document[std::string(key)] = std::move(stored);
    return true;
  });
  return invalid ? Status::invalidValue("the key or value has no stored form") : status;
}

Status UserDefaults::synchronize() {
  std::lock_guard guard(mutex_);
  return loadLocked(nullptr);
}

Status UserDefaults::loadLocked(FileLock* held) {
  if (held == nullptr && loaded_) {
    struct stat st {};
    if (::stat(file_.c_str(), &st) == 0) {
      if (identity_ && *identity_ == identityOf<FileIdentity>(st)) return Status::success();
    } else if (errno == ENOENT && !identity_) {
      return Status::success();
    }
  }
  // Never blocks: a FIFO or device in the file's place is an unreadable file.
  Result<FileContent> read = readRegularFile(file_);
  if (!read.ok() && read.error().code() == Status::Code::notFound) {
    document_ = json::object();
    text_.clear();
    identity_.reset();
  } else if (!read.ok()) {
    return Status::ioError("cannot read the defaults file: " + read.error().message(), read.error().detail());
  } else if (loaded_ && identity_ && read->bytes == text_) {
    // The same bytes as last time need no parsing.
    identity_ = identityOf<FileIdentity>(read->info);
  } else if (json parsed = parseJson(read->bytes); parsed.is_object()) {
    document_ = std::move(parsed);
    text_ = std::move(read->bytes);
    identity_ = identityOf<FileIdentity>(read->info);
  } else if (held == nullptr) {
    // Move it aside only under the lock, so a file a writer just put there is never taken; a
    // read never waits for it: while another holds it, the suite reads as it was last read.
    FileLock lock = FileLock::tryAcquire(lockFile_);
    if (!lock.locked()) return lock.status();
    return loadLocked(&lock);
  } else {
    document_ = json::object();
    text_.clear();
    identity_.reset();
    // When it cannot be moved, it reads as empty but is not replaced either.
    if (Status moved = moveAsideLocked(); !moved.ok()) return moved;
  }
  loaded_ = true;
  return Status::success();
}

Status UserDefaults::mutate(const std::function<bool(json& document)>& change) {
  // The file lock first, so nothing in this process waits on mutex_ while a writer waits for it.
  FileLock lock = FileLock::acquireWithin(lockFile_, kDefaultsLockPatience);
  if (lock.status().code() == Status::Code::busy) {
    return Status::busy("the shared defaults stayed locked by another process for " +
                        std::to_string(kDefaultsLockPatience.count()) + " ms; the change was not written");
  }
  if (!lock.locked()) return lock.status();
  std::lock_guard guard(mutex_);
  // Never write over a file whose contents could not be read.
  if (Status loaded = loadLocked(&lock); !loaded.ok()) return loaded;
  if (!change(document_)) return Status::success();
  const Status status = writeLocked();
  // The document now differs from the file; read the file again next time.
  if (!status.ok()) loaded_ = false;
  return status;
}

Status UserDefaults::writeLocked() {
  // Every value in the document reads back (set and update refuse the others), so the text is
  // the document as it is.
  std::string text = jsonText(document_, 2);
  text.push_back('\n');

  // Under the lock every writer takes, so what a killed writer left behind can go.
  if (Status written = writeFileAtomically(file_, text, {.clearStale = true}); !written.ok()) return written;
  text_ = std::move(text);
  identity_.reset();
  struct stat st {};
  if (::stat(file_.c_str(), &st) == 0)
    identity_ = identityOf<FileIdentity>(st);
  else
    loaded_ = false;  // read it again next time

  return Status::success();
}

Status UserDefaults::moveAsideLocked() {
  auto moved = moveAside(file_, ".corrupt-" + utcStamp());
  // Gone already: nothing is left to move.
  if (!moved.ok() && moved.error().code() != Status::Code::notFound) return moved.error();
  return Status::success();
}

}  // namespace lexora::platform
