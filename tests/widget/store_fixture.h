// Fixture: a simulated device in a temporary folder whose name holds a space, its keychain (the
// app group and the containing app's own group), the store file written as the containing app
// writes it, and a RealmService on them whose log lines are kept.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/keychain/keychain.h"
#include "platform/objectstore/store.h"
#include "platform/security/codec.h"
#include "shared/records/record.h"
#include "shared/store/app_store.h"
#include "widget/realm_service.h"

namespace lexora::widget::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct LogLine {
  LogLevel level = LogLevel::Debug;
  std::string message;
  std::string attributes;  // JSON text; "null" for none
  bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* out) {
  *out << toString(line.level) << " \"" << line.message << "\" " << line.attributes;
}

// 64 key bytes that differ with `seed`.
inline platform::Bytes keyBytes(std::uint8_t seed, std::size_t size = 64) {
  platform::Bytes key(size);
  for (std::size_t i = 0; i < size; ++i) key[i] = static_cast<std::uint8_t>(seed * 29 + i * 11 + 3);
  return key;
}

inline std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every path under `root`, relative to it.
inline std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

class WidgetStoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lexora widget-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    device_ = std::make_unique<platform::Containers>(root_);
    storePath_ = *device_->appGroupContainer() / "datastore.realm";
    keychain_ = std::make_shared<platform::Keychain>(
        *device_->keychainFolder(),
        std::vector<std::string>{std::string(platform::kAppGroupIdentifier), std::string(kLegacyKeyAccessGroup)});
  }
  void TearDown() override {
    service_.reset();
    logs_.clear();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  RealmService& service(platform::RandomFill fill = nullptr) {
    if (!service_) {
      RealmServiceEnvironment env{*device_, std::string(platform::kWidgetBundleIdentifier), keychain_,
                                  [this](LogLevel level, std::string_view message, const LogAttributes& attributes) {
                                    std::lock_guard lock(logMutex_);
                                    logs_.push_back({level, std::string(message), attributes.dump()});
                                  },
                                  fill};
      service_ = std::make_unique<RealmService>(std::move(env));
    }
    return *service_;
  }

  // The key item in `group` (the app group unless given), as the containing app adds it.
  void storeKey(const platform::Bytes& key, std::string group = std::string(platform::kAppGroupIdentifier)) {
    auto item = appStoreKeyItem(&key);
    item.access_group = std::move(group);
    platform::Keychain writer(*device_->keychainFolder(), {item.access_group.value()});
    ASSERT_TRUE(writer.add(item).ok());
  }

  // Every key item this process can see, in every group, with its group and data.
  std::vector<std::pair<std::string, platform::Bytes>> keyItems() {
    platform::Keychain reader(*device_->keychainFolder(),
                              {std::string(platform::kAppGroupIdentifier), std::string(kLegacyKeyAccessGroup),
                               "com.Other.Team"});
    platform::KeychainQuery query{{.item_class = platform::ItemClass::Key}, true, platform::MatchLimit::All};
    std::vector<std::pair<std::string, platform::Bytes>> out;
    for (const auto& item : reader.copyMatching(query).items) out.emplace_back(item.access_group, *item.value_data);
    return out;
  }

  // A store file at `version` holding `records` ({"ClassName": [{...}]}), made as the app does.
  void makeStore(const platform::Bytes& key, std::uint64_t version, const Json& records = Json::object()) {
    platform::store::StoreConfig config;
    config.path = storePath_;
    config.classes = appStoreClasses();
    config.schemaVersion = version;
    config.createIfMissing = true;
    std::unique_ptr<platform::store::Store> store;
    ASSERT_TRUE(platform::store::Store::open(config, key, &store).ok());
    std::vector<std::unique_ptr<Record>> made;
    std::vector<const platform::store::Object*> objects;
    for (const auto& [name, list] : records.items()) {
      for (const auto& element : list) {
        made.push_back(RecordRegistry::find(name)->fromJson(element));
        objects.push_back(made.back().get());
      }
    }
    if (!objects.empty()) {
      ASSERT_TRUE(store->write(objects).ok());
    }
  }

  std::vector<LogLine> logsAt(LogLevel level) const {
    std::vector<LogLine> out;
    for (const auto& line : logs_) {
      if (line.level == level) out.push_back(line);
    }
    return out;
  }
  // The log lines without the store's own debug lines.
  std::vector<LogLine> logsAboveDebug() const {
    std::vector<LogLine> out;
    for (const auto& line : logs_) {
      if (line.level != LogLevel::Debug) out.push_back(line);
    }
    return out;
  }

  fs::path root_;
  std::unique_ptr<platform::Containers> device_;
  fs::path storePath_;
  std::shared_ptr<platform::Keychain> keychain_;
  std::unique_ptr<RealmService> service_;
  std::mutex logMutex_;
  std::vector<LogLine> logs_;
};

}  // namespace lexora::widget::testing
