// A world for the save extension's screens: a manual clock and its run loop, the screens'
// resources, haptics and an application that record, a scripted service whose answers the test
// gives, and a background queue of its own for the intake.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/clock.h"
#include "platform/containers/bundle.h"
#include "platform/dispatch/global_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/extension/extension_context.h"
#include "platform/extension/item_provider.h"
#include "platform/notifications/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/environment.h"
#include "platform/ui/haptics.h"
#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"
#include "save-extension/done_view_controller.h"
#include "save-extension/interface_resources.h"
#include "save-extension/save_service.h"

namespace lexora::save::testing {

using namespace std::chrono_literals;
namespace ext = platform::extension;
namespace ui = platform::ui;

// Records every call; the test answers the saves, uploads and reader views it holds.
class ScriptedService final : public SaveService {
 public:
  struct Save {
    std::string url;
    std::optional<std::string> html;
    std::optional<std::string> userAgent;
    ResultCompletion<UserSaveRequest> completion;
  };
  struct Upload {
    platform::Bytes data;
    std::string fileName;
    ResultCompletion<UserSaveRequest> completion;
  };
  struct ReaderView {
    std::string url;
    ResultCompletion<Content> completion;
  };
  struct Log {
    LogLevel level;
    std::string message;
    double at;  // seconds on the world's clock
  };

  explicit ScriptedService(const platform::Clock& clock) : clock_(clock), start_(clock.now()) {}

  void save(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
            ResultCompletion<UserSaveRequest> completion) override {
    saves.push_back({std::move(url), html ? std::optional(html->text()) : std::nullopt, std::move(userAgent),
                     std::move(completion)});
  }
  void saveUpdate(std::int64_t id, ContentSaveDetails details, ResultCompletion<UserSaveRequest> completion) override {
    updates.push_back(id);
    updateDetails.push_back(std::move(details));
    updateCompletions.push_back(std::move(completion));
  }
  void uploadPDF(SharedBytes data, std::string fileName, ResultCompletion<UserSaveRequest> completion) override {
    uploads.push_back({platform::Bytes(data.view().begin(), data.view().end()), std::move(fileName), std::move(completion)});
  }
  void readerView(std::string url, std::optional<SharedText>, std::optional<std::string>,
                  ResultCompletion<Content> completion) override {
    readerViews.push_back({std::move(url), std::move(completion)});
  }
  void allTags(ResultCompletion<List<Tag>>) override { ++tagRequests; }
  void track(TrackingEvent event, std::optional<TrackingParams> params) override {
    std::string line(displayName(event));
    for (const auto& [name, value] : params.value_or(TrackingParams{})) {
      line += " " + std::string(displayName(name)) + "=" + value;
    }
    events.push_back(line);
  }
  void log(LogLevel level, std::string_view message) override {
    logs.push_back({level, std::string(message), seconds()});
  }
  bool hasStoredLogin() override { return signedIn; }
  void markUserSavedFromMobileExtension() override { ++savedFlagWrites; }

  double seconds() const { return std::chrono::duration<double>(clock_.now() - start_).count(); }
  // The first log whose message starts with `prefix`.
  const Log* findLog(std::string_view prefix) const {
    for (const auto& l : logs) {
      if (l.message.rfind(prefix, 0) == 0) return &l;
    }
    return nullptr;
  }

  std::vector<Save> saves;
  std::vector<Upload> uploads;
  std::vector<ReaderView> readerViews;
  std::vector<std::int64_t> updates;
  std::vector<ContentSaveDetails> updateDetails;
  std::vector<ResultCompletion<UserSaveRequest>> updateCompletions;  // in the order sent
  std::vector<std::string> events;
  std::vector<Log> logs;
  int tagRequests = 0;
  int savedFlagWrites = 0;
  bool signedIn = true;

