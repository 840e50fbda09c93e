// A date taken on first read, read from several threads at once: every thread sees the one date
// taken, and copying it meanwhile is safe.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "round_trip.h"
#include "shared/records/record.h"

namespace lexora {
namespace {

TEST(FirstReadDate, ConcurrentFirstReadsAgreeOnOneDate) {
  platform::ManualClock clock;
  testing::ScopedRecordClock useClock(clock);
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    FirstReadDate date;
    std::atomic<bool> go{false};
    std::vector<Date> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        if (i % 2 == 0) clock.advance(std::chrono::seconds(1));  // each reader may see another now
        FirstReadDate copy = date;
        seen[static_cast<std::size_t>(i)] = date.get();
        (void)copy.get();
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    for (const auto& d : seen) EXPECT_EQ(d, seen.front());
    EXPECT_EQ(date.get(), seen.front());
  }
}

}  // namespace
}  // namespace lexora
