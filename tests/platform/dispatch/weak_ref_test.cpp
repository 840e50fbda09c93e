/*
 * Checks weak references tied to an object's Lifetime, and the debug check that code runs on the
 * main loop. A reference yields its object until the lifetime ends, by end() or by the owner's
 * destruction, and end() waits for locks held on other threads. Promises put the threads of that
 * test in a fixed order.
 */
#include "platform/dispatch/weak_ref.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "common/patience.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/run_loop.h"

using namespace std::chrono_literals;

namespace lexora::platform {
namespace {

using test::kPatience;

// The lifetime is declared last and so destroyed first: references end before the other members
// go.
struct Owner {
  int value = 7;
  Lifetime lifetime;
};

TEST(WeakRefTest, RefersToTheObjectUntilItsLifetimeEnds) {
  EXPECT_EQ(WeakRef<Owner>().get(), nullptr);
  EXPECT_FALSE(WeakRef<Owner>().lock());

  auto owner = std::make_unique<Owner>();
  const WeakRef<Owner> ended(owner.get(), owner->lifetime);
  const WeakRef<Owner> destroyed = ended;
  EXPECT_EQ(destroyed.get(), owner.get());
  EXPECT_EQ(destroyed.lock()->value, 7);

  owner->lifetime.end();
  EXPECT_TRUE(owner->lifetime.ended());
  EXPECT_EQ(ended.get(), nullptr);
  EXPECT_FALSE(ended.lock());
  owner.reset();
  // The object's memory is gone by now, so the answer has to come from state that outlives it.
  EXPECT_EQ(destroyed.get(), nullptr);
  EXPECT_FALSE(destroyed.lock());
}

TEST(WeakRefTest, AnEndWaitsForALockHeldOnAnotherThread) {
  auto owner = std::make_unique<Owner>();
  const WeakRef<Owner> ref(owner.get(), owner->lifetime);
  std::promise<void> locked;
  std::promise<void> release;
  std::thread user([&] {
    const auto held = ref.lock();
    ASSERT_TRUE(held);
    locked.set_value();
    release.get_future().wait();
    // Done under the lock, which is let go when held leaves scope. The ender's unlocked read is
    // ordered after this write only because end() waits.
    held->value = 8;
  });
  ASSERT_EQ(locked.get_future().wait_for(kPatience), std::future_status::ready) << "the user thread never locked";
  int seenAfterEnd = 0;
  std::thread ender([&] {
    owner->lifetime.end();
    seenAfterEnd = owner->value;  // what a destructor running now would find
  });
  // The user goes on only once end() has begun: an end() that did not wait would have let the
  // ender read the value before the user changes it.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!owner->lifetime.ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // ended() turns true while end() is still waiting for the user's lock; otherwise this loop would
  // run to its deadline.
  EXPECT_TRUE(owner->lifetime.ended()) << "end() never began";
  release.set_value();
  user.join();
  ender.join();
  EXPECT_EQ(seenAfterEnd, 8) << "end() returned while another thread still used the object";
  EXPECT_FALSE(ref.lock());
}

TEST(MainLoopCheckTest, PassesOnTheMainThreadAndInTasksOfAMainRunLoop) {
  assertOnMainLoop();
  ManualClock clock;
  RunLoop loop(clock);
  bool ran = false;
  loop.post([&] {
    assertOnMainLoop();
    ran = true;
  });
  // Pumped off the main thread, which shows that the check accepts the loop's tasks on whichever
  // thread pumps them.
  std::thread pump([&] { loop.runUntilIdle(); });
  pump.join();
  EXPECT_TRUE(ran);
}

TEST(MainLoopCheckDeathTest, EndsADebugProcessCalledFromAnotherThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The thread is created inside the statement so that it exists in the child process, where the
  // check fails.
  EXPECT_DEATH(std::thread([] { assertOnMainLoop(); }).join(), "called off the main run loop");
#endif
}

}  // namespace
}  // namespace lexora::platform
