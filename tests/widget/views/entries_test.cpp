/*
 * Checks what the widget can show without a stored highlight, the placeholder and the four
 * messages, along with the settings it hands to the host. The entries are built for the fixed
 * moment kNow, so dates are compared exactly and no fixture is needed. The message test runs one
 * table through the text, the log warning and the finished entry, so the three stay in step.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/widgethost/widget_host.h"
#include "views_now.h"
#include "widget/highlight_entry.h"
#include "widget/lexora_widget.h"

namespace lexora::widget {
namespace {

using namespace std::chrono_literals;
using platform::widgethost::WidgetFamily;

// Checked at compile time: if HighlightEntry no longer meets the host's concept, the build stops
// here and no test runs.
static_assert(platform::widgethost::TimelineEntry<HighlightEntry>);

TEST(HighlightEntryTest, ThePlaceholder) {
  const HighlightEntry entry = placeholderEntry(kNow);
  EXPECT_EQ(entry.date, kNow);
  EXPECT_EQ(entry.content.id, -1);
  EXPECT_EQ(entry.content.title, "Growth without Goals");
  EXPECT_EQ(entry.annotation.id, -1);
  EXPECT_EQ(entry.annotation.content_id, -1);
  // 3,000,000 s is 34 days, 17 hours and 20 minutes, so the sample date is 18:40 UTC on 9 February
  // 2024.
  EXPECT_EQ(entry.annotation.created_date, kNow - 3'000'000s);
  ASSERT_TRUE(entry.annotation.text.has_value());
  // size() counts bytes, not characters. With the start and end below it pins the long text
  // without repeating it.
  EXPECT_EQ(entry.annotation.text->size(), 211u);
  EXPECT_TRUE(entry.annotation.text->starts_with("Exploration is continuous, there is no end point."));
  EXPECT_TRUE(entry.annotation.text->ends_with("but those things are just byproducts."));
  EXPECT_EQ(sampleAnnotation(kNow).text, entry.annotation.text);
}

TEST(HighlightEntryTest, MessageEntries) {
  struct Case {
    WidgetMessage message;
    std::string text;
    std::string warning;
  };
  // A missing store and one that cannot be opened read the same to the user; only the warning
  // tells them apart.
  const std::string noStore =
      "Please launch the Lexora app to activate this widget. If it doesn't refresh, please try removing and "
      "readding this widget.";
  for (const Case& c : {
           Case{WidgetMessage::notSignedIn, "Please sign in to use this widget. Tap here to open the Lexora app.",
                "Rediscover widget error: user not logged in"},
           Case{WidgetMessage::noStoreFile, noStore, "Rediscover widget error: realm file not found at app group path"},
           Case{WidgetMessage::storeFailedToOpen, noStore,
                "Rediscover widget error: realm file at app group path could not be opened"},
           Case{WidgetMessage::nothingToShow, "Highlight your favorite insights, a few will appear here each day.",
                "Rediscover widget error: Didn't find a random annotation or the matching content"},
       }) {
    SCOPED_TRACE(c.warning);
    EXPECT_EQ(messageText(c.message), c.text);
    EXPECT_EQ(messageWarning(c.message), c.warning);
    const HighlightEntry entry = messageEntry(c.message, kNow);
    EXPECT_EQ(entry.date, kNow);
    // The message travels as the annotation's text, so it is drawn where a highlight would be.
    EXPECT_EQ(entry.annotation.text, c.text);
    EXPECT_EQ(entry.annotation.id, -1);
    EXPECT_EQ(entry.annotation.content_id, -1);
    EXPECT_FALSE(entry.annotation.created_date.has_value());
    EXPECT_EQ(entry.content.id, -1);
    EXPECT_FALSE(entry.content.title.has_value());
  }
}

TEST(LexoraWidgetTest, KindAndConfiguration) {
  int crashReporterStarts = 0;
  const LexoraWidget widget([&] { ++crashReporterStarts; });
  // Checked before body() is called, so the single start comes from the constructor.
  EXPECT_EQ(crashReporterStarts, 1);
  EXPECT_EQ(widget.kind, "Rediscover Highlight");
  const auto configuration = widget.body();
  EXPECT_EQ(configuration.kind, "Rediscover Highlight");
  EXPECT_EQ(configuration.displayName, "Rediscover Highlights");
  EXPECT_EQ(configuration.description, "Jump back into your past inspirations");
  // Vectors compare element by element, so the order counts too, and the small family must stay
  // out.
  EXPECT_EQ(configuration.supportedFamilies, (std::vector{WidgetFamily::systemMedium, WidgetFamily::systemLarge}));
}

}  // namespace
}  // namespace lexora::widget
