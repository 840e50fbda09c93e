// assertOnMainLoop(): the check of code that runs on the main run loop only (screens, the sheet).
// In debug builds it ends the process with a message naming the caller when the calling thread
// is neither the main thread (the one that started the process, which pumps the main run loop in
// the executables and in tests) nor running a task of a main run loop. Release builds check
// nothing.
#pragma once

#include <source_location>

namespace lexora::platform {

#ifdef NDEBUG
inline void assertOnMainLoop(std::source_location = std::source_location::current()) {}
#else
void assertOnMainLoop(std::source_location where = std::source_location::current());
#endif

}  // namespace lexora::platform
