// How the layer measures text. There are no glyphs here, so text is measured by one fixed rule,
// the same for labels, text views, tag fields and tag lists:
//
// - A character advances half the font's size, except a wide one (East Asian wide characters and
//   emoji: U+1100..U+115F, U+2E80..U+A4CF, U+AC00..U+D7A3, U+F900..U+FAFF, U+FE30..U+FE4F,
//   U+FF00..U+FF60, U+FFE0..U+FFE6 and U+1F000 and above), which advances the whole size. Combining
//   marks (U+0300..U+036F, U+200D, U+FE00..U+FE0F) take no room.
// - A line is 1.2 times the font's size high.
// - Text breaks at each "\n". A line wider than the width given wraps after the last blank that
//   fits; a word wider than the width is cut where it overflows. Blanks at a wrap take no room.
// - The height is the number of lines times the line height, rounded up to a whole point. Empty
//   text is one line high.
#pragma once

#include <string_view>

#include "platform/ui/assets.h"
#include "platform/ui/geometry.h"

namespace lexora::platform::ui {

// The width of one line of `text` (no wrapping; "\n" counts as nothing).
double textWidth(std::string_view text, const Font& font);

// The size `text` takes within `width` (a width of 0 or less means unlimited): the widest line
// and the height of all lines.
Size measureText(std::string_view text, const Font& font, double width);

}  // namespace lexora::platform::ui
