// The object store that the containing app keeps in the app group: "datastore.realm" in the
// app group container, encrypted with a 64-byte key held in the keychain (class Key, tag
// "com.Lexora.LexoraApp.42", the app group's access group), schema version 158, every
// registered record class as its schema. The widget and the development helper open it here.
//
// AppStore reads records back by type: find<T>(primary key), count<T>(), at<T>(index) and
// all<T>(). Every call answers a Result or a Status; nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/containers/containers.h"
#include "platform/keychain/keychain.h"
#include "platform/objectstore/store.h"
#include "platform/security/bytes.h"
#include "platform/security/random.h"
#include "platform/status/result.h"
#include "shared/service/logger/remote_logger.h"

namespace lexora {

inline constexpr std::uint64_t kAppStoreSchemaVersion = 158;
inline constexpr std::string_view kAppStoreFileName = "datastore.realm";
inline constexpr std::string_view kAppStoreKeyTag = "com.Lexora.LexoraApp.42";

// The store file in the app group container; unavailable when that container is.
platform::Result<std::filesystem::path> appStorePath(const platform::Containers& device);

// The attributes of the key item: class Key, the tag above, 512 bits, readable after the first
// unlock, the app group's access group, and `key` as its value when given (left out of queries).
platform::KeychainAttributes appStoreKeyItem(const platform::Bytes* key);

enum class StoreKeyCreation { never, whenMissing };

// Whether a missing store key may be made for the store file at `storeFile`: never while
// anything is at that path (a link, or a path that cannot be looked at, counts), since a new
// key could never open a file that is there.
StoreKeyCreation storeKeyCreationFor(const std::filesystem::path& storeFile);

// Where the key rules' lines go: level, message, attributes (an object, or null for none).
using StoreKeyLog = std::function<void(LogLevel level, std::string_view message, const LogAttributes& attributes)>;

struct StoreKeyRules {
  StoreKeyCreation creation = StoreKeyCreation::never;
  StoreKeyLog log;                            // null: nothing is logged
  platform::RandomFill randomFill = nullptr;  // null: the secure generator
};

// The store key, by the containing app's rules, its lines logged in its own words:
//   1. the tagged key item in the app group's access group: its data is the key;
//   2. else the same item in any access group `keychain` may read (a key kept outside the group
//      by an earlier version): it is added to the group ("Successfully migrated old Realm key to
//      shared group") and used; when that add fails the error is logged with
//      "migration_status" and the found key is still used (the store is encrypted with it);
//   3. only when both lookups answer "item not found" and `creation` is whenMissing: a new key
//      from the secure random generator, added to the keychain, with an update, then a delete,
//      when the add fails (each failure logged with "add_status" / "update_status"); the new key
//      is used even when the keychain refused it.
// Failures, never a new key: no keychain (unavailable), any other keychain status (its OSStatus
// in the message), a stored key that is not 64 bytes (unreadable), a missing key with creation
// never (notFound), a generator failure. No key byte is ever logged or put in a message.
platform::Result<platform::Bytes> appStoreKey(platform::Keychain* keychain, const StoreKeyRules& rules);
inline platform::Result<platform::Bytes> appStoreKey(platform::Keychain* keychain, StoreKeyCreation creation) {
  return appStoreKey(keychain, StoreKeyRules{creation, nullptr, nullptr});
}

// Every registered record class.
std::vector<const platform::store::ObjectClass*> appStoreClasses();

// The store's configuration at `path`: the record classes and `schemaVersion`; no migration
// step, no compaction and no file made unless the caller sets them.
platform::store::StoreConfig appStoreConfig(std::filesystem::path path,
                                            std::uint64_t schemaVersion = kAppStoreSchemaVersion);

// The containing app's migration step, one branch by the file's old schema version:
//   <= 117     every "Subscription" is deleted
//   118 - 133  every "Author" gets `any_name` from `name`, else `domain`, else `email`
//   134        every "CurrentUser" loses its `uuid`
//   >= 135     nothing
platform::store::Status migrateAppStore(platform::store::Migration& migration, std::uint64_t oldVersion);

class AppStore {
 public:
  // Opens with `config` (see platform::store::Store::open for the failures).
  static platform::Result<AppStore> open(const platform::store::StoreConfig& config, const platform::Bytes& key);
  // Opens an existing file at the schema version stamped in it, so it is never upgraded. `log`
  // gets what the store has to say.
  static platform::Result<AppStore> openAtStoredVersion(const std::filesystem::path& path, const platform::Bytes& key,
                                                        platform::store::LogSink log = nullptr);

  platform::store::Store& store() { return *store_; }

  // The object of class T whose primary key is `key`; notFound when there is none.
  template <class T>
  platform::Result<std::unique_ptr<T>> find(const platform::store::Value& key) {
    std::unique_ptr<platform::store::Object> object;
    if (auto status = store_->find(T::kRecordName, key, &object); !status.ok()) return status;
    return as<T>(std::move(object));
  }

  // How many objects of class T are stored.
  template <class T>
  platform::Result<std::uint64_t> count() {
    std::uint64_t n = 0;
    if (auto status = store_->count(T::kRecordName, &n); !status.ok()) return status;
    return n;
  }

  // The object of class T at `index` in insertion order; notFound past the end.
  template <class T>
  platform::Result<std::unique_ptr<T>> at(std::uint64_t index) {
    std::unique_ptr<platform::store::Object> object;
    if (auto status = store_->objectAt(T::kRecordName, index, &object); !status.ok()) return status;
    return as<T>(std::move(object));
  }

  // Every object of class T, in insertion order.
  template <class T>
  platform::Result<std::vector<std::unique_ptr<T>>> all() {
    platform::store::ObjectList objects;
    if (auto status = store_->all(T::kRecordName, &objects); !status.ok()) return status;
    std::vector<std::unique_ptr<T>> out;
    out.reserve(objects.size());
    for (auto& object : objects) {
      auto typed = as<T>(std::move(object));
      if (!typed.ok()) return std::move(typed).error();
      out.push_back(std::move(*typed));
    }
    return out;
  }

 private:
  explicit AppStore(std::unique_ptr<platform::store::Store> store) : store_(std::move(store)) {}

  template <class T>
  static platform::Result<std::unique_ptr<T>> as(std::unique_ptr<platform::store::Object> object) {
    auto* typed = dynamic_cast<T*>(object.get());
    if (typed == nullptr) {
      return platform::Status::failed("the store gave an object of another class for " + std::string(T::kRecordName));
    }
    object.release();
    return std::unique_ptr<T>(typed);
  }

  std::unique_ptr<platform::store::Store> store_;
};

}  // namespace lexora
