// One save through the shared provider (plugins, response handler, mapping of the answer into a
// UserSaveRequest on the utility queue, completion on the main loop) against the same request
// sent with plain libcurl (one easy handle, kept-alive connection, no mapping), both to one
// local server in the same run; and, as the floor below the provider, the same request through
// the platform's HTTP client alone. Prints the ratios of the medians at the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/global_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/http/http.h"
#include "platform/notifications/notification_center.h"
#include "shared/service/core/data_service.h"
#include "shared/service/provider/provider.h"

namespace lexora {
namespace {

constexpr const char* kAnswer = R"({"id":1,"content_id":2})";
constexpr const char* kPageUrl = "https://example.com/an-article";

// The local service: answers every save at once.
class LocalService {
 public:
  LocalService() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
    server_.set_tcp_nodelay(true);  // otherwise delayed acknowledgements dominate both sides
    server_.Post("/api/v18/save/", [](const httplib::Request&, httplib::Response& res) {
      // With a charset the answer is not compressed: a compressed answer costs the server more
      // than either client spends, and would hide the difference being measured.
      res.set_content(kAnswer, "application/json; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LocalService() {
    server_.stop();
    thread_.join();
  }
  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

LocalService& service() {
  static LocalService instance;
  return instance;
}

// Log lines are built as usual and then dropped, so the console does not weigh in.
class DiscardingSink final : public LogSink {
 public:
  void write(const LogRecord&, const std::string&) override {}
};

void BM_SaveThroughProvider(benchmark::State& state) {
  platform::RunLoop main(platform::SystemClock::shared());
  platform::GlobalQueue utility(platform::QoS::Utility, 2);
  platform::HttpClient http(main);
  platform::NotificationCenter notifications(main);
  LoginStore logins(nullptr);
  Login login;
  login.account_id = 42;
  login.access_token = "bench-access-token";
  login.refresh_token = "bench-refresh-token";
  logins.replaceCached(std::make_shared<const Login>(login));
  RemoteLoggerOptions options;
  options.clientToken = "";
  options.sink = std::make_shared<DiscardingSink>();
  options.deviceModel = [] { return std::string("iPhone"); };
  RemoteLogger logger(
      http, main, [] { return LoginProfileIds{}; }, [] { return false; }, std::move(options));
  LexoraApiProvider provider(ProviderCollaborators{
      .http = http,
      .main = main,
      .queues = {main, utility},
      .logins = logins,
      .notifications = notifications,
      .logger = logger,
      .offline = {},
      .clock = platform::SystemClock::shared(),
      .baseUrl = service().root(),
  });

  for (auto _ : state) {
    bool done = false;
    std::optional<UserSaveRequest> saved;
    DataService::save(provider, kPageUrl, std::nullopt, std::nullopt, std::nullopt,
                      [&](std::optional<UserSaveRequest> record, std::optional<DataServiceError> error) {
                        if (error) state.SkipWithError("the save failed");
                        saved = std::move(record);
                        done = true;
                      });
    if (!main.runUntil([&] { return done; }, std::chrono::seconds(10))) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(saved);
  }
}

// The floor that the platform's HTTP client sets: the same request through it alone, completed
// on the main loop, without plugins, response handler or mapping.
void BM_SameThroughHttpClient(benchmark::State& state) {
  platform::RunLoop main(platform::SystemClock::shared());
  platform::HttpClient http(main);
  auto built = buildRequest(LexoraService::save(kPageUrl), service().root());
  if (!built.request) {
    state.SkipWithError("cannot build the request");
    return;
  }
  platform::setHeader(built.request->headers, "Authorization", "Bearer bench-access-token");
  platform::setHeader(built.request->headers, "Lexora-Request-Triggered", "2024-01-01T00:00:00.000Z");
  for (auto _ : state) {
    bool done = false;
    http.send(*built.request, [&](platform::HttpResult result) {
      if (!result.isSuccess()) state.SkipWithError("the request failed");
      done = true;
    });
    if (!main.runUntil([&] { return done; }, std::chrono::seconds(10))) state.SkipWithError("no answer");
  }
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_SamePlainCurl(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  const std::string url = service().root() + "/api/v18/save/";
  const std::string body = std::string(R"({"url":")") + kPageUrl + "\"}";
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-type: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer bench-access-token");
  headers = curl_slist_append(headers, "Lexora-Request-Triggered: 2024-01-01T00:00:00.000Z");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // as the HTTP client asks

  for (auto _ : state) {
    answer.clear();
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    benchmark::DoNotOptimize(answer);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

BENCHMARK(BM_SaveThroughProvider)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_SameThroughHttpClient)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_SamePlainCurl)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(9);

// The console report, plus the median of each benchmark kept for the ratio.
class MedianReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace
}  // namespace lexora

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  lexora::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* over) {
    auto a = reporter.medians.find(what);
    auto b = reporter.medians.find(over);
    if (a != reporter.medians.end() && b != reporter.medians.end() && b->second > 0) {
      std::printf("median ratio %s / %s: %.2f\n", what, over, a->second / b->second);
    }
  };
  ratio("BM_SaveThroughProvider", "BM_SamePlainCurl");
  ratio("BM_SameThroughHttpClient", "BM_SamePlainCurl");
  ratio("BM_SaveThroughProvider", "BM_SameThroughHttpClient");
  benchmark::Shutdown();
  return 0;
}
