/*
 * Writes colours and styles as text, reads styles back from text, and builds colours that change
 * with the style. The factories wrap their colours in a provider function, which runs when
 * resolve() is called.
 */
#include "platform/graphics/graphics.h"

#include <array>
#include <cmath>
#include <sstream>
#include <utility>

namespace lexora::platform::graphics {
namespace {

std::string component(double value) {
  std::ostringstream out;
  // Rounding comes before printing: 0.12345 becomes 123.45, then 123, and prints as "0.123".
  out << std::round(value * 1000) / 1000;
  return out.str();
}

constexpr std::array<std::pair<UserInterfaceStyle, std::string_view>, 3> kStyles{{
    {UserInterfaceStyle::unspecified, "unspecified"},
    {UserInterfaceStyle::light, "light"},
    {UserInterfaceStyle::dark, "dark"},
}};

}  // namespace

std::string toString(const Rgba& c) {
  return "rgba(" + component(c.red) + "," + component(c.green) + "," + component(c.blue) + "," +
         component(c.alpha) + ")";
}

std::string_view styleName(UserInterfaceStyle style) {
  for (const auto& [value, name] : kStyles) {
    if (value == style) return name;
  }
  return "unspecified";
}

std::optional<UserInterfaceStyle> styleFromName(std::string_view name) {
  for (const auto& [value, text] : kStyles) {
    if (text == name) return value;
  }
  return std::nullopt;
}

DynamicColor DynamicColor::lightAndDark(Rgba light, Rgba dark) {
  // Testing for dark makes the unspecified style fall to `light`; anyAndDark() tests for light, so
  // there it falls to `dark`.
  return DynamicColor([light, dark](UserInterfaceStyle style) { return style == UserInterfaceStyle::dark ? dark : light; });
}

DynamicColor DynamicColor::anyAndDark(Rgba any, Rgba dark) {
  return DynamicColor([any, dark](UserInterfaceStyle style) { return style == UserInterfaceStyle::light ? any : dark; });
}

DynamicColor DynamicColor::withAlpha(double alpha) const {
  // Shares the provider instead of copying it; the original colour keeps its own alpha.
  return DynamicColor([provider = provider_, alpha](UserInterfaceStyle style) { return (*provider)(style).withAlpha(alpha); });
}

}  // namespace lexora::platform::graphics
