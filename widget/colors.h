// Colours of the widget: plain RGBA values, colours that depend on the appearance they are
// drawn in (platform/graphics), and the bundle's colour assets.
#pragma once

#include <optional>
#include <string_view>

#include "platform/graphics/graphics.h"

namespace lexora::widget {

using platform::graphics::DynamicColor;
using platform::graphics::UserInterfaceStyle;
// Red, green, blue and alpha as fractions from 0 to 1.
using Color = platform::graphics::Rgba;

// Only the light appearance draws with the light colours; dark and unspecified draw with the dark
// ones. Every colour of the widget (themes, assets, the label colour) follows this rule.
constexpr bool drawsLight(UserInterfaceStyle style) { return style == UserInterfaceStyle::light; }

// The system's primary label colour: black in the light appearance, white in the others.
DynamicColor labelColor();

// The colour assets of the widget's bundle, by name; none for a name the bundle lacks.
//
//   name                  any appearance           dark appearance
//   "Article Highlight"   1.0, 0.906, 0.576 (#FFE793)  0.439, 0.376, 0.133 (#706022)
inline constexpr std::string_view kArticleHighlightColorName = "Article Highlight";
std::optional<DynamicColor> colorAsset(std::string_view name);

}  // namespace lexora::widget
