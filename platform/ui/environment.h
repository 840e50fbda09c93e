// Environment: what the view layer needs of the process, handed to every controller (and to the
// views that need it) by reference. It must outlive them all. Nothing in the layer reaches for a
// process-wide object: a test builds its own Environment on a manual clock.
#pragma once

#include <optional>
#include <string>

#include "platform/dispatch/run_loop.h"
#include "platform/notifications/notification_center.h"

namespace lexora::platform::ui {

class Resources;

struct Environment {
  // The main run loop: timers, transitions, animations, the sheet's display passes.
  RunLoop& loop;
  // Where the sheet posts the keyboard's will-show and will-hide notifications.
  NotificationCenter& notifications;
  // The main bundle's interface resources and assets.
  const Resources& resources;
  // The main bundle's identifier; absent when it has none.
  std::optional<std::string> bundleIdentifier;
};

}  // namespace lexora::platform::ui
