/*
 * Builds the entries that stand in for a real highlight: the sample shown while loading and the
 * entries that carry a message. One switch pairs each WidgetMessage with its display text and its
 * log warning, and messageText and messageWarning each take one half of that pair. Both kinds of
 * entry take their date from the caller's `now`; no clock or store is read here.
 */
#include "widget/highlight_entry.h"

#include <string>

namespace lexora::widget {
namespace {

// Both views point at string literals, which last as long as the process, so the accessors can
// return them without a copy.
struct MessageInfo {
  std::string_view text;
  std::string_view warning;
};

constexpr std::string_view kNoStoreText =
    "Please launch the Lexora app to activate this widget. If it doesn't refresh, please try removing and "
    "readding this widget.";
constexpr std::string_view kNothingText = "Highlight your favorite insights, a few will appear here each day.";

MessageInfo info(WidgetMessage message) {
  switch (message) {
    case WidgetMessage::notSignedIn:
      return {"Please sign in to use this widget. Tap here to open the Lexora app.",
              "Rediscover widget error: user not logged in"};
    case WidgetMessage::noStoreFile:
      return {kNoStoreText, "Rediscover widget error: realm file not found at app group path"};
    case WidgetMessage::storeFailedToOpen:
      return {kNoStoreText, "Rediscover widget error: realm file at app group path could not be opened"};
    case WidgetMessage::nothingToShow:
      return {kNothingText, "Rediscover widget error: Didn't find a random annotation or the matching content"};
    case WidgetMessage::storeBusy:
      return {kNothingText, "Rediscover widget error: realm file at app group path is busy; trying again later"};
  }
  // Reached only by a value outside the enumerators; the text and the warning are then both empty.
  return {};
}

}  // namespace

Annotation sampleAnnotation(Date now) {
  Annotation annotation;
  // 3,000,000 seconds is 34 days, 17 hours and 20 minutes, so the sample's date moves along with
  // `now`.
  annotation.created_date = now - kSampleHighlightAge;
  annotation.text = std::string(kSampleHighlightText);
  return annotation;
}

HighlightEntry placeholderEntry(Date now) {
  Content content;
  content.title = std::string(kSampleArticleTitle);
  return {now, std::move(content), sampleAnnotation(now)};
}

std::string_view messageText(WidgetMessage message) { return info(message).text; }

std::string_view messageWarning(WidgetMessage message) { return info(message).warning; }

HighlightEntry messageEntry(WidgetMessage message, Date now) {
  Annotation annotation;
  annotation.text = std::string(messageText(message));
  return {now, Content{}, std::move(annotation)};
}

}  // namespace lexora::widget
