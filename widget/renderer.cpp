#include "widget/renderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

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

// `text` laid out `width` points wide, cut to its line limit.
Object<PangoLayout> layOut(cairo_t* cr, const cairo_font_options_t* options, const StyledText& text, double width) {
  Object<PangoLayout> layout(pango_cairo_create_layout(cr));
  pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options);
  pango_layout_context_changed(layout.get());
  pango_layout_set_text(layout.get(), text.text.data(), static_cast<int>(text.text.size()));
  Description description = describe(text.font);
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_attributes(layout.get(), attributes(text).get());
  pango_layout_set_width(layout.get(), pango_units_from_double(width));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_spacing(layout.get(), pango_units_from_double(text.lineSpacing));
  if (text.lineLimit) {
    // A negative height is a number of lines; the last one kept ends in an ellipsis.
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_height(layout.get(), -*text.lineLimit);
  }
  return layout;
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

std::optional<std::string> renderPng(const EntryLayout& entry, const RenderTarget& target) {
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
  const double left = margin + padding.leading;
  const double width = std::max(0.0, size.width - 2 * margin - padding.leading - padding.trailing);
  const double top = margin + padding.top;
  const double bottom = std::max(top, size.height - margin - padding.bottom);

  double y = top;
  if (layout.dateRow) {
    auto date = layOut(cr.get(), options.get(), *layout.dateRow, width);
    draw(cr.get(), date.get(), *layout.dateRow, left, y);
    y += height(date.get(), *layout.dateRow) + layout.spacing;
  }

  auto title = layOut(cr.get(), options.get(), layout.title, width);
  const double titleTop = bottom - height(title.get(), layout.title);
  draw(cr.get(), title.get(), layout.title, left, titleTop);

  // The highlight takes what is left between the rows above and the title, centred in it.
  const double room = std::max(0.0, titleTop - layout.spacing - y);
  auto highlight = layOut(cr.get(), options.get(), layout.highlight, width);
  if (height(highlight.get(), layout.highlight) > room) {
    pango_layout_set_ellipsize(highlight.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_height(highlight.get(), pango_units_from_double(room));
  }
  const double highlightHeight = height(highlight.get(), layout.highlight);
  cairo_save(cr.get());
  cairo_rectangle(cr.get(), left, y, width, room);
  cairo_clip(cr.get());
  draw(cr.get(), highlight.get(), layout.highlight, left, y + std::max(0.0, (room - highlightHeight) / 2));
  cairo_restore(cr.get());

  cairo_surface_flush(surface.get());
  std::string png;
  if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return png;
}

}  // namespace lexora::widget
