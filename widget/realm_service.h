// RealmService: the widget's only way into the object store that the containing app keeps in
// the app group ("datastore.realm", encrypted with a 64-byte key from the keychain, schema
// version 158, every registered record class).
//
// The store file is the app group container's "datastore.realm"; without a container the
// error "Failed to obtain app gorup container" is logged once and the widget's own
// Documents/datastore.realm is used instead. Both paths are worked out once per service.
//
// The key is looked up once per service, at the first configuration, and every later
// configuration shares that result:
//   1. the tagged key item in the app group's access group: its data is the key;
//   2. else the same item in any access group this process may read (a key kept outside the
//      group by an earlier version): it is added to the group ("Successfully migrated old Realm
//      key to shared group") and used; when that add fails the error is logged with
//      "migration_status" and the found key is still used (the store is encrypted with it);
//   3. only when both lookups answer "item not found": a new key from the secure random
//      generator, added to the keychain (with an update, then a delete, when the add fails,
//      each failure logged as the containing app expects).
// Any other keychain status, a generator failure or a stored key that is not 64 bytes gives no
// key, an error log and no store for the service's life; never a new key. Neither does a
// missing key while a store file is there (storeKeyCreationFor): a new key could never open it.
// No key byte is ever logged.
//
// Opening happens at the first store access. A file that does not open (a wrong key, not a
// store, a newer version, a migration that fails) is logged with "error" and "config" and left
// byte for byte as it was; the service then holds no store. A file that is busy (another process
// writes while it must be upgraded, or compacts it) is logged at info level and opened again at
// the next access. Older files are migrated (see migrateStore) and large, mostly free files
// compacted (see shouldCompactOnLaunch) when no other process has them open.
//
// Thread-safe: every store access runs under one lock, so the host may call from any thread.
// What the store hands out are copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/containers/containers.h"
#include "platform/keychain/keychain.h"
#include "platform/objectstore/store.h"
#include "platform/security/bytes.h"
#include "platform/security/random.h"
#include "shared/context/process_context.h"
#include "shared/service/logger/remote_logger.h"
#include "shared/store/app_store.h"

namespace lexora::widget {

inline constexpr std::uint64_t kRealmSchemaVersion = kAppStoreSchemaVersion;
inline constexpr std::int64_t kCompactionThresholdBytes = 52'428'800;  // 50 MiB

// The keychain group where an earlier version kept the key: the containing app's own group,
// which its extensions may read.
inline constexpr std::string_view kLegacyKeyAccessGroup = "com.Lexora.LexoraApp";

// Where the service's log lines go: level, message, attributes (an object, or null for none).
using RealmLog = std::function<void(LogLevel level, std::string_view message, const LogAttributes& attributes)>;

// The compaction rule: compact when `totalBytes` is above 50 MiB and less than half of it is in
// use (the ratio is worked out only above the limit). Logs the info line
//   "Realm file size: <total/1048576>MB, used data size: <used/1048576>MB, shouldCompact: <b>"
// with integer divisions.
bool shouldCompactOnLaunch(std::int64_t totalBytes, std::int64_t usedBytes, const RealmLog& log);

// The migration step, one branch by the file's old version:
//   <= 117     every "Subscription" is deleted
//   118 - 133  every "Author" gets `any_name` from `name`, else `domain`, else `email`
//   134        every "CurrentUser" loses its `uuid`
//   >= 135     nothing
platform::store::Status migrateStore(platform::store::Migration& migration, std::uint64_t oldVersion);

// The store configuration as the service builds it. The key is not part of it.
struct RealmConfiguration {
  std::filesystem::path fileURL;
  std::uint64_t schemaVersion = kRealmSchemaVersion;
  bool readOnly = false;
  bool deleteIfMigrationNeeded = false;

  // The text logged with a failed open: file URL, in-memory identifier, read-only flag,
  // schema version, migration, delete-if-migration-needed and compaction rule.
  std::string description() const;
};

// "file://" and the path, percent-encoded.
std::string fileUrlString(const std::filesystem::path& path);

struct RealmServiceEnvironment {
  platform::Containers device;
  std::string bundleIdentifier;               // the widget's own container (the fallback)
  std::shared_ptr<platform::Keychain> keychain;  // null: the keychain cannot be used
  RealmLog log;
  platform::RandomFill randomFill = nullptr;  // null: the secure generator
};

class RealmService {
 public:
  explicit RealmService(RealmServiceEnvironment environment);
  RealmService(const RealmService&) = delete;
  RealmService& operator=(const RealmService&) = delete;

  // The service's parts from `context`: its containers and bundle, a keychain on its keychain
  // folder that also reaches the legacy access group, and its logger.
  static RealmServiceEnvironment environmentOf(ProcessContext& context);

  // The process's service, as main installed it (a view: main owns the service). Installing
  // null ends the view; shared() without an installed service is a programming error.
  static void install(RealmService* service);
  static RealmService& shared();

  // The store file; worked out once.
  const std::filesystem::path& groupStoreURL();
  const std::filesystem::path& documentsStoreURL();

  // The 64-byte key, or none (see above); looked up once.
  std::optional<platform::Bytes> encryptionKey();

  RealmConfiguration configuration();

  // Runs `read` on the open store under the service's lock (opening it first when it is not
  // open yet). Without running it: busy while the store is busy opening, unavailable when there
  // is no store.
  platform::store::Status withRealm(const std::function<void(platform::store::Store&)>& read);

  // Drops what the store has read so far; the store stays open. Nothing without a store.
  void invalidate();

 private:
  std::optional<platform::Bytes> lookUpKey();
  std::optional<platform::Bytes> makeKey();
  // The open store, or none with the reason: busy, or any other failure (logged here).
  platform::store::Status openRealm(std::unique_ptr<platform::store::Store>* store);
  void log(LogLevel level, std::string_view message, const LogAttributes& attributes = nullptr) const;

  RealmServiceEnvironment env_;

  std::once_flag documentsOnce_;
  std::filesystem::path documentsURL_;
  std::once_flag groupOnce_;
  std::filesystem::path groupURL_;
  std::once_flag keyOnce_;
  std::optional<platform::Bytes> key_;

  std::mutex mutex_;  // every store access
  bool opened_ = false;  // tried, and not busy
  std::unique_ptr<platform::store::Store> realm_;
};

}  // namespace lexora::widget
