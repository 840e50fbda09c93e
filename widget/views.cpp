/*
 * Turns a content record and its annotation into a plain layout value: texts, fonts, limits,
 * resolved colours and a link. Both body methods meet in highlightBody and differ in where the
 * family comes from, the view's own field or the environment. Colours are resolved there for the
 * environment's colour scheme, so a layout must be rebuilt when the scheme changes.
 */
#include "widget/views.h"

#include "platform/extension/utf16.h"

namespace lexora::widget {
namespace {

constexpr double kStackSpacing = 10;
constexpr double kDateFontSize = 14;
constexpr double kHighlightFontSize = 17;
constexpr double kTitleFontSize = 15;
constexpr double kHighlightKerning = -0.2;
constexpr double kTitleKerning = -0.3;
constexpr int kHighlightLineLimit = 10;

bool isMedium(WidgetFamily family) { return family == WidgetFamily::systemMedium; }

}  // namespace

// `themes` is copied into each theme colour rather than moved, because three of them need it.
// value() relies on the named asset being there.
WidgetColors WidgetColors::themed(std::shared_ptr<const ThemeService> themes) {
  return {themeBackgroundColor(themes), themePrimaryTextColor(themes), themeSecondaryTextColor(themes),
          colorAsset(kArticleHighlightColorName).value(), labelColor()};
}

std::string widgetDeepLink(std::int64_t contentId, std::int64_t annotationId) {
  return "lexora://content?content_id=" + std::to_string(contentId) + "&annotation_id=" + std::to_string(annotationId) +
         "&viewing_source=widget";
}

// NUL and malformed bytes each become three bytes, so the result can outgrow the reserved size:
// "a", NUL, "b" takes 5 bytes instead of 3.
std::string displayText(std::string_view text) {
  using platform::extension::decodeUtf8;
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // Runs of plain ASCII go over as they are.
    std::size_t plain = at;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) - 1u < 0x7Fu) ++plain;
    // Subtracting 1 as unsigned wraps NUL to a huge number, so one comparison ends the run at NUL
    // and at 0x80 or above, while 0x7F still passes.
    out.append(text, at, plain - at);
    at = plain;
    if (at == text.size()) break;
    const auto c = decodeUtf8(text, at);
    // A real U+FFFD in the input is three bytes long and is kept; one of a single byte marks a
    // byte that did not decode.
    if (c.codePoint == 0 || (c.codePoint == U'\uFFFD' && c.bytes == 1)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      out.append(text, at, c.bytes);
    }
    at += c.bytes;
  }
  return out;
}

namespace {

// The body of WidgetHighlightView, read from the records where they are (a highlight's text may
// be long: it is not copied on the way).
HighlightLayout highlightBody(WidgetFamily family, const Content& content, const Annotation& annotation,
                              const ViewEnvironment& environment, const WidgetColors& colors) {
  const UserInterfaceStyle style = environment.colorScheme;
  HighlightLayout layout;
  layout.family = family;
  layout.spacing = kStackSpacing;
  layout.containerBackground = colors.background.resolve(style);

  if (!isMedium(family)) {
    StyledText date;
    date.text = dateRowText(annotation.created_date, environment.now, environment.locale);
    date.font = Font::custom(kDateFontName, kDateFontSize);
    date.foreground = colors.secondaryText.resolve(style);
    layout.dateRow = std::move(date);
  }

  // The placeholder replaces only an absent text; a present but empty one stays empty.
  layout.highlight.text = annotation.text ? displayText(*annotation.text) : std::string(kEmptyHighlightText);
  layout.highlight.font = Font::system(kHighlightFontSize, FontWeight::regular, FontDesign::serif);
  layout.highlight.foreground = colors.primaryText.resolve(style);
  layout.highlight.background = colors.articleHighlight.resolve(style);
  layout.highlight.kerning = kHighlightKerning;
  layout.highlight.lineLimit = kHighlightLineLimit;
  layout.highlight.lineSpacing = isMedium(family) ? 1 : 4;

  // A missing title becomes an empty text, which the renderer gives no height, so the highlight's
  // room grows.
  layout.title.text = displayText(content.title.value_or(""));
  layout.title.font = Font::custom(kTitleFontName, kTitleFontSize);
  layout.title.foreground = colors.label.resolve(style);
  layout.title.kerning = kTitleKerning;
  layout.title.lineLimit = isMedium(family) ? 1 : 2;
  return layout;
}

}  // namespace

HighlightLayout WidgetHighlightView::body(const ViewEnvironment& environment, const WidgetColors& colors) const {
  return highlightBody(family, content, annotation, environment, colors);
}

EntryLayout LexoraWidgetEntryView::body(const ViewEnvironment& environment, const WidgetColors& colors) const {
  return {highlightBody(environment.family, entry.content, entry.annotation, environment, colors),
          widgetDeepLink(entry.content.id, entry.annotation.id)};
}

}  // namespace lexora::widget
