// Names a running process so that another process can tell, later, whether it still runs: its
// pid with the time it started (a pid that the kernel hands out again names another process).
#pragma once

#include <string>
#include <string_view>

namespace lexora::platform {

// "<pid>:<start time in clock ticks since boot>" of the calling process; made once.
const std::string& currentProcessTag();

// True while the process that `tag` names runs (a zombie has ended). A tag that is not of
// currentProcessTag()'s form names no process.
bool processIsRunning(std::string_view tag);

}  // namespace lexora::platform
