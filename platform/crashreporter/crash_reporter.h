// A small crash reporter: on a fatal signal the process writes a short report into a folder of
// its own, and a later start sends what it finds there to the reporting address.
//
// A report is a text file "crash-<seconds since 1970>-<pid>.txt" (mode 0600):
//   signal: 11 SIGSEGV
//   time: 1717000000
//   pid: 4242
//   backtrace:
//   <one line per frame, at most 64>
// The handler uses only what is safe in a signal handler (openat, write, lseek, ftruncate,
// close, clock_gettime, backtrace into a buffer prepared at start, backtrace_symbols_fd) on a
// stack of its own, then lets the signal end the process as it would have. A report holds at
// most kMaxReportBytes: a longer backtrace is cut there. A larger file in the folder is not a
// report of ours and is removed unsent.
//
// The folder is a path inside the app's own container ("Library/CrashReports"). It and each
// folder between it and the container are opened one at a time without following a link, and
// the handler writes into the folder so opened. A folder reached through a link is left alone
// with everything in it: nothing is made, read, sent, removed or given a mode there.
//
// start(): the configuration callback sets the options. With a reporting address (http or
// https) the folder is made (mode 0700) and the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT and SIGTRAP are installed. One process at a time then looks after the pending
// reports: the one that takes the lock file kLockFileName in the folder without waiting (the
// others leave the reports to it). It removes the oldest beyond kMaxKeptReports, then sends the
// oldest kMaxReportsPerStart (by time of writing) as POSTs (text/plain) through the HTTP client;
// a report that the address answers with 2xx is removed, any other outcome keeps it for a later
// start. The lock is held until those sends end. Without an address no handler is installed
// and, under the same lock, the pending reports are removed: none is kept. A start while reports
// are on their way does not send them twice. Reports are written to the folder of the first
// start that had an address.
//
// Process-wide, as signal handlers are. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"

namespace lexora::platform {

inline constexpr std::size_t kMaxReportBytes = 64 * 1024;
inline constexpr std::size_t kMaxReportsPerStart = 3;
inline constexpr std::size_t kMaxKeptReports = 10;
inline constexpr std::string_view kLockFileName = ".crash-reports.lock";

struct CrashReporterOptions {
  std::string reportingAddress;  // where reports go; empty: no report is kept
  bool tracing = true;           // performance tracing; this reporter records none, so it only notes the choice
};

class CrashReporter {
 public:
  // Reports go to `container` / `folder` (`folder` relative). `http` is asked for the client
  // only when there is a report to send; the client must live until the sends end (their
  // completions remove the sent reports).
  static void start(const std::filesystem::path& container, const std::filesystem::path& folder,
                    const std::function<HttpClient&()>& http,
                    const std::function<void(CrashReporterOptions&)>& configure);

  // The options of the last start.
  static CrashReporterOptions options();

  // Reports sent and not yet answered.
  static std::size_t uploadsInFlight();

  // The pending reports in `reportsFolder`, oldest first; none when it is a link.
  static std::vector<std::filesystem::path> pendingReports(const std::filesystem::path& reportsFolder);
};

}  // namespace lexora::platform
