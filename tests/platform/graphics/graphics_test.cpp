/*
 * Checks which Rgba a DynamicColor gives for each interface style, whether it is built from a
 * light/dark pair, a ColorAsset or a provider callback.
 */
#include "platform/graphics/graphics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lexora::platform::graphics {
namespace {

using Style = UserInterfaceStyle;

TEST(DynamicColorTest, TheTwoRulesDifferOnlyInTheUnspecifiedStyle) {
  const Rgba light = Rgba::black();
  const Rgba dark = Rgba::white(0.5);
  struct Case {
    Style style;
    Rgba lightAndDark;
    Rgba anyAndDark;
  };
  const std::vector<Case> cases = {
      {Style::light, light, light},
      {Style::dark, dark, dark},
      {Style::unspecified, light, dark},
  };
  const DynamicColor system = DynamicColor::lightAndDark(light, dark);
  // Built without a style argument, the asset resolves Style::unspecified to half-transparent
  // white; the asset given Style::light resolves it to black, as lightAndDark does.
  const DynamicColor asset = ColorAsset{"Asset", light, dark}.color();
  const DynamicColor lightAsset = ColorAsset{"Asset", light, dark, Style::light}.color();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(styleName(c.style)));
    EXPECT_EQ(system.resolve(c.style), c.lightAndDark);
    EXPECT_EQ(lightAsset.resolve(c.style), c.lightAndDark);
    EXPECT_EQ(asset.resolve(c.style), c.anyAndDark);
    // withAlpha has to keep the color dynamic: the new alpha applies to whichever variant the
    // style picks.
    EXPECT_EQ(asset.withAlpha(0.25).resolve(c.style), c.anyAndDark.withAlpha(0.25));
  }
}

TEST(DynamicColorTest, TheProviderIsAskedAtEveryResolution) {
  int asked = 0;
  // The counter rises before the division, giving 0.1, then 0.2; a cached color would repeat 0.1.
  const DynamicColor color([&asked](Style) { return Rgba{0, 0, 0, ++asked / 10.0}; });
  EXPECT_EQ(color.resolve(Style::light).alpha, 0.1);
  EXPECT_EQ(color.resolve(Style::light).alpha, 0.2);
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace lexora::platform::graphics
