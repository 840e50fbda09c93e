// The app group's store on a real encrypted file: where it lives, its key in the keychain
// stand-in, opening it, and reading records back by type.
#include "shared/store/app_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "common/temp_folder.h"
#include "platform/containers/bundle.h"
#include "platform/objectstore/dynamic_class.h"
#include "platform/objectstore/store_key.h"
#include "shared/records/content.h"
#include "shared/records/highlights.h"
#include "shared/records/library.h"

namespace lexora {
namespace {

using platform::Status;

// These tests work on real files under the test folder, laid out as a device. The helpers build on
// one another: the device layout gives the keychain folder and the store path, the keychain gives
// the key, and create() joins path and key into an open store. Devices and keychains are built
// anew on each call, so what two of them share passes through the disk. The tests go from the path
// and the key to typed reads, then to reopening under other versions, keys and schemas.
class AppStoreTest : public testing::TempFolderTest {
 protected:
  platform::Containers device() const { return platform::Containers(folder() / "device"); }
  platform::Keychain keychain() const {
    return platform::Keychain(*device().keychainFolder(), {std::string(platform::kAppGroupIdentifier)});
  }
  // The first call in a test makes the key and later calls find the same one, so a store from
  // create() can be reopened with key(). ASSERT cannot be used in a function that returns a value,
  // hence the filler key of the right length after a recorded failure.
  platform::Bytes key() {
    auto k = keychain();
    auto made = appStoreKey(&k, StoreKeyCreation::whenMissing);
    EXPECT_TRUE(made.ok());
    return made.ok() ? *made : platform::Bytes(store::kStoreKeySize, 1);
  }
  // Dereferences without a check, so it is only for a device whose group container is available;
  // the test of the unavailable case calls appStorePath itself.
  std::filesystem::path path() const { return *appStorePath(device()); }
  AppStore create(std::uint64_t version = kAppStoreSchemaVersion) {
    auto config = appStoreConfig(path(), version);
    // Without this flag, opening a path that has no file fails with notFound and makes nothing.
    config.createIfMissing = true;
    auto store = AppStore::open(config, key());
    EXPECT_TRUE(store.ok()) << store.error();
    return std::move(store).value();
  }
};

TEST_F(AppStoreTest, TheFileIsInTheAppGroupContainerUnlessItIsUnavailable) {
  EXPECT_EQ(path(), folder() / "device" / "AppGroup" / std::string(platform::kAppGroupIdentifier) / "datastore.realm");

  // The temporary stream closes at the end of the statement, so the setting is on disk before the
  // next device() looks for it.
  std::ofstream(folder() / "device" / "device.json") << R"({"appGroupAvailable": false})";
  auto unavailable = appStorePath(device());
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error().code(), Status::Code::unavailable);
  EXPECT_FALSE(appStorePath(platform::Containers({})).ok());
}

TEST_F(AppStoreTest, TheKeyIsMadeOnceAndFoundAfterwards) {
  auto k = keychain();
  // Has to come before the whenMissing call, since afterwards there would be a key to find.
  auto missing = appStoreKey(&k, StoreKeyCreation::never);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), Status::Code::notFound);

  auto made = appStoreKey(&k, StoreKeyCreation::whenMissing);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->size(), 64u);
  auto again = appStoreKey(&k, StoreKeyCreation::whenMissing);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *made) << "a second process finds the first one's key";
  // A second keychain object over the same folder, asked with never so that it cannot make a key:
  // a match means the first key was really stored.
  auto other = keychain();
  auto found = appStoreKey(&other, StoreKeyCreation::never);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, *made);

  auto none = appStoreKey(nullptr, StoreKeyCreation::whenMissing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code(), Status::Code::unavailable);
}

TEST_F(AppStoreTest, AStoredKeyOfAnotherLengthIsRefusedAndNotReplaced) {
  auto k = keychain();
  const platform::Bytes shortKey(32, 7);
  ASSERT_TRUE(k.add(appStoreKeyItem(&shortKey)).ok());
  // A key of 32 bytes is present though unusable, so it does not count as missing: whenMissing has
  // to fail exactly as never does. A new key could not open a store encrypted with the old one.
  for (auto creation : {StoreKeyCreation::never, StoreKeyCreation::whenMissing}) {
    auto key = appStoreKey(&k, creation);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().code(), Status::Code::unreadable);
    EXPECT_EQ(key.error().message(), "the keychain's store key is not 64 bytes long");
  }
}

TEST_F(AppStoreTest, RecordsAreReadBackByType) {
  auto store = create();
  EXPECT_EQ(store.store().schemaVersion(), kAppStoreSchemaVersion);

  Tag reading;
  reading.name = "reading";
  Tag later;
  later.name = "later";
  Annotation highlight;
  highlight.id = 41;
  highlight.content_id = 7;
  highlight.text = "a passage";
  const platform::store::Object* objects[] = {&reading, &later, &highlight};
  ASSERT_TRUE(store.store().write(objects).ok());

  EXPECT_EQ(*store.count<Tag>(), 2u);
  EXPECT_EQ(*store.count<Annotation>(), 1u);
  EXPECT_EQ(*store.count<UserSaveRequest>(), 0u);

  auto first = store.at<Tag>(0);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)->name, "reading");
  // Positions count from zero, so with two tags stored, 2 is the first one past the end.
  auto past = store.at<Tag>(2);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().code(), Status::Code::notFound);

  // The key's type has to match the class's own key: an integer id for Annotation, a name for Tag.
  // The text "41" is not converted to the number 41.
  auto found = store.find<Annotation>(std::int64_t{41});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ((*found)->content_id, 7);
  EXPECT_EQ((*found)->text, "a passage");
  auto byName = store.find<Tag>(std::string("later"));
  ASSERT_TRUE(byName.ok());
  EXPECT_TRUE((*byName)->isEqual(&later));
  auto absent = store.find<Annotation>(std::int64_t{42});
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().code(), Status::Code::notFound);
  EXPECT_FALSE(store.find<Annotation>(std::string("41")).ok()) << "a key of the wrong kind";

  auto tags = store.all<Tag>();
  ASSERT_TRUE(tags.ok());
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[1]->name, "later");
  EXPECT_TRUE(store.all<UserSaveRequest>()->empty());
}

