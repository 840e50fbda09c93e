#include "widget/colors.h"

#include <array>
#include <utility>

namespace lexora::widget {
namespace {

struct ColorAsset {
  std::string_view name;
  Color any;
  Color dark;
};

constexpr std::array<ColorAsset, 1> kColorAssets{{
    {kArticleHighlightColorName, {1.0, 0.906, 0.576, 1}, {0.439, 0.376, 0.133, 1}},
}};

}  // namespace

DynamicColor DynamicColor::anyAndDark(Color any, Color dark) {
  return DynamicColor([any, dark](UserInterfaceStyle style) { return drawsLight(style) ? any : dark; });
}

DynamicColor labelColor() { return DynamicColor::anyAndDark(Color::black(), Color::white()); }

std::optional<DynamicColor> colorAsset(std::string_view name) {
  for (const ColorAsset& asset : kColorAssets) {
    if (asset.name == name) return DynamicColor::anyAndDark(asset.any, asset.dark);
  }
  return std::nullopt;
}

}  // namespace lexora::widget
