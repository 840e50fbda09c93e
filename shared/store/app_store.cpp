/*
 * Finds or makes the key of the encrypted app store, describes the store's file and classes,
 * migrates old schemas and opens the store. A caller gets the path, lets storeKeyCreationFor()
 * decide whether a new key is allowed, passes that to appStoreKey(), and opens the store with the
 * resulting key. The key rules run from the narrowest keychain lookup to the widest, and reach key
 * creation only when both find nothing. Failures travel back as a Status or Result.
 */
#include "shared/store/app_store.h"

#include <string>
#include <system_error>

#include "platform/containers/bundle.h"
#include "platform/objectstore/store_key.h"
#include "platform/security/random.h"
#include "shared/records/record.h"

namespace lexora {
namespace {

using platform::Status;
using platform::store::Value;

// A keychain failure with its OSStatus in the message ("... status -25300 ..."); code and detail kept.
Status keychainFailure(const Status& status, std::string_view before, std::string_view after) {
  return {status.code(),
          std::string(before) + " status " + std::to_string(platform::osStatus(status)) + std::string(after),
          status.detail()};
}

// The present string of an old object's property, if any.
std::optional<std::string> stringOf(const platform::store::MigrationObject& object, std::string_view property,
                                    Status* failure) {
  // A null or non-string value gives none and leaves `failure` alone; only a failed read sets it,
  // and a later successful read does not clear it.
  Value value;
  if (auto s = object.get(property, &value); !s.ok()) {
    *failure = s;
    return std::nullopt;
  }
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

}  // namespace

platform::KeychainAttributes appStoreKeyItem(const platform::Bytes* key) {
  platform::KeychainAttributes a;
  a.item_class = platform::ItemClass::Key;
  a.application_tag = platform::bytesOf(kAppStoreKeyTag);
  // 512 bits are the 64 bytes that ofSize() demands.
  a.key_size_in_bits = 512;
  a.accessibility = platform::Accessibility::AfterFirstUnlock;
  a.access_group = std::string(platform::kAppGroupIdentifier);
  if (key) a.value_data = *key;
  return a;
}

platform::Result<std::filesystem::path> appStorePath(const platform::Containers& device) {
  auto group = device.appGroupContainer();
  if (!group) return Status::unavailable("the app group container is unavailable");
  return *group / kAppStoreFileName;
}

StoreKeyCreation storeKeyCreationFor(const std::filesystem::path& storeFile) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as a file. Passing `ec`
  // keeps a failed lookup from throwing; its type is then not not_found, which leads to never.
  const bool free = std::filesystem::symlink_status(storeFile, ec).type() == std::filesystem::file_type::not_found;
  return free ? StoreKeyCreation::whenMissing : StoreKeyCreation::never;
}

namespace {

// The key rules of appStoreKey, with their log lines.
class KeyRules {
 public:
  KeyRules(platform::Keychain* keychain, const StoreKeyRules& rules) : keychain_(keychain), rules_(rules) {}

  platform::Result<platform::Bytes> run() {
    using platform::errSecItemNotFound;
    platform::KeychainQuery query{appStoreKeyItem(nullptr), true, platform::MatchLimit::One};
    const auto inGroup = lookUp(query);
    // A group item of the wrong size ends the search here with a failure; the wider lookup is not
    // tried.
    if (inGroup.status.ok()) return ofSize(inGroup.items.at(0));

    // Without the access group the same query matches the tagged item in every group the keychain
    // may read.
    query.attributes.access_group.reset();
    const auto anyGroup = lookUp(query);
    if (anyGroup.status.ok()) {
      const auto& found = anyGroup.items.at(0);
      auto key = ofSize(found);
      // The size check comes before the copy, so a malformed key never enters the group. It also
      // proves that value_data is present for the dereference below.
      if (!key.ok()) return key;
      const platform::OSStatus add = platform::osStatus(keychain_->add(appStoreKeyItem(&*found.value_data)));
      if (add == platform::errSecSuccess) {
        log(LogLevel::Info, "Successfully migrated old Realm key to shared group");
      } else {
        log(LogLevel::Error, "Failed to migrate the existing Realm encryption key to shared group",
            LogAttributes{{"migration_status", add}});
      }
      return key;
    }

    const platform::OSStatus groupStatus = platform::osStatus(inGroup.status);
    const platform::OSStatus anyStatus = platform::osStatus(anyGroup.status);
    // Any status but "item not found" may hide an existing key, and a new one could not open a
    // store encrypted with that. One such status from either lookup is enough to stop.
    if (groupStatus != errSecItemNotFound || anyStatus != errSecItemNotFound) {
      log(LogLevel::Error, "Failed to read the Realm encryption key from the keychain; the store is not opened",
          LogAttributes{{"group_status", groupStatus}, {"status", anyStatus}});
      // A null keychain always ends here, because lookUp() answers errSecNotAvailable for it. That
      // is why the add above and make() use keychain_ without a check.
      if (keychain_ == nullptr) return Status::unavailable("the keychain folder is unavailable");
      // The group's failure is reported first; when the group merely had no item, the wider
      // lookup's failure is the one to tell.
      const auto& failed = groupStatus != errSecItemNotFound ? inGroup.status : anyGroup.status;
      return keychainFailure(failed, "the keychain answered", " to the key lookup");
    }
    if (rules_.creation == StoreKeyCreation::never) return Status::notFound("the keychain holds no store key");
    return make();
  }

