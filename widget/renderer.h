// Draws an evaluated entry view to a PNG picture with cairo and pango.
//
// The picture is `size` points at `scale` pixels per point (2 or 3), filled with the container
// background. The host's content margins, then the view's padding, inset the content on every
// edge. The rows of the stack are laid out inside them: the date row at the top,
// the title at the bottom, and the highlight text vertically centred in the height between
// them. Texts wrap at word boundaries (within a word where it does not fit a line). A text shows
// at most its line limit of lines in all (its line breaks included) and no more than fit the
// height left for it; when more follows, the last line shown ends in an ellipsis. Only what
// those lines can show is laid out, so the cost of a text does not grow with its length beyond
// that (it is cut between graphemes, never inside one, and a grapheme keeps its first 32 code
// points: more marks would pile up far outside the line). Kerning, colours with their alpha and
// the background behind the highlight text are pango attributes; line spacing is the layout's
// spacing.
//
// Fonts come from fontconfig. A font of the bundle that the machine lacks falls back to an
// installed family of its kind:
//   "CamphorW01-Medium"                  -> sans-serif, medium weight
//   "CamphorW01-Bold"                    -> sans-serif, bold
//   any other bundle font                -> sans-serif
//   the system font, serif design        -> serif, at its weight
//   the system font, standard design     -> sans-serif, at its weight
// With the packages of scripts/install-deps.sh, sans-serif and serif are Noto Sans and Noto
// Serif; characters they lack (CJK, Thai and other scripts, colour emoji) come from the other
// Noto fonts that those packages install.
#pragma once

#include <optional>
#include <string>

#include "platform/widgethost/widget_host.h"
#include "widget/views.h"

namespace lexora::widget {

using platform::widgethost::Size;

inline constexpr double kMaxRenderSide = 1024;  // points

// The installed family that fontconfig draws `font` with on this machine.
std::string resolvedFontFamily(const Font& font);

// Where an entry is drawn: the widget's display size and content margins as the host gives them
// (platform::widgethost::displaySize, contentMargin) and the pixels per point.
struct RenderTarget {
  Size size;
  double contentMargin = 0;  // points on every edge
  int scale = 2;
};

// What a drawing found.
struct RenderStats {
  int unknownGlyphs = 0;  // characters drawn as boxes: no installed font has them
};

// The PNG bytes; none when the scale is not 2 or 3, a side is not above 0 and at most
// kMaxRenderSide points, the margin is negative or not finite, or drawing fails.
std::optional<std::string> renderPng(const EntryLayout& layout, const RenderTarget& target,
                                     RenderStats* stats = nullptr);

}  // namespace lexora::widget
