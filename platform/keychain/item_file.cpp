/*
 * Keeps a folder's keychain items as one versioned JSON document. The constructor prepares the
 * folder and, for exclusive mode, gains the right to write; its outcome rests in status_, which
 * load() and store() check before touching the file. encodeItem() and decodeItem() translate
 * between an item and its JSON object through the same two name tables. store() replaces the whole
 * list, so a change has to load, edit and store through one exclusive ItemFile, or it drops what
 * another writer added meanwhile.
 */
#include "platform/keychain/item_file.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json/json_text.h"
#include "platform/security/codec.h"

namespace lexora::platform::keychain_internal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kItemsFileName = "items.json";
constexpr const char* kLockFileName = ".lock";
// load() refuses any other number, so raising it makes files already written unreadable unless
// load() learns both.
constexpr int kFormatVersion = 1;

// These names are what the file holds: renaming one makes stored items undecodable, and an enum
// value without a row is written under a name that valueOf() does not find.
constexpr std::array<std::pair<ItemClass, std::string_view>, 2> kClassNames{{
    {ItemClass::GenericPassword, "genericPassword"},
    {ItemClass::Key, "key"},
}};

constexpr std::array<std::pair<Accessibility, std::string_view>, 5> kAccessibilityNames{{
    {Accessibility::WhenUnlocked, "whenUnlocked"},
    {Accessibility::AfterFirstUnlock, "afterFirstUnlock"},
    {Accessibility::WhenPasscodeSetThisDeviceOnly, "whenPasscodeSetThisDeviceOnly"},
    {Accessibility::WhenUnlockedThisDeviceOnly, "whenUnlockedThisDeviceOnly"},
    {Accessibility::AfterFirstUnlockThisDeviceOnly, "afterFirstUnlockThisDeviceOnly"},
}};

Status undecodable() { return keychainStatus(errSecDecode, "the keychain items are not in a known form"); }

template <typename Enum, std::size_t N>
std::string nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
  for (const auto& [known, name] : names) {
    if (known == value) return std::string(name);
  }
  return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, std::string_view>, N>& names, const json* name) {
  // A null pointer stands for a missing member, so decodeItem() can pass on what member() returns
  // unchecked.
  if (name == nullptr || !name->is_string()) return std::nullopt;
  for (const auto& [value, known] : names) {
    if (name->get_ref<const std::string&>() == known) return value;
  }
  return std::nullopt;
}

// The member `key` of `object`; null when it is missing.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<Bytes> bytes(const json* value) {
  auto encoded = text(value);
  return encoded ? base64Decode(*encoded) : std::nullopt;
}

std::optional<json> encodeItem(const KeychainItem& item) {
  auto tag = base64Encode(std::span<const std::uint8_t>(item.application_tag));
  // A missing value is encoded as empty Bytes, and decodeItem() always sets value_data, so the two
  // are the same after a reload.
  auto data = base64Encode(std::span<const std::uint8_t>(item.value_data.value_or(Bytes{})));
  if (!tag || !data) return std::nullopt;
  json out = {
      {"class", nameOf(kClassNames, item.item_class)},
      {"tag", std::move(*tag)},
      {"group", item.access_group},
      {"accessible", nameOf(kAccessibilityNames, item.accessibility)},
      {"data", std::move(*data)},
  };
  if (item.label) out["label"] = *item.label;
  if (item.key_size_in_bits) out["keySizeInBits"] = *item.key_size_in_bits;
  return out;
}

std::optional<KeychainItem> decodeItem(const json& in) {
  if (!in.is_object()) return std::nullopt;
  auto itemClass = valueOf(kClassNames, member(in, "class"));
  auto tag = bytes(member(in, "tag"));
  auto group = text(member(in, "group"));
  auto accessibility = valueOf(kAccessibilityNames, member(in, "accessible"));
  auto data = bytes(member(in, "data"));
  if (!itemClass || !tag || !group || !accessibility || !data) return std::nullopt;
  KeychainItem item;
  item.item_class = *itemClass;
  item.application_tag = std::move(*tag);
  item.access_group = std::move(*group);
  item.accessibility = *accessibility;
  item.value_data = std::move(*data);
  // An optional member may be absent, but one of the wrong type rejects the item; dropping it
  // quietly would lose it at the next store().
  if (const json* label = member(in, "label")) {
    item.label = text(label);
    if (!item.label) return std::nullopt;
  }
  if (const json* size = member(in, "keySizeInBits")) {
    if (!size->is_number_integer()) return std::nullopt;
    const auto bits = size->get<std::int64_t>();
    // 3000000000 fits the 64-bit read but exceeds INT32_MAX, 2147483647, so it is refused rather
    // than changed by the cast.
    if (bits < INT32_MIN || bits > INT32_MAX) return std::nullopt;
    item.key_size_in_bits = static_cast<std::int32_t>(bits);
  }
  return item;
}

