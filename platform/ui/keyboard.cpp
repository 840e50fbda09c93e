/*
 * Packs the keyboard's end frame into a notification's user info and unpacks it again, so poster
 * and listener share one JSON shape; observeKeyboard() puts the unpacking in front of the
 * will-show callback.
 */
#include "platform/ui/keyboard.h"

#include <string>

namespace lexora::platform::ui {

nlohmann::json keyboardUserInfo(const Rect& frame) {
  return {{std::string(kKeyboardFrameEndUserInfoKey),
           {{"x", frame.origin.x}, {"y", frame.origin.y}, {"width", frame.width()}, {"height", frame.height()}}}};
}

std::optional<Rect> keyboardEndFrame(const Notification& notification) {
  if (!notification.userInfo.is_object()) return std::nullopt;
  const auto entry = notification.userInfo.find(std::string(kKeyboardFrameEndUserInfoKey));
  if (entry == notification.userInfo.end() || !entry->is_object()) return std::nullopt;
  double values[4];
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const auto value = entry->find(keys[i]);
    // One missing or non-numeric member rejects the whole frame; integers and floating-point
    // numbers both pass.
    if (value == entry->end() || !value->is_number()) return std::nullopt;
    values[i] = value->get<double>();
  }
  return Rect{{values[0], values[1]}, {values[2], values[3]}};
}

KeyboardObservation observeKeyboard(NotificationCenter& center, std::function<void(const Rect&)> willShow,
                                    std::function<void()> willHide) {
  KeyboardObservation observation;
  // A will-show without a usable frame is dropped silently, while will-hide never looks at its
  // user info. The caller must keep the returned observation to go on receiving either.
  observation.willShow = center.addObserver(kKeyboardWillShow, [willShow = std::move(willShow)](const Notification& n) {
    if (const auto frame = keyboardEndFrame(n)) willShow(*frame);
  });
  observation.willHide =
      center.addObserver(kKeyboardWillHide, [willHide = std::move(willHide)](const Notification&) { willHide(); });
  return observation;
}

}  // namespace lexora::platform::ui