TEST_F(AppStoreTest, OpeningAtTheStoredVersionNeverUpgrades) {
  { auto store = create(120); }
  // The store made at version 120 was closed with its block. No version is given here, so the 120
  // checked below comes from the file.
  auto opened = AppStore::openAtStoredVersion(path(), key());
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->store().schemaVersion(), 120u);

  // Asking for 100 when the file is at 120 would be a step back, and it is refused.
  auto newer = AppStore::open(appStoreConfig(path(), 100), key());
  ASSERT_FALSE(newer.ok());
  EXPECT_EQ(newer.error().code(), Status::Code::newerVersion);

  // This key has the right length, so it gets past any size check and fails on the file's
  // contents.
  auto wrongKey = AppStore::openAtStoredVersion(path(), platform::Bytes(store::kStoreKeySize, 9));
  ASSERT_FALSE(wrongKey.ok());
  EXPECT_EQ(wrongKey.error().code(), Status::Code::unreadable);

  auto missing = AppStore::open(appStoreConfig(folder() / "none.realm"), key());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), Status::Code::notFound);
  EXPECT_FALSE(std::filesystem::exists(folder() / "none.realm"));
}

TEST_F(AppStoreTest, ANewKeyIsMadeOnlyWhileNothingIsAtTheStorePath) {
  const auto at = path();
  EXPECT_EQ(storeKeyCreationFor(at), StoreKeyCreation::whenMissing);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // The link is the subtle case: std::filesystem::exists follows links and would report nothing
  // there, so the path itself has to be examined.
  const Case cases[] = {
      {"a file", [&] { std::ofstream(at) << "x"; }},
      {"a folder", [&] { std::filesystem::create_directory(at); }},
      {"a link to nowhere", [&] { std::filesystem::create_symlink(folder() / "gone", at); }},
  };
  for (const auto& c : cases) {
    c.make();
    EXPECT_EQ(storeKeyCreationFor(at), StoreKeyCreation::never) << c.name;
    // Removes the file, the empty folder or the link itself, so each case starts with a free path.
    std::filesystem::remove(at);
  }
}

TEST_F(AppStoreTest, ANewerAppsPropertiesSurviveThisSchemasOpensAndWrites) {
  using platform::store::PropertyType;
  using platform::store::Value;
  using platform::store::testing::DynamicClass;
  using platform::store::testing::kv;
  using platform::store::testing::prop;
  // The newer app's Content has one property more, at the same schema version.
  auto schema = Content::recordClass().schema();
  schema.properties.push_back(prop("reading_minutes", PropertyType::Int));
  DynamicClass newerContent(schema);
  auto newerClasses = appStoreClasses();
  // std::replace compares pointers and needs both values to have the list's element type, hence
  // the casts. The list then points at newerContent, which has to outlive the stores opened with
  // it.
  std::replace(newerClasses.begin(), newerClasses.end(),
               static_cast<const platform::store::ObjectClass*>(&Content::recordClass()),
               static_cast<const platform::store::ObjectClass*>(&newerContent));
  auto newerConfig = appStoreConfig(path());
  newerConfig.classes = newerClasses;
  newerConfig.createIfMissing = true;
  {
    std::unique_ptr<platform::store::Store> newer;
    ASSERT_TRUE(platform::store::Store::open(newerConfig, key(), &newer).ok());
    ASSERT_TRUE(newer->add(*newerContent.with(kv("id", std::int64_t{7}), kv("title", std::string("Seven")),
                                              kv("reading_minutes", std::int64_t{12}))).ok());
  }

  // This app reads it and writes the article back with a new title.
  {
    auto store = AppStore::open(appStoreConfig(path()), key());
    ASSERT_TRUE(store.ok()) << store.error();
    auto seven = store->find<Content>(std::int64_t{7});
    ASSERT_TRUE(seven.ok()) << seven.error();
    EXPECT_EQ((*seven)->title, "Seven");
    (*seven)->title = "Seven, again";
    // Id 7 is already stored, so add() updates that record. This schema has no reading_minutes,
    // and the value has to stay in the file regardless.
    ASSERT_TRUE(store->store().add(**seven).ok());
  }

  std::unique_ptr<platform::store::Store> newer;
  // Turned off so that a lost file fails the open instead of coming back as an empty store.
  newerConfig.createIfMissing = false;
  ASSERT_TRUE(platform::store::Store::open(newerConfig, key(), &newer).ok());
  std::unique_ptr<platform::store::Object> back;
  ASSERT_TRUE(newer->find("Content", std::int64_t{7}, &back).ok());
  EXPECT_EQ(std::get<std::string>(newerContent.get(*back, "title")), "Seven, again");
  EXPECT_EQ(std::get<std::int64_t>(newerContent.get(*back, "reading_minutes")), 12);
}

}  // namespace
}  // namespace lexora
