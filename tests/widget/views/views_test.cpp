/*
 * Draws entries through the widget's entry view at a fixed time, locale and time zone, and checks
 * the layout that comes back: texts, colours, date row and link. The colours come from a theme
 * service that reads the defaults of a temporary device, so a test that wants certain themes
 * stores them before it draws. One test compares whole layouts with a golden file, and the others
 * each pin a single rule with its edge cases.
 */
#include "widget/views.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "views_now.h"
#include "widget/widget_defaults.h"

namespace lexora::widget {
namespace {

using namespace std::chrono_literals;
using Style = UserInterfaceStyle;

// The dark background expected while no theme setting is stored.
const Color kCarbon{0.122, 0.125, 0.137, 1};
// The two highlight backgrounds depend on the appearance only; the tests expect them with stored
// themes and the dark one also without.
const Color kLightHighlight{1.0, 0.906, 0.576, 1};
const Color kDarkHighlight{0.439, 0.376, 0.133, 1};

// The annotation's content_id repeats the content's id, 812, so the two records belong together.
// Pass std::nullopt for a highlight without a date; leaving the argument out gives one made two
// hours before kNow.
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
  // The expected date texts are English and in UTC, so locale and zone are fixed here and do not
  // come from the machine that runs the tests.
  EntryLayout draw(const HighlightEntry& entry, WidgetFamily family, Style style = Style::light) {
    ViewEnvironment environment{family, style, kNow, {"en_US", "UTC"}};
    return LexoraWidgetEntryView{entry}.body(environment, WidgetColors::themed(themes_));
  }
};

// Every font, colour, spacing and limit of the view, written out for the golden file.
std::string describe(const StyledText& t) {
  std::ostringstream s;
  s << '"' << t.text << "\" font=";
  if (t.font.isSystem()) {
    // The weight's numeric value is the index, so the names must stand in the order of the
    // enumerators, and a new weight needs a name here.
    const char* weights[] = {"regular", "medium", "bold"};
    s << "system " << t.font.size << ' ' << weights[static_cast<int>(t.font.weight)]
      << (t.font.design == FontDesign::serif ? " serif" : " standard");
  } else {
    s << t.font.name << ' ' << t.font.size;
  }
  // An absent background or line limit prints as "-", which keeps it distinct from a clear colour
  // or a limit of 0.
  s << " colour=" << toString(t.foreground) << " background=" << (t.background ? toString(*t.background) : "-")
    << " kerning=" << t.kerning << " lines=" << (t.lineLimit ? std::to_string(*t.lineLimit) : "-")
    << " line-spacing=" << t.lineSpacing;
  return s.str();
}

std::string describe(const EntryLayout& entry) {
  const HighlightLayout& l = entry.content;
  std::ostringstream s;
  s << "  background=" << toString(l.containerBackground) << " spacing=" << l.spacing << " padding=" << l.padding.top
    << ' ' << l.padding.left << ' ' << l.padding.bottom << ' ' << l.padding.right << '\n';
  // "-" means no date row at all; a row with an empty text prints as a pair of quotes followed by
  // its font.
  s << "  date " << (l.dateRow ? describe(*l.dateRow) : "-") << '\n';
  s << "  highlight " << describe(l.highlight) << '\n';
  s << "  title " << describe(l.title) << '\n';
  s << "  link " << entry.widgetURL << '\n';
  return s.str();
}

// A change of the view's look has to be made in the golden file too.
TEST_F(WidgetViewTest, TheLayoutMatchesItsGoldenDescription) {
  // The layouts are joined in this order, and the golden file has to list them in the same one.
  std::ostringstream drawn;
  for (const auto& [family, style] : {std::pair{WidgetFamily::systemMedium, Style::light},
                                      std::pair{WidgetFamily::systemLarge, Style::light},
                                      std::pair{WidgetFamily::systemLarge, Style::dark}}) {
    drawn << "layout " << platform::widgethost::familyName(family) << ' ' << styleName(style) << '\n'
          << describe(draw(realEntry(), family, style));
  }
  std::ifstream in(LEXORA_VIEWS_GOLDEN);
  ASSERT_TRUE(in) << LEXORA_VIEWS_GOLDEN;
  std::string golden;
  for (std::string line; std::getline(in, line);) {
    // Blank lines and lines starting with '#' are skipped, so the golden file can carry notes.
    // getline drops the line end, so it is put back, and a file without a final newline still
    // matches.
    if (!line.empty() && line[0] != '#') golden += line + '\n';
  }
  // The failure message prints the whole drawn text, ready to compare with the golden file.
  EXPECT_EQ(drawn.str(), golden) << "drawn now:\n" << drawn.str();
}

TEST_F(WidgetViewTest, TheDateRow) {
  struct Case {
    std::string name;
    WidgetFamily family;
    std::optional<Date> created;
    std::optional<std::string> expected;  // none: no date row
  };
  // The limit for relative dates is 365 days, 31,536,000 s. Because of 29 February 2024, going
  // back that far from kNow ends at noon on 16 March 2023, one day short of a calendar year, hence
  // "11 months ago". One second more passes the limit and the date is written out. The medium
  // family has no row even with a date, while the large one keeps an empty row without a date.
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
    // Fatal on a mismatch, because the code below dereferences both optionals.
    ASSERT_EQ(layout.dateRow.has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_EQ(layout.dateRow->text, *c.expected);
  }
}

TEST_F(WidgetViewTest, ColoursFollowTheAppearanceAndTheStoredThemes) {
  // The first number selects the theme for the light appearance and the second the one for the
  // dark.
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
    // The highlight and the date share one text colour and differ only in opacity, 0.75 against
    // 0.53.
    EXPECT_EQ(layout.highlight.foreground, (Color{0.941, 0.957, 1.0, 0.75}));
    EXPECT_EQ(layout.dateRow->foreground, (Color{0.941, 0.957, 1.0, 0.53}));
    EXPECT_EQ(layout.highlight.background, kDarkHighlight);
    EXPECT_EQ(layout.title.foreground, Color::white());
  }
}

