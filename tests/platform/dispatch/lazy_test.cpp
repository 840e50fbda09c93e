/*
 * Checks that a lazily made object is made once however many threads ask for it, and that a maker
 * returning null is not called again. Eight threads spin on a flag and are let go together so that
 * their calls to get() overlap.
 */
#include "platform/dispatch/lazy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace lexora::platform {
namespace {

// Callers spell out T, because a lambda converts to the function pointer only when T need not be
// deduced from it.
template <class T>
std::vector<T*> getFromManyThreads(Lazy<T>& lazy, std::atomic<int>& makes,
                                   std::unique_ptr<T> (*make)()) {
  constexpr int kThreads = 8;
  std::vector<T*> seen(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes its own element, so the vector needs no lock; the joins make the writes
      // visible.
      seen[i] = lazy.get([&] {
        makes.fetch_add(1);
        return make();
      });
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  return seen;
}

TEST(LazyTest, ManyThreadsMakeTheObjectOnceAndShareIt) {
  Lazy<int> lazy;
  std::atomic<int> makes{0};
  auto seen = getFromManyThreads<int>(lazy, makes, [] { return std::make_unique<int>(42); });
  std::unique_ptr<int> release(seen[0]);  // a Lazy never frees; this one is not process-wide
  EXPECT_EQ(makes.load(), 1);
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(*seen[0], 42);
  for (int* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(LazyTest, AnObjectThatCouldNotBeMadeStaysAbsentWithoutRetrying) {
  Lazy<int> lazy;
  std::atomic<int> makes{0};
  auto seen = getFromManyThreads<int>(lazy, makes, [] { return std::unique_ptr<int>(); });
  // Eight calls with one make show that the null result is remembered.
  EXPECT_EQ(makes.load(), 1);
  for (int* p : seen) EXPECT_EQ(p, nullptr);
}

}  // namespace
}  // namespace lexora::platform
