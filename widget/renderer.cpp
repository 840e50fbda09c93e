#include "widget/renderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

namespace lexora::widget {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using FontOptions = std::unique_ptr<cairo_font_options_t, Deleter<cairo_font_options_t, cairo_font_options_destroy>>;
using Description =
    std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;
using Attributes = std::unique_ptr<PangoAttrList, Deleter<PangoAttrList, pango_attr_list_unref>>;
template <class T>
struct ObjectDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using Object = std::unique_ptr<T, ObjectDeleter<T>>;

guint16 channel(double fraction) {
  return static_cast<guint16>(std::lround(std::clamp(fraction, 0.0, 1.0) * 65535.0));
}

PangoWeight pangoWeight(FontWeight weight) {
  switch (weight) {
    case FontWeight::regular: return PANGO_WEIGHT_NORMAL;
    case FontWeight::medium: return PANGO_WEIGHT_MEDIUM;
    case FontWeight::bold: return PANGO_WEIGHT_BOLD;
  }
  return PANGO_WEIGHT_NORMAL;
}

// The bundle's fonts and the weight of the family they fall back to.
PangoWeight bundleFontWeight(const std::string& name) {
  if (name == kDateFontName) return PANGO_WEIGHT_MEDIUM;
  if (name == kTitleFontName) return PANGO_WEIGHT_BOLD;
  return PANGO_WEIGHT_NORMAL;
}

Description describe(const Font& font) {
  Description description(pango_font_description_new());
  if (font.isSystem()) {
    pango_font_description_set_family(description.get(), font.design == FontDesign::serif ? "serif" : "sans-serif");
    pango_font_description_set_weight(description.get(), pangoWeight(font.weight));
  } else {
    // fontconfig takes the first family of the list that is installed.
    pango_font_description_set_family(description.get(), (font.name + ",sans-serif").c_str());
    pango_font_description_set_weight(description.get(), bundleFontWeight(font.name));
  }
  pango_font_description_set_absolute_size(description.get(), font.size * PANGO_SCALE);
  return description;
}

Attributes attributes(const StyledText& text) {
  Attributes list(pango_attr_list_new());
  const Color& fg = text.foreground;
  pango_attr_list_insert(list.get(), pango_attr_foreground_new(channel(fg.red), channel(fg.green), channel(fg.blue)));
  pango_attr_list_insert(list.get(), pango_attr_foreground_alpha_new(channel(fg.alpha)));
  if (text.background) {
    const Color& bg = *text.background;
    pango_attr_list_insert(list.get(), pango_attr_background_new(channel(bg.red), channel(bg.green), channel(bg.blue)));
    pango_attr_list_insert(list.get(), pango_attr_background_alpha_new(channel(bg.alpha)));
  }
  if (text.kerning != 0) {
    pango_attr_list_insert(list.get(), pango_attr_letter_spacing_new(pango_units_from_double(text.kerning)));
  }
  return list;
}

// A first guess of how many graphemes a line holds: few are narrower than this share of the
// font size. It only sets where the search for the lines shown starts.
constexpr double kNarrowGraphemeEm = 0.2;
// No text is laid out longer than this, whatever it holds (such as only zero-width characters).
constexpr std::size_t kMaxLaidOutBytes = 64 * 1024;
// A character drawn keeps this many code points: a base and more marks than the longest sequence
// the Unicode stream-safe format allows (30).
constexpr int kMaxCodePointsPerGrapheme = 32;

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";  // U+2028
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";       // U+2026

// `content` with the style of `text`, laid out `width` points wide; with `lines` above 0 it
// holds at most that many and the last one kept ends in an ellipsis.
Object<PangoLayout> layOut(cairo_t* cr, const cairo_font_options_t* options, const StyledText& text,
                           std::string_view content, double width, int lines) {
  Object<PangoLayout> layout(pango_cairo_create_layout(cr));
  pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options);
  pango_layout_context_changed(layout.get());
  pango_layout_set_text(layout.get(), content.data(), static_cast<int>(content.size()));
  Description description = describe(text.font);
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_attributes(layout.get(), attributes(text).get());
  pango_layout_set_width(layout.get(), pango_units_from_double(width));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_spacing(layout.get(), pango_units_from_double(text.lineSpacing));
  if (lines > 0) {
    // A negative height is a number of lines per paragraph; the last one kept ends in an ellipsis.
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_height(layout.get(), -lines);
  }
  return layout;
}

