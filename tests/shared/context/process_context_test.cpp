// The process context: what it owns, how main() fills its options from the environment, and the
// process-wide accessors as views onto the installed context, and the end-of-process wait.
#include "shared/context/process_context.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_folder.h"
#include "platform/dispatch/task_failure.h"
#include "platform/pathmonitor/path_monitor.h"
#include "shared/context/process_end.h"
#include "shared/records/dates.h"
#include "shared/records/settings.h"
#include "shared/service/provider/analytics.h"

namespace lexora {
namespace {

using namespace std::chrono_literals;

class ProcessContextTest : public testing::TempFolderTest {
 protected:
  ProcessOptions options() {
    ProcessOptions options;
    options.bundleIdentifier = std::string(platform::kIntentsBundleIdentifier);
    options.deviceRoot = folder() / "device";
    options.testApiRoot = "http://127.0.0.1:9";
    options.clock = &clock_;
    options.logger.clientToken = "";  // console lines only
    options.logger.sink = sink_;
    options.pathMonitor = [](bool) { return std::make_unique<platform::ManualPathMonitor>(); };
    return options;
  }
  void writeDeviceFile(const std::string& text) {
    std::filesystem::create_directories(folder() / "device");
    std::ofstream(folder() / "device" / "device.json") << text;
  }

  // The system clock: the end-of-process wait's patience is real time on the main loop.
  ProcessOptions endOptions() {
    auto options = this->options();
    options.clock = nullptr;
    return options;
  }

