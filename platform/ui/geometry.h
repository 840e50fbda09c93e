// Points, sizes, rectangles and insets, in points (the shared graphics vocabulary).
#pragma once

#include "platform/graphics/graphics.h"

namespace lexora::platform::ui {

using graphics::EdgeInsets;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

}  // namespace lexora::platform::ui
