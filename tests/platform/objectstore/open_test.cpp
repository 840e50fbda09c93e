// Opening: what is made, what is refused, and that a refused file stays as it was.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "dynamic_class.h"
#include "platform/objectstore/store.h"
#include "platform/objectstore/store_key.h"
#include "store_fixture.h"

namespace lexora::platform::store::testing {
namespace {

using T = PropertyType;

class ObjectStoreOpen : public StoreFolderTest {
 protected:
  DynamicClass note{{"Note", "", false, {prop("id", T::Int).key(), prop("text", T::String)}}};
  std::vector<const ObjectClass*> classes() { return {&note}; }

  void makeStore(std::uint64_t version = 5) {
    auto store = openOk(config(classes(), version, true), key_);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add(*note.with(kv("id", std::int64_t{1}), kv("text", std::string("hello")))).ok());
  }

  // A database written with SQLCipher directly: `key` empty for an unencrypted one.
  void makeRawDatabase(const std::string& keyText) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    if (!keyText.empty()) {
      sqlite3_key(db, keyText.data(), static_cast<int>(keyText.size()));
      sqlite3_exec(db, ("PRAGMA cipher_page_size = " + std::to_string(kCipherPageSize)).c_str(), nullptr, nullptr, nullptr);
    }
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
};

TEST_F(ObjectStoreOpen, AMissingFileIsMadeOnlyWhenAsked) {
  std::unique_ptr<Store> store;
  EXPECT_EQ(Store::open(config(classes()), key_, &store).code(), Status::Code::notFound);
  EXPECT_TRUE(folderEntries(folder_).empty());

  auto nested = config(classes(), 1, true);
  nested.path = folder_ / "no-such-folder" / "datastore.realm";
  EXPECT_EQ(Store::open(nested, key_, &store).code(), Status::Code::notFound);
  EXPECT_TRUE(folderEntries(folder_).empty());

  ASSERT_TRUE(Store::open(config(classes(), 3, true), key_, &store).ok());
  EXPECT_EQ(store->schemaVersion(), 3u);
  store.reset();
  // The store and the lock file that every open store holds.
  EXPECT_EQ(folderEntries(folder_), (std::set<std::string>{"datastore.realm", "datastore.realm.lock"}));
  for (const auto& file : {path_, fs::path(path_.string() + ".lock")}) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::uint64_t version = 0;
  ASSERT_TRUE(Store::readVersion(path_, key_, &version).ok());
  EXPECT_EQ(version, 3u);
}

TEST_F(ObjectStoreOpen, RefusedFilesStayByteForByteAsTheyWere) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    Bytes key;
    std::uint64_t version;
    Status::Code expected;
  };
  auto storeKeyText = [this] {
    auto text = sqlcipherKeyText(key_);
    return std::string(text->data(), text->size());
  };
  const Case cases[] = {
      {"wrong key", [&] { makeStore(); }, testKey(2), 5, Status::Code::unreadable},
      {"key differing in its last byte", [&] { makeStore(); },
       [&] {
         auto k = key_;
         k.back() ^= 1;
         return k;
       }(),
       5, Status::Code::unreadable},
      {"newer version", [&] { makeStore(9); }, key_, 8, Status::Code::newerVersion},
      {"unencrypted database", [&] { makeRawDatabase(""); }, key_, 5, Status::Code::unreadable},
      {"encrypted database that is not a store", [&] { makeRawDatabase(storeKeyText()); }, key_, 5,
       Status::Code::unreadable},
      {"garbage",
       [&] {
         std::ofstream out(path_, std::ios::binary);
         for (int i = 0; i < 5000; ++i) out.put(static_cast<char>(i * 37));
       },
       key_, 5, Status::Code::unreadable},
      {"empty file", [&] { std::ofstream out(path_); }, key_, 5, Status::Code::unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    c.prepare();
    auto before = fileHash(path_);
    auto entries = folderEntries(folder_);
    // An empty file would be made a store when creating is allowed: that case opens without.
    bool emptyFile = fs::file_size(path_) == 0;
    for (bool create : {false, !emptyFile}) {
      std::unique_ptr<Store> store;
      auto s = Store::open(config(classes(), c.version, create), c.key, &store);
      EXPECT_EQ(s.code(), c.expected) << s.toString();
      EXPECT_FALSE(store);
      EXPECT_FALSE(s.message().empty());
    }
    std::uint64_t version = 0;
    auto read = Store::readVersion(path_, c.key, &version);
    EXPECT_EQ(read.code(), c.expected == Status::Code::newerVersion ? Status::Code::ok : c.expected);
    EXPECT_EQ(fileHash(path_), before);
    EXPECT_EQ(folderEntries(folder_), entries);  // no journal or other file left
  }
}

