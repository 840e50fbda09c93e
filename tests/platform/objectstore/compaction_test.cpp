// Compaction at open: the decision sees the file's sizes, a compacted file keeps every object
// and its key, a file another store has open is left for later without failing the open, and
// an open waits for a compaction that runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dynamic_class.h"
#include "platform/fs/fs.h"
#include "platform/objectstore/store.h"
#include "raw_connection.h"
#include "store_fixture.h"

namespace lexora::platform::store::testing {
namespace {

using T = PropertyType;
constexpr std::int64_t kMiB = 1024 * 1024;

class ObjectStoreCompaction : public StoreFolderTest {
 protected:
  DynamicClass blob{{"Blob", "", false, {prop("id", T::Int).key(), prop("data", T::String), prop("parts", T::StringList)}}};

  std::unique_ptr<DynamicObject> make(std::int64_t id, std::size_t bytes) {
    return blob.with(kv("id", id), kv("data", std::string(bytes, static_cast<char>('a' + id % 26))),
                     kv("parts", std::vector<std::string>{std::to_string(id), std::string(bytes / 4, 'p')}));
  }

  // Writes `count` objects of `bytes` each in one transaction, then shrinks all but the last
  // `keepBig` of them, which leaves their pages on the free list.
  void fill(int count, std::size_t bytes, int keepBig) {
    auto store = openOk(config({&blob}, 1, true), key_);
    ASSERT_TRUE(store);
    std::vector<std::unique_ptr<DynamicObject>> objects;
    std::vector<const Object*> batch;
    for (int i = 0; i < count; ++i) {
      objects.push_back(make(i, bytes));
      batch.push_back(objects.back().get());
    }
    ASSERT_TRUE(store->write(batch).ok());
    objects.clear();
    batch.clear();
    for (int i = 0; i < count - keepBig; ++i) {
      objects.push_back(make(i, 10));
      batch.push_back(objects.back().get());
    }
    ASSERT_TRUE(store->write(batch).ok());
  }

  void expectObjects(Store& store, int count, std::size_t bytes, int keepBig) {
    std::uint64_t n = 0;
    ASSERT_TRUE(store.count("Blob", &n).ok());
    ASSERT_EQ(n, static_cast<std::uint64_t>(count));
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<Object> back;
      ASSERT_TRUE(store.find("Blob", std::int64_t{i}, &back).ok());
      EXPECT_TRUE(sameContent(*back, *make(i, i < count - keepBig ? 10 : bytes))) << i;
    }
  }
};

TEST_F(ObjectStoreCompaction, ALargeMostlyFreeFileIsCompactedAndKeepsEverything) {
  // 42 objects of 1.25 MiB: just over 50 MiB, of which 2 stay big.
  const int count = 42;
  const std::size_t bytes = kMiB + kMiB / 4;
  fill(count, bytes, 2);
  const auto sizeBefore = static_cast<std::int64_t>(fs::file_size(path_));
  ASSERT_GT(sizeBefore, 50 * kMiB);

  std::int64_t seenTotal = 0, seenUsed = 0;
  std::vector<std::string> said;
  auto cfg = config({&blob}, 1);
  cfg.shouldCompact = [&](std::int64_t total, std::int64_t used) {
    seenTotal = total;
    seenUsed = used;
    return total > 50 * kMiB && static_cast<double>(used) / static_cast<double>(total) < 0.5;
  };
  cfg.log = [&](LogLevel, const std::string& line) { said.push_back(line); };
  const std::string defaultPageSize = RawConnection(path_, key_).text("PRAGMA cipher_default_page_size");
  {
    auto store = openOk(cfg, key_);
    ASSERT_TRUE(store);
    // The copy's settings are the compaction's connection's own, not the process's.
    EXPECT_EQ(RawConnection(path_, key_).text("PRAGMA cipher_default_page_size"), defaultPageSize);
    EXPECT_EQ(seenTotal, sizeBefore);
    EXPECT_LT(seenUsed, seenTotal / 4);
    FileSize size;
    ASSERT_TRUE(store->fileSize(&size).ok());
    EXPECT_EQ(size.totalBytes, size.usedBytes);
    EXPECT_LT(size.totalBytes, sizeBefore / 4);
    expectObjects(*store, count, bytes, 2);
  }
  EXPECT_LT(static_cast<std::int64_t>(fs::file_size(path_)), sizeBefore / 4);
  EXPECT_EQ(folderEntries(folder_), (std::set<std::string>{"datastore.realm", "datastore.realm.lock"}));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("compacted"), std::string::npos) << said[0];

  // Reopens with the same key; this time the decision says no.
  auto again = openOk(config({&blob}, 1), key_);
  ASSERT_TRUE(again);
  expectObjects(*again, count, bytes, 2);
}

TEST_F(ObjectStoreCompaction, AFileAnotherStoreHasOpenIsNotCompacted) {
  fill(40, 20'000, 1);
  // Another store, as another process would, has the file open and reads nothing right now.
  auto holder = openOk(config({&blob}, 1), key_);
  ASSERT_TRUE(holder);

  const auto sizeBefore = fs::file_size(path_);
  std::vector<std::string> said;
  auto cfg = config({&blob}, 1);
  cfg.shouldCompact = [](std::int64_t, std::int64_t) { return true; };
  cfg.log = [&](LogLevel, const std::string& line) { said.push_back(line); };
  auto store = openOk(cfg, key_);
  ASSERT_TRUE(store);
  EXPECT_EQ(fs::file_size(path_), sizeBefore);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("in use"), std::string::npos) << said[0];
  expectObjects(*store, 40, 20'000, 1);
  EXPECT_EQ(store->compact().code(), Status::Code::busy);
  // The other store writes as it pleases.
  ASSERT_TRUE(holder->add(*make(100, 10)).ok());

  holder.reset();
  EXPECT_TRUE(store->compact().ok());
  EXPECT_LT(fs::file_size(path_), sizeBefore);
  std::uint64_t n = 0;
  ASSERT_TRUE(store->count("Blob", &n).ok());
  EXPECT_EQ(n, 41u);
}

TEST_F(ObjectStoreCompaction, AnOpenWaitsForACompactionThatRuns) {
  fill(4, 1000, 4);
  // A compaction in another process holds the lock file exclusively.
  auto compaction = FileLock::acquire(path_.string() + ".lock", FileLock::Mode::exclusive);
  ASSERT_TRUE(compaction.locked());
  std::atomic<bool> ended{false};
  std::atomic<bool> waiting{false};
  bool endedBeforeTheOpen = false;
  Status opened;
  auto cfg = config({&blob}, 1);
  cfg.log = [&](LogLevel, const std::string& line) {
    if (line.find("waiting for another process's compaction") != std::string::npos) waiting = true;
  };
  std::thread opener([&] {
    std::unique_ptr<Store> store;
    opened = Store::open(cfg, key_, &store);
    endedBeforeTheOpen = ended;
  });
  // The compaction ends only once the open has found it running and waits for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!waiting && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a poll, not a wait for time to pass
  }
  const bool sawItWait = waiting;
  ended = true;
  compaction.release();
  opener.join();
  EXPECT_TRUE(sawItWait) << "the open never waited for the compaction";
  EXPECT_TRUE(opened.ok()) << opened.toString();
  EXPECT_TRUE(endedBeforeTheOpen);
}

}  // namespace
}  // namespace lexora::platform::store::testing
