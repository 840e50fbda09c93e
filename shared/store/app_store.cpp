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

// A keychain failure with its OSStatus in the message ("... status -25300 ..."); code and detail kept.
Status keychainFailure(const Status& status, std::string_view before, std::string_view after) {
  return {status.code(),
          std::string(before) + " status " + std::to_string(platform::osStatus(status)) + std::string(after),
          status.detail()};
}

}  // namespace

platform::KeychainAttributes appStoreKeyItem(const platform::Bytes* key) {
  platform::KeychainAttributes a;
  a.item_class = platform::ItemClass::Key;
  a.application_tag = platform::bytesOf(kAppStoreKeyTag);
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
  const bool free = std::filesystem::symlink_status(storeFile, ec).type() == std::filesystem::file_type::not_found;
  return free ? StoreKeyCreation::whenMissing : StoreKeyCreation::never;
}

platform::Result<platform::Bytes> appStoreKey(platform::Keychain* keychain, StoreKeyCreation creation) {
  if (keychain == nullptr) return Status::unavailable("the keychain folder is unavailable");
  auto found = keychain->copyMatching({.attributes = appStoreKeyItem(nullptr), .return_data = true});
  if (found.status.ok() && !found.items.empty() && found.items[0].value_data) {
    if (found.items[0].value_data->size() != store::kStoreKeySize) {
      return Status::unreadable("the keychain's store key is not 64 bytes long");
    }
    return std::move(*found.items[0].value_data);
  }
  if (found.status.code() != Status::Code::notFound) {
    return keychainFailure(found.status, "the keychain answered", " to the key lookup");
  }
  if (creation == StoreKeyCreation::never) return Status::notFound("the keychain holds no store key");
  auto fresh = platform::secureRandomBytes(store::kStoreKeySize);
  if (!fresh) return Status::failed("the secure random generator failed");
  if (auto status = keychain->add(appStoreKeyItem(&*fresh)); !status.ok()) {
    return keychainFailure(status, "the keychain refused the new store key with", "");
  }
  return std::move(*fresh);
}

std::vector<const platform::store::ObjectClass*> appStoreClasses() {
  std::vector<const platform::store::ObjectClass*> out;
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

platform::Result<AppStore> AppStore::open(const platform::store::StoreConfig& config, const platform::Bytes& key) {
  std::unique_ptr<platform::store::Store> store;
  if (auto status = platform::store::Store::open(config, key, &store); !status.ok()) return status;
  return AppStore(std::move(store));
}

platform::Result<AppStore> AppStore::openAtStoredVersion(const std::filesystem::path& path,
                                                         const platform::Bytes& key) {
  std::uint64_t version = 0;
  if (auto status = platform::store::Store::readVersion(path, key, &version); !status.ok()) return status;
  return open(appStoreConfig(path, version), key);
}

}  // namespace lexora