TEST_F(ObjectStoreOpen, ALinkBesideTheStoreIsNeverFollowed) {
  // A file outside the store's folder, and links to it (or to nowhere) where the store keeps its
  // companion files: the store is refused, the file it points to and the store stay as they were.
  const fs::path outside = temp_.path().parent_path() / ("outside-" + std::to_string(::getpid()));
  struct Case {
    const char* suffix;
    bool dangling;
  };
  const Case cases[] = {{"-shm", false}, {"-wal", false}, {"-journal", false}, {".lock", false},
                        {"-shm", true},  {"-wal", true},  {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + (c.dangling ? " to nowhere" : " to a file outside"));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::remove(outside);
    makeStore();
    const std::string victim = "not part of any store\n" + std::string(40'000, 'v');
    if (!c.dangling) {
      std::ofstream(outside, std::ios::binary) << victim;
    }
    const fs::path link = path_.string() + c.suffix;
    if (*c.suffix == '\0') {  // the store itself: a link to a copy outside
      fs::copy_file(path_, outside, fs::copy_options::overwrite_existing);
    }
    fs::remove(link);
    fs::create_symlink(outside, link);
    const std::string before = fs::exists(outside) ? fileHash(outside) : "";
    const auto entries = folderEntries(folder_);

    std::unique_ptr<Store> store;
    const Status opened = Store::open(config(classes(), 5), key_, &store);
    EXPECT_EQ(opened.code(), Status::Code::unreadable) << opened.toString();
    EXPECT_NE(opened.message().find("link"), std::string::npos) << opened.message();
    std::uint64_t version = 0;
    EXPECT_EQ(Store::readVersion(path_, key_, &version).code(), Status::Code::unreadable);
    EXPECT_EQ(fs::exists(outside) ? fileHash(outside) : "", before) << "the file outside changed";
    EXPECT_EQ(fs::exists(outside), !c.dangling) << "a file was made through the link";
    EXPECT_EQ(folderEntries(folder_), entries);
    EXPECT_TRUE(fs::is_symlink(link));
  }
  fs::remove(outside);
}

TEST_F(ObjectStoreOpen, TheKeyMustBe64Bytes) {
  makeStore();
  for (std::size_t size : {0, 32, 63, 65}) {
    Bytes key(key_.begin(), key_.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, 64)));
    key.resize(size, 1);
    std::unique_ptr<Store> store;
    EXPECT_EQ(Store::open(config(classes()), key, &store).code(), Status::Code::invalidValue) << size;
    EXPECT_FALSE(sqlcipherKeyText(key));
  }
}

TEST_F(ObjectStoreOpen, StampingAVersionChangesOnlyTheVersion) {
  makeStore(158);
  ASSERT_TRUE(Store::stampVersion(path_, key_, 120).ok());
  std::uint64_t version = 0;
  ASSERT_TRUE(Store::readVersion(path_, key_, &version).ok());
  EXPECT_EQ(version, 120u);
  auto store = openOk(config(classes(), 120), key_);
  std::uint64_t n = 0;
  ASSERT_TRUE(store->count("Note", &n).ok());
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(Store::stampVersion(path_, testKey(3), 1).code(), Status::Code::unreadable);
}

TEST(ObjectStoreKey, IsARawKeyFromEveryByteOfTheStoreKey) {
  auto key = testKey(4);
  auto text = sqlcipherKeyText(key);
  ASSERT_TRUE(text);
  std::string s(text->data(), text->size());
  ASSERT_EQ(s.size(), 67u);
  EXPECT_EQ(s.substr(0, 2), "x'");
  EXPECT_EQ(s.back(), '\'');
  EXPECT_TRUE(std::all_of(s.begin() + 2, s.end() - 1, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
  for (std::size_t i : {std::size_t{0}, std::size_t{40}, std::size_t{63}}) {
    auto other = key;
    other[i] ^= 0x80;
    auto otherText = sqlcipherKeyText(other);
    EXPECT_NE(std::string(otherText->data(), otherText->size()), s) << i;
  }
}

// Every log line and error message of a store's life, checked for the key in any form.
TEST_F(ObjectStoreOpen, NoKeyAppearsInLogsOrMessages) {
  std::vector<std::string> said;
  auto cfg = [&](std::uint64_t version, bool create) {
    auto c = config(classes(), version, create);
    c.log = [&](LogLevel, const std::string& line) { said.push_back(line); };
    c.shouldCompact = [](std::int64_t, std::int64_t) { return true; };
    c.migration = [&](Migration& m, std::uint64_t) {
      Status s = m.deleteAll("Nothing");
      said.push_back(s.toString());
      return Status();
    };
    return c;
  };
  auto keep = [&](const Status& s) { said.push_back(s.toString()); };
  {
    std::unique_ptr<Store> store;
    keep(Store::open(cfg(1, true), key_, &store));
    keep(store->add(*note.with(kv("id", std::int64_t{1}), kv("text", std::string("t")))));
  }
  std::unique_ptr<Store> store;
  keep(Store::open(cfg(2, false), key_, &store));  // migrates and compacts
  store.reset();
  keep(Store::open(cfg(2, false), testKey(9), &store));
  keep(Store::open(cfg(1, false), key_, &store));
  Bytes shortKey(key_.begin(), key_.begin() + 32);
  keep(Store::open(cfg(2, false), shortKey, &store));
  keep(Store::stampVersion(path_, testKey(9), 1));
  ASSERT_GE(said.size(), 8u);

  auto derived = sqlcipherKeyText(key_);
  std::string derivedHex(derived->data() + 2, 64);
  std::string hex = hexString(key_);
  std::string upperHex = hex;
  std::transform(upperHex.begin(), upperHex.end(), upperHex.begin(), [](char c) { return std::toupper(c); });
  std::string raw(key_.begin(), key_.end());
  std::ifstream in(path_, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  said.push_back(file);
  for (const auto& line : said) {
    for (const std::string& secret : {hex, upperHex, derivedHex, raw, hex.substr(0, 16), derivedHex.substr(0, 16)}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace lexora::platform::store::testing
