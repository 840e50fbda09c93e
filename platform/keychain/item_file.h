// The keychain's storage: all items of one folder in one JSON file ("items.json", mode 0600),
// replaced atomically and guarded by an flock on ".lock" (both through platform/fs).
//
// Internal to the keychain. An ItemFile for read-modify-write (exclusive) holds the folder's lock
// from construction to destruction, waiting at most kKeychainLockPatience for it (past that its
// status is errSecIO and nothing is written). Each object opens its own lock descriptor, so it
// also excludes other threads of the same process. One for reading (shared) takes no lock: the
// items file is replaced in one step, so a read never waits.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/keychain/keychain.h"

namespace lexora::platform::keychain_internal {

inline constexpr std::chrono::milliseconds kKeychainLockPatience{2000};

class ItemFile {
 public:
  // Makes the folder (mode 0700) when missing, sets it to 0700, and takes the lock when writing.
  ItemFile(std::filesystem::path folder, FileLock::Mode mode);

  // ok once the folder is usable (and, for writing, the lock is held); errSecIO when the lock stayed
  // busy, else errSecNotAvailable's status.
  const Status& status() const { return status_; }

  // All stored items with their value data; none when the file does not exist yet.
  // errSecIO when the file cannot be read, errSecDecode when its content is not ours.
  Status load(std::vector<KeychainItem>* items) const;

  // Replaces the stored items. Needs the exclusive lock. errSecIO on failure, the old file kept.
  Status store(const std::vector<KeychainItem>& items) const;

 private:
  std::filesystem::path folder_;
  FileLock::Mode mode_;
  std::unique_lock<std::timed_mutex> writers_;  // this process's writers of the folder, for writing
  FileLock lock_;
  Status status_ = keychainStatus(errSecNotAvailable, "the keychain folder cannot be used");
};

}  // namespace lexora::platform::keychain_internal