// The first `graphemes` characters of `text` as the user sees them (grapheme clusters), in at
// most `maxBytes`. Each keeps its first kMaxCodePointsPerGrapheme code points: marks beyond
// those would pile up far outside the line, and laying out a pile of thousands takes seconds.
struct Prefix {
  std::string text;
  bool whole = false;   // all of `text` is there
  bool capped = false;  // `maxBytes` ended it
};
Prefix graphemePrefix(std::string_view text, std::size_t graphemes, std::size_t maxBytes) {
  Prefix prefix;
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) breaks->setText(utext, status);
  std::int32_t start = 0;
  for (std::size_t n = 0; n < graphemes && U_SUCCESS(status); ++n) {
    const std::int32_t end = breaks->next();
    if (end == icu::BreakIterator::DONE) break;
    std::int32_t kept = start;
    for (int codePoints = 0; kept < end && codePoints < kMaxCodePointsPerGrapheme; ++codePoints) {
      UChar32 c = 0;
      U8_NEXT(text.data(), kept, end, c);
    }
    const auto bytes = static_cast<std::size_t>(kept - start);
    if (prefix.text.size() + bytes > maxBytes) {
      prefix.capped = true;
      break;
    }
    prefix.text.append(text, static_cast<std::size_t>(start), bytes);
    start = end;
  }
  utext_close(utext);
  prefix.whole = !prefix.capped && static_cast<std::size_t>(start) == text.size();
  return prefix;
}

