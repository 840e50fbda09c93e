// Provider: the widget's answers to the host's three requests, each built around one
// HighlightEntry.
//
// Finding a highlight, for a snapshot and a timeline:
//   1. no stored login                          -> "not signed in"
//   2. no file at the store's path              -> "no store file" (the store is not opened)
//   3. the store did not open                   -> "store failed to open" (the no-file text)
//   4. a random highlight of all stored ones (Store::pickRandom: the one at an index drawn
//      uniformly below their count in the store's dense index of rows)
//   5. the article whose id is its content_id   -> else "nothing to show" (no second draw)
// A store that is busy opening or reading (another process holds it) gives "store busy". A read
// that fails otherwise (a damaged file) is logged with its cause, then "nothing to show".
// Only what the entry shows is read (kEntryAnnotationFields, kEntryContentFields), and of the
// highlight's text and the title at most kEntryTextBytes. The entry
// holds copies of both records, so it stays valid after the store drops what it read.
//
// getTimeline: a real entry reloads one calendar hour later, then (after the completion) the
// event "Widget Refresh" {"widget_kind": "Rediscover Highlights", "widget_family": <family
// name>} goes out and the store drops what it read. A message entry reloads 15 calendar
// minutes later; its warning is logged before the completion; no event, no invalidation.
// getSnapshot: the real entry, else the placeholder; it logs, sends and invalidates nothing.
// placeholder: the placeholder entry, reading nothing.
//
// Safe from any thread; the store service serialises store access.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/widgethost/widget_host.h"
#include "widget/date_text.h"
#include "widget/highlight_entry.h"
#include "widget/realm_service.h"

namespace lexora::widget {

inline constexpr std::string_view kWidgetRefreshEvent = "Widget Refresh";

// `date` plus `amount` of `field` in the current calendar; none when the calendar gives none.
using CalendarAdd = std::function<std::optional<Date>(Date date, CalendarField field, int amount)>;
// The calendar of `locale` through ICU.
CalendarAdd calendarIn(DateLocale locale);

// A number drawn uniformly from 0 to `count` - 1 (`count` is above 0).
using RandomIndex = std::function<std::uint64_t(std::uint64_t count)>;
// The system's random source.
std::uint64_t systemRandomIndex(std::uint64_t count);

struct ProviderEnvironment {
  std::function<bool()> signedIn;  // a login is stored
  RealmService* realm = nullptr;   // must outlive the provider
  std::function<void(std::string_view warning)> warn;
  // Sends an analytics event as it stands (name and plain keys); the answer is not awaited.
  std::function<void(std::string eventName, std::map<std::string, std::string> params)> sendEvent;
  std::function<Date()> now;
  RandomIndex randomIndex = &systemRandomIndex;
  CalendarAdd calendarAdd;  // null: an hour is 3600 s, a quarter 900 s
};

class Provider final : public platform::widgethost::TimelineProvider<HighlightEntry> {
 public:
  using Context = platform::widgethost::Context;
  using Timeline = platform::widgethost::Timeline<HighlightEntry>;

  explicit Provider(ProviderEnvironment environment) : env_(std::move(environment)) {}

  HighlightEntry placeholder(const Context& context) override;
  void getSnapshot(const Context& context, const std::function<void(HighlightEntry)>& completion) override;
  void getTimeline(const Context& context, const std::function<void(Timeline)>& completion) override;

 private:
  // The real entry, or why there is none.
  std::variant<HighlightEntry, WidgetMessage> findHighlight(Date now);
  Date later(Date now, CalendarField field, int amount) const;

  ProviderEnvironment env_;
};

}  // namespace lexora::widget