// The writers' mutex of `folder` in this process (one per folder, kept for the process).
BoundedMutex& writersOf(const fs::path& folder) {
  static std::mutex registryMutex;
  static std::map<std::string, std::unique_ptr<BoundedMutex>> registry;
  std::lock_guard guard(registryMutex);
  // Normalising gives a/./b and a/b the same mutex. Entries are never erased, so the reference
  // stays valid after guard is released.
  auto& writers = registry[folder.lexically_normal().string()];
  if (!writers) writers = std::make_unique<BoundedMutex>();
  return *writers;
}

}  // namespace

ItemFile::ItemFile(fs::path folder, FileLock::Mode mode) : folder_(std::move(folder)), mode_(mode) {
  // The umask may have narrowed a new folder, or someone else made it wider.
  if (!ensureFolder(folder_, 0700, /*exactMode=*/true).ok()) return;
  if (mode_ == FileLock::Mode::shared) {
    // The items file is only ever replaced in one step: a reader needs no lock.
    status_ = Status::success();
    return;
  }
  // Writers of this process queue on a mutex first, so threads wake in turn instead of racing
  // for the file lock, which a waiter only tries now and then.
  const auto deadline = std::chrono::steady_clock::now() + kKeychainLockPatience;
  writers_ = std::unique_lock<BoundedMutex>(writersOf(folder_), std::defer_lock);
  const bool queued = writers_.try_lock_until(deadline);
  if (queued) {
    // What queueing used up of the one deadline comes off the file lock's wait; the mutex may be
    // won just as time runs out, hence the floor of zero.
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    lock_ = FileLock::acquireWithin(folder_ / kLockFileName,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(left));
  }
  if (lock_.locked()) {
    status_ = Status::success();
  } else if (!queued || lock_.status().code() == Status::Code::busy) {
    status_ = keychainStatus(errSecIO, "the keychain stayed locked by another process for " +
                                           std::to_string(kKeychainLockPatience.count()) + " ms; nothing was written");
  }
}

Status ItemFile::load(std::vector<KeychainItem>* items) const {
  items->clear();
  if (!status_.ok()) return status_;
  const auto read = readRegularFile(folder_ / kItemsFileName, {.followLinks = false});
  // No file yet means an empty keychain. Other read failures must stay errors, or a caller could
  // store() an empty list over items that exist.
  if (!read.ok() && read.error().code() == Status::Code::notFound) return Status::success();
  if (!read.ok()) return keychainStatus(errSecIO, "the keychain items cannot be read");

  const json document = parseJson(read->bytes);
  const json* version = document.is_object() ? member(document, "version") : nullptr;
  const json* list = document.is_object() ? member(document, "items") : nullptr;
  // A discarded parse is no object, so both pointers are null here; the type checks come before
  // get(), which throws on a mismatch.
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != kFormatVersion || !list ||
      !list->is_array()) {
    return undecodable();
  }
  for (const json& entry : *list) {
    auto item = decodeItem(entry);
    if (!item) {
      // One bad entry fails the whole load; a partial list, once stored back, would delete the
      // entries after it.
      items->clear();
      return undecodable();
    }
    items->push_back(std::move(*item));
  }
  return Status::success();
}

Status ItemFile::store(const std::vector<KeychainItem>& items) const {
  if (!status_.ok()) return status_;
  if (mode_ != FileLock::Mode::exclusive) return keychainStatus(errSecParam, "a shared lock cannot write");

  json list = json::array();
  for (const KeychainItem& item : items) {
    auto encoded = encodeItem(item);
    // Encoding is finished before any write, so a failure here leaves the existing file as it was.
    if (!encoded) return keychainStatus(errSecIO, "a keychain item could not be encoded");
    list.push_back(std::move(*encoded));
  }
  // Labels and groups are the caller's text: a byte that is not UTF-8 is replaced, never thrown.
  const std::string text =
      jsonText(json{{"version", kFormatVersion}, {"items", std::move(list)}});

  // Under the exclusive lock, so what a killed writer left behind can go.
  if (!writeFileAtomically(folder_ / kItemsFileName, text, {.clearStale = true}).ok()) {
    return keychainStatus(errSecIO, "the keychain items cannot be written");
  }
  return Status::success();
}

}  // namespace lexora::platform::keychain_internal
