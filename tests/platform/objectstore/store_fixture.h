// A temporary folder, keys and file checks for object-store tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "common/temp_folder.h"
#include "platform/objectstore/store.h"
#include "platform/security/bytes.h"
#include "platform/security/codec.h"

namespace lexora::platform::store::testing {

namespace fs = std::filesystem;

// 64 key bytes that differ with `seed`.
inline Bytes testKey(std::uint8_t seed) {
  // The length is fixed at 64, so a test needing a key of another size must build its own.
  Bytes key(64);
  // The cast keeps each value modulo 256: seed 1 gives 32, 39, 46 and so on. Two different seeds
  // differ in every byte, because 31 is odd.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + 1);
  return key;
}

// Reads the whole file into memory first. A file that cannot be opened reads as empty and yields
// the hash of empty input, so check existence separately.
inline std::string fileHash(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return hexString(sha256(bytes).value());
}

// Lists names directly inside the folder, without descending. The set makes comparisons
// independent of directory order; a missing folder throws.
inline std::set<std::string> folderEntries(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class StoreFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path();
    path_ = folder_ / "datastore.realm";
  }

  StoreConfig config(std::vector<const ObjectClass*> classes, std::uint64_t version = 1, bool create = false) {
    StoreConfig c;
    c.path = path_;
    c.classes = std::move(classes);
    c.schemaVersion = version;
    c.createIfMissing = create;
    return c;
  }

  // The check is non-fatal, since a fatal one needs a void function, so callers must be ready for
  // a null store.
  std::unique_ptr<Store> openOk(const StoreConfig& c, const Bytes& key) {
    std::unique_ptr<Store> store;
    auto s = Store::open(c, key, &store);
    EXPECT_TRUE(s.ok()) << s.toString();
    return store;
  }

  lexora::testing::TempFolder temp_{"objectstore"};
  fs::path folder_;
  fs::path path_;
  const Bytes key_ = testKey(1);
};

}  // namespace lexora::platform::store::testing
