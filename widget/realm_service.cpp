/*
 * Finds, unlocks, opens and guards the object store. withRealm is the way in: under the mutex its
 * first call runs openRealm, which takes the path from groupStoreURL and the key from
 * encryptionKey, and the open store stays in realm_ for later calls. The path and key lookups rely
 * on once flags instead of the mutex, so they can run both inside and outside the locked section.
 * The installed pointer behind shared() is separate from all this and owns nothing.
 */
#include "widget/realm_service.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/objectstore/store_key.h"
#include "shared/store/app_store.h"

namespace lexora::widget {

namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::OSStatus;
using platform::store::Status;
using platform::store::Value;

constexpr std::int64_t kMiB = 1'048'576;

}  // namespace

// With 60 MiB in total, 20 MiB in use gives 0.33 and compacts, while 30 MiB gives exactly 0.5 and
// does not. A total of exactly 50 MiB does not compact either. The size test comes first, so a
// total of 0 is never a divisor.
bool shouldCompactOnLaunch(std::int64_t totalBytes, std::int64_t usedBytes, const RealmLog& log) {
  const bool compact = totalBytes > kCompactionThresholdBytes &&
                       static_cast<double>(usedBytes) / static_cast<double>(totalBytes) < 0.5;
  if (log) {
    log(LogLevel::Info,
        "Realm file size: " + std::to_string(totalBytes / kMiB) + "MB, used data size: " +
            std::to_string(usedBytes / kMiB) + "MB, shouldCompact: " + (compact ? "true" : "false"),
        nullptr);
  }
  return compact;
}

