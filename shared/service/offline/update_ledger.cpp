/*
 * Remembers the edit time of the newest delivered update per item key, in a JSON file shared
 * between processes and in a map of this process. updateKeyOf and editTimeOf derive key and time
 * from a request; newestDelivered and recordDelivered then look them up and store them. Times are
 * compared as text throughout, which works because isEditTime lets in one fixed form only. The
 * file is read without a lock but changed only under its own ".lock"; the item locks are separate
 * files.
 */
#include "shared/service/offline/update_ledger.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/http/http.h"
#include "platform/json/json_text.h"

namespace lexora {

namespace fs = std::filesystem;

namespace {

// "YYYY-MM-DDTHH:MM:SS.mmmZ": such times order as their text does.
bool isEditTime(std::string_view text) {
  // A '0' in the form accepts any digit and every other character must match exactly. Fixed
  // widths, largest unit first, make text order time order: month "09" sorts before "10", where
  // "9" would not.
  static constexpr std::string_view kForm = "0000-00-00T00:00:00.000Z";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> updateKeyOf(const NetworkRequest& request) {
  if (requestKindOf(request) != RequestKind::update) return std::nullopt;
  // Account 42 gives "42 " and the URL, no account "- " and the URL, so the same item under two
  // accounts has two entries.
  return (request.accountId ? std::to_string(*request.accountId) : std::string("-")) + " " + request.url;
}

std::optional<std::string> editTimeOf(const NetworkRequest& request) {
  if (!request.headers) return std::nullopt;
  for (const auto& [name, value] : *request.headers) {
    if (platform::isHeaderNamed(name, "Lexora-Request-Triggered") && isEditTime(value)) return value;
  }
  return std::nullopt;
}

// A capacity of 0 is raised to 1, so trimming in recordDelivered leaves at least one entry.
UpdateLedger::UpdateLedger(std::optional<fs::path> file, std::chrono::milliseconds patience, std::size_t capacity)
    : file_(std::move(file)), patience_(patience), capacity_(std::max<std::size_t>(capacity, 1)) {}

std::map<std::string, std::string> UpdateLedger::readFile() const {
  std::map<std::string, std::string> times;
  if (!file_) return times;
  // Replaced in one step by its writers: read without their lock.
  const auto read = platform::readRegularFile(*file_, {.followLinks = false});
  // A missing or unreadable file counts as an empty ledger, as does one that is no JSON object;
  // the next recordDelivered then writes a new one.
  if (!read.ok()) return times;
  const nlohmann::json document = platform::parseJson(read->bytes);
  if (!document.is_object()) return times;
  for (const auto& [key, value] : document.items()) {
    if (value.is_string() && isEditTime(value.get<std::string>())) times.emplace(key, value.get<std::string>());
  }
  return times;
}

std::optional<std::string> UpdateLedger::newestDelivered(const std::string& key) {
  std::optional<std::string> newest;
  const auto times = readFile();
  if (auto it = times.find(key); it != times.end()) newest = it->second;
  std::lock_guard lock(mutex_);
  // Either side can be ahead: the file through another process, the map after a failed write. The
  // file is read before the mutex is taken, so other threads do not wait for the disk.
  if (auto it = memory_.find(key); it != memory_.end() && (!newest || it->second > *newest)) newest = it->second;
  return newest;
}

bool UpdateLedger::recordDelivered(const std::string& key, const std::string& editTime) {
  if (!isEditTime(editTime)) return true;
  {
    std::lock_guard lock(mutex_);
    // The map comes first, so the time holds for this process even when the file part below
    // returns false. A new key starts empty, which sorts before any time.
    auto& kept = memory_[key];
    if (kept < editTime) kept = editTime;
  }
  if (!file_) return true;
  platform::FileLock lock = platform::FileLock::acquireWithin(platform::withSuffix(*file_, ".lock"), patience_);
  if (!lock.locked()) return false;
  // Read again under the lock: a time another process wrote in the meantime would otherwise be
  // overwritten.
  auto times = readFile();
  auto& kept = times[key];
  if (kept >= editTime) return true;
  kept = editTime;
  // Bounded: the items whose newest update is oldest go first.
  while (times.size() > capacity_) {
    auto oldest = std::min_element(times.begin(), times.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    times.erase(oldest);
  }
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [item, time] : times) document[item] = time;
  return platform::writeFileAtomically(*file_, platform::jsonText(document), {.clearStale = true}).ok();
}

platform::FileLock UpdateLedger::lockItem(const std::string& key, std::chrono::milliseconds patience) const {
  if (!file_) return {};
  // FNV-1a: the same slot in every executable.
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  // The slot is 0 to 63, so two different items can share one, and a sender of one may then wait
  // for the other.
  const std::uint64_t slot = hash % kItemLockSlots;
  const fs::path lockFile = platform::withSuffix(*file_, ".item-" + std::to_string(slot) + ".lock");
  if (patience.count() <= 0) return platform::FileLock::tryAcquire(lockFile);
  return platform::FileLock::acquireWithin(lockFile, patience);
}

}  // namespace lexora
