// What keeps an older update of an item from undoing a newer one, across every process and
// executable of the device: the edit time of the newest update delivered for each item and
// account, kept in a file of the app group, and a short per-item lock that whoever sends an
// update of the item holds while it is on its way.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fs/fs.h"
#include "shared/service/offline/network_request.h"

namespace lexora {

class UpdateLedger {
 public:
  // `file` holds the edit times (a JSON object of item key to ISO 8601 time; absent: this process
  // keeps them in memory only); the item locks are "<file>.item-<n>.lock", a fixed set of slots.
  // No wait for the file's own lock lasts longer than `patience`; past it the time is kept in
  // memory only, with a warning from the caller. At most `capacity` items are kept, the newest.
  UpdateLedger(std::optional<std::filesystem::path> file, std::chrono::milliseconds patience,
               std::size_t capacity = 1000);

  // The edit time of the newest update of `key` delivered so far, on the device.
  std::optional<std::string> newestDelivered(const std::string& key);
  // Keeps `editTime` for `key` unless a newer one is kept; false when the file could not be
  // written (the time is still kept for this process).
  bool recordDelivered(const std::string& key, const std::string& editTime);

  // The lock of `key`'s slot: taken at once, or within `patience`. Not locked when busy past it
  // or when there is no file.
  platform::FileLock lockItem(const std::string& key, std::chrono::milliseconds patience) const;

  static constexpr int kItemLockSlots = 64;

 private:
  std::map<std::string, std::string> readFile() const;

  const std::optional<std::filesystem::path> file_;
  const std::chrono::milliseconds patience_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::map<std::string, std::string> memory_;  // guarded by mutex_
};

// The item an update (a PUT of a saved item) sets, with the account it was sent under, as the
// ledger names it; absent for any other request.
std::optional<std::string> updateKeyOf(const NetworkRequest& request);
// When the edits of an update were made: the time it was first sent ("Lexora-Request-Triggered",
// ISO 8601 in UTC with milliseconds); absent when it carries no such time.
std::optional<std::string> editTimeOf(const NetworkRequest& request);

}  // namespace lexora
