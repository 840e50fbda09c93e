#include "widget/views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widget/widget_defaults.h"

namespace lexora::widget {
namespace {

using namespace std::chrono_literals;
using Style = UserInterfaceStyle;

const Date kNow = std::chrono::sys_days{std::chrono::year{2024} / 3 / 15} + 12h;
const Color kCarbon{0.122, 0.125, 0.137, 1};
const Color kLightHighlight{1.0, 0.906, 0.576, 1};
const Color kDarkHighlight{0.439, 0.376, 0.133, 1};

HighlightEntry realEntry(std::optional<Date> created = kNow - 2h) {
  Content content;
  content.id = 812;
  content.title = "On Writing Well";
  Annotation annotation;
  annotation.id = 4077;
  annotation.content_id = 812;
  annotation.text = "Clutter is the disease of American writing.";
  annotation.created_date = created;
  return {kNow, content, annotation};
}

class WidgetViewTest : public WidgetDefaultsTest {
 protected:
  EntryLayout draw(const HighlightEntry& entry, WidgetFamily family, Style style = Style::light) {
    ViewEnvironment environment{family, style, kNow, {"en_US", "UTC"}};
    return LexoraWidgetEntryView{entry}.body(environment, WidgetColors::themed(themes_));
  }
};

TEST_F(WidgetViewTest, MediumAndLargeFamilies) {
  struct Case {
    WidgetFamily family;
    bool dateRow;
    double lineSpacing;
    int titleLines;
  };
  for (Case c : {Case{WidgetFamily::systemMedium, false, 1, 1}, Case{WidgetFamily::systemLarge, true, 4, 2}}) {
    SCOPED_TRACE(std::string(platform::widgethost::familyName(c.family)));
    const HighlightLayout layout = draw(realEntry(), c.family).content;
    EXPECT_EQ(layout.family, c.family);
    EXPECT_EQ(layout.dateRow.has_value(), c.dateRow);
    EXPECT_EQ(layout.spacing, 10);
    EXPECT_EQ(layout.padding, EdgeInsets{});
    EXPECT_EQ(layout.containerBackground, Color::white());

    EXPECT_EQ(layout.highlight.text, "Clutter is the disease of American writing.");
    EXPECT_EQ(layout.highlight.font, Font::system(17, FontWeight::regular, FontDesign::serif));
    EXPECT_EQ(layout.highlight.foreground, Color::black(0.75));
    EXPECT_EQ(layout.highlight.background, kLightHighlight);
    EXPECT_EQ(layout.highlight.kerning, -0.2);
    EXPECT_EQ(layout.highlight.lineLimit, 10);
    EXPECT_EQ(layout.highlight.lineSpacing, c.lineSpacing);

    EXPECT_EQ(layout.title.text, "On Writing Well");
    EXPECT_EQ(layout.title.font, Font::custom("CamphorW01-Bold", 15));
    EXPECT_EQ(layout.title.foreground, Color::black());
    EXPECT_FALSE(layout.title.background.has_value());
    EXPECT_EQ(layout.title.kerning, -0.3);
    EXPECT_EQ(layout.title.lineLimit, c.titleLines);
  }
}

TEST_F(WidgetViewTest, TheDateRow) {
  struct Case {
    std::string name;
    WidgetFamily family;
    std::optional<Date> created;
    std::optional<std::string> expected;  // none: no date row
  };
  const std::vector<Case> cases = {
      {"medium family", WidgetFamily::systemMedium, kNow - 2h, std::nullopt},
      {"medium family, no date", WidgetFamily::systemMedium, std::nullopt, std::nullopt},
      {"no date", WidgetFamily::systemLarge, std::nullopt, ""},
      {"exactly one year", WidgetFamily::systemLarge, kNow - 31'536'000s, "11 months ago"},
      {"one second more", WidgetFamily::systemLarge, kNow - 31'536'001s, "March 16, 2023"},
      {"future", WidgetFamily::systemLarge, kNow + 5min, "in 5 minutes"},
      {"small family", WidgetFamily::systemSmall, kNow - 3 * 24h, "3 days ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HighlightLayout layout = draw(realEntry(c.created), c.family).content;
    ASSERT_EQ(layout.dateRow.has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_EQ(layout.dateRow->text, *c.expected);
    EXPECT_EQ(layout.dateRow->font, Font::custom("CamphorW01-Medium", 14));
    EXPECT_EQ(layout.dateRow->foreground, Color::black(0.53));
    EXPECT_FALSE(layout.dateRow->background.has_value());
    EXPECT_FALSE(layout.dateRow->lineLimit.has_value());
  }
}

TEST_F(WidgetViewTest, ColoursFollowTheAppearanceAndTheStoredThemes) {
  storeThemes("1", "2");  // sepia, winter
  const HighlightLayout light = draw(realEntry(), WidgetFamily::systemLarge, Style::light).content;
  EXPECT_EQ(light.containerBackground, (Color{0.992, 0.945, 0.902, 1}));
  EXPECT_EQ(light.highlight.background, kLightHighlight);

  // Every colour resolves the unspecified appearance as the dark one: the theme colours, the
  // "Article Highlight" asset and the title's label colour alike.
  for (Style style : {Style::dark, Style::unspecified}) {
    SCOPED_TRACE(std::string(platform::widgethost::styleName(style)));
    const HighlightLayout layout = draw(realEntry(), WidgetFamily::systemLarge, style).content;
    EXPECT_EQ(layout.containerBackground, (Color{0.094, 0.098, 0.129, 1}));
    EXPECT_EQ(layout.highlight.foreground, (Color{0.941, 0.957, 1.0, 0.75}));
    EXPECT_EQ(layout.dateRow->foreground, (Color{0.941, 0.957, 1.0, 0.53}));
    EXPECT_EQ(layout.highlight.background, kDarkHighlight);
    EXPECT_EQ(layout.title.foreground, Color::white());
  }
}

TEST_F(WidgetViewTest, MissingTextsAndMessages) {
  HighlightEntry noText = realEntry();
  noText.annotation.text.reset();
  noText.content.title.reset();
  const HighlightLayout empty = draw(noText, WidgetFamily::systemMedium, Style::dark).content;
  EXPECT_EQ(empty.highlight.text, "Empty");
  EXPECT_EQ(empty.highlight.background, kDarkHighlight);
  EXPECT_EQ(empty.title.text, "");

  const EntryLayout message = draw(messageEntry(WidgetMessage::notSignedIn, kNow), WidgetFamily::systemLarge);
  EXPECT_EQ(message.content.highlight.text, "Please sign in to use this widget. Tap here to open the Lexora app.");
  EXPECT_EQ(message.content.title.text, "");
  EXPECT_EQ(message.content.dateRow->text, "");
  EXPECT_EQ(message.widgetURL, "lexora://content?content_id=-1&annotation_id=-1&viewing_source=widget");
}

TEST_F(WidgetViewTest, ANulOrABadByteShowsAsTheReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string stored;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC"},
      {std::string("before\0after", 12), "before" + r + "after"},
      {std::string("\0", 1), r},
      {"a\xFF" "b", "a" + r + "b"},
      {"cut \xE6\x97", "cut " + r + r},               // a character cut short
      {"\xC0\xAF", r + r},                              // an overlong '/'
      {"\xED\xA0\x80", r + r + r},                      // a surrogate
      {"kept " + r, "kept " + r},                       // a real U+FFFD stays one
      {"tab\tand \x1B[31m", "tab\tand \x1B[31m"},        // controls are the printer's business
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    HighlightEntry entry = realEntry();
    entry.annotation.text = c.stored;
    entry.content.title = c.stored;
    const HighlightLayout layout = draw(entry, WidgetFamily::systemLarge).content;
    EXPECT_EQ(layout.highlight.text, c.shown);
    EXPECT_EQ(layout.title.text, c.shown);
  }
}

TEST_F(WidgetViewTest, TheDeepLinkNamesTheArticleAndTheHighlight) {
  EXPECT_EQ(draw(realEntry(), WidgetFamily::systemMedium).widgetURL,
            "lexora://content?content_id=812&annotation_id=4077&viewing_source=widget");
  EXPECT_EQ(draw(placeholderEntry(kNow), WidgetFamily::systemLarge).widgetURL,
            "lexora://content?content_id=-1&annotation_id=-1&viewing_source=widget");
  EXPECT_EQ(widgetDeepLink(9'007'199'254'740'993, 0),
            "lexora://content?content_id=9007199254740993&annotation_id=0&viewing_source=widget");
}

TEST_F(WidgetViewTest, EachEvaluationReadsTheRecordsAndSettingsAgain) {
  LexoraWidgetEntryView view{realEntry()};
  const WidgetColors colors = WidgetColors::themed(themes_);
  const ViewEnvironment environment{WidgetFamily::systemLarge, Style::dark, kNow, {"en_US", "UTC"}};
  EXPECT_EQ(view.body(environment, colors).content.containerBackground, kCarbon);

  view.entry.annotation.text = "Changed";
  storeThemes("0", "1");  // black
  const EntryLayout again = view.body(environment, colors);
  EXPECT_EQ(again.content.highlight.text, "Changed");
  EXPECT_EQ(again.content.containerBackground, Color::black());
}

}  // namespace
}  // namespace lexora::widget
