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

// The present string of an old object's property, if any.
std::optional<std::string> stringOf(const platform::store::MigrationObject& object, std::string_view property,
                                    Status* failure) {
  Value value;
  if (auto s = object.get(property, &value); !s.ok()) {
    *failure = s;
    return std::nullopt;
  }
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

}  // namespace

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

Status migrateStore(platform::store::Migration& migration, std::uint64_t oldVersion) {
  using platform::store::MigrationObject;
  if (oldVersion <= 117) return migration.deleteAll("Subscription");
  if (oldVersion <= 133) {
    return migration.enumerate("Author", [](const MigrationObject& old, MigrationObject* updated) {
      if (!updated) return Status();
      Status failure = Status();
      auto name = stringOf(old, "name", &failure);
      if (!name) name = stringOf(old, "domain", &failure);
      if (!name) name = stringOf(old, "email", &failure);
      if (!failure.ok()) return failure;
      return updated->set("any_name", name ? Value(*name) : Value(std::monostate{}));
    });
  }
  if (oldVersion == 134) {
    return migration.enumerate("CurrentUser", [](const MigrationObject&, MigrationObject* updated) {
      return updated ? updated->set("uuid", std::monostate{}) : Status();
    });
  }
  return Status();
}

std::string fileUrlString(const fs::path& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "file://";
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

const fs::path& RealmService::documentsStoreURL() {
  std::call_once(documentsOnce_, [this] {
    if (auto file = env_.device.documentsFile(env_.bundleIdentifier, kAppStoreFileName)) documentsURL_ = *file;
  });
  return documentsURL_;
}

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
  std::call_once(keyOnce_, [this] { key_ = lookUpKey(); });
  return key_;
}

std::optional<Bytes> RealmService::lookUpKey() {
  using platform::errSecItemNotFound;
  using platform::errSecSuccess;
  auto* keychain = env_.keychain.get();
  auto wrongSize = [this](const platform::KeychainItem& item) {
    if (item.value_data && item.value_data->size() == platform::store::kStoreKeySize) return false;
    log(LogLevel::Error, "The Realm encryption key in the keychain is not 64 bytes long; the store is not opened",
        LogAttributes{{"key_size", item.value_data ? item.value_data->size() : 0}});
    return true;
  };

  platform::KeychainQuery query{appStoreKeyItem(nullptr), true, platform::MatchLimit::One};
  const auto lookUp = [&] {
    return keychain ? keychain->copyMatching(query) : platform::KeychainResult{platform::keychainStatus(platform::errSecNotAvailable)};
  };
  const auto inGroup = lookUp();
  if (inGroup.status.ok()) {
    if (wrongSize(inGroup.items.at(0))) return std::nullopt;
    return inGroup.items[0].value_data;
  }

  query.attributes.access_group.reset();
  const auto anyGroup = lookUp();
  if (anyGroup.status.ok()) {
    const auto& found = anyGroup.items.at(0);
    if (wrongSize(found)) return std::nullopt;
    const OSStatus add = platform::osStatus(keychain->add(appStoreKeyItem(&*found.value_data)));
    if (add == errSecSuccess) {
      log(LogLevel::Info, "Successfully migrated old Realm key to shared group");
    } else {
      log(LogLevel::Error, "Failed to migrate the existing Realm encryption key to shared group",
          LogAttributes{{"migration_status", add}});
    }
    return found.value_data;
  }

  const OSStatus groupStatus = platform::osStatus(inGroup.status);
  const OSStatus anyStatus = platform::osStatus(anyGroup.status);
  if (groupStatus != errSecItemNotFound || anyStatus != errSecItemNotFound) {
    log(LogLevel::Error, "Failed to read the Realm encryption key from the keychain; the store is not opened",
        LogAttributes{{"group_status", groupStatus}, {"status", anyStatus}});
    return std::nullopt;
  }
  if (storeKeyCreationFor(groupStoreURL()) == StoreKeyCreation::never) {
    log(LogLevel::Error,
        "No Realm encryption key in the keychain, but a store file exists; no new key is made, since it could "
        "never open that file");
    return std::nullopt;
  }
  return makeKey();
}

std::optional<Bytes> RealmService::makeKey() {
  using platform::errSecSuccess;
  auto key = env_.randomFill ? platform::secureRandomBytes(platform::store::kStoreKeySize, env_.randomFill)
                             : platform::secureRandomBytes(platform::store::kStoreKeySize);
  if (!key) {
    log(LogLevel::Error, "Failed to generate a Realm encryption key; the store is not opened");
    return std::nullopt;
  }
  auto& keychain = *env_.keychain;
  const auto item = appStoreKeyItem(&*key);
  const OSStatus add = platform::osStatus(keychain.add(item));
  if (add == errSecSuccess) {
    log(LogLevel::Info, "Created new Realm encryption key and added to keychain");
    return key;
  }
  log(LogLevel::Error, "Failed to add Realm encryption key to keychain. Attempting to update it", LogAttributes{{"add_status", add}});
  platform::KeychainAttributes change;
  change.value_data = *key;
  const OSStatus update = platform::osStatus(keychain.update(item, change));
  if (update == errSecSuccess) return key;
  log(LogLevel::Error, "Failed to update the Realm encryption key. Attempting to delete it", LogAttributes{{"update_status", update}});
  const OSStatus removed = platform::osStatus(keychain.remove(item));
  if (removed != errSecSuccess) {
    log(LogLevel::Error, "Failed to delete the Realm encryption key. There should be no Realm encryption key in the keychain",
        LogAttributes{{"update_status", removed}});
  }
  return key;
}

RealmConfiguration RealmService::configuration() {
  RealmConfiguration config;
  config.fileURL = groupStoreURL();
  return config;
}

Status RealmService::openRealm(std::unique_ptr<platform::store::Store>* store) {
  const RealmConfiguration config = configuration();
  auto key = encryptionKey();
  if (!key) return Status::unavailable("no store key");  // the lookup has logged why

  platform::store::StoreConfig storeConfig = appStoreConfig(config.fileURL, config.schemaVersion);
  storeConfig.migration = &migrateStore;
  storeConfig.shouldCompact = [this](std::int64_t total, std::int64_t used) {
    return shouldCompactOnLaunch(total, used, env_.log);
  };
  storeConfig.log = [this](platform::store::LogLevel, const std::string& message) { log(LogLevel::Debug, message); };

  const Status opened = platform::store::Store::open(storeConfig, *key, store);
  if (opened.code() == Status::Code::busy) {
    log(LogLevel::Info, "The Realm store is busy in another process; it is opened at the next request",
        LogAttributes{{"error", opened.toString()}});
  } else if (!opened.ok()) {
    log(LogLevel::Error, "Failed to open the Realm store",
        LogAttributes{{"error", opened.toString()}, {"config", configuration().description()}});
  }
  return opened;
}

Status RealmService::withRealm(const std::function<void(platform::store::Store&)>& read) {
  std::lock_guard lock(mutex_);
  if (!opened_) {
    const Status opened = openRealm(&realm_);
    if (opened.code() == Status::Code::busy) return opened;
    opened_ = true;
  }
  if (!realm_) return Status::unavailable("the store did not open");
  read(*realm_);
  return Status();
}

void RealmService::invalidate() {
  std::lock_guard lock(mutex_);
  if (realm_) realm_->releaseMemory();
}

}  // namespace lexora::widget
