// RealmService: the widget's only way into the object store that the containing app keeps in
// the app group ("datastore.realm", encrypted with a 64-byte key from the keychain, schema
// version 158, every registered record class).
//
// The store file is the app group container's "datastore.realm"; without a container the
// error "Failed to obtain app gorup container" is logged once and the widget's own
// Documents/datastore.realm is used instead. Both paths are worked out once per service.
//
// The key is looked up once per service, at the first configuration, and every later
// configuration shares that result. The rules are the app store's (appStoreKey, with the
// legacy access group reachable); a key is made only while nothing is at the store's path
// (storeKeyCreationFor): a new key could never open a file that is there. Without a key the
// service has no store for its life. No key byte is ever logged.
//
// Opening happens at the first store access, through AppStore::open with the app store's
// migration (migrateAppStore). A file that does not open (a wrong key, not a
// store, a newer version, a migration that fails) is logged with "error" and "config" and left
// byte for byte as it was; the service then holds no store. A file that is busy (another process
// writes while it must be upgraded, or compacts it) is logged at info level and opened again at
// the next access. Older files are migrated (see migrateAppStore) and large, mostly free files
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

  // Logs a read of the open store that failed (not one that found nothing) at error level, with
  // its cause in "error", as a failed opening is logged, and in the line itself.
  void logFailedRead(const platform::store::Status& failure) const;

  // Drops what the store has read so far; the store stays open. Nothing without a store.
  void invalidate();

 private:
  // The open store, or none with the reason: busy, or any other failure (logged here).
  platform::store::Status openRealm(std::optional<AppStore>* store);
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
  std::optional<AppStore> realm_;
};

}  // namespace lexora::widget
