// The widget's timeline entry: a highlight and the article it belongs to, shown from `date`.
//
// An entry holds its own copies of both records, so it stays valid, and can be drawn, after
// the store it was read from has dropped what it read. Of a stored highlight and article only
// the fields below are read (the rest keep their record defaults): an article's body and its
// other highlights can be large, and the widget shows neither.
#pragma once

#include <array>
#include <string_view>

#include "shared/records/content.h"
#include "shared/records/dates.h"
#include "shared/records/highlights.h"

namespace lexora::widget {

struct HighlightEntry {
  Date date;              // the moment the entry was made
  Content content;        // the article
  Annotation annotation;  // the highlight
};

// What the entry shows of a stored highlight, with the article it belongs to, and of that article.
inline constexpr std::array<std::string_view, 4> kEntryAnnotationFields = {"id", "content_id", "text", "created_date"};
inline constexpr std::array<std::string_view, 2> kEntryContentFields = {"id", "title"};
// How much of a highlight's text and of an article's title is read: far more than the widget
// can show (ten lines of text, two of title), so a longer text is never read, copied or printed
// whole. The store cuts it at a character boundary.
inline constexpr std::size_t kEntryTextBytes = 64 * 1024;

// The sample highlight of the placeholder: dated 3,000,000 seconds before `now`, with the
// passage below as its text; every other field at its record default.
inline constexpr std::string_view kSampleHighlightText =
    "Exploration is continuous, there is no end point. Focusing on exploration is very rewarding "
    "all the time. It may produce things that look like end points, like achievements, but those "
    "things are just byproducts.";
inline constexpr std::string_view kSampleArticleTitle = "Growth without Goals";
inline constexpr auto kSampleHighlightAge = std::chrono::seconds(3'000'000);

Annotation sampleAnnotation(Date now);
// The entry shown while the widget loads, and for a snapshot without a real highlight: the
// sample highlight in an article titled "Growth without Goals".
HighlightEntry placeholderEntry(Date now);

// Why the widget shows a message in place of a highlight.
enum class WidgetMessage {
  notSignedIn,
  noStoreFile,
  storeFailedToOpen,  // shows the no-store-file text; its warning says the store did not open
  nothingToShow,      // no highlight, or none whose article is stored
  storeBusy,          // another process held the store too long: the nothing-to-show text, for now
};

// The text the entry shows in place of the highlight.
std::string_view messageText(WidgetMessage message);
// The warning logged when the message is shown.
std::string_view messageWarning(WidgetMessage message);

// A message entry: a default article (no title) and a highlight whose only field set is its
// text, the message; both ids stay -1.
HighlightEntry messageEntry(WidgetMessage message, Date now);

}  // namespace lexora::widget
