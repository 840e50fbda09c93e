// Write-ahead logging: new and existing files switch to it at an open, and a read sees the last
// committed state while another connection's write runs, without waiting for it.
#include <gtest/gtest.h>

#include "dynamic_class.h"
#include "platform/objectstore/store.h"
#include "raw_connection.h"
#include "store_fixture.h"

namespace lexora::platform::store::testing {
namespace {

using T = PropertyType;

class ObjectStoreJournal : public StoreFolderTest {
 protected:
  DynamicClass note{{"Note", "", false, {prop("id", T::Int).key(), prop("text", T::String)}}};

  void addNotes(Store& store, std::int64_t first, std::int64_t last) {
    for (auto id = first; id <= last; ++id) {
      ASSERT_TRUE(store.add(*note.with(kv("id", id), kv("text", "note " + std::to_string(id)))).ok());
    }
  }
  std::string journalMode() { return RawConnection(path_, key_).text("PRAGMA journal_mode"); }
};

TEST_F(ObjectStoreJournal, FilesSwitchToWriteAheadLoggingAtAnOpenWhenNoOneIsUsingThem) {
  {
    auto store = openOk(config({&note}, 1, true), key_);
    ASSERT_TRUE(store);
    addNotes(*store, 1, 3);
  }
  EXPECT_EQ(journalMode(), "wal");

  // A file an earlier version left in rollback-journal mode, read by another connection at the
  // moment it is opened: it keeps its journal this time.
  RawConnection(path_, key_).exec("PRAGMA journal_mode = DELETE");
  ASSERT_EQ(journalMode(), "delete");
  std::vector<std::string> said;
  auto cfg = config({&note}, 1);
  cfg.log = [&](LogLevel, const std::string& line) { said.push_back(line); };
  {
    RawConnection reader(path_, key_);
    ASSERT_TRUE(reader.exec("BEGIN; SELECT count(*) FROM \"Note\";"));
    auto store = openOk(cfg, key_);
    ASSERT_TRUE(store);
    std::uint64_t n = 0;
    EXPECT_TRUE(store->count("Note", &n).ok());
    EXPECT_EQ(n, 3u);
    reader.exec("COMMIT");
  }
  EXPECT_EQ(journalMode(), "delete");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("rollback journal"), std::string::npos) << said[0];

  // The next open switches it, and the file keeps everything.
  auto store = openOk(config({&note}, 1), key_);
  ASSERT_TRUE(store);
  EXPECT_EQ(journalMode(), "wal");
  std::unique_ptr<Object> found;
  ASSERT_TRUE(store->find("Note", std::int64_t{2}, &found).ok());
  EXPECT_EQ(std::get<std::string>(note.get(*found, "text")), "note 2");
}

TEST_F(ObjectStoreJournal, AReadSeesTheLastCommittedStateWhileAnotherConnectionWrites) {
  auto store = openOk(config({&note}, 1, true), key_);
  ASSERT_TRUE(store);
  addNotes(*store, 1, 3);

  // Another program writes more than its page cache holds, so the write spills before it
  // commits (in rollback-journal mode that locks every reader out until the commit).
  RawConnection writer(path_, key_);
  ASSERT_TRUE(writer.exec("PRAGMA cache_size = 10; BEGIN IMMEDIATE;"));
  ASSERT_TRUE(writer.exec("WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 1099) "
                          "INSERT INTO \"Note\" (\"id\", \"text\") SELECT i, hex(zeroblob(1000)) FROM n"));

  std::uint64_t n = 0;
  ASSERT_TRUE(store->count("Note", &n).ok());
  EXPECT_EQ(n, 3u);
  std::unique_ptr<Object> found;
  ASSERT_TRUE(store->find("Note", std::int64_t{3}, &found).ok());
  EXPECT_EQ(std::get<std::string>(note.get(*found, "text")), "note 3");
  EXPECT_EQ(store->find("Note", std::int64_t{100}, &found).code(), Status::Code::notFound);
  const std::string_view text[] = {"text"};
  ASSERT_TRUE(store->pickRandom("Note", [](std::uint64_t) { return 1u; }, text, &found).ok());
  EXPECT_EQ(std::get<std::string>(note.get(*found, "text")), "note 2");
  // A second store opens on the file meanwhile and reads the same.
  auto other = openOk(config({&note}, 1), key_);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->count("Note", &n).ok());
  EXPECT_EQ(n, 3u);

  ASSERT_TRUE(writer.exec("COMMIT"));
  ASSERT_TRUE(store->count("Note", &n).ok());
  EXPECT_EQ(n, 1003u);
  ASSERT_TRUE(other->find("Note", std::int64_t{1099}, &found).ok());
}

}  // namespace
}  // namespace lexora::platform::store::testing
