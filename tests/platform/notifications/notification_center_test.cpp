/*
 * Checks that a post is queued on the run loop and reaches observers there, not inside post(). The
 * tests add observers, post, then run the loop and compare the recorded calls. An observation
 * controls how long its observer lives: removing, destroying or replacing it stops calls, even for
 * posts already queued.
 */
#include "platform/notifications/notification_center.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/patience.h"

using namespace std::chrono_literals;

namespace lexora::platform {
namespace {

using test::kPatience;

class NotificationCenterTest : public ::testing::Test {
 protected:
  // The order of declaration matters: the loop refers to the clock and the centre to the loop, and
  // members are destroyed in reverse.
  ManualClock clock;
  RunLoop loop{clock};
  NotificationCenter center{loop};
  std::vector<std::string> calls;  // touched on the loop only

  // Writes who:name:userInfo; a post without user info is recorded as null.
  NotificationCenter::Callback record(std::string who) {
    return [this, who](const Notification& n) {
      calls.push_back(who + ":" + n.name + ":" + n.userInfo.dump());
    };
  }
};

TEST_F(NotificationCenterTest, DeliversOnTheLoopToObserversOfTheNameInTheOrderAdded) {
  auto first = center.addObserver(kKeyboardWillShow, record("first"));
  auto other = center.addObserver(kKeyboardWillHide, record("other"));
  auto second = center.addObserver(kKeyboardWillShow, record("second"));

  center.post(kKeyboardWillShow, {{kKeyboardFrameEndUserInfoKey, {{"height", 300}}}});
  center.post(kKeyboardWillShow);
  EXPECT_TRUE(calls.empty());  // never inline, even on the loop's own thread

  loop.runUntilIdle();
  // Delivery goes post by post: both observers get the first post before either gets the second.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "first:UIKeyboardWillShowNotification:"
                       R"({"UIKeyboardFrameEndUserInfoKey":{"height":300}})",
                       "second:UIKeyboardWillShowNotification:"
                       R"({"UIKeyboardFrameEndUserInfoKey":{"height":300}})",
                       "first:UIKeyboardWillShowNotification:null",
                       "second:UIKeyboardWillShowNotification:null",
                   }));
}

TEST_F(NotificationCenterTest, PostFromAnotherThreadIsDeliveredOnTheLoopThread) {
  bool onLoop = false;
  bool delivered = false;
  auto observation = center.addObserver(kApplicationDidEnterBackground, [&](const Notification&) {
    onLoop = loop.isCurrent();
    delivered = true;
  });
  std::thread poster([&] { center.post(kApplicationDidEnterBackground); });

  // An EXPECT, not an ASSERT: returning early would destroy a thread that was not joined, which
  // ends the process.
  EXPECT_TRUE(loop.runUntil([&] { return delivered; }, kPatience));
  poster.join();
  EXPECT_TRUE(onLoop);
}

TEST_F(NotificationCenterTest, NoCallAfterRemovalEvenForAPostAlreadyQueued) {
  auto removed = center.addObserver("n", record("removed"));
  auto destroyed = std::make_unique<NotificationCenter::Observation>(
      center.addObserver("n", record("destroyed")));
  auto replaced = center.addObserver("n", record("replaced"));
  auto kept = center.addObserver("n", record("kept"));

  center.post("n");
  removed.remove();
  removed.remove();  // harmless the second time
  destroyed.reset();
  // The new observer is added before the assignment drops the old one. Neither is called for the
  // queued post: one is gone, the other came too late.
  replaced = center.addObserver("n", record("replacement"));  // added after the post
  loop.runUntilIdle();
  EXPECT_EQ(calls, (std::vector<std::string>{"kept:n:null"}));

  calls.clear();
  center.post("n");
  loop.runUntilIdle();
  EXPECT_EQ(calls, (std::vector<std::string>{"kept:n:null", "replacement:n:null"}));
}

TEST_F(NotificationCenterTest, AnObserverCanRemoveItselfAndALaterObserverOfTheSameDelivery) {
  NotificationCenter::Observation self;
  NotificationCenter::Observation later;
  int selfCalls = 0;
  // The callback still uses its captures after removing itself, so it has to stay alive until it
  // returns.
  self = center.addObserver("n", [&](const Notification&) {
    ++selfCalls;
    self.remove();
    later.remove();
  });
  later = center.addObserver("n", record("later"));

  center.post("n");
  // Queued before the first delivery removes both observers, so selfCalls would be 2 if removal
  // did not reach queued posts.
  center.post("n");
  loop.runUntilIdle();
  EXPECT_EQ(selfCalls, 1);
  EXPECT_TRUE(calls.empty());
}

TEST(NotificationCenterLifetime, ObservationsAndQueuedPostsMayOutliveTheCentre) {
  ManualClock clock;
  RunLoop loop(clock);
  bool called = false;
  // Declared outside the inner scope, so it outlives the centre, as does the post waiting in the
  // loop.
  NotificationCenter::Observation observation;
  {
    NotificationCenter center(loop);
    observation = center.addObserver("n", [&](const Notification&) { called = true; });
    center.post("n");
  }
  loop.runUntilIdle();
  observation.remove();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace lexora::platform
