// The containing app's object store as the development helper keeps it: "datastore.realm" in
// the app group container, its 64-byte key in the keychain stand-in, the schema every
// registered record class.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/containers.h"
#include "platform/keychain/keychain.h"
#include "platform/objectstore/store.h"
#include "platform/security/bytes.h"

namespace lexora::tools {

inline constexpr std::uint64_t kStoreSchemaVersion = 158;
inline constexpr std::string_view kStoreFileName = "datastore.realm";
inline constexpr std::string_view kStoreKeyTag = "com.Lexora.LexoraApp.42";

// The attributes of the key item: class Key, the tag above, 512 bits, readable after the first
// unlock, the app group's access group, and `key` as its value when given.
platform::KeychainAttributes storeKeyItem(const platform::Bytes* key);

// The store file's path, or an error text when the app group container is unavailable.
bool storePath(const platform::Containers& device, std::filesystem::path* path, std::string* error);

// The store key from the keychain item (class Key, the tag above, 512 bits, the app group).
// With `create`, a missing item is made with a new random key. False with an error text
// otherwise; the text never holds key bytes.
bool storeKey(const platform::Containers& device, bool create, platform::Bytes* key, std::string* error);

// Every registered record class.
std::vector<const platform::store::ObjectClass*> storeClasses();

// Opens the existing store at its own schema version, so the helper never migrates it.
platform::store::Status openAppStore(const std::filesystem::path& path, const platform::Bytes& key,
                                     std::unique_ptr<platform::store::Store>* store);

}  // namespace lexora::tools
