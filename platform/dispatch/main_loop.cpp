#include "platform/dispatch/main_loop.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/dispatch/queue_frame.h"
#include "platform/dispatch/run_loop.h"

namespace lexora::platform {

namespace {
// Set before main() runs, so on the thread that started the process.
const std::thread::id kMainThread = std::this_thread::get_id();
}  // namespace

void assertOnMainLoop(std::source_location where) {
  if (std::this_thread::get_id() == kMainThread || detail::QueueFrame::currentLabel() == RunLoop::kLabel) return;
  std::fprintf(stderr, "%s:%u: %s: called off the main run loop\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name());
  std::abort();
}

}  // namespace lexora::platform

#endif
