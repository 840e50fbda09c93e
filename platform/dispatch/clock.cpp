/*
 * Reads the machine's clocks directly, or keeps a hand-driven pair of times under one mutex.
 */
#include "platform/dispatch/clock.h"

#include <cassert>
#include <memory>

#include "platform/dispatch/lazy.h"

namespace lexora::platform {

SystemClock& SystemClock::shared() {
  static Lazy<SystemClock> instance;
  return *instance.get([] { return std::make_unique<SystemClock>(); });
}

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

Clock::WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

// Monotonic time starts one day in, so that no reading is the zero time point.
ManualClock::ManualClock(WallTime wall) : now_(std::chrono::hours(24)), wall_(wall) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// Two separate readings are not one snapshot: an advance() can fall between now() and wallNow().
Clock::WallTime ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::advance(Duration by) {
  assert(by >= Duration::zero() && "a clock never goes back");
  if (by < Duration::zero()) return;
  std::lock_guard lock(mutex_);
  now_ += by;
  // The system clock's unit may be coarser than the steady clock's, and the cast then truncates:
  // with microseconds, 1500 ns adds 1 microsecond here but the full 1500 ns to now_.
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
}

void ManualClock::setWallTime(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

}  // namespace lexora::platform