  platform::ManualClock clock_;
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
};

TEST_F(ProcessContextTest, OwnsOneOfEachPart) {
  ProcessContext context(options());
  EXPECT_EQ(&context.mainLoop().clock(), &clock_);
  EXPECT_EQ(&context.clock(), &clock_);
  EXPECT_EQ(context.queue(platform::QoS::Default).label(), "lexora.global.default");
  EXPECT_EQ(context.queue(platform::QoS::Utility).label(), "lexora.global.utility");
  EXPECT_EQ(&context.serviceQueues().main, &context.mainLoop());
  EXPECT_EQ(&context.serviceQueues().utility, &context.queue(platform::QoS::Utility));
  EXPECT_EQ(context.device().bundle().identifier, platform::kIntentsBundleIdentifier);
  EXPECT_EQ(&context.http(), &context.http());
  EXPECT_EQ(&context.logins(), &context.logins());
  EXPECT_EQ(&context.logger(), &context.logger());
  EXPECT_EQ(context.offlineQueueIfMade(), nullptr);
  EXPECT_EQ(&context.provider(), &context.provider());
  EXPECT_EQ(context.offlineQueueIfMade(), nullptr) << "no queue file: nothing to load";
  NetworkService& queue = context.offlineQueue();
  EXPECT_EQ(&queue, context.offlineQueueIfMade());
  EXPECT_EQ(context.apiRootUrl(), build::kProductionApiRoot);
  EXPECT_FALSE(context.isInstalled());

  bool delivered = false;
  auto observation = context.notifications().addObserver(platform::kApplicationDidEnterBackground,
                                                         [&](const platform::Notification&) { delivered = true; });
  context.notifications().post(platform::kApplicationDidEnterBackground);
  EXPECT_EQ(context.mainLoop().runUntilIdle(), 1u);
  EXPECT_TRUE(delivered);

  ProcessOptions machine;
  machine.bundleIdentifier = "x";
  ProcessContext onTheMachine(machine);
  EXPECT_NE(dynamic_cast<platform::SystemClock*>(&onTheMachine.clock()), nullptr);
}

TEST_F(ProcessContextTest, TheTestRootChosenInTheDefaultsIsTheOneOfTheOptions) {
  ProcessContext context(options());
  ASSERT_TRUE(context.device().appGroupDefaults());
  ASSERT_TRUE(context.device().appGroupDefaults()->set(kCurrentApiRootKey, std::string("http://127.0.0.1:9")).ok());
  EXPECT_TRUE(context.apiRoot().usesTestRoot());
  EXPECT_EQ(context.apiRootUrl(), "http://127.0.0.1:9");
  EXPECT_EQ(context.logger().environment(), "staging");
}

TEST_F(ProcessContextTest, AProviderLoadsTheQueueThatEarlierProcessesLeft) {
  auto file = [&] {
    ProcessContext context(options());
    return *context.device().documentsFile(kOfflineStoreFilename);
  }();
  std::ofstream(file) << "[]";
  ProcessContext context(options());
  context.provider();
  EXPECT_NE(context.offlineQueueIfMade(), nullptr);
}

TEST_F(ProcessContextTest, AccessorsAreViewsOfTheInstalledContext) {
  writeDeviceFile(R"({"screenWidth": 1024, "modelName": "iPad"})");
  {
    ProcessContext context(options());
    context.install();
    EXPECT_TRUE(context.isInstalled());
    EXPECT_EQ(ProcessContext::current(), &context);
    EXPECT_EQ(appGroupDefaults(), context.device().appGroupDefaults());
    EXPECT_EQ(&processLoginStore(), &context.logins());
    EXPECT_EQ(currentLogin(), nullptr);
    EXPECT_FALSE(usesTestAPIRoot());
    EXPECT_EQ(testApiRoot(), "http://127.0.0.1:9");
    EXPECT_EQ(&remoteLogger(), &context.logger());
    EXPECT_EQ(&LexoraApiProvider::shared(), &context.provider());
    EXPECT_EQ(&NetworkService::shared(), &context.offlineQueue());
    EXPECT_EQ(DiskService::fileURL("a.oq"), folder() / "device" / "Containers" /
                                                std::string(platform::kIntentsBundleIdentifier) / "Documents" / "a.oq");
    EXPECT_EQ(mainBundle().identifier, platform::kIntentsBundleIdentifier);
    // The device's screen reaches settings only through the screen that asks for it.
    EXPECT_EQ(mainScreenWidth(), 1024);
    EXPECT_EQ(Settings(mainScreenWidth()).raw_articleMaxReadableWidth, 650);
    EXPECT_EQ(Settings().raw_articleMaxReadableWidth, 393);
    // Records take their first-read dates from the context's clock.
    clock_.setWallTime(std::chrono::sys_days{std::chrono::year{2030} / 1 / 1});
    EXPECT_EQ(currentDate(), Date(std::chrono::sys_days{std::chrono::year{2030} / 1 / 1}));
    remoteLogger().info("through the accessor");
    ASSERT_FALSE(sink_->records().empty());
    EXPECT_EQ(sink_->records().back().message, "through the accessor");
    EXPECT_EQ(sink_->records().back().tags.back(), (std::pair<std::string, std::string>("device_model", "iPad")));
  }
  EXPECT_EQ(ProcessContext::current(), nullptr);
  EXPECT_NE(currentDate(), Date(std::chrono::sys_days{std::chrono::year{2030} / 1 / 1})) << "the system clock again";
}

TEST_F(ProcessContextTest, ATaskThatThrowsIsLoggedThroughTheContextAndDropped) {
  // What a release build does; a debug build logs the same line, then aborts.
  const auto previousPolicy = platform::setTaskFailurePolicy(platform::TaskFailurePolicy::DropAndGoOn);
  ProcessContext context(options());
  context.install();
  bool after = false;
  context.mainLoop().post([] { throw std::runtime_error("boom"); });
  context.mainLoop().post([&] { after = true; });
  context.mainLoop().runUntilIdle();
  EXPECT_TRUE(after);
  ASSERT_FALSE(sink_->records().empty());
  EXPECT_EQ(sink_->records().back().level, LogLevel::Warn);
  EXPECT_EQ(sink_->records().back().message, "A task on lexora.main threw and was dropped: boom");
  platform::setTaskFailurePolicy(previousPolicy);
}

using ProcessContextDeathTest = ProcessContextTest;

TEST_F(ProcessContextDeathTest, AnAccessorWithoutAnInstalledContextEndsTheProcessWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(appGroupDefaults(), "appGroupDefaults\\(\\) was used before the process context was installed");
  EXPECT_DEATH(trackEvent(TrackingEvent::activeSession), "LexoraApiProvider::shared\\(\\) was used before");
  EXPECT_DEATH(
      {
        ProcessContext first(options());
        first.install();
        ProcessContext second(options());
        second.install();
      },
      "a second process context cannot be installed while one is");
}

TEST(ProcessOptionsTest, MainFillsTheDeviceRootAndTestRootFromTheEnvironment) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::filesystem::path root;
    std::string testRoot;
  };
  const std::string built(build::kTestApiRoot);
  const Case cases[] = {
      {"nothing set", {}, {}, built},
      {"LEXORA_HOME", {{"LEXORA_HOME", "/d"}, {"HOME", "/h"}}, "/d", built},
      {"HOME only", {{"HOME", "/h"}}, "/h/.local/share/lexora-device", built},
      {"a loopback test root", {{"LEXORA_TEST_API_ROOT", "http://127.0.0.1:40123"}}, {}, "http://127.0.0.1:40123"},
      {"localhost over https", {{"LEXORA_TEST_API_ROOT", "https://localhost"}}, {}, "https://localhost"},
      {"another host is ignored", {{"LEXORA_TEST_API_ROOT", "https://evil.example"}}, {}, built},
      {"a path is ignored", {{"LEXORA_TEST_API_ROOT", "http://127.0.0.1:1/api"}}, {}, built},
      {"another scheme is ignored", {{"LEXORA_TEST_API_ROOT", "ftp://127.0.0.1"}}, {}, built},
      {"empty is ignored", {{"LEXORA_TEST_API_ROOT", ""}}, {}, built},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto options = processOptionsFromEnvironment("bundle", [&](const char* name) -> std::optional<std::string> {
      auto it = c.environment.find(name);
      if (it == c.environment.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(options.bundleIdentifier, "bundle");
    EXPECT_EQ(options.deviceRoot, c.root);
    EXPECT_EQ(options.testApiRoot, c.testRoot);
    EXPECT_EQ(options.testApiRootMoved, c.testRoot != built);
  }
}

// The end-of-process wait.
TEST_F(ProcessContextTest, TheEndOfProcessWaitMakesNothingTheProcessDidNotUse) {
  ProcessContext context(endOptions());
  letProcessWorkEnd(context);
  EXPECT_EQ(context.httpIfMade(), nullptr);
  EXPECT_EQ(context.providerIfMade(), nullptr);
  EXPECT_EQ(context.offlineQueueIfMade(), nullptr);
  EXPECT_EQ(context.loggerIfMade(), nullptr);
}

TEST_F(ProcessContextTest, TheEndOfProcessWaitSeesARequestAndWhatItsCompletionSendsThrough) {
  // The first answer is held until the test has started the wait; the completion then sends a
  // second request, which the wait sees through too.
  std::promise<void> waiting;
  auto waitingStarted = waiting.get_future().share();
  httplib::Server server;
  server.Get("/first", [waitingStarted](const httplib::Request&, httplib::Response& res) {
    waitingStarted.wait_for(10s);
    res.set_content("one", "text/plain");
  });
  server.Get("/second", [](const httplib::Request&, httplib::Response& res) { res.set_content("two", "text/plain"); });
  server.set_keep_alive_max_count(1);  // stop() need not wait for an idle connection
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  ProcessContext context(endOptions());
  const std::string root = "http://127.0.0.1:" + std::to_string(port);
  std::vector<std::string> answers;
  context.http().send({platform::HttpMethod::Get, root + "/first", {}, {}, 5000ms}, [&](platform::HttpResult result) {
    answers.push_back(result.isSuccess() ? result.response().body : "failed");
    context.http().send({platform::HttpMethod::Get, root + "/second", {}, {}, 5000ms},
                        [&](platform::HttpResult second) {
                          answers.push_back(second.isSuccess() ? second.response().body : "failed");
                        });
  });
  context.mainLoop().async([&waiting] { waiting.set_value(); });
  letProcessWorkEnd(context);
  EXPECT_EQ(answers, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(context.http().unfinishedRequests(), 0u);

  server.stop();
  serving.join();
}

}  // namespace
}  // namespace lexora
