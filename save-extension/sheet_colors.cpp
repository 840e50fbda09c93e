/*
 * Builds colours that turn from black to white with the interface style, so each shade is just a
 * pair of opacities, the light one first.
 */
#include "save-extension/sheet_colors.h"

namespace lexora::save {

namespace ui = platform::ui;

ui::Color monochromeColor(double lightAlpha, double darkAlpha) {
  return ui::Color::dynamic(
      platform::graphics::DynamicColor::anyAndDark(ui::Rgba::black(lightAlpha), ui::Rgba::white(darkAlpha)));
}

ui::Color buttonBorderColor() { return monochromeColor(0.08, 0.1); }
ui::Color lineColor() { return monochromeColor(0.04, 0.07); }
ui::Color secondaryIconColor() { return monochromeColor(0.53, 0.53); }

}  // namespace lexora::save