 private:
  const platform::Clock& clock_;
  platform::Clock::TimePoint start_;
};

// Shared items of the two kinds most tests hand over.
inline ext::Item url(const std::string& text) { return *ext::Url::parse(text); }
inline ext::Item text(const std::string& t) { return platform::PlistValue(t); }

// The message shown for a failure with no text of its own.
inline const std::string kGeneric = "An error has occurred. Please try again.";

inline UserSaveRequest answer(std::int64_t id, std::optional<std::int64_t> contentId) {
  UserSaveRequest a;
  a.id = id;
  a.content_id = contentId;
  return a;
}

// One representation of an attachment: its type, its item and when the provider delivers it.
struct Representation {
  std::string type;
  std::optional<ext::Item> item;  // none: the load fails with an error
  ext::Delivery delivery = ext::Delivery::immediately();
};

// The save screen (or the root screen) on a sheet, on a manual clock. Item providers deliver on
// the run loop, so everything but the intake's scan happens on the test's thread in clock order.
class SaveScreenTest : public ::testing::Test {
 protected:
  ~SaveScreenTest() override {
    sheet.reset();
    screen.reset();
    root.reset();
  }

  std::shared_ptr<ext::ItemProvider> attachment(const std::vector<Representation>& representations) {
    auto provider = std::make_shared<ext::ItemProvider>(loop, &loop);
    for (const auto& r : representations) {
      if (r.item) {
        provider->registerItem(r.type, *r.item, r.delivery);
      } else {
        provider->registerError(r.type, {"cannot load"}, r.delivery);
      }
    }
    providers.push_back(provider);
    return provider;
  }

  // A context holding one extension item with every attachment made so far.
  std::shared_ptr<ext::ExtensionContext> context() {
    if (!ctx) {
      ext::ExtensionItem item;
      item.attachments = providers;
      ctx = std::make_shared<ext::ExtensionContext>(std::vector<ext::InputItem>{item});
    }
    return ctx;
  }

  // Shows the save screen with `context()` and waits until the intake's scan has asked for every
  // load it will ask for.
  void showSaveScreen(std::string bundle = std::string(platform::kShareBundleIdentifier)) {
    makeEnvironment(std::move(bundle));
    screen = std::make_shared<DoneViewController>(*env, services());
    screen->setExtensionContext(context());
    watchCompletion();
    sheet->setRootViewController(screen);
    waitForScan();
  }

  void makeEnvironment(std::string bundle) {
    registerSaveExtensionResources(resources);
    env.emplace(ui::Environment{loop, notifications, resources, std::move(bundle)});
    sheet.emplace(*env, application);
  }

  SaveScreenServices services() { return {service, haptics, background}; }

  void watchCompletion() {
    if (ctx) ctx->setOnCompleted([this] { completedAt = service.seconds(); });
  }

  void waitForScan() { ASSERT_TRUE(loop.runUntil([&] { return screen->intakeScanned(); }, 10s)); }

  // Lets `seconds` pass on the clock, also waiting for work of other threads that is due.
  void runFor(double seconds) {
    loop.runFor(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
  }

  // Waits (in real time) for the intake to hand over; the clock stands still.
  bool waitForHandOver() {
    return loop.runUntil([&] { return screen->intakeHandedOver(); }, 10s);
  }

  std::string status() const { return screen->titleLabel->text().value_or(""); }

  platform::ManualClock clock;
  platform::RunLoop loop{clock};
  platform::NotificationCenter notifications{loop};
  ui::Resources resources;
  std::optional<ui::Environment> env;
  ui::RecordingApplication application;
  ui::RecordingHaptics haptics;
  ScriptedService service{clock};
  platform::GlobalQueue background{platform::QoS::Default, 4};
  std::vector<std::shared_ptr<ext::ItemProvider>> providers;
  std::shared_ptr<ext::ExtensionContext> ctx;
  std::optional<ui::Sheet> sheet;
  std::shared_ptr<DoneViewController> screen;
  std::shared_ptr<ui::ViewController> root;
  std::optional<double> completedAt;
};

}  // namespace lexora::save::testing