 private:
  platform::KeychainResult lookUp(const platform::KeychainQuery& query) const {
    // Turns a null keychain into an ordinary status, so run() needs no separate path before its
    // lookups.
    if (keychain_ == nullptr) return {platform::keychainStatus(platform::errSecNotAvailable)};
    return keychain_->copyMatching(query);
  }

  platform::Result<platform::Bytes> ofSize(const platform::KeychainItem& item) const {
    // An item without data fails as well, and is logged with key_size 0.
    if (item.value_data && item.value_data->size() == store::kStoreKeySize) return *item.value_data;
    log(LogLevel::Error, "The Realm encryption key in the keychain is not 64 bytes long; the store is not opened",
        LogAttributes{{"key_size", item.value_data ? item.value_data->size() : 0}});
    return Status::unreadable("the keychain's store key is not 64 bytes long");
  }

  platform::Result<platform::Bytes> make() const {
    // A caller's randomFill replaces the secure generator; an empty one must not be passed on, so
    // the default overload is called instead.
    auto key = rules_.randomFill ? platform::secureRandomBytes(store::kStoreKeySize, rules_.randomFill)
                                 : platform::secureRandomBytes(store::kStoreKeySize);
    if (!key) {
      log(LogLevel::Error, "Failed to generate a Realm encryption key; the store is not opened");
      return Status::failed("the secure random generator failed");
    }
    const auto item = appStoreKeyItem(&*key);
    const platform::OSStatus add = platform::osStatus(keychain_->add(item));
    if (add == platform::errSecSuccess) {
      log(LogLevel::Info, "Created new Realm encryption key and added to keychain");
      return std::move(*key);
    }
    log(LogLevel::Error, "Failed to add Realm encryption key to keychain. Attempting to update it",
        LogAttributes{{"add_status", add}});
    platform::KeychainAttributes change;
    // Only the value changes; `item` names the entry to update, and its other attributes stay as
    // stored.
    change.value_data = *key;
    const platform::OSStatus update = platform::osStatus(keychain_->update(item, change));
    if (update == platform::errSecSuccess) return std::move(*key);
    log(LogLevel::Error, "Failed to update the Realm encryption key. Attempting to delete it",
        LogAttributes{{"update_status", update}});
    // An item left behind would be taken as the key by the next run(), although this call returns
    // a different one.
    const platform::OSStatus removed = platform::osStatus(keychain_->remove(item));
    if (removed != platform::errSecSuccess) {
      log(LogLevel::Error,
          "Failed to delete the Realm encryption key. There should be no Realm encryption key in the keychain",
          LogAttributes{{"update_status", removed}});
    }
    return std::move(*key);
  }

  void log(LogLevel level, std::string_view message, const LogAttributes& attributes = nullptr) const {
    if (rules_.log) rules_.log(level, message, attributes);
  }

  platform::Keychain* keychain_;
  // Held by reference, so the rules must outlive this object; appStoreKey() uses it up within one
  // call.
  const StoreKeyRules& rules_;
};

}  // namespace

platform::Result<platform::Bytes> appStoreKey(platform::Keychain* keychain, const StoreKeyRules& rules) {
  return KeyRules(keychain, rules).run();
}

std::vector<const platform::store::ObjectClass*> appStoreClasses() {
  std::vector<const platform::store::ObjectClass*> out;
  // The list holds pointers to the registry's classes, not copies.
  for (const auto* c : RecordRegistry::all()) out.push_back(c);
  return out;
}

platform::store::StoreConfig appStoreConfig(std::filesystem::path path, std::uint64_t schemaVersion) {
  platform::store::StoreConfig config;
  config.path = std::move(path);
  config.classes = appStoreClasses();
  config.schemaVersion = schemaVersion;
  return config;
}

Status migrateAppStore(platform::store::Migration& migration, std::uint64_t oldVersion) {
  using platform::store::MigrationObject;
  // Each branch returns, so one call applies a single step: a file at version 117 loses its
  // subscriptions and does not get the Author step.
  if (oldVersion <= 117) return migration.deleteAll("Subscription");
  if (oldVersion <= 133) {
    return migration.enumerate("Author", [](const MigrationObject& old, MigrationObject* updated) {
      // With no updated object there is nothing to write, and the enumeration goes on.
      if (!updated) return Status();
      Status failure = Status();
      auto name = stringOf(old, "name", &failure);
      // The next property is read only while no string was found: a null name with domain "d" and
      // email "e" gives "d". An empty string counts as found.
      if (!name) name = stringOf(old, "domain", &failure);
      if (!name) name = stringOf(old, "email", &failure);
      // Checked after all reads, so a failed read of `name` stops the migration even when `domain`
      // supplied a string.
      if (!failure.ok()) return failure;
      // With none of the three present, any_name is set to null explicitly.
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

platform::Result<AppStore> AppStore::open(const platform::store::StoreConfig& config, const platform::Bytes& key) {
  std::unique_ptr<platform::store::Store> store;
  if (auto status = platform::store::Store::open(config, key, &store); !status.ok()) return status;
  return AppStore(std::move(store));
}

platform::Result<AppStore> AppStore::openAtStoredVersion(const std::filesystem::path& path, const platform::Bytes& key,
                                                         platform::store::LogSink log) {
  std::uint64_t version = 0;
  if (auto status = platform::store::Store::readVersion(path, key, &version); !status.ok()) return status;
  // The version read from the file goes into the configuration: a file stamped 150 is opened with
  // schema version 150, not the default 158.
  auto config = appStoreConfig(path, version);
  config.log = std::move(log);
  return open(config, key);
}

}  // namespace lexora
