// The widget's two views as a pure view model. Evaluating a view's body reads the entry's
// records and gives what is drawn: texts, fonts by name, kerning, line limits and spacing,
// resolved colours, padding and background, and the link a tap opens. The renderer draws it.
//
// WidgetHighlightView, top to bottom in a vertical stack (leading alignment, 10 points apart),
// filling the widget's width:
//   - the date row, in every family but systemMedium: the highlight's date (see date_text.h) in
//     "CamphorW01-Medium" 14 with the secondary theme colour, at the leading edge;
//   - the highlight text (or "Empty" when the highlight has none; see displayText()) in the system font at 17,
//     regular, serif design, with the primary theme colour on the "Article Highlight" colour,
//     kerning -0.2, at most 10 lines, 1 point between lines in systemMedium and 4 otherwise; it
//     takes the height left over and is centred in it;
//   - the title (empty when the article has none) in "CamphorW01-Bold" 15 with the system's
//     label colour, kerning -0.3, at most 1 line in systemMedium and 2 otherwise.
// The view takes the form the system gives widgets from iOS 17 on: no padding of its own, and
// the theme background as the widget's container background (before iOS 17 it was padded by 10
// points on a plain background; that form is not modelled).
//
// LexoraWidgetEntryView wraps it and sets the widget's link to
//   "lexora://content?content_id=<content id>&annotation_id=<highlight id>&viewing_source=widget"
// (ids in decimal; -1 for the placeholder and the message entries).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/widgethost/widget_host.h"
#include "widget/colors.h"
#include "widget/date_text.h"
#include "widget/highlight_entry.h"
#include "widget/themes.h"

namespace lexora::widget {

using platform::widgethost::WidgetFamily;

enum class FontWeight { regular, medium, bold };
enum class FontDesign { standard, serif };

struct Font {
  std::string name;  // a font of the bundle by name; empty for the system font
  double size = 17;  // points
  FontWeight weight = FontWeight::regular;   // of the system font
  FontDesign design = FontDesign::standard;  // of the system font

  static Font custom(std::string_view name, double size) { return {std::string(name), size}; }
  static Font system(double size, FontWeight weight, FontDesign design) { return {"", size, weight, design}; }
  bool isSystem() const { return name.empty(); }
  bool operator==(const Font&) const = default;
};

inline constexpr std::string_view kDateFontName = "CamphorW01-Medium";
inline constexpr std::string_view kTitleFontName = "CamphorW01-Bold";
inline constexpr std::string_view kEmptyHighlightText = "Empty";

// A run of text with its style, as drawn.
struct StyledText {
  std::string text;
  Font font;
  Color foreground;
  std::optional<Color> background;  // painted behind the glyphs
  double kerning = 0;               // points added between characters
  std::optional<int> lineLimit;     // none: as many lines as the text needs
  double lineSpacing = 0;           // points between lines
  bool operator==(const StyledText&) const = default;
};

using platform::graphics::EdgeInsets;

// The evaluated body of WidgetHighlightView.
struct HighlightLayout {
  WidgetFamily family = WidgetFamily::systemMedium;
  std::optional<StyledText> dateRow;  // absent in systemMedium
  StyledText highlight;
  StyledText title;
  double spacing = 10;  // between the rows of the stack
  EdgeInsets padding;
  Color containerBackground;
};

// The evaluated body of LexoraWidgetEntryView.
struct EntryLayout {
  HighlightLayout content;
  std::string widgetURL;
};

// What the views read from where they are drawn.
struct ViewEnvironment {
  WidgetFamily family = WidgetFamily::systemMedium;
  UserInterfaceStyle colorScheme = UserInterfaceStyle::light;
  Date now;           // dates are described as seen from here
  DateLocale locale;  // and written in this locale
};

// The colours the views draw with, resolved at every evaluation.
struct WidgetColors {
  DynamicColor background;
  DynamicColor primaryText;
  DynamicColor secondaryText;
  DynamicColor articleHighlight;
  DynamicColor label;

  // The theme colours over `themes`, the bundle's "Article Highlight" and the label colour.
  static WidgetColors themed(std::shared_ptr<const ThemeService> themes);
};

std::string widgetDeepLink(std::int64_t contentId, std::int64_t annotationId);

// A stored text as the views show it: a NUL, and each byte that is not part of valid UTF-8,
// becomes U+FFFD, so the picture and the printed entry hold the same characters.
std::string displayText(std::string_view text);

struct WidgetHighlightView {
  WidgetFamily family = WidgetFamily::systemMedium;
  Content content;
  Annotation annotation;

  HighlightLayout body(const ViewEnvironment& environment, const WidgetColors& colors) const;
};

struct LexoraWidgetEntryView {
  HighlightEntry entry;

  // The highlight view in the environment's family, and the entry's link.
  EntryLayout body(const ViewEnvironment& environment, const WidgetColors& colors) const;
};

}  // namespace lexora::widget
