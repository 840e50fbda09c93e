// The widget's store service on real keychain folders and real SQLCipher files: the key lookup
// over what the keychain holds and what it answers, a failed open that leaves the file as it was,
// the migration branches at the version boundaries, the compaction rule and the store path.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <optional>

#include "platform/objectstore/store_key.h"
#include "platform/security/codec.h"
#include "shared/feeds/subscriptions.h"
#include "shared/records/content.h"
#include "shared/records/profiles.h"
#include "store_fixture.h"

namespace lexora::widget::testing {
namespace {

using platform::Bytes;
using platform::Keychain;
using platform::OSStatus;
using Op = platform::Keychain::Operation;

// The lookup accepts a key from the first two groups. One held by the third counts as absent, so a
// fresh key is made beside it.
const std::string kGroup(platform::kAppGroupIdentifier);
const std::string kLegacy(kLegacyKeyAccessGroup);
const std::string kOtherTeam = "com.Other.Team";
constexpr std::int64_t kMiB = 1'048'576;

// Leaves the buffer untouched and returns 0, which the service must take as a failure: no key
// comes back, rather than one made of unfilled bytes.
int failingFill(unsigned char*, int) { return 0; }

// "null" is the dump of log attributes that were never set. LogLine compares that text exactly, so
// a line that gained an attribute would fail these tests.
const LogLine kMigrated{LogLevel::Info, "Successfully migrated old Realm key to shared group", "null"};
const LogLine kCreated{LogLevel::Info, "Created new Realm encryption key and added to keychain", "null"};
// The status goes in as a bare number without spaces, because the expected text must equal the
// compact JSON dump character for character.
LogLine migrationFailed(OSStatus s) {
  return {LogLevel::Error, "Failed to migrate the existing Realm encryption key to shared group",
          R"({"migration_status":)" + std::to_string(s) + "}"};
}
LogLine addFailed(OSStatus s) {
  return {LogLevel::Error, "Failed to add Realm encryption key to keychain. Attempting to update it",
          R"({"add_status":)" + std::to_string(s) + "}"};
}
LogLine updateFailed(OSStatus s) {
  return {LogLevel::Error, "Failed to update the Realm encryption key. Attempting to delete it",
          R"({"update_status":)" + std::to_string(s) + "}"};
}
LogLine deleteFailed(OSStatus s) {
  return {LogLevel::Error,
          "Failed to delete the Realm encryption key. There should be no Realm encryption key in the keychain",
          R"({"update_status":)" + std::to_string(s) + "}"};
}
// The first status is from the search in the shared group, the second from the search over any
// group. The line is expected only when neither search gave a key and the second failed with
// something other than "not found".
LogLine unreadable(OSStatus inGroup, OSStatus anyGroup) {
  return {LogLevel::Error, "Failed to read the Realm encryption key from the keychain; the store is not opened",
          R"({"group_status":)" + std::to_string(inGroup) + R"(,"status":)" + std::to_string(anyGroup) + "}"};
}

// ---- key lookup ------------------------------------------------------------------------------

enum class Held { nothing, inGroup, outsideGroup, otherTeam, shortInGroup };
// Says whose key is meant: the one the case stored beforehand, one generated during the lookup, or
// none. It describes both the returned key and each item left in the keychain.
enum class Used { held, fresh, none };

struct KeyCase {
  const char* name;
  Held held;
  // Statuses queued per operation and used up one call at a time. Two CopyMatching entries
  // therefore answer the group search and then the any-group search, and once the queue is empty
  // the real keychain answers.
  std::vector<std::pair<Op, OSStatus>> injected;
  bool randomFails;
  Used used;
  // Compared with the keychain's items including their order, so an extra, missing or moved item
  // fails the case.
  std::vector<std::pair<std::string, Used>> keychainAfter;  // group and whose key, in order
  std::vector<LogLine> logs;
};

class RealmServiceKey : public WidgetStoreTest {};

// The lookup searches the shared group, then any group. A key found only by the second search is
// copied into the group; when both report "not found" a new key is generated and added, falling
// back to update and then delete. Each row stops or diverts this path at one point and fixes the
// key returned, the keychain left behind and the exact log.
TEST_F(RealmServiceKey, LookupOverKeychainContentsAndStatuses) {
  using platform::errSecDuplicateItem;
  using platform::errSecInteractionNotAllowed;
  using platform::errSecIO;
  using platform::errSecItemNotFound;
  // Some rows mix injected and real answers. In "locked, then found in any group" only the first
  // search fails; the second finds the item already in the group, so the copy collides with it and
  // logs a duplicate, yet the key is used. An injected Update status of 0 reports success without
  // storing anything, so the keychain stays empty. With only Add refused, update and delete run
  // against an empty keychain and both return errSecItemNotFound.
  const std::vector<KeyCase> cases = {
      {"in the group", Held::inGroup, {}, false, Used::held, {{kGroup, Used::held}}, {}},
      {"outside the group", Held::outsideGroup, {}, false, Used::held,
       {{kLegacy, Used::held}, {kGroup, Used::held}}, {kMigrated}},
      // The file is encrypted with the found key: it is used although it stays outside.
      {"outside the group, add refused", Held::outsideGroup, {{Op::Add, errSecIO}}, false, Used::held,
       {{kLegacy, Used::held}}, {migrationFailed(errSecIO)}},
      {"none", Held::nothing, {}, false, Used::fresh, {{kGroup, Used::fresh}}, {kCreated}},
      {"only another team's", Held::otherTeam, {}, false, Used::fresh,
       {{kOtherTeam, Used::held}, {kGroup, Used::fresh}}, {kCreated}},
      {"none, add refused, update takes it", Held::nothing, {{Op::Add, errSecDuplicateItem}, {Op::Update, 0}}, false,
       Used::fresh, {}, {addFailed(errSecDuplicateItem)}},
      {"none, add, update and delete refused", Held::nothing, {{Op::Add, errSecDuplicateItem}}, false, Used::fresh, {},
       {addFailed(errSecDuplicateItem), updateFailed(errSecItemNotFound), deleteFailed(errSecItemNotFound)}},
      {"device locked", Held::inGroup,
       {{Op::CopyMatching, errSecInteractionNotAllowed}, {Op::CopyMatching, errSecInteractionNotAllowed}}, false,
       Used::none, {{kGroup, Used::held}}, {unreadable(errSecInteractionNotAllowed, errSecInteractionNotAllowed)}},
      {"locked, then found in any group", Held::inGroup, {{Op::CopyMatching, errSecInteractionNotAllowed}}, false,
       Used::held, {{kGroup, Used::held}}, {migrationFailed(errSecDuplicateItem)}},
      {"not found, then locked", Held::nothing,
       {{Op::CopyMatching, errSecItemNotFound}, {Op::CopyMatching, errSecInteractionNotAllowed}}, false, Used::none, {},
       {unreadable(errSecItemNotFound, errSecInteractionNotAllowed)}},
      {"a stored key of 32 bytes", Held::shortInGroup, {}, false, Used::none, {{kGroup, Used::held}},
       {{LogLevel::Error, "The Realm encryption key in the keychain is not 64 bytes long; the store is not opened",
         R"({"key_size":32})"}}},
      {"random generator fails", Held::nothing, {}, true, Used::none, {},
       {{LogLevel::Error, "Failed to generate a Realm encryption key; the store is not opened", "null"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework ran SetUp before the body and runs TearDown after it, so calling them in this
    // order gives each row a new folder, keychain and log while keeping the pairs balanced.
    TearDown();
    SetUp();
    const Bytes held = c.held == Held::shortInGroup ? keyBytes(1, 32) : keyBytes(1);
    switch (c.held) {
      case Held::nothing: break;
      case Held::inGroup:
      case Held::shortInGroup: storeKey(held); break;
      case Held::outsideGroup: storeKey(held, kLegacy); break;
      case Held::otherTeam: storeKey(held, kOtherTeam); break;
    }
    // Queued after the case's key is stored, so that the statuses are left for the lookup's own
    // calls.
    for (auto [op, status] : c.injected) keychain_->failNext(op, status);
    // A null fill function leaves the service with a working generator, as the rows that expect a
    // fresh key show.
    auto& realm = service(c.randomFails ? &failingFill : nullptr);

    // Where the keychain kept nothing, a second lookup would generate a different key and log
    // again, so the equality below and the exact log list hold only if the first result is kept.
    const auto key = realm.encryptionKey();
    // Every later build shares the one lookup.
    EXPECT_EQ(realm.encryptionKey(), key);
    // The configuration can be built in the rows without a key too; only opening the store needs
    // one.
    EXPECT_EQ(realm.configuration().schemaVersion, 158u);
    switch (c.used) {
      case Used::held: EXPECT_EQ(key, held); break;
      case Used::fresh:
        // Stops the test on an empty key, which the next line and the expected keychain items
        // below would otherwise dereference.
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->size(), 64u);
        EXPECT_NE(key, held);
        break;
      case Used::none: EXPECT_FALSE(key.has_value()); break;
    }
    std::vector<std::pair<std::string, Bytes>> expected;
    // Only rows that return a fresh key list a fresh item, so the key is never dereferenced in a
    // row that expects none.
    for (const auto& [group, whose] : c.keychainAfter) expected.emplace_back(group, whose == Used::held ? held : *key);
    EXPECT_EQ(keyItems(), expected);
    EXPECT_EQ(logs_, c.logs);
    for (const auto& line : logs_) {
      for (const Bytes& secret : {held, key.value_or(Bytes{})}) {
        // An empty key gives an empty hex text, which is found at position 0 of any line and would
        // fail the check for no reason.
        if (secret.empty()) continue;
        const std::string hex = platform::hexString(secret);
        // Sixteen hex digits are the first 8 bytes of the key, so a line that printed only a
        // shortened key is caught as well.
        EXPECT_EQ((line.message + line.attributes).find(hex.substr(0, 16)), std::string::npos);
      }
    }
  }
}

TEST_F(RealmServiceKey, WithoutAKeychainThereIsNoKeyAndNoStore) {
  makeStore(keyBytes(1), 158);
  // Must come before the service is built, so that it gets no keychain. The store file is valid
  // for its key, which leaves the missing key as the only reason for the refusal.
  keychain_.reset();
  auto& realm = service();
  EXPECT_FALSE(realm.encryptionKey().has_value());
  EXPECT_EQ(realm.withRealm([](platform::store::Store&) { FAIL(); }).code(), platform::Status::Code::unavailable);
  // One line for two requests: withRealm reuses the failed lookup instead of repeating it. Both
  // searches report errSecNotAvailable.
  EXPECT_EQ(logs_, std::vector<LogLine>{unreadable(platform::errSecNotAvailable, platform::errSecNotAvailable)});
}

// A missing key item alone does not permit a new key; the store path must be free as well.
// Anything there counts, and it has to stay exactly as it was, with the keychain still empty.
TEST_F(RealmServiceKey, NoNewKeyIsMadeWhileSomethingIsAtTheStorePath) {
  const LogLine refused{LogLevel::Error,
                        "No Realm encryption key in the keychain, but a store file exists; no new key is made, since it "
                        "could never open that file",
                        "null"};
  struct Case {
    const char* name;
    // Runs after the row's SetUp, not when the table is built, so it reads the path that is
    // current by then.
    std::function<void(RealmServiceKey&)> make;
  };
  // The link's target does not exist, so a check that follows links would call the path free. The
  // folder shows that the entry need not be a regular file either.
  const std::vector<Case> cases = {
      // The containing app's store, whose key item is gone (a keychain folder removed and made anew).
      {"the store file", [](RealmServiceKey& t) { t.makeStore(keyBytes(1), 158, {{"Content", {{{"id", 1}}}}}); }},
      {"a link to nowhere", [](RealmServiceKey& t) { fs::create_symlink(t.root_ / "gone", t.storePath_); }},
      {"a folder", [](RealmServiceKey& t) { fs::create_directory(t.storePath_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.make(*this);
    const auto entries = tree(storePath_.parent_path());
    // Stays empty for the link and the folder, which skips the byte comparison below; for those
    // the folder listing is the check.
    const std::string before = fs::is_regular_file(storePath_) ? fileBytes(storePath_) : "";
    auto& realm = service();
    EXPECT_FALSE(realm.encryptionKey().has_value());
    EXPECT_EQ(realm.withRealm([](platform::store::Store&) { ADD_FAILURE() << "no store expected"; }).code(),
              platform::Status::Code::unavailable);
    EXPECT_TRUE(keyItems().empty());
    EXPECT_EQ(logs_, std::vector<LogLine>{refused});
    EXPECT_EQ(tree(storePath_.parent_path()), entries);
    if (!before.empty()) {
      // Compared inside EXPECT_TRUE so that a failure prints the short message and not the binary
      // content of both files.
      EXPECT_TRUE(fileBytes(storePath_) == before) << "the store file changed";
    }
  }
}

TEST_F(RealmServiceKey, ANewKeyOpensTheStoreEvenWhenTheKeychainRefusedIt) {
  // Only Add is refused by injection. Update and delete then find no item, so the new key lives in
  // the service alone.
  keychain_->failNext(Op::Add, platform::errSecDuplicateItem);
  auto& realm = service();
  const auto key = realm.encryptionKey();
  ASSERT_TRUE(key);
  // The store can be made only now: its key is unknown before the lookup, and a file already at
  // the path would have kept the lookup from making one.
  makeStore(*key, 158);
  EXPECT_TRUE(realm.withRealm([](platform::store::Store& store) { EXPECT_EQ(store.schemaVersion(), 158u); }).ok());
  EXPECT_TRUE(keyItems().empty());
}

// ---- opening -----------------------------------------------------------------------------------

class RealmServiceOpen : public WidgetStoreTest {};

// The keychain holds a good key in every row, so each failure comes from the file. Version 159 is
// newer than the widget's 158 and is refused even with the right key, and a missing file must be
// reported, not created.
TEST_F(RealmServiceOpen, AFileThatDoesNotOpenIsLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(RealmServiceOpen&)> make;
  };
  const std::vector<Case> cases = {
      {"another key", [](RealmServiceOpen& t) { t.makeStore(keyBytes(2), 158); }},
      {"plaintext database",
       [](RealmServiceOpen& t) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(t.storePath_.c_str(), &db), SQLITE_OK);
         // SQLite writes a new database file only when something is stored, so without these
         // statements the row would test an empty file.
         ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('plain');", nullptr,
                                nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
       }},
      {"garbage",
       [](RealmServiceOpen& t) {
         std::string bytes(20000, '\0');
         // A fixed formula instead of random bytes, so a failure can be repeated. For i = 1,
         // 2654435761 >> 13 is 324027, whose low byte is 187.
         for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
         std::ofstream(t.storePath_, std::ios::binary) << bytes;
       }},
      {"version 159", [](RealmServiceOpen& t) { t.makeStore(keyBytes(1), 159); }},
      {"no file", [](RealmServiceOpen&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    storeKey(keyBytes(1));
    c.make(*this);
    const bool exists = fs::exists(storePath_);
    const std::string before = exists ? fileBytes(storePath_) : "";
    // The listing is taken before the service is built, so a journal or temporary file left beside
    // the store by the failed open would show up as a difference.
    const auto entries = tree(root_);

    auto& realm = service();
    EXPECT_FALSE(realm.withRealm([](platform::store::Store&) { ADD_FAILURE() << "no store expected"; }).ok());
    // The failure is remembered: this request fails too, but the single error counted below shows
    // that no second open was logged.
    EXPECT_FALSE(realm.withRealm([](platform::store::Store&) {}).ok());  // tried once
    // Called before the checks so that they also cover dropping a store that never opened: no
    // further log line and no change on disk.
    realm.invalidate();

    const auto errors = logsAt(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "Failed to open the Realm store");
    const Json attributes = Json::parse(errors[0].attributes);
    EXPECT_EQ(attributes.size(), 2u);
    // A missing attribute reads as an empty string here and fails the expectation instead of
    // throwing.
    EXPECT_FALSE(attributes.value("error", "").empty());
    const std::string config = attributes.value("config", "");
    EXPECT_NE(config.find("schemaVersion = 158"), std::string::npos) << config;
    EXPECT_NE(config.find(fileUrlString(storePath_)), std::string::npos) << config;
    // The test folder's path holds a space, which must appear encoded in the logged file URL.
    EXPECT_NE(config.find("%20"), std::string::npos) << config;
    const Bytes key = keyBytes(1);
    EXPECT_EQ(errors[0].attributes.find(platform::hexString(key).substr(0, 16)),
              std::string::npos);

    EXPECT_EQ(fs::exists(storePath_), exists);
    if (exists) {
      EXPECT_TRUE(fileBytes(storePath_) == before) << "the file changed";
    }
    EXPECT_EQ(tree(root_), entries);
  }
}

TEST_F(RealmServiceOpen, TheStoreFileIsTheAppGroupsElseTheWidgetsDocuments) {
  EXPECT_EQ(service().groupStoreURL(), storePath_);
  EXPECT_TRUE(logs_.empty());

  std::ofstream(root_ / "device.json") << R"({"appGroupAvailable": false})";
  // service() keeps returning the same object until this reset, and the old one has already
  // settled its path.
  service_.reset();
  const fs::path documents = *device_->documentsFolder(platform::kWidgetBundleIdentifier) / "datastore.realm";
  EXPECT_EQ(service().groupStoreURL(), documents);
  // Asked twice on purpose: the fallback path is the same and the log below still holds one error,
  // so the missing container is reported once per service.
  EXPECT_EQ(service().groupStoreURL(), documents);
  EXPECT_EQ(logs_, (std::vector<LogLine>{{LogLevel::Error, "Failed to obtain app gorup container", "null"}}));
}

TEST_F(RealmServiceOpen, SharedIsTheServiceMainInstalled) {
  RealmService::install(&service());
  EXPECT_EQ(&RealmService::shared(), &service());
  // install keeps a plain pointer to a service that the fixture owns, so it is cleared before the
  // fixture goes away. EXPECT_DEATH runs the call in a child process and matches the text on its
  // error output.
  RealmService::install(nullptr);
  EXPECT_DEATH(RealmService::shared(), "before main installed the service");
}

TEST(RealmConfigurationTest, FileUrlEncodesWhatAPathMayHold) {
  EXPECT_EQ(fileUrlString("/tmp/lexora widget/a%b/datastore.realm"),
            "file:///tmp/lexora%20widget/a%25b/datastore.realm");
  // Encoding works on the UTF-8 bytes, not on characters: one accented letter is C3 A9 and becomes
  // %C3%A9. Slashes stay as they are, and a percent sign itself becomes %25.
  EXPECT_EQ(fileUrlString("/d/\xC3\xA9t\xC3\xA9"), "file:///d/%C3%A9t%C3%A9");
}

// ---- migration -----------------------------------------------------------------------------------

class RealmServiceMigration : public WidgetStoreTest {};

// Exactly one branch runs for an old version; they do not add up. Below 118 the subscriptions are
// deleted, from 118 to 133 the authors' any_name is filled, at 134 the user's uuid is cleared, and
// from 135 on the records stay as they are. A file at 117 thus loses its subscriptions but gets no
// names.
TEST_F(RealmServiceMigration, OneBranchPerOldVersion) {
  const Json records = {
      {"Subscription", {{{"id", 1}}, {{"id", 2}}}},
      {"Author",
       {{{"id", 1}, {"name", "N1"}, {"domain", "d1.org"}, {"email", "a1@example.org"}},
        {{"id", 2}, {"domain", "d2.org"}, {"email", "a2@example.org"}},
        {{"id", 3}, {"email", "a3@example.org"}},
        {{"id", 4}}}},
      {"CurrentUser", {{{"id", 10}, {"uuid", "U-10"}}}},
  };
  using Names = std::vector<std::optional<std::string>>;
  // Four empty optionals, one for each author, not an empty list.
  const Names none(4);
  // The name is taken first, then the domain, then the email. Author 1 has all three and gives
  // "N1", author 2 has no name and gives "d2.org", and author 4 has none and stays empty.
  const Names named = {"N1", "d2.org", "a3@example.org", std::nullopt};
  struct Case {
    std::uint64_t version;
    std::uint64_t subscriptions;
    Names anyNames;
    std::optional<std::string> uuid;
  };
  // The rows sit on both sides of each boundary: 117 and 118, 133 and 134, 134 and 135. Moving a
  // limit by one changes a row.
  const std::vector<Case> cases = {
      {100, 0, none, "U-10"},  {117, 0, none, "U-10"},         {118, 2, named, "U-10"}, {133, 2, named, "U-10"},
      {134, 2, none, std::nullopt}, {135, 2, none, "U-10"}, {158, 2, none, "U-10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TearDown();
    SetUp();
    storeKey(keyBytes(1));
    makeStore(keyBytes(1), c.version, records);
    // The file is already migrated when the callback runs. A failed ASSERT inside it leaves only
    // the callback, so the checks after it still run.
    const auto open = service().withRealm([&](platform::store::Store& store) {
      EXPECT_EQ(store.schemaVersion(), 158u);
      // Starts at a count that no row expects, so a call that reported success without writing the
      // result would fail.
      std::uint64_t n = 99;
      ASSERT_TRUE(store.count("Subscription", &n).ok());
      EXPECT_EQ(n, c.subscriptions);
      Names anyNames;
      for (std::int64_t id = 1; id <= 4; ++id) {
        std::unique_ptr<platform::store::Object> author;
        ASSERT_TRUE(store.find("Author", id, &author).ok());
        anyNames.push_back(dynamic_cast<Author&>(*author).any_name);
      }
      EXPECT_EQ(anyNames, c.anyNames);
      std::unique_ptr<platform::store::Object> user;
      ASSERT_TRUE(store.find("CurrentUser", std::int64_t{10}, &user).ok());
      EXPECT_EQ(dynamic_cast<CurrentUser&>(*user).uuid, c.uuid);
    });
    EXPECT_TRUE(open.ok()) << open.toString();
    EXPECT_TRUE(logsAt(LogLevel::Error).empty());
    std::uint64_t version = 0;
    // Reads the version from the file itself, which shows that the migration was saved and not
    // just applied in memory.
    ASSERT_TRUE(platform::store::Store::readVersion(storePath_, keyBytes(1), &version).ok());
    EXPECT_EQ(version, 158u);
  }
}

// ---- compaction ----------------------------------------------------------------------------------

TEST(RealmCompactionRule, DecisionAndLogLine) {
  struct Case {
    std::int64_t total;
    std::int64_t used;
    bool compact;
    const char* line;
  };
  // Both limits are strict. The file must be larger than 50 MiB (52,428,800 bytes) and less than
  // half of it used: of 104,857,600 bytes, 52,428,799 used compacts and 52,428,800 does not. The
  // logged sizes are whole MiB rounded down, so 52,428,799 prints as 49MB. An empty file gives
  // false without a division by its size.
  const Case cases[] = {
      {52'428'800, 0, false, "Realm file size: 50MB, used data size: 0MB, shouldCompact: false"},
      {52'428'801, 0, true, "Realm file size: 50MB, used data size: 0MB, shouldCompact: true"},
      {104'857'600, 52'428'799, true, "Realm file size: 100MB, used data size: 49MB, shouldCompact: true"},
      {104'857'600, 52'428'800, false, "Realm file size: 100MB, used data size: 50MB, shouldCompact: false"},
      {104'857'600, 104'857'600, false, "Realm file size: 100MB, used data size: 100MB, shouldCompact: false"},
      {1'048'575, 1'048'575, false, "Realm file size: 0MB, used data size: 0MB, shouldCompact: false"},
      {0, 0, false, "Realm file size: 0MB, used data size: 0MB, shouldCompact: false"},
  };
  for (const auto& c : cases) {
    std::vector<LogLine> said;
    // The rule gets its logger as an argument, so it can be tested without a store. It logs one
    // line whichever way it decides.
    const bool decided = shouldCompactOnLaunch(c.total, c.used, [&](LogLevel l, std::string_view m, const LogAttributes& a) {
      said.push_back({l, std::string(m), a.dump()});
    });
    EXPECT_EQ(decided, c.compact) << c.total << " " << c.used;
    EXPECT_EQ(said, (std::vector<LogLine>{LogLine{LogLevel::Info, c.line, "null"}}));
  }
}

class RealmServiceCompaction : public WidgetStoreTest {};

TEST_F(RealmServiceCompaction, AFileOver50MiBMostlyFreeIsCompactedAtOpen) {
  storeKey(keyBytes(1));
  const Json kept = {{"Content", {{{"id", 7}, {"title", "Kept"}, {"my_annotations", {{{"id", 70}, {"content_id", 7}}}}}}}};
  makeStore(keyBytes(1), 158, kept);
  {
    // 52 MiB that is freed again: the pages stay in the file, on its free list.
    sqlite3* db = nullptr;
    // Opened directly through SQLCipher to grow the file outside the store's own classes. Opening
    // reads nothing yet, so the key can still be set afterwards.
    ASSERT_EQ(sqlite3_open(storePath_.c_str(), &db), SQLITE_OK);
    auto keyText = platform::store::sqlcipherKeyText(keyBytes(1));
    sqlite3_key(db, keyText->data(), static_cast<int>(keyText->size()));
    // The page size has to follow the key and come before the first read, and must match the one
    // the store writes, or the existing pages cannot be decrypted. The query inserts 52 rows of
    // 1,048,576 bytes, 54,525,952 in all, which is above the 52,428,800 limit.
    const std::string fill =
        "PRAGMA cipher_page_size = " + std::to_string(platform::store::kCipherPageSize) +
        "; CREATE TABLE filler(b BLOB);"
        " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 52)"
        " INSERT INTO filler SELECT zeroblob(1048576) FROM n; DROP TABLE filler;";
    ASSERT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  platform::store::FileSize before;
  {
    // Measured through a configuration with no compaction rule, so that opening it here does not
    // shrink the file. The block closes this store before the service opens the same path.
    platform::store::StoreConfig config;
    config.path = storePath_;
    config.classes = appStoreClasses();
    config.schemaVersion = 158;
    std::unique_ptr<platform::store::Store> store;
    ASSERT_TRUE(platform::store::Store::open(config, keyBytes(1), &store).ok());
    ASSERT_TRUE(store->fileSize(&before).ok());
  }
  // Guards the setup: at or below the limit the rule would answer false, and the test would not
  // reach compaction at all.
  ASSERT_GT(before.totalBytes, 52'428'800);
  ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(storePath_)), before.totalBytes);

  // Compaction happens during the open, so finding the record with its title shows that live data
  // survived it.
  EXPECT_TRUE(service().withRealm([](platform::store::Store& store) {
    std::unique_ptr<platform::store::Object> content;
    ASSERT_TRUE(store.find("Content", std::int64_t{7}, &content).ok());
    EXPECT_EQ(dynamic_cast<Content&>(*content).title, "Kept");
  }).ok());
  const auto info = logsAt(LogLevel::Info);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].message, "Realm file size: " + std::to_string(before.totalBytes / kMiB) +
                                 "MB, used data size: " + std::to_string(before.usedBytes / kMiB) +
                                 "MB, shouldCompact: true");
  // The file held over 50 MiB before. The bound of 4 MiB leaves ample room for the one record and
  // the tables, yet cannot be met unless the free pages are gone.
  EXPECT_LT(static_cast<std::int64_t>(fs::file_size(storePath_)), 4 * kMiB);
  EXPECT_TRUE(logsAt(LogLevel::Error).empty());
}

}  // namespace
}  // namespace lexora::widget::testing
