// A small stand-in for the system's widget host: the families a widget may be shown in, the
// timeline a widget's provider answers with, the context the host gives it, a widget's static
// configuration, and the host's three requests (placeholder, snapshot, timeline).
//
// Display sizes, in points, are those of the simulated phone (a 393-point-wide screen, the
// device default); this table is the only place they are kept. The host insets a widget's
// content by its content margins on every edge; the widget's background fills the whole.
//
//   family         width x height   content margins
//   systemSmall      158 x 158        16
//   systemMedium     338 x 158        16
//   systemLarge      338 x 354        16
//
// The host offers no other family (accessory families and systemExtraLarge have no size here).
//
// The host is synchronous: it calls the provider on the calling thread and takes the answer
// that the provider's completion receives before the call returns. Nothing here knows what an
// entry holds beyond its date.
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/graphics/graphics.h"

namespace lexora::platform::widgethost {

enum class WidgetFamily {
  systemSmall,
  systemMedium,
  systemLarge,
  systemExtraLarge,
  accessoryCircular,
  accessoryRectangular,
  accessoryInline,
};

// Every family, in the order above.
std::span<const WidgetFamily> allFamilies();
// The family's textual name as the system gives it ("systemMedium").
std::string_view familyName(WidgetFamily family);
// The family with that exact name; none for any other text.
std::optional<WidgetFamily> familyFromName(std::string_view name);

// The light or dark appearance a widget is drawn in, and sizes in points.
using graphics::Size;
using graphics::styleFromName;
using graphics::styleName;
using graphics::UserInterfaceStyle;

// The display size of a family on the simulated phone; none for a family the host does not show.
std::optional<Size> displaySize(WidgetFamily family);
// The content margins of a family the host shows, in points on every edge; 0 for any other.
double contentMargin(WidgetFamily family);

using EntryDate = std::chrono::system_clock::time_point;

// What the host needs of a timeline entry: a copyable value with the date it is shown from.
template <class Entry>
concept TimelineEntry = std::copyable<Entry> && requires(const Entry& entry) {
  { entry.date } -> std::convertible_to<EntryDate>;
};

// When the host asks the provider for the next timeline.
struct ReloadPolicy {
  enum class Kind {
    atEnd,  // after the last entry's date
    after,  // after `date`
    never,
  };
  Kind kind = Kind::atEnd;
  std::optional<EntryDate> date;  // set for `after` only

  static ReloadPolicy atEnd() { return {}; }
  static ReloadPolicy after(EntryDate date) { return {Kind::after, date}; }
  static ReloadPolicy never() { return {Kind::never, std::nullopt}; }
  bool operator==(const ReloadPolicy&) const = default;
};

template <TimelineEntry Entry>
struct Timeline {
  std::vector<Entry> entries;
  ReloadPolicy policy;
};

// What the host tells the provider about where the widget is shown.
struct Context {
  WidgetFamily family = WidgetFamily::systemMedium;
  Size displaySize;
};

// A widget's timeline provider. Each request calls its completion exactly once.
template <TimelineEntry Entry>
class TimelineProvider {
 public:
  using EntryType = Entry;
  virtual ~TimelineProvider() = default;

  // A stand-in entry shown while the widget loads; must answer at once.
  virtual Entry placeholder(const Context& context) = 0;
  // One entry for a quick look (the widget gallery).
  virtual void getSnapshot(const Context& context, const std::function<void(Entry)>& completion) = 0;
  // The entries to show and when to ask again.
  virtual void getTimeline(const Context& context, const std::function<void(Timeline<Entry>)>& completion) = 0;
};

// A widget without options the user can change. The display name and the description are
// localisable keys; the host shows them as they are.
struct StaticConfiguration {
  std::string kind;
  std::string displayName;
  std::string description;
  std::vector<WidgetFamily> supportedFamilies;
};

// Plays the system's part for one widget: makes the context of a family and asks the provider.
// Every request answers none when the widget does not offer the family or the host shows no
// such family, or when the provider did not call its completion before returning. When a
// completion is called more than once, the first answer counts; one called after the request
// returned is ignored.
class WidgetHost {
 public:
  explicit WidgetHost(StaticConfiguration configuration) : configuration_(std::move(configuration)) {}

  const StaticConfiguration& configuration() const { return configuration_; }
  bool supports(WidgetFamily family) const;
  // The context of `family`; none as above.
  std::optional<Context> context(WidgetFamily family) const;

  template <TimelineEntry Entry>
  std::optional<Entry> placeholder(TimelineProvider<Entry>& provider, WidgetFamily family) const {
    auto shown = context(family);
    if (!shown) return std::nullopt;
    return provider.placeholder(*shown);
  }

  template <TimelineEntry Entry>
  std::optional<Entry> snapshot(TimelineProvider<Entry>& provider, WidgetFamily family) const {
    auto shown = context(family);
    if (!shown) return std::nullopt;
    auto answer = std::make_shared<std::optional<Entry>>();
    provider.getSnapshot(*shown, [answer](Entry entry) {
      if (!*answer) answer->emplace(std::move(entry));
    });
    return std::move(*answer);
  }

  template <TimelineEntry Entry>
  std::optional<Timeline<Entry>> timeline(TimelineProvider<Entry>& provider, WidgetFamily family) const {
    auto shown = context(family);
    if (!shown) return std::nullopt;
    auto answer = std::make_shared<std::optional<Timeline<Entry>>>();
    provider.getTimeline(*shown, [answer](Timeline<Entry> timeline) {
      if (!*answer) answer->emplace(std::move(timeline));
    });
    return std::move(*answer);
  }

 private:
  StaticConfiguration configuration_;
};

}  // namespace lexora::platform::widgethost
