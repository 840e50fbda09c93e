// Time for everything that waits or stamps. now() is a monotonic time point for delays and
// timers; wallNow() is calendar time for dates such as request timestamps.
//
// SystemClock reads the machine's clocks. ManualClock stands still until its owner calls
// advance(), which moves both times by the same amount; setWallTime() changes only the calendar
// time. Every operation of both is safe from any thread.
#pragma once

#include <chrono>
#include <mutex>

namespace lexora::platform {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  // The process-wide instance, never destroyed.
  static SystemClock& shared();

  TimePoint now() const override;
  WallTime wallNow() const override;
};

class ManualClock final : public Clock {
 public:
  // 2024-01-01T00:00:00Z.
  static constexpr WallTime kDefaultWallTime =
      std::chrono::sys_days{std::chrono::year{2024} / std::chrono::January / 1};

  // Monotonic time starts at a fixed point; calendar time at `wall`.
  explicit ManualClock(WallTime wall = kDefaultWallTime);

  TimePoint now() const override;
  WallTime wallNow() const override;

  // Moves both times forward by `by`. A negative amount is a programming error: it asserts in
  // debug builds and is ignored in release builds.
  void advance(Duration by);
  void setWallTime(WallTime wall);

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
  WallTime wall_;
};

}  // namespace lexora::platform
