// Several threads reading and writing through one store, and two stores on one file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dynamic_class.h"
#include "platform/objectstore/store.h"
#include "store_fixture.h"

namespace lexora::platform::store::testing {
namespace {

using T = PropertyType;

// Both classes share one schema for the two tests. A Doc is found by its key `id` and carries
// three Lines, so one write touches two classes and a half-written object would show up as a
// content mismatch.
class ObjectStoreConcurrency : public StoreFolderTest {
 protected:
  DynamicClass line{{"Line", "", true, {prop("text", T::String)}}};
  DynamicClass doc{{"Doc", "", false,
                    {prop("id", T::Int).key(), prop("writer", T::Int), prop("lines", T::LinkList, "Line"),
                     prop("tags", T::StringList)}}};

  // The content depends on `id` and `writer` alone, so a reading thread can rebuild the object it
  // should find and compare.
  std::unique_ptr<DynamicObject> make(std::int64_t id, std::int64_t writer) {
    ObjectList lines;
    for (int i = 0; i < 3; ++i) lines.push_back(line.with(kv("text", std::to_string(id) + "/" + std::to_string(i))));
    return doc.with(kv("id", id), kv("writer", writer), kv("lines", std::move(lines)),
                    kv("tags", std::vector<std::string>{"t" + std::to_string(id)}));
  }
};

TEST_F(ObjectStoreConcurrency, ThreadsShareOneStore) {
  auto store = openOk(config({&line, &doc}, 1, true), key_);
  ASSERT_TRUE(store);
  constexpr int kWriters = 4, kPerWriter = 40;
  std::atomic<bool> failed{false};
  std::atomic<int> writersDone{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        // Ids of different writers can't collide while kPerWriter stays below 1000, and the reader
        // gets the writer back by division: writer 2 at i = 7 stores 2007, and 2007 / 1000 is 2.
        std::int64_t id = w * 1000 + i;
        if (!store->add(*make(id, w)).ok()) failed = true;
        if (i % 5 == 0 && !store->add(*make(id, w)).ok()) failed = true;  // an update in place
      }
      ++writersDone;
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (writersDone < kWriters) {
        std::uint64_t n = 0;
        if (!store->count("Doc", &n).ok()) failed = true;
        // `n` is unsigned, so `n - 1` would wrap on an empty store.
        if (n == 0) continue;
        std::unique_ptr<Object> object;
        // The count may be outdated by now, but nothing here deletes, so position n - 1 still
        // exists.
        if (!store->objectAt("Doc", n - 1, &object).ok()) failed = true;
        auto id = std::get<std::int64_t>(doc.get(*object, "id"));
        std::unique_ptr<Object> found;
        if (!store->find("Doc", id, &found).ok() || !sameContent(*found, *make(id, id / 1000))) failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  std::uint64_t n = 0;
  ASSERT_TRUE(store->count("Doc", &n).ok());
  EXPECT_EQ(n, static_cast<std::uint64_t>(kWriters * kPerWriter));
  ASSERT_TRUE(store->count("Line", &n).ok());
  // 160 Docs with 3 Lines give 480; Lines left behind by the repeated adds would raise this.
  EXPECT_EQ(n, static_cast<std::uint64_t>(kWriters * kPerWriter * 3));
}

TEST_F(ObjectStoreConcurrency, TwoStoresOnOneFile) {
  openOk(config({&line, &doc}, 1, true), key_);
  auto writer = openOk(config({&line, &doc}, 1), key_);
  auto reader = openOk(config({&line, &doc}, 1), key_);
  ASSERT_TRUE(writer && reader);
  std::atomic<bool> done{false}, failed{false};
  std::thread reading([&] {
    std::uint64_t last = 0;
    while (!done) {
      std::uint64_t n = 0;
      // Only additions happen, so a smaller count than last time is an error.
      if (!reader->count("Doc", &n).ok() || n < last) failed = true;
      last = n;
      if (n > 0) {
        std::unique_ptr<Object> object;
        if (!reader->objectAt("Doc", n - 1, &object).ok()) failed = true;
      }
    }
  });
  for (int i = 0; i < 60; ++i) {
    // An ASSERT here would return with the thread unjoined, and destroying a joinable std::thread
    // terminates the program.
    if (!writer->add(*make(i, 0)).ok()) failed = true;
  }
  done = true;
  reading.join();
  EXPECT_FALSE(failed);
  std::uint64_t n = 0;
  ASSERT_TRUE(reader->count("Doc", &n).ok());
  EXPECT_EQ(n, 60u);
}

}  // namespace
}  // namespace lexora::platform::store::testing
