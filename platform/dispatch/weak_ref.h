// Lifetime and WeakRef: how a callback that may outlive an object refers to it.
//
// An object that hands out weak references holds a Lifetime (usually its last member, or its
// first: see below). WeakRef<T> holds a pointer to the object and a weak hold on its lifetime:
// - get() is the object, or null once its lifetime has ended. Use it on the thread that ends the
//   lifetime (a task on the object's own run loop or queue).
// - lock() is for a callback on another thread: while the Locked it returns is held, end() waits,
//   so the object cannot go away under it. Hold it only as long as the call into the object.
//
// A lifetime ends with end() or its destruction. An object whose destructor must stop callbacks
// before its members go calls end() first thing in its destructor. end() is safe from any thread
// and a second time; it must not be called while the same thread holds a Locked of it.
#pragma once

#include <atomic>
#include <concepts>
#include <memory>
#include <mutex>

namespace lexora::platform {

class Lifetime {
 public:
  Lifetime() = default;
  ~Lifetime() { end(); }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // Ends the lifetime at once (get() and new locks see it), then waits for locks already held.
  void end() {
    state_->alive = false;
    std::lock_guard lock(state_->mutex);
  }
  bool ended() const { return !state_->alive; }

 private:
  template <class T>
  friend class WeakRef;
  struct State {
    std::mutex mutex;
    std::atomic<bool> alive{true};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class T>
class WeakRef {
 public:
  // The object while its lifetime is held from ending; null when it had ended.
  class Locked {
   public:
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

   private:
    friend class WeakRef;
    std::shared_ptr<Lifetime::State> state_;
    std::unique_lock<std::mutex> lock_;
    T* object_ = nullptr;
  };

  WeakRef() = default;
  WeakRef(T* object, const Lifetime& lifetime) : object_(object), state_(lifetime.state_) {}
  // Implicit for objects that carry their own lifetime (the view layer's objects).
  template <class U>
    requires std::convertible_to<U*, T*> && requires(U* u) {
      { u->lifetime() } -> std::convertible_to<const Lifetime&>;
    }
  WeakRef(U* object) : object_(object) {  // NOLINT(google-explicit-constructor)
    if (object != nullptr) state_ = object->lifetime().state_;
  }

  T* get() const {
    const std::shared_ptr<Lifetime::State> state = state_.lock();
    return state && state->alive ? object_ : nullptr;
  }
  explicit operator bool() const { return get() != nullptr; }

  Locked lock() const {
    Locked locked;
    locked.state_ = state_.lock();
    if (!locked.state_) return locked;
    locked.lock_ = std::unique_lock(locked.state_->mutex);
    if (locked.state_->alive) locked.object_ = object_;
    return locked;
  }

 private:
  T* object_ = nullptr;
  std::weak_ptr<Lifetime::State> state_;
};

}  // namespace lexora::platform
