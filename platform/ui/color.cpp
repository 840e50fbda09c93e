/*
 * Builds colours that are either a fixed value or a shared, immutable dynamic colour, and resolves
 * them by interface style. The dynamic() overloads all end in a DynamicColor behind a shared
 * pointer, so copies of a Color share it. The pointer decides which form is in use.
 */
#include "platform/ui/color.h"

#include <utility>

namespace lexora::platform::ui {

// The names are literals, so their text ends in a NUL.
const char* toString(UserInterfaceStyle style) { return graphics::styleName(style).data(); }

Color Color::dynamic(Provider provider) {
  Color color;
  color.dynamic_ = std::make_shared<const graphics::DynamicColor>(
      [provider = std::move(provider)](UserInterfaceStyle style) { return provider({style}); });
  return color;
}

Color Color::dynamic(Rgba light, Rgba dark) { return dynamic(graphics::DynamicColor::lightAndDark(light, dark)); }

Color Color::dynamic(graphics::DynamicColor color) {
  Color made;
  made.dynamic_ = std::make_shared<const graphics::DynamicColor>(std::move(color));
  return made;
}

Rgba Color::resolved(const TraitCollection& traits) const {
  return dynamic_ ? dynamic_->resolve(traits.userInterfaceStyle) : fixed_;
}

Color Color::withAlphaComponent(double alpha) const {
  if (!dynamic_) return fixed_.withAlpha(alpha);
  // Makes a new dynamic colour; other copies sharing the old one keep their alpha.
  return dynamic(dynamic_->withAlpha(alpha));
}

bool Color::operator==(const Color& other) const {
  // Provider functions cannot be compared, so their results are, and a fixed colour can equal a
  // dynamic one.
  for (const auto style : {UserInterfaceStyle::unspecified, UserInterfaceStyle::light, UserInterfaceStyle::dark}) {
    const TraitCollection traits{style};
    if (resolved(traits) != other.resolved(traits)) return false;
  }
  return true;
}

Color Color::label() { return dynamic(Rgba::black(), Rgba::white()); }

Color Color::systemBackground() { return dynamic(Rgba::white(), Rgba::black()); }

Color Color::systemBlue() { return Rgba{0, 122.0 / 255, 1, 1}; }

}  // namespace lexora::platform::ui
