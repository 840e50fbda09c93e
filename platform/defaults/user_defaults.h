// A defaults suite: property-list values by string key, kept in one JSON file (plist.h gives the
// file form of each value). The file is a JSON object of key -> value, mode 0600, in the folder
// that Containers::preferencesFile gives: the app group suite "group.com.Lexora.LexoraApp" lives
// in the app group container, any other suite in the bundle's own container (the suite named
// after the bundle identifier is that bundle's standard defaults).
//
// - Every change is written through at once: under an exclusive flock on "<file>.lock" the file
//   is read again, changed, written to a temporary file in the same folder, fsynced and renamed
//   over the old one (writeFileAtomically, which also clears temporary files that a killed
//   writer left). Two processes changing one suite never lose each other's keys. A change waits
//   at most kDefaultsLockPatience for the lock; past it the change is not written and answers
//   busy (the caller warns and goes on with the value it holds). A read never waits for the lock:
//   the file is only ever replaced in one step.
// - A read sees changes made by other processes: the file is read again whenever its identity
//   (device, inode, size, modification and change times) differs from the one last read.
// - A file that is not a JSON object is moved aside to "<file>.corrupt-<UTC time>" (never
//   overwritten) and the suite reads as empty. A stored value with no property-list reading
//   (for example a JSON null) reads as absent and stays in the file until its key is set or
//   removed. A file that cannot be read (permissions, I/O) reads as what was last read, and
//   changes fail with ioError rather than replace it; so does anything that is not a regular
//   file (a FIFO or a device is never opened for blocking reads). Text nested deeper than
//   kMaxJsonDepth is not a JSON object either.
//
// Thread-safe. Objects are shared; several objects on one suite, in one process or many, agree.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/containers/containers.h"
#include "platform/defaults/plist.h"
#include "platform/status/status.h"

namespace lexora::platform {

class FileLock;

// Longest a change waits for the suite's file lock.
inline constexpr std::chrono::milliseconds kDefaultsLockPatience{2000};

// Calls that change or read the file answer a Status: ok; busy when another holder kept the lock
// past kDefaultsLockPatience, ioError when the file could not be read, written or locked (nothing
// was changed in either case); invalidValue when the key or value has no stored
// form (invalid UTF-8, a date beyond year 9999).

class UserDefaults {
 public:
  // The suite `suiteName` as seen by the executable `bundleIdentifier`; none when the suite
  // cannot be opened (an unsafe name, or its container is unavailable).
  static std::shared_ptr<UserDefaults> open(const Containers& device, std::string_view suiteName,
                                            std::string_view bundleIdentifier);

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // The value under `key`; absent when none is stored or it has no property-list reading.
  std::optional<PlistValue> get(std::string_view key);

  Status set(std::string_view key, const PlistValue& value);
  Status remove(std::string_view key);

  // Read-modify-write of one key under the file lock. `change` gets the current value (absent
  // when none) and returns true to store what it leaves there (absent removes the key), false
  // to leave the suite untouched. It must not call back into this suite.
  Status update(std::string_view key,
                        const std::function<bool(std::optional<PlistValue>& value)>& change);

  // Reads the file again when another process changed it. Writes never wait for this.
  Status synchronize();

 private:
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};
    std::timespec changed{};
    bool operator==(const FileIdentity& other) const;
  };
  explicit UserDefaults(std::filesystem::path file);

  // Brings `document_` up to date. Without the file lock it trusts an unchanged identity; with
  // it, it always reads.
  Status loadLocked(FileLock* held);
  // Takes the file lock (bounded), then mutex_; runs `change` on the current document and writes
  // the result when it returns true. `change` alters the document only when it returns true.
  Status mutate(const std::function<bool(nlohmann::json& document)>& change);
  Status writeLocked();
  Status moveAsideLocked();

  const std::filesystem::path file_;
  const std::filesystem::path lockFile_;
  std::mutex mutex_;
  bool loaded_ = false;                   // guarded by mutex_
  nlohmann::json document_;               // guarded by mutex_; a JSON object
  std::string text_;                      // guarded by mutex_; the file's bytes behind document_
  std::optional<FileIdentity> identity_;  // guarded by mutex_; none: no file was there
};

}  // namespace lexora::platform