std::string fileUrlString(const fs::path& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "file://";
  // The bytes are taken as unsigned because a negative value from a signed char would index
  // outside kHex. A space (0x20) becomes %20, and a two-byte character C3 A9 becomes %C3%A9; '/'
  // stays plain so the path keeps its separators.
  for (unsigned char c : path.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The migration and compaction parts are fixed words, not read from the rules themselves, so a
// change to kCompactionThresholdBytes or to the ratio has to be made here too.
std::string RealmConfiguration::description() const {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return "StoreConfiguration { fileURL = " + fileUrlString(fileURL) +
         ", inMemoryIdentifier = none, readOnly = " + flag(readOnly) +
         ", schemaVersion = " + std::to_string(schemaVersion) +
         ", migration = by old schema version, deleteIfMigrationNeeded = " + flag(deleteIfMigrationNeeded) +
         ", shouldCompactOnLaunch = above 50 MiB and less than half in use }";
}

RealmService::RealmService(RealmServiceEnvironment environment) : env_(std::move(environment)) {}

namespace {
// Atomic because one thread may install while another calls shared(). It protects the pointer
// only: the service must still be alive while a caller uses the reference.
std::atomic<RealmService*> g_installed{nullptr};
}  // namespace

void RealmService::install(RealmService* service) { g_installed.store(service); }

RealmService& RealmService::shared() {
  RealmService* service = g_installed.load();
  if (service == nullptr) {
    std::fputs("RealmService::shared() used before main installed the service\n", stderr);
    std::abort();
  }
  return *service;
}

// The log function holds `context` by reference, so the context must outlive the service. Without
// a keychain folder the keychain stays null, and encryptionKey passes that null on.
RealmServiceEnvironment RealmService::environmentOf(ProcessContext& context) {
  const auto& device = context.device();
  std::shared_ptr<platform::Keychain> keychain;
  if (auto folder = device.containers().keychainFolder()) {
    keychain = std::make_shared<platform::Keychain>(
        *folder, std::vector<std::string>{std::string(platform::kAppGroupIdentifier), std::string(kLegacyKeyAccessGroup)});
  }
  return {device.containers(), device.bundle().identifier, std::move(keychain),
          [&context](LogLevel level, std::string_view message, const LogAttributes& attributes) {
            context.logger().log(level, message, attributes);
          },
          nullptr};
}

void RealmService::log(LogLevel level, std::string_view message, const LogAttributes& attributes) const {
  if (env_.log) env_.log(level, message, attributes);
}

// Without a documents file the path stays empty, and the used-up once flag keeps it empty for
// later calls.
const fs::path& RealmService::documentsStoreURL() {
  std::call_once(documentsOnce_, [this] {
    if (auto file = env_.device.documentsFile(env_.bundleIdentifier, kAppStoreFileName)) documentsURL_ = *file;
  });
  return documentsURL_;
}

// The fallback calls documentsStoreURL while this once flag is still running, which works because
// that function has its own flag; sharing one flag would deadlock.
const fs::path& RealmService::groupStoreURL() {
  std::call_once(groupOnce_, [this] {
    if (auto group = appStorePath(env_.device); group.ok()) {
      groupURL_ = std::move(*group);
    } else {
      log(LogLevel::Error, "Failed to obtain app gorup container");
      groupURL_ = documentsStoreURL();
    }
  });
  return groupURL_;
}

std::optional<Bytes> RealmService::encryptionKey() {
  std::call_once(keyOnce_, [this] {
    // A missing key is made only while nothing is at the store's path: a new key could never
    // open a file that is there.
    const StoreKeyCreation creation = storeKeyCreationFor(groupStoreURL());
    auto key = appStoreKey(env_.keychain.get(), StoreKeyRules{creation, env_.log, env_.randomFill});
    if (key.ok()) {
      key_ = std::move(*key);
    } else if (key.error().code() == Status::Code::notFound && creation == StoreKeyCreation::never) {
      log(LogLevel::Error,
          "No Realm encryption key in the keychain, but a store file exists; no new key is made, since it could "
          "never open that file");
    }
  });
  return key_;
}

RealmConfiguration RealmService::configuration() {
  RealmConfiguration config;
  config.fileURL = groupStoreURL();
  return config;
}

// Runs with mutex_ held by withRealm, and fills `*store` only on success.
Status RealmService::openRealm(std::optional<AppStore>* store) {
  const RealmConfiguration config = configuration();
  auto key = encryptionKey();
  if (!key) return Status::unavailable("no store key");  // the lookup has logged why

  platform::store::StoreConfig storeConfig = appStoreConfig(config.fileURL, config.schemaVersion);
  storeConfig.migration = &migrateAppStore;
  // These callbacks capture `this`, which stays valid because the service can be neither copied
  // nor moved.
  storeConfig.shouldCompact = [this](std::int64_t total, std::int64_t used) {
    return shouldCompactOnLaunch(total, used, env_.log);
  };
  storeConfig.log = [this](platform::store::LogLevel, const std::string& message) { log(LogLevel::Debug, message); };

  auto opened = AppStore::open(storeConfig, *key);
  if (opened.ok()) {
    *store = std::move(*opened);
    return Status();
  }
  const Status failure = opened.error();
  // Busy is a passing state that withRealm retries, so it is logged as information and without the
  // configuration.
  if (failure.code() == Status::Code::busy) {
    log(LogLevel::Info, "The Realm store is busy in another process; it is opened at the next request",
        LogAttributes{{"error", failure.toString()}});
  } else {
    log(LogLevel::Error, "Failed to open the Realm store",
        LogAttributes{{"error", failure.toString()}, {"config", configuration().description()}});
  }
  return failure;
}

// The returned status speaks only of opening; the callback must carry out the result of its own
// reads. It runs with the mutex held, so it must not call withRealm or invalidate, which would
// lock the same mutex again.
Status RealmService::withRealm(const std::function<void(platform::store::Store&)>& read) {
  std::lock_guard lock(mutex_);
  if (!opened_) {
    const Status opened = openRealm(&realm_);
    // Returning before opened_ is set lets the next call try again. After any other failure
    // opened_ is true and realm_ empty, so later calls answer unavailable without another attempt
    // or another log line.
    if (opened.code() == Status::Code::busy) return opened;
    opened_ = true;
  }
  if (!realm_) return Status::unavailable("the store did not open");
  read(realm_->store());
  return Status();
}

void RealmService::logFailedRead(const Status& failure) const {
  // The cause goes in the line too: a console without the remote logs shows no attributes.
  log(LogLevel::Error, "Failed to read from the Realm store: " + failure.message(),
      LogAttributes{{"error", failure.toString()}});
}

void RealmService::invalidate() {
  // Taking the same lock keeps the release from running in the middle of another thread's read.
  std::lock_guard lock(mutex_);
  if (realm_) realm_->store().releaseMemory();
}

}  // namespace lexora::widget
