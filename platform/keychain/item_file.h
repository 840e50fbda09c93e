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
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/keychain/keychain.h"

namespace lexora::platform::keychain_internal {

inline constexpr std::chrono::milliseconds kKeychainLockPatience{2000};

// A mutex whose wait has a deadline, made of a plain mutex and a condition variable:
// ThreadSanitizer does not follow std::timed_mutex's timed wait and reports its unlock.
class BoundedMutex {
 public:
  bool try_lock_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    if (!freed_.wait_until(guard, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
};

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
  std::unique_lock<BoundedMutex> writers_;  // this process's writers of the folder, for writing
  FileLock lock_;
  Status status_ = keychainStatus(errSecNotAvailable, "the keychain folder cannot be used");
};

}  // namespace lexora::platform::keychain_internal
