// Adding one request to, and removing one from, an offline queue of 1,000 requests, on a real
// queue file in a temporary folder (the folder of TMPDIR, else /tmp): each change is on disk
// (synced) before it returns. The queue stands in an executable's Documents folder beside three
// other processes' worth of history: the file, its journal and the large-body folder.
//
//   build/release/bench/offline/offline_queue_bench [--benchmark_repetitions=N]
//
// Prints the peak resident memory of the process at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dispatch/serial_queue.h"
#include "platform/http/http.h"
#include "platform/pathmonitor/path_monitor.h"
#include "shared/service/offline/offline_queue.h"

namespace lexora {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kQueued = 1000;

// A save as the provider keeps it: its headers and a body the size of a shared link's save.
NetworkRequest saveRequest(std::size_t n) {
  NetworkRequest request = NetworkRequest::make(
      "POST", "https://api.lexora.app/api/v18/save/",
      std::map<std::string, std::string>{{"Content-type", "application/json"},
                                         {"Lexora-Request-Triggered", "2026-12-18T07:00:00.000Z"}},
      "{\"url\":\"https://example.org/articles/" + std::to_string(n) + "/a-long-read-about-something\"}");
  request.accountId = 42;
  return request;
}

class QueueOnDisk {
 public:
  QueueOnDisk() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "offline-bench-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    NetworkServiceOptions options;
    options.file = folder_ / "NetworkService.oq";
    options.warn = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    service_ = std::make_unique<NetworkService>(std::make_unique<platform::ManualPathMonitor>(), http_,
                                                std::move(options));
    for (std::size_t i = 0; i + 1 < kQueued; ++i) service_->enqueue(saveRequest(i));
  }
  ~QueueOnDisk() {
    service_.reset();
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  NetworkService& service() { return *service_; }

 private:
  fs::path folder_;
  platform::SerialQueue completions_{"bench.offline.completions"};
  platform::HttpClient http_{completions_};
  std::unique_ptr<NetworkService> service_;
};

QueueOnDisk& queue() {
  static QueueOnDisk instance;
  return instance;
}

// A request the provider keeps before it leaves, joining 999 others (the 1,000th).
void BM_AddOneTo1000(benchmark::State& state) {
  auto& q = queue();
  std::size_t n = kQueued;
  for (auto _ : state) {
    auto uuid = q.service().keepWhileSending(saveRequest(n++));
    state.PauseTiming();
    if (!uuid) state.SkipWithError("not queued");
    if (uuid) q.service().settle(*uuid, true);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddOneTo1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// The service answered it: it leaves a queue of 1,000.
void BM_RemoveOneOf1000(benchmark::State& state) {
  auto& q = queue();
  std::size_t n = 5 * kQueued;
  for (auto _ : state) {
    state.PauseTiming();
    auto uuid = q.service().keepWhileSending(saveRequest(n++));
    if (!uuid) state.SkipWithError("not queued");
    state.ResumeTiming();
    if (uuid) q.service().settle(*uuid, true);
  }
}
BENCHMARK(BM_RemoveOneOf1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

}  // namespace
}  // namespace lexora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
