/*
 * Answers the host's three requests by turning the result of one lookup into an entry.
 * findHighlight returns either an entry or the reason there is none; getSnapshot replaces a reason
 * with the sample, while getTimeline shows it as a message and asks for an earlier reload. Each
 * request reads the clock once and hands that `now` on, so an entry's date and its reload time
 * count from the same instant.
 */
#include "widget/provider.h"

#include <memory>
#include <random>
#include <system_error>

#include "widget/lexora_widget.h"

namespace lexora::widget {

namespace {

namespace fs = std::filesystem;
using platform::widgethost::ReloadPolicy;

constexpr auto kHourFallback = std::chrono::seconds(3600);
constexpr auto kQuarterFallback = std::chrono::seconds(900);

}  // namespace

// The returned function owns its locale, so it may outlive the argument passed in.
CalendarAdd calendarIn(DateLocale locale) {
  return [locale = std::move(locale)](Date date, CalendarField field, int amount) {
    return calendarAdd(date, field, amount, locale);
  };
}

// A `count` of 5 gives 0 to 4. A `count` of 0 would wrap to the largest 64-bit number, so the
// caller must rule out an empty set first.
std::uint64_t systemRandomIndex(std::uint64_t count) {
  std::random_device source;
  return std::uniform_int_distribution<std::uint64_t>(0, count - 1)(source);
}

// The fallback lengths already contain the amounts used below (1 hour, 15 minutes) and `amount`
// does not scale them, so a call with another amount needs its own fallback.
Date Provider::later(Date now, CalendarField field, int amount) const {
  if (auto date = env_.calendarAdd ? env_.calendarAdd(now, field, amount) : std::nullopt) return *date;
  return now + (field == CalendarField::hour ? kHourFallback : kQuarterFallback);
}

std::variant<HighlightEntry, WidgetMessage> Provider::findHighlight(Date now) {
  using platform::store::Status;
  if (!env_.signedIn()) return WidgetMessage::notSignedIn;
  std::error_code ec;
  // With `ec` the check does not throw on a file system error; it returns false, which counts as
  // no file.
  if (!fs::exists(env_.realm->groupStoreURL(), ec)) return WidgetMessage::noStoreFile;

  std::optional<HighlightEntry> entry;
  // Keeps its default value when withRealm does not run the callback, so `open` has to be checked
  // as well.
  Status read;
  const Status open = env_.realm->withRealm([&](platform::store::Store& store) {
    std::unique_ptr<platform::store::Object> highlight;
    read = store.pickRandom("Annotation", env_.randomIndex, kEntryAnnotationFields, &highlight, kEntryTextBytes);
    auto* annotation = dynamic_cast<Annotation*>(highlight.get());
    // Stopping here keeps the status of the failed draw; the article lookup would overwrite it.
    if (!read.ok() || !annotation) return;
    std::unique_ptr<platform::store::Object> article;
    read = store.find("Content", annotation->content_id, kEntryContentFields, &article, kEntryTextBytes);
    auto* content = dynamic_cast<Content*>(article.get());
    // Both records belong to pointers local to this callback, so they are moved into the entry
    // before those pointers free them.
    if (read.ok() && content) entry = HighlightEntry{now, std::move(*content), std::move(*annotation)};
  });
  // A store that another process holds is not broken: it is tried again at the next refresh.
  if (open.code() == Status::Code::busy || read.code() == Status::Code::busy) return WidgetMessage::storeBusy;
  if (!open.ok()) return WidgetMessage::storeFailedToOpen;
  // No highlight, or none whose article is stored, is nothing to show; any other failure is a
  // damaged store, logged with its cause before the same entry is shown.
  if (!read.ok() && read.code() != Status::Code::notFound) env_.realm->logFailedRead(read);
  if (!entry) return WidgetMessage::nothingToShow;
  return std::move(*entry);
}

HighlightEntry Provider::placeholder(const Context&) { return placeholderEntry(env_.now()); }

void Provider::getSnapshot(const Context&, const std::function<void(HighlightEntry)>& completion) {
  const Date now = env_.now();
  auto found = findHighlight(now);
  if (auto* entry = std::get_if<HighlightEntry>(&found)) {
    completion(std::move(*entry));
  } else {
    completion(placeholderEntry(now));
  }
}

void Provider::getTimeline(const Context& context, const std::function<void(Timeline)>& completion) {
  const Date now = env_.now();
  auto found = findHighlight(now);
  if (auto* message = std::get_if<WidgetMessage>(&found)) {
    Timeline timeline{{messageEntry(*message, now)}, ReloadPolicy::after(later(now, CalendarField::minute, 15))};
    env_.warn(messageWarning(*message));
    completion(std::move(timeline));
    return;
  }
  Timeline timeline{{std::move(std::get<HighlightEntry>(found))},
                    ReloadPolicy::after(later(now, CalendarField::hour, 1))};
  completion(std::move(timeline));
  env_.sendEvent(std::string(kWidgetRefreshEvent),
                 {{"widget_kind", std::string(kLexoraWidgetDisplayName)},
                  {"widget_family", std::string(platform::widgethost::familyName(context.family))}});
  env_.realm->invalidate();
}

}  // namespace lexora::widget
