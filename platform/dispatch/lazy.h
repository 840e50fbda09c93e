// Lazy<T> holds a process-wide object that is made on first use and kept until the process ends.
//
// get(make) calls make() exactly once, on whichever thread comes first; threads that arrive
// meanwhile wait for it, and every caller gets the same pointer. make() returns a
// std::unique_ptr<T>; a null result (an object that could not be made) stays null and is not
// retried. If make() throws, the next get() tries again. The object is never destroyed, so
// threads and destructors that run at exit may still use it.
//
// Declare it as a function-local static or constinit at namespace scope:
//   Widget& Widget::shared() {
//     static Lazy<Widget> instance;
//     return *instance.get([] { return std::make_unique<Widget>(); });
//   }
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace lexora::platform {

template <class T>
class Lazy {
 public:
  constexpr Lazy() = default;
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  template <class Make>
  T* get(Make&& make) {
    std::call_once(once_, [&] { value_.store(std::forward<Make>(make)().release(), std::memory_order_release); });
    return value_.load(std::memory_order_acquire);
  }

  // The object when it has been made; null before (and while it is being made).
  T* peek() const { return value_.load(std::memory_order_acquire); }

 private:
  std::once_flag once_;
  std::atomic<T*> value_{nullptr};  // owned, deliberately never deleted
};

// OwnedLazy<T>: the same once-only making, for an object that belongs to an owner (such as the
// process context) and is destroyed with it. get() and peek() must not race the owner's
// destruction.
template <class T>
class OwnedLazy {
 public:
  OwnedLazy() = default;
  OwnedLazy(const OwnedLazy&) = delete;
  OwnedLazy& operator=(const OwnedLazy&) = delete;

  template <class Make>
  T* get(Make&& make) {
    std::call_once(once_, [&] {
      value_ = std::forward<Make>(make)();
      made_.store(value_.get(), std::memory_order_release);
    });
    return made_.load(std::memory_order_acquire);
  }

  // The object when it has been made; null before (and while it is being made).
  T* peek() const { return made_.load(std::memory_order_acquire); }

 private:
  std::once_flag once_;
  std::unique_ptr<T> value_;
  std::atomic<T*> made_{nullptr};
};

}  // namespace lexora::platform
