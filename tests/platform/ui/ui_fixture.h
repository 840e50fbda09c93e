// A world for view-layer tests: a manual clock, its run loop, a notification centre, resources,
// an application and haptics that record, and a sheet.
#pragma once

#include <memory>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/notifications/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/environment.h"
#include "platform/ui/haptics.h"
#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"

namespace lexora::platform::ui {

struct UiWorld {
  ManualClock clock;
  RunLoop loop{clock};
  NotificationCenter notifications{loop};
  Resources resources;
  Environment env{loop, notifications, resources, std::string("com.example.Tests")};
  RecordingApplication application;
  RecordingHaptics haptics;
};

}  // namespace lexora::platform::ui
