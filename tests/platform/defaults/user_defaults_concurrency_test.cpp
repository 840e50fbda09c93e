/*
 * Runs several threads against one suite file to show that concurrent changes do not overwrite
 * each other. Each thread raises a shared counter through update and also sets keys of its own, so
 * both a lost increment and a dropped key would show.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "defaults_fixture.h"

namespace lexora::platform {
namespace {

TEST_F(DefaultsTest, ThreadsNeverLoseAnUpdate) {
  constexpr int kThreads = 4;
  constexpr int kIncrements = 25;
  auto shared = group();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads still run.
    threads.emplace_back([&, t] {
      // Half the threads share one object, the others each open their own.
      auto defaults = t % 2 == 0 ? shared : group();
      for (int i = 0; i < kIncrements; ++i) {
        EXPECT_TRUE(defaults
                        ->update("counter",
                                 [](std::optional<PlistValue>& value) {
                                   // A missing counter, as on the first increment, counts as 0.
                                   const auto* n = value ? value->get<std::int64_t>() : nullptr;
                                   value = PlistValue((n ? *n : 0) + 1);
                                   return true;
                                 })
                        .ok());
        EXPECT_TRUE(defaults->set("t" + std::to_string(t) + "-" + std::to_string(i), i).ok());
        (void)defaults->get("counter");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto reader = group();
  // 4 threads with 25 increments each must end at exactly 100.
  EXPECT_EQ(reader->get("counter"), PlistValue(kThreads * kIncrements));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kIncrements; ++i) {
      EXPECT_TRUE(reader->get("t" + std::to_string(t) + "-" + std::to_string(i)));
    }
  }
}

}  // namespace
}  // namespace lexora::platform
