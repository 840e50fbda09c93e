// Colours of the widget: plain RGBA values, colours that depend on the appearance they are
// drawn in, and the bundle's colour assets.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/widgethost/widget_host.h"

namespace lexora::widget {

using platform::widgethost::UserInterfaceStyle;

// Only the light appearance draws with the light colours; dark and unspecified draw with the dark
// ones. Every colour of the widget (themes, assets, the label colour) follows this rule.
constexpr bool drawsLight(UserInterfaceStyle style) { return style == UserInterfaceStyle::light; }

// Red, green, blue and alpha as fractions from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static constexpr Color white(double alpha = 1) { return {1, 1, 1, alpha}; }
  static constexpr Color black(double alpha = 1) { return {0, 0, 0, alpha}; }
  bool operator==(const Color&) const = default;
};

// A colour resolved afresh, with the appearance in force, every time something draws with it.
class DynamicColor {
 public:
  using Provider = std::function<Color(UserInterfaceStyle style)>;
  explicit DynamicColor(Provider provider) : provider_(std::move(provider)) {}

  // An asset-style colour: `any` in the light appearance, `dark` in the others.
  static DynamicColor anyAndDark(Color any, Color dark);

  Color resolve(UserInterfaceStyle style) const { return provider_(style); }

 private:
  Provider provider_;
};

// The system's primary label colour: black in the light appearance, white in the others.
DynamicColor labelColor();

// The colour assets of the widget's bundle, by name; none for a name the bundle lacks.
//
//   name                  any appearance           dark appearance
//   "Article Highlight"   1.0, 0.906, 0.576 (#FFE793)  0.439, 0.376, 0.133 (#706022)
inline constexpr std::string_view kArticleHighlightColorName = "Article Highlight";
std::optional<DynamicColor> colorAsset(std::string_view name);

}  // namespace lexora::widget
