/*
 * Turns feedback into names and keeps them in the order played, passing each to the observer if
 * one is set.
 */
#include "platform/ui/haptics.h"

namespace lexora::platform::ui {

const char* toString(NotificationFeedback type) {
  switch (type) {
    case NotificationFeedback::success:
      return "success";
    case NotificationFeedback::warning:
      return "warning";
    // The last enumerator leaves the switch for the final return, so every path yields a name.
    case NotificationFeedback::error:
      break;
  }
  return "error";
}

const char* toString(ImpactStyle style) {
  switch (style) {
    case ImpactStyle::light:
      return "light";
    case ImpactStyle::medium:
      return "medium";
    case ImpactStyle::heavy:
      return "heavy";
    case ImpactStyle::soft:
      return "soft";
    case ImpactStyle::rigid:
      break;
  }
  return "rigid";
}

void RecordingHaptics::record(std::string name) {
  events_.push_back(std::move(name));
  // Stored first, so the observer already finds the event in events().
  if (onEvent_) onEvent_(events_.back());
}

}  // namespace lexora::platform::ui
