// A small crash reporter: on a fatal signal the process writes a short report into a folder of
// its own, and a later start sends what it finds there to the reporting address.
//
// A report is a text file "crash-<seconds since 1970>-<pid>.txt" (mode 0600):
//   signal: 11 SIGSEGV
//   time: 1717000000
//   pid: 4242
//   backtrace:
//   <one line per frame>
// The handler uses only what is safe in a signal handler (open, write, close, clock_gettime,
// backtrace into a buffer prepared at start, backtrace_symbols_fd) on a stack of its own, then
// lets the signal end the process as it would have.
//
// start(): the configuration callback sets the options. With a reporting address (http or
// https) the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP are installed,
// then every pending report is sent as a POST (text/plain) through the HTTP client; a report
// that the address answers with 2xx is removed, any other outcome keeps it for the next start.
// Without an address no handler is installed and pending reports are removed: none is kept.
// A start while reports are on their way does not send them twice. Reports are written to the
// folder of the first start that had an address.
//
// Process-wide, as signal handlers are. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/http/http.h"

namespace lexora::platform {

struct CrashReporterOptions {
  std::string reportingAddress;  // where reports go; empty: no report is kept
  bool tracing = true;           // performance tracing; this reporter records none, so it only notes the choice
};

class CrashReporter {
 public:
  // `http` is asked for the client only when there is a report to send; the client must live
  // until the sends end (its completions remove the sent reports).
  static void start(const std::filesystem::path& reportsFolder, const std::function<HttpClient&()>& http,
                    const std::function<void(CrashReporterOptions&)>& configure);

  // The options of the last start.
  static CrashReporterOptions options();

  // Reports sent and not yet answered.
  static std::size_t uploadsInFlight();

  // The pending reports in `reportsFolder`, oldest first.
  static std::vector<std::filesystem::path> pendingReports(const std::filesystem::path& reportsFolder);
};

}  // namespace lexora::platform
