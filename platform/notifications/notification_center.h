// NotificationCenter: broadcasts named notifications to the observers of that name.
//
// post() may be called from any thread. It takes the observers of the name registered at that
// moment and queues one delivery on the centre's run loop, always, even when called on that
// loop, so a post never re-enters its poster. The delivery calls those observers in the order
// they were added, skipping any removed in the meantime: once removal has returned, an observer
// is not called again. Removal does not wait for a callback that is running on the loop thread
// while another thread removes it. Deliveries run in posting order.
//
// addObserver() returns an Observation that removes the observer when destroyed or when remove()
// is called; it may outlive the centre. Deliveries still queued when the centre is destroyed do
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/dispatch/run_loop.h"

namespace lexora::platform {

inline constexpr std::string_view kApplicationDidEnterBackground =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr std::string_view kKeyboardWillShow = "UIKeyboardWillShowNotification";
inline constexpr std::string_view kKeyboardWillHide = "UIKeyboardWillHideNotification";
// User-info key of the keyboard's end frame in the keyboard notifications, an object
// {"x", "y", "width", "height"} in points.
inline constexpr std::string_view kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

struct Notification {
  std::string name;
  nlohmann::json userInfo;  // null when the poster gave none
};

class NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;

  class Observation {
   public:
    Observation() = default;
    Observation(Observation&& other) noexcept;
    Observation& operator=(Observation&& other) noexcept;
    ~Observation();

    // Removes the observer; does nothing the second time or for a default-made Observation.
    void remove();

   private:
    friend class NotificationCenter;
    struct Registry;
    Observation(std::weak_ptr<Registry> registry, std::uint64_t id)
        : registry_(std::move(registry)), id_(id) {}

    std::weak_ptr<Registry> registry_;
    std::uint64_t id_ = 0;
  };

  // `loop` must outlive the centre.
  explicit NotificationCenter(RunLoop& loop);
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  [[nodiscard]] Observation addObserver(std::string_view name, Callback callback);
  void post(std::string_view name, nlohmann::json userInfo = nullptr);

 private:
  RunLoop& loop_;
  std::shared_ptr<Observation::Registry> registry_;
};

}  // namespace lexora::platform
