#include "platform/keychain/item_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "platform/security/codec.h"

namespace lexora::platform::keychain_internal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kItemsFileName = "items.json";
constexpr const char* kLockFileName = ".lock";
constexpr int kFormatVersion = 1;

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

// Thrown only inside this file, while decoding; load() turns it into errSecDecode.
struct DecodeError {};

template <typename Enum, std::size_t N>
std::string nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
  for (const auto& [known, name] : names) {
    if (known == value) return std::string(name);
  }
  return {};
}

template <typename Enum, std::size_t N>
Enum valueOf(const std::array<std::pair<Enum, std::string_view>, N>& names, const json& name) {
  for (const auto& [value, known] : names) {
    if (name.get<std::string>() == known) return value;
  }
  throw DecodeError{};
}

std::string encodeBytes(const Bytes& bytes) {
  auto text = base64Encode(bytes);
  if (!text) throw DecodeError{};
  return *text;
}

Bytes decodeBytes(const json& text) {
  auto bytes = base64Decode(text.get<std::string>());
  if (!bytes) throw DecodeError{};
  return *bytes;
}

json encodeItem(const KeychainItem& item) {
  json out = {
      {"class", nameOf(kClassNames, item.item_class)},
      {"tag", encodeBytes(item.application_tag)},
      {"group", item.access_group},
      {"accessible", nameOf(kAccessibilityNames, item.accessibility)},
      {"data", encodeBytes(item.value_data.value_or(Bytes{}))},
  };
  if (item.label) out["label"] = *item.label;
  if (item.key_size_in_bits) out["keySizeInBits"] = *item.key_size_in_bits;
  return out;
}

KeychainItem decodeItem(const json& in) {
  KeychainItem item;
  item.item_class = valueOf(kClassNames, in.at("class"));
  item.application_tag = decodeBytes(in.at("tag"));
  item.access_group = in.at("group").get<std::string>();
  item.accessibility = valueOf(kAccessibilityNames, in.at("accessible"));
  if (in.contains("label")) item.label = in.at("label").get<std::string>();
  if (in.contains("keySizeInBits")) item.key_size_in_bits = in.at("keySizeInBits").get<std::int32_t>();
  item.value_data = decodeBytes(in.at("data"));
  return item;
}

bool ensureFolder(const fs::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  if (error) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // The umask may have narrowed a new folder, or someone else made it wider.
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

ItemFile::ItemFile(fs::path folder, LockMode mode) : folder_(std::move(folder)), mode_(mode) {
  if (!ensureFolder(folder_)) return;
  const fs::path lock_path = folder_ / kLockFileName;
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return;
  const int operation = mode_ == LockMode::Shared ? LOCK_SH : LOCK_EX;
  int result;
  do {
    result = ::flock(lock_fd_, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return;
  status_ = Status::success();
}

ItemFile::~ItemFile() {
  if (lock_fd_ >= 0) ::close(lock_fd_);  // closing releases the lock
}

Status ItemFile::load(std::vector<KeychainItem>* items) const {
  items->clear();
  if (!status_.ok()) return status_;
  const FileRead read = readRegularFile(folder_ / kItemsFileName, {.followLinks = false});
  if (read.status == FileRead::Status::missing) return Status::success();
  if (read.status != FileRead::Status::ok) return keychainStatus(errSecIO, "the keychain items cannot be read or written");

  const json document = parseJson(read.content);
  if (document.is_discarded() || !document.is_object()) return keychainStatus(errSecDecode, "the keychain items are not in a known form");
  try {
    if (document.at("version").get<int>() != kFormatVersion) return keychainStatus(errSecDecode, "the keychain items are not in a known form");
    if (!document.at("items").is_array()) return keychainStatus(errSecDecode, "the keychain items are not in a known form");
    for (const json& entry : document.at("items")) items->push_back(decodeItem(entry));
  } catch (const json::exception&) {
    items->clear();
    return keychainStatus(errSecDecode, "the keychain items are not in a known form");
  } catch (const DecodeError&) {
    items->clear();
    return keychainStatus(errSecDecode, "the keychain items are not in a known form");
  }
  return Status::success();
}

Status ItemFile::store(const std::vector<KeychainItem>& items) const {
  if (!status_.ok()) return status_;
  if (mode_ != LockMode::Exclusive) return keychainStatus(errSecParam, "a shared lock cannot write");

  std::string text;
  try {
    json list = json::array();
    for (const KeychainItem& item : items) list.push_back(encodeItem(item));
    text = json{{"version", kFormatVersion}, {"items", std::move(list)}}.dump();
  } catch (const DecodeError&) {
    return keychainStatus(errSecIO, "the keychain items cannot be read or written");
  }

  // Under the exclusive lock, so what a killed writer left behind can go.
  if (writeFileAtomically(folder_ / kItemsFileName, text, {.clearStale = true}) != 0) return keychainStatus(errSecIO, "the keychain items cannot be read or written");
  return Status::success();
}

}  // namespace lexora::platform::keychain_internal