// A missing highlight text is replaced by "Empty", but a missing title stays blank. A message
// entry has neither a date nor a title, so both are blank, and its ids of -1 go into the link
// unchanged.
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

// Each byte that is not part of valid UTF-8 becomes one U+FFFD of its own, not one for the whole
// broken sequence: the two bytes left of a cut character give two, and the three bytes of an
// encoded surrogate give three.
TEST_F(WidgetViewTest, ANulOrABadByteShowsAsTheReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string stored;
    std::string shown;
  };
  // The explicit lengths keep the NUL: "before\0after" is 6 + 1 + 5 = 12 bytes, and without the 12
  // the string would end at "before". The literal "a\xFF" "b" is split because the hex escape
  // would otherwise take in the b as another digit.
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
    // The same bytes go into both fields, so a field that skips the replacement fails here.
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
  // 9,007,199,254,740,993 is 2^53 + 1, the first whole number a double cannot hold. An id that
  // passed through one on its way into the link would end in 992.
  EXPECT_EQ(widgetDeepLink(9'007'199'254'740'993, 0),
            "lexora://content?content_id=9007199254740993&annotation_id=0&viewing_source=widget");
}

TEST_F(WidgetViewTest, EachEvaluationReadsTheRecordsAndSettingsAgain) {
  // The view and the colours are built once and used for both evaluations. The second has to show
  // the new text and the new theme, so neither object may keep a result from the first.
  LexoraWidgetEntryView view{realEntry()};
  const WidgetColors colors = WidgetColors::themed(themes_);
  const ViewEnvironment environment{WidgetFamily::systemLarge, Style::dark, kNow, {"en_US", "UTC"}};
  EXPECT_EQ(view.body(environment, colors).content.containerBackground, kCarbon);

  view.entry.annotation.text = "Changed";
  // Rewrites the file behind the theme service after the first draw, which is how a change made by
  // the app reaches a running widget.
  storeThemes("0", "1");  // black
  const EntryLayout again = view.body(environment, colors);
  EXPECT_EQ(again.content.highlight.text, "Changed");
  EXPECT_EQ(again.content.containerBackground, Color::black());
}

}  // namespace
}  // namespace lexora::widget
