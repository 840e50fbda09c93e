// A process that starts the crash reporter on CONTAINER/Library/CrashReports and then crashes or
// waits for its sends:
//   crash_probe CONTAINER ADDRESS abort|segv|start
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/crashreporter/crash_reporter.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[3];
  const std::string address = argv[2];
  lexora::platform::SystemClock clock;
  lexora::platform::RunLoop loop(clock);
  // The client is handed to the reporter by reference through the lambda below, so it and its loop
  // are created before start and live until main ends.
  lexora::platform::HttpClient http(loop);
  lexora::platform::CrashReporter::start(argv[1], "Library/CrashReports", [&]() -> lexora::platform::HttpClient& { return http; },
                                         [&](lexora::platform::CrashReporterOptions& options) {
                                           options.reportingAddress = address;
                                           options.tracing = false;
                                         });
  // abort and raise end the process by signal, so the wait below is reached only in the other
  // modes.
  if (mode == "abort") std::abort();
  if (mode == "segv") std::raise(SIGSEGV);
  // Runs the loop until no upload is in flight or ten seconds have passed. The exit code is 0
  // either way, so it does not tell whether the sends finished.
  loop.runUntil([] { return lexora::platform::CrashReporter::uploadsInFlight() == 0; }, std::chrono::seconds(10));
  return 0;
}
