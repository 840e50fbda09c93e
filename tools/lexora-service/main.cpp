// lexora-service: runs the local stand-in of the Lexora REST service on 127.0.0.1 until SIGINT
// or SIGTERM. The first line of standard output is "listening on 127.0.0.1:PORT"; one line per
// request goes to standard error (method, path and outcome only).
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/context/process_context.h"
#include "tools/lexora-service/local_service.h"

namespace {

constexpr int kDefaultPort = 8787;
// The local service is no bundle of the app; its context only carries the test API root.
constexpr std::string_view kServiceBundleIdentifier = "com.Lexora.LexoraService";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void usage(std::ostream& out, int defaultPort) {
  out << "usage: lexora-service [--port N] [--token-lifetime SECONDS] [--logs-token TOKEN] [--quiet]\n"
         "  --port N                  port on 127.0.0.1 (default: the test API root's, "
      << defaultPort
      << "); 0 picks a free one\n"
         "  --token-lifetime SECONDS  lifetime of access tokens (default 3600)\n"
         "  --logs-token TOKEN        log uploads must carry this in \"Logs-Client-Token\"\n"
         "  --quiet                   no line per request\n"
         "Runs until SIGINT or SIGTERM. The control API is under /_control/.\n";
}

// Takes digits only, so a sign, a space or empty text gives none. The cap of 12 characters keeps
// the sum from overflowing: the largest result is 999999999999, well inside a long long.
std::optional<long long> wholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  lexora::ProcessContext context(lexora::processOptionsFromEnvironment(std::string(kServiceBundleIdentifier)));
  context.install();
  // Worked out before the arguments are read because the usage text prints it too.
  const int defaultPort = lexora::tools::portOfRoot(context.testApiRoot()).value_or(kDefaultPort);
  int port = defaultPort;
  lexora::tools::LocalServiceOptions options;
  bool quiet = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--help" || a == "-h") {
      usage(std::cout, defaultPort);
      return kExitOk;
    }
    if (a == "--quiet") {
      quiet = true;
      continue;
    }
    // The options left all take a value, so a last argument fails here before its name is checked:
    // a final "--foo" is told it needs a value, while "--foo 1" gets as far as "unknown option".
    if (i + 1 >= args.size()) {
      std::cerr << "lexora-service: " << a << (a.starts_with("--") ? " needs a value\n" : ": unknown argument\n");
      usage(std::cerr, defaultPort);
      return kExitUsage;
    }
    std::string_view value = args[++i];
    if (a == "--port") {
      auto n = wholeNumber(value);
      // wholeNumber never gives a negative, so the upper bound is enough, and it must hold before
      // the cast to int.
      if (!n || *n > 65535) {
        std::cerr << "lexora-service: --port takes a number from 0 to 65535\n";
        return kExitUsage;
      }
      port = static_cast<int>(*n);
    } else if (a == "--token-lifetime") {
      auto n = wholeNumber(value);
      if (!n || *n < 1) {
        std::cerr << "lexora-service: --token-lifetime takes a whole number of seconds from 1\n";
        return kExitUsage;
      }
      options.tokenLifetime = std::chrono::seconds(*n);
    } else if (a == "--logs-token") {
      options.logsToken = std::string(value);
    } else {
      std::cerr << "lexora-service: unknown option " << a << "\n";
      usage(std::cerr, defaultPort);
      return kExitUsage;
    }
  }

  if (!quiet) {
    options.accessLog = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  }

  // Every thread inherits this mask, so the two signals reach only the sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Has to come before start(), which creates the serving thread: a thread with the signals
  // unblocked could take one with its default action, ending the process without stop().
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  lexora::tools::LocalService service(std::move(options));
  std::string error;
  if (!service.start(port, &error)) {
    std::cerr << "lexora-service: " << error << "\n";
    return kExitFailed;
  }
  // Asks the service for the port, since 0 is replaced by a real one on binding. std::endl
  // flushes, so a parent process reading a pipe sees the line at once.
  std::cout << "listening on 127.0.0.1:" << service.port() << std::endl;

  int received = 0;
  // A signal that came during startup is still pending, as both are blocked, and is taken here at
  // once.
  sigwait(&stopSignals, &received);
  std::cerr << "lexora-service: stopping (" << (received == SIGINT ? "SIGINT" : "SIGTERM") << ")\n";
  service.stop();
  return kExitOk;
}
