// The save extension's dynamic black-or-white colours.
#pragma once

#include "platform/ui/color.h"

namespace lexora::save {

// Black at `lightAlpha` in the light style, white at `darkAlpha` in any other.
platform::ui::Color monochromeColor(double lightAlpha, double darkAlpha);
// The save screen's button borders.
platform::ui::Color buttonBorderColor();
// The note editor's keyboard bar hairline.
platform::ui::Color lineColor();
// The tint of the keyboard bar's hash and bracket buttons.
platform::ui::Color secondaryIconColor();

}  // namespace lexora::save
