/*
 * Finds the app's store file, gets its key from the keychain and opens the store with both. A
 * caller takes the path from storePath and the key from storeKey, then passes them to
 * openAppStore. The first two report failure as false with a text and set their result only on
 * success, while opening reports a store status.
 */
#include "tools/lexora-app/app_store.h"

#include "platform/containers/bundle.h"
#include "platform/keychain/keychain.h"
#include "platform/objectstore/store_key.h"
#include "platform/security/random.h"
#include "shared/records/record.h"

namespace lexora::tools {

using platform::Accessibility;
using platform::Bytes;
using platform::ItemClass;
using platform::Keychain;
using platform::KeychainAttributes;

// Serves as the search pattern with a null key and as the new item with a real one, so what is
// added is what later lookups search for. The 512 bits are the 64 bytes storeKey insists on.
KeychainAttributes storeKeyItem(const Bytes* key) {
  KeychainAttributes a;
  a.item_class = ItemClass::Key;
  a.application_tag = platform::bytesOf(kStoreKeyTag);
  a.key_size_in_bits = 512;
  a.accessibility = Accessibility::AfterFirstUnlock;
  a.access_group = std::string(platform::kAppGroupIdentifier);
  if (key) a.value_data = *key;
  return a;
}

bool storePath(const platform::Containers& device, std::filesystem::path* path, std::string* error) {
  auto group = device.appGroupContainer();
  if (!group) {
    *error = "the app group container is unavailable (is LEXORA_HOME set?)";
    return false;
  }
  *path = *group / kStoreFileName;
  return true;
}

bool storeKey(const platform::Containers& device, bool create, platform::Bytes* key, std::string* error) {
  auto folder = device.keychainFolder();
  if (!folder) {
    *error = "the keychain folder is unavailable";
    return false;
  }
  Keychain keychain(*folder, {std::string(platform::kAppGroupIdentifier)});
  auto found = keychain.copyMatching({.attributes = storeKeyItem(nullptr), .return_data = true});
  if (found.status == platform::errSecSuccess && !found.items.empty() && found.items[0].value_data) {
    // A key of the wrong length is refused even with `create`; it is never replaced.
    if (found.items[0].value_data->size() != store::kStoreKeySize) {
      *error = "the keychain's store key is not 64 bytes long";
      return false;
    }
    *key = *found.items[0].value_data;
    return true;
  }
  // Only "not found" may lead to a new key. Any other status stops here, even success without a
  // value, because a store written with an existing key could not be read with a fresh one.
  if (found.status != platform::errSecItemNotFound) {
    *error = "the keychain answered status " + std::to_string(found.status) + " to the key lookup";
    return false;
  }
  if (!create) {
    *error = "the keychain holds no store key; run 'lexora-app store create' first";
    return false;
  }
  auto fresh = platform::secureRandomBytes(store::kStoreKeySize);
  if (!fresh) {
    *error = "the secure random generator failed";
    return false;
  }
  // The caller gets the key only once the keychain has accepted it, so no store is encrypted with
  // a key that was never saved.
  if (auto status = keychain.add(storeKeyItem(&*fresh)); status != platform::errSecSuccess) {
    *error = "the keychain refused the new store key with status " + std::to_string(status);
    return false;
  }
  *key = std::move(*fresh);
  return true;
}

std::vector<const platform::store::ObjectClass*> storeClasses() {
  std::vector<const platform::store::ObjectClass*> out;
  for (const auto* c : RecordRegistry::all()) out.push_back(c);
  return out;
}

platform::store::Status openAppStore(const std::filesystem::path& path, const platform::Bytes& key,
                                     std::unique_ptr<platform::store::Store>* out) {
  std::uint64_t version = 0;
  // The version comes from the file itself: a store at version 150 is opened as 150, although
  // kStoreSchemaVersion is 158. Reading it already needs the right key, so a failure here is
  // returned before the open.
  if (auto s = store::Store::readVersion(path, key, &version); !s.ok()) return s;
  store::StoreConfig config;
  config.path = path;
  config.classes = storeClasses();
  config.schemaVersion = version;
  return store::Store::open(config, key, out);
}

}  // namespace lexora::tools
