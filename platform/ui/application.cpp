/*
 * Stores each URL before handing the stored copy to the observer, if set.
 */
#include "platform/ui/application.h"

namespace lexora::platform::ui {

bool RecordingApplication::openURL(std::string_view url) {
  opened_.emplace_back(url);
  if (onOpen_) onOpen_(opened_.back());
  return result_;
}

}  // namespace lexora::platform::ui
