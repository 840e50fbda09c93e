// The keyboard's notifications, as the sheet posts them and the screens read them.
//
// The sheet posts kKeyboardWillShow and kKeyboardWillHide (notification_center.h) on the
// environment's notification centre, with the keyboard's end frame in the user info under
// kKeyboardFrameEndUserInfoKey as {"x", "y", "width", "height"} in points. keyboardEndFrame()
// reads it back: a frame is usable only when the user info is an object whose entry under that key
// is an object holding the four numbers; anything else gives none. observeKeyboard() is how a
// screen listens: will-show reaches it only with a usable frame, will-hide always.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/notifications/notification_center.h"
#include "platform/ui/geometry.h"

namespace lexora::platform::ui {

// The user info of a keyboard notification whose end frame is `frame`.
nlohmann::json keyboardUserInfo(const Rect& frame);

// The keyboard's end frame carried by `notification`; none without a usable one.
std::optional<Rect> keyboardEndFrame(const Notification& notification);

// The observers of the keyboard's two notifications; they stay registered while this lives.
struct KeyboardObservation {
  NotificationCenter::Observation willShow;
  NotificationCenter::Observation willHide;
};

// Calls `willShow` with the end frame of each will-show notification that carries a usable one,
// and `willHide` at each will-hide notification.
[[nodiscard]] KeyboardObservation observeKeyboard(NotificationCenter& center, std::function<void(const Rect&)> willShow,
                                                  std::function<void()> willHide);

// The same for a screen held weakly: its `willShow` and `willHide` members run while it lives.
template <class Screen>
[[nodiscard]] KeyboardObservation observeKeyboard(NotificationCenter& center, std::weak_ptr<Screen> screen,
                                                  void (Screen::*willShow)(const Rect&),
                                                  void (Screen::*willHide)()) {
  return observeKeyboard(
      center,
      [screen, willShow](const Rect& frame) {
        if (const auto s = screen.lock()) ((*s).*willShow)(frame);
      },
      [screen, willHide] {
        if (const auto s = screen.lock()) ((*s).*willHide)();
      });
}

}  // namespace lexora::platform::ui