// `text` as one paragraph: each paragraph break ("\n", "\r", "\r\n", U+2029) becomes a line
// separator, so a line limit counts every line of the text, as the views mean it.
std::string asOneParagraph(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\n' || c == '\r') {
      if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
      out += kLineSeparator;
    } else if (text.compare(at, 3, "\xE2\x80\xA9") == 0) {
      out += kLineSeparator;
      at += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// How many of the layout's lines are shown: at most `maxLines`, those that end within `room`
// points of its top, and at least one.
int linesShown(PangoLayout* layout, int maxLines, double room) {
  int shown = 0;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical{};
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    if (shown >= maxLines || pango_units_to_double(logical.y + logical.height) > room) break;
    ++shown;
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return std::max(1, shown);
}

// `text` laid out `width` points wide as it is drawn: at most its line limit and what fits in
// `room` points, the last line ending in an ellipsis when more text follows.
//
// Only what those lines can show is laid out. A prefix of the text (cut between graphemes) is
// laid out unlimited; while it has fewer lines than two past the last one shown, and more text
// is left (up to kMaxLaidOutBytes), the prefix doubles. Then the first lines are those of the whole text, and the last
// line shown is followed by at least one whole line: the text is cut after that, and a last
// line that ends at a line break gets the ellipsis added, so that it shows there as well.
Object<PangoLayout> layOutFitted(cairo_t* cr, const cairo_font_options_t* options, const StyledText& text,
                                 double width, double room) {
  if (!text.lineLimit && std::isinf(room)) return layOut(cr, options, text, text.text, width, 0);
  const int maxLines = std::max(1, text.lineLimit.value_or(std::numeric_limits<int>::max()));
  const std::size_t perLine = static_cast<std::size_t>(width / (text.font.size * kNarrowGraphemeEm)) + 1;
  std::size_t graphemes = perLine * static_cast<std::size_t>(std::min(maxLines, 64) + 2);
  for (;;) {
    const Prefix cut = graphemePrefix(text.text, graphemes, kMaxLaidOutBytes);
    const std::string content = asOneParagraph(cut.text);
    Object<PangoLayout> measured = layOut(cr, options, text, content, width, 0);
    const int lines = pango_layout_get_line_count(measured.get());
    const int shown = linesShown(measured.get(), maxLines, room);
    const bool whole = cut.whole;
    if (lines <= shown) {
      if (whole || cut.capped) return layOut(cr, options, text, content, width, shown);
    } else if (whole || cut.capped || lines >= shown + 2) {
      const PangoLayoutLine* last = pango_layout_get_line_readonly(measured.get(), shown - 1);
      const PangoLayoutLine* next = pango_layout_get_line_readonly(measured.get(), shown);
      const auto start = static_cast<std::size_t>(last->start_index);
      const std::string_view lastLine = std::string_view(content).substr(start, static_cast<std::size_t>(last->length));
      std::string drawn = content.substr(0, start);
      if (lastLine.ends_with(kLineSeparator)) {
        drawn.append(lastLine.substr(0, lastLine.size() - kLineSeparator.size())).append(kEllipsis);
      } else {
        std::string_view rest = std::string_view(content).substr(
            start, static_cast<std::size_t>(next->start_index + next->length) - start);
        if (rest.ends_with(kLineSeparator)) rest.remove_suffix(kLineSeparator.size());
        drawn.append(rest);
      }
      return layOut(cr, options, text, drawn, width, shown);
    }
    graphemes *= 2;
  }
}

double height(PangoLayout* layout, const StyledText& text) {
  if (text.text.empty()) return 0;  // an empty text takes no room
  int width = 0;
  int units = 0;
  pango_layout_get_size(layout, &width, &units);
  return pango_units_to_double(units);
}

void draw(cairo_t* cr, PangoLayout* layout, const StyledText& text, double x, double y) {
  if (text.text.empty()) return;
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

bool drawable(double side) { return std::isfinite(side) && side > 0 && side <= kMaxRenderSide; }

}  // namespace

std::string resolvedFontFamily(const Font& font) {
  PangoFontMap* map = pango_cairo_font_map_get_default();  // the thread's own; not ours to free
  Object<PangoContext> context(pango_font_map_create_context(map));
  Description wanted = describe(font);
  Object<PangoFont> loaded(pango_font_map_load_font(map, context.get(), wanted.get()));
  if (!loaded) return "";
  Description actual(pango_font_describe(loaded.get()));
  const char* family = pango_font_description_get_family(actual.get());
  return family == nullptr ? "" : family;
}

std::optional<std::string> renderPng(const EntryLayout& entry, const RenderTarget& target, RenderStats* stats) {
  const Size size = target.size;
  const int scale = target.scale;
  const double margin = target.contentMargin;
  if ((scale != 2 && scale != 3) || !drawable(size.width) || !drawable(size.height) || !std::isfinite(margin) ||
      margin < 0) {
    return std::nullopt;
  }
  const HighlightLayout& layout = entry.content;

  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(size.width * scale)),
                                             static_cast<int>(std::lround(size.height * scale))));
  Cairo cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_scale(cr.get(), scale, scale);

  // Glyph advances that do not follow the pixel grid, so a layout is the same at every scale.
  FontOptions options(cairo_font_options_create());
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);

  const Color& bg = layout.containerBackground;
  cairo_set_source_rgba(cr.get(), bg.red, bg.green, bg.blue, bg.alpha);
  cairo_paint(cr.get());

  const EdgeInsets& padding = layout.padding;
  const double left = margin + padding.left;
  const double width = std::max(0.0, size.width - 2 * margin - padding.left - padding.right);
  const double top = margin + padding.top;
  const double bottom = std::max(top, size.height - margin - padding.bottom);

  constexpr double kAnyHeight = std::numeric_limits<double>::infinity();
  double y = top;
  int dateUnknownGlyphs = 0;
  if (layout.dateRow) {
    auto date = layOutFitted(cr.get(), options.get(), *layout.dateRow, width, kAnyHeight);
    dateUnknownGlyphs = pango_layout_get_unknown_glyphs_count(date.get());
    draw(cr.get(), date.get(), *layout.dateRow, left, y);
    y += height(date.get(), *layout.dateRow) + layout.spacing;
  }

  auto title = layOutFitted(cr.get(), options.get(), layout.title, width, kAnyHeight);
  const double titleTop = bottom - height(title.get(), layout.title);
  draw(cr.get(), title.get(), layout.title, left, titleTop);

  // The highlight takes what is left between the rows above and the title, centred in it.
  const double room = std::max(0.0, titleTop - layout.spacing - y);
  auto highlight = layOutFitted(cr.get(), options.get(), layout.highlight, width, room);
  const double highlightHeight = height(highlight.get(), layout.highlight);
  cairo_save(cr.get());
  cairo_rectangle(cr.get(), left, y, width, room);
  cairo_clip(cr.get());
  draw(cr.get(), highlight.get(), layout.highlight, left, y + std::max(0.0, (room - highlightHeight) / 2));
  cairo_restore(cr.get());
  if (stats != nullptr) {
    stats->unknownGlyphs = pango_layout_get_unknown_glyphs_count(title.get()) +
                           pango_layout_get_unknown_glyphs_count(highlight.get()) + dateUnknownGlyphs;
  }

  cairo_surface_flush(surface.get());
  std::string png;
  if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return png;
}

}  // namespace lexora::widget
