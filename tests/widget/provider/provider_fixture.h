// Fixture: the provider over a real store service, with an injected clock, random source and
// calendar; each of its steps (draws, warnings, events, completions) is recorded in order.
#pragma once

#include <mutex>

#include "platform/widgethost/widget_host.h"
#include "store_fixture.h"
#include "widget/provider.h"

namespace lexora::widget::testing {

namespace wh = platform::widgethost;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

inline const Date kNow = std::chrono::time_point_cast<std::chrono::microseconds>(
    std::chrono::sys_days{std::chrono::year{2024} / 3 / 10} + hours(9) + std::chrono::microseconds(250));

// A highlight whose article is not stored (the first in the store), then two articles with a
// highlight each (the second and third).
inline const Json kArticles = {
    {"Content",
     {{{"id", 1}, {"title", "First article"}, {"my_annotations", {{{"id", 11}, {"content_id", 1}, {"text", "one"}, {"created_date", "2024-01-02T03:04:05Z"}}}}},
      {{"id", 2}, {"title", "Second article"}, {"my_annotations", {{{"id", 21}, {"content_id", 2}, {"text", "two"}}}}}}},
    {"Annotation", {{{"id", 31}, {"content_id", 3}, {"text", "orphan"}}}},
};

class ProviderTest : public WidgetStoreTest {
 protected:
  void SetUp() override {
    WidgetStoreTest::SetUp();
    steps_.clear();
  }

  Provider& provider() {
    if (!provider_) {
      ProviderEnvironment env;
      env.signedIn = [this] { return signedIn_; };
      env.realm = &service();
      env.warn = [this](std::string_view w) { step("warn: " + std::string(w)); };
      env.sendEvent = [this](std::string name, std::map<std::string, std::string> params) {
        step("event: " + name + " " + Json(params).dump());
      };
      env.now = [] { return kNow; };
      env.randomIndex = [this](std::uint64_t count) {
        step("draw below " + std::to_string(count));
        return pick_;
      };
      env.calendarAdd = [this](Date date, CalendarField field, int amount) -> std::optional<Date> {
        if (!calendarWorks_) return std::nullopt;
        // A calendar with a leap second's worth of difference, so its answer is told from the fallback.
        return date + (field == CalendarField::hour ? hours(amount) : minutes(amount)) + seconds(1);
      };
      provider_ = std::make_unique<Provider>(std::move(env));
    }
    return *provider_;
  }
  void step(std::string s) {
    std::lock_guard lock(stepMutex_);
    steps_.push_back(std::move(s));
  }

  std::optional<wh::Timeline<HighlightEntry>> timeline(wh::WidgetFamily family = wh::WidgetFamily::systemLarge) {
    std::optional<wh::Timeline<HighlightEntry>> answer;
    provider().getTimeline({family, *wh::displaySize(family)}, [&](wh::Timeline<HighlightEntry> t) {
      step("completion");
      answer = std::move(t);
    });
    return answer;
  }
  std::optional<HighlightEntry> snapshot() {
    std::optional<HighlightEntry> answer;
    provider().getSnapshot({wh::WidgetFamily::systemMedium, {}}, [&](HighlightEntry e) {
      step("completion");
      answer = std::move(e);
    });
    return answer;
  }

  bool signedIn_ = true;
  std::uint64_t pick_ = 0;
  bool calendarWorks_ = true;
  std::mutex stepMutex_;
  std::vector<std::string> steps_;
  std::unique_ptr<Provider> provider_;
};

std::string refreshEvent(std::string_view family) {
  return R"(event: Widget Refresh {"widget_family":")" + std::string(family) +
         R"(","widget_kind":"Rediscover Highlights"})";
}

}  // namespace lexora::widget::testing
