// The host may call from any thread: timelines on several threads share the one store service.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "provider_fixture.h"

namespace lexora::widget::testing {
namespace {

class ProviderThreads : public ProviderTest {};

TEST_F(ProviderThreads, ConcurrentTimelinesEachGetTheirHighlight) {
  makeStore(keyBytes(1), 158, kArticles);
  storeKey(keyBytes(1));
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::atomic<int> real{0};
  pick_ = 1;
  provider();  // made before the threads start
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        provider().getTimeline({wh::WidgetFamily::systemLarge, {}}, [&](wh::Timeline<HighlightEntry> timeline) {
          if (timeline.entries.size() == 1 && timeline.entries[0].content.id == 1) ++real;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(real.load(), kThreads * kEach);
  EXPECT_TRUE(logsAt(LogLevel::Error).empty());
  // One opening for all of them.
  int compactionLines = 0;
  for (const auto& line : logsAt(LogLevel::Info)) compactionLines += line.message.rfind("Realm file size", 0) == 0;
  EXPECT_EQ(compactionLines, 1);
}

}  // namespace
}  // namespace lexora::widget::testing
