/*
 * Holds the widget's asset colours in a constant table, searched by name, and builds the label
 * colour from black and white.
 */
#include "widget/colors.h"

#include <array>

namespace lexora::widget {
namespace {

constexpr std::array<platform::graphics::ColorAsset, 1> kColorAssets{{
    {kArticleHighlightColorName, {1.0, 0.906, 0.576, 1}, {0.439, 0.376, 0.133, 1}},
}};

}  // namespace

DynamicColor labelColor() { return DynamicColor::anyAndDark(Color::black(), Color::white()); }

// The name must match exactly, including case and spaces.
std::optional<DynamicColor> colorAsset(std::string_view name) {
  for (const auto& asset : kColorAssets) {
    if (asset.name == name) return asset.color();
  }
  return std::nullopt;
}

}  // namespace lexora::widget
