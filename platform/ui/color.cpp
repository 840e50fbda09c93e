#include "platform/ui/color.h"

#include <cmath>
#include <sstream>

namespace lexora::platform::ui {
namespace {

std::string component(double value) {
  std::ostringstream out;
  out << std::round(value * 1000) / 1000;
  return out.str();
}

}  // namespace

std::string toString(const Rgba& c) {
  return "rgba(" + component(c.red) + "," + component(c.green) + "," + component(c.blue) + "," +
         component(c.alpha) + ")";
}

const char* toString(UserInterfaceStyle style) {
  switch (style) {
    case UserInterfaceStyle::light:
      return "light";
    case UserInterfaceStyle::dark:
      return "dark";
    case UserInterfaceStyle::unspecified:
      break;
  }
  return "unspecified";
}

Color Color::dynamic(Provider provider) {
  Color color;
  color.provider_ = std::make_shared<const Provider>(std::move(provider));
  return color;
}

Color Color::dynamic(Rgba light, Rgba dark) {
  return dynamic([light, dark](const TraitCollection& traits) {
    return traits.userInterfaceStyle == UserInterfaceStyle::dark ? dark : light;
  });
}

Rgba Color::resolved(const TraitCollection& traits) const { return provider_ ? (*provider_)(traits) : fixed_; }

Color Color::withAlphaComponent(double alpha) const {
  if (!provider_) return fixed_.withAlpha(alpha);
  return dynamic([provider = provider_, alpha](const TraitCollection& traits) {
    return (*provider)(traits).withAlpha(alpha);
  });
}

bool Color::operator==(const Color& other) const {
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
