// Test helper: writes the shared defaults and the offline queue one after the other, for ever,
// as a process that may be killed at any moment would. Each write is complete in itself:
//   "state" = {"n": n, "check": n * 7919 % 1000003, "pad": n % 2000 times "x"}
//   queue entry s: uuid "U-s", url ".../r/s", body (s % 3000) times "b"
// It carries on from what the files hold and writes one byte to standard output once the first
// pair is written.
//   crash_writer <device root> <queue file>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/containers/bundle.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/http/http.h"
#include "platform/pathmonitor/path_monitor.h"
#include "shared/service/offline/offline_queue.h"

int main(int argc, char** argv) {
  using namespace lexora;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <device root> <queue file>\n", argv[0]);
    return 2;
  }
  auto defaults = platform::UserDefaults::open(platform::Containers(argv[1]), platform::kAppGroupIdentifier,
                                               platform::kActionBundleIdentifier);
  if (!defaults) return 3;
  platform::SerialQueue completions("crash.writer.completions");
  platform::HttpClient http(completions);
  NetworkServiceOptions options;
  options.file = argv[2];
  options.warn = [](const std::string&) {};
  NetworkService queue(std::make_unique<platform::ManualPathMonitor>(), http, std::move(options));

  std::int64_t n = 0;
  if (auto state = defaults->get("state"); state && state->get<platform::PlistDictionary>()) {
    if (auto* stored = state->get<platform::PlistDictionary>()->at("n").get<std::int64_t>()) n = *stored;
  }
  std::size_t seq = queue.state().queued.size();
  for (bool first = true;; first = false) {
    ++n;
    const platform::PlistDictionary state{
        {"n", n}, {"check", n * 7919 % 1000003}, {"pad", std::string(static_cast<std::size_t>(n % 2000), 'x')}};
    if (!defaults->set("state", state).ok()) return 4;
    if (seq < 600) {
      ++seq;
      NetworkRequest request = NetworkRequest::make("POST", "https://api.lexora.app/r/" + std::to_string(seq),
                                                    std::nullopt, std::string(seq % 3000, 'b'));
      request.uuid = "U-" + std::to_string(seq);
      if (!queue.enqueue(std::move(request))) return 5;
    }
    if (first && ::write(STDOUT_FILENO, ".", 1) != 1) return 6;
  }
}
