// Our stand-in for the phone's keychain: small secret items (passwords, keys) that processes of
// the same access groups share, answering the phone's OSStatus codes.
//
// A Keychain object is bound to one folder and to the access groups this process may read and
// write; items of other groups are invisible to it. The first group is the default: an item
// added without a group goes there. Every call reads the folder afresh, so several Keychain
// objects (in one process or many) on the same folder see each other's writes. A change is a
// read-modify-write under the folder's file lock ("Keychain/.lock"), waited for at most 2 seconds
// (past that it answers errSecIO and nothing is written); a query never waits for the lock, since
// the items file is only ever replaced in one step. The folder is kept at mode 0700 and its files
// at 0600.
//
// Queries: every attribute set in a query must equal the item's (value data included); a query
// without an access group matches in every group this process may read. Two items are
// duplicates when they share class, application tag and access group.
//
// Value data is never logged or printed; there is deliberately no operator<< for items.
//
// Every call answers a Status whose detail() is the phone's OSStatus code for it, so callers
// (and the logs that quote a keychain status) keep the phone's values. The codes map so:
//   errSecSuccess                                      ok
//   errSecItemNotFound                                 notFound
//   errSecDuplicateItem                                alreadyExists
//   errSecParam                                        invalidValue
//   errSecIO                                           ioError
//   errSecNotAvailable                                 unavailable
//   errSecInteractionNotAllowed, errSecMissingEntitlement  denied
//   errSecDecode                                       unreadable
//   any other                                          failed
// keychainStatus() makes the Status of a code and osStatus() gives a Status's code back.
//
// Thread-safe. Tests can make chosen calls answer chosen statuses (failNext, setStatusHook).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/bytes.h"
#include "platform/status/status.h"

namespace lexora::platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;                         // reading or writing the store failed
inline constexpr OSStatus errSecParam = -50;                      // the call's arguments are invalid
inline constexpr OSStatus errSecNotAvailable = -25291;            // the keychain folder cannot be used
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;   // e.g. the device is locked
inline constexpr OSStatus errSecDecode = -26275;                  // the stored items cannot be read
inline constexpr OSStatus errSecMissingEntitlement = -34018;      // access group not granted

// The Status of a keychain code, by the mapping above; `message` says what failed.
Status keychainStatus(OSStatus status, std::string message = {});
// The keychain code of `status`: errSecSuccess for ok, else its detail().
OSStatus osStatus(const Status& status);

enum class ItemClass { GenericPassword, Key };

enum class Accessibility {
  WhenUnlocked,
  AfterFirstUnlock,
  WhenPasscodeSetThisDeviceOnly,
  WhenUnlockedThisDeviceOnly,
  AfterFirstUnlockThisDeviceOnly,
};

// The attributes of an add, a query or a change; absent ones are not given.
struct KeychainAttributes {
  std::optional<ItemClass> item_class{};
  std::optional<Bytes> application_tag{};
  std::optional<std::string> access_group{};
  std::optional<Accessibility> accessibility{};
  std::optional<std::string> label{};
  std::optional<std::int32_t> key_size_in_bits{};
  std::optional<Bytes> value_data{};
};

enum class MatchLimit { One, All };

struct KeychainQuery {
  KeychainAttributes attributes;
  bool return_data = false;              // fill KeychainItem::value_data in the answer
  MatchLimit match_limit = MatchLimit::One;
};

// One stored item as a query returns it.
struct KeychainItem {
  ItemClass item_class = ItemClass::GenericPassword;
  Bytes application_tag{};
  std::string access_group{};
  Accessibility accessibility = Accessibility::WhenUnlocked;
  std::optional<std::string> label{};
  std::optional<std::int32_t> key_size_in_bits{};
  std::optional<Bytes> value_data{};       // present only when the query asked for the data
};

struct KeychainResult {
  Status status;
  std::vector<KeychainItem> items{};       // in the order they were added; empty unless success
};

class Keychain {
 public:
  enum class Operation { Add, CopyMatching, Update, Delete };

  // Answers a status for the call instead of running it, or nothing to let the call run.
  using StatusHook = std::function<std::optional<OSStatus>(Operation, const KeychainAttributes&)>;

  // `folder` is created on first use (with its parents) when missing.
  Keychain(std::filesystem::path folder, std::vector<std::string> access_groups);

  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // Adds one item. Needs a class; a missing accessibility means WhenUnlocked, a missing access
  // group the default group, a missing tag or value the empty one.
  // errSecDuplicateItem, errSecMissingEntitlement (group not granted), errSecParam.
  Status add(const KeychainAttributes& attributes);

  // The first matching item, or all of them with MatchLimit::All. Needs a class.
  // errSecItemNotFound when nothing visible matches.
  KeychainResult copyMatching(const KeychainQuery& query);

  // Applies `changes` (any attribute but the class) to every matching item. Nothing changes
  // when the result would hold duplicates (errSecDuplicateItem) or nothing matches.
  Status update(const KeychainAttributes& query, const KeychainAttributes& changes);

  // Removes every matching item; errSecItemNotFound when nothing matches.
  Status remove(const KeychainAttributes& query);

  // The next call of `operation` answers `status` and does nothing else. Calls queue up.
  void failNext(Operation operation, OSStatus status);
  // Asked before every call (after failNext); pass an empty hook to remove it.
  void setStatusHook(StatusHook hook);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::optional<OSStatus> injectedStatus(Operation operation, const KeychainAttributes& attributes);
  bool mayAccess(const std::string& group) const;
  bool visible(const KeychainItem& item, const KeychainAttributes& query) const;

  const std::filesystem::path folder_;
  const std::vector<std::string> access_groups_;

  std::mutex mutex_;  // guards the injected statuses
  std::map<Operation, std::deque<OSStatus>> queued_statuses_;
  StatusHook hook_;
};

}  // namespace lexora::platform
