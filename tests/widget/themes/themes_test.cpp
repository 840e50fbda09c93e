/*
 * Checks how the stored light and dark theme settings become the background and text colours of
 * the widget. The tests write settings with storeThemes or writeSuite, then read them back through
 * ThemeService and through DynamicColor values made from it. A DynamicColor is resolved for a
 * style and must follow the settings as they stand at that moment, so several tests create it
 * before they store anything. Absent or unusable settings must read as white and carbon.
 */
#include "widget/themes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widget/widget_defaults.h"

namespace lexora::widget {
namespace {

using Style = UserInterfaceStyle;

// Stored values that name no theme.
const std::vector<std::string> kNoThemeValues = {"7", "-1", "4", "\"2\"",
                                                 "2.0", "true", "null", "[1]", "{\"raw\": 1}",
                                                 "18446744073709551615"};

// Stored settings hold raw values, so the numbers 0 to 3 must keep their meaning: renumbering or
// reordering the cases would change the theme a user has already chosen.
TEST(ThemeEnumerationTest, RawValuesCasesAndUnknownRawValues) {
  EXPECT_EQ(allCases<LightTheme>(),
            (std::array{LightTheme::white, LightTheme::sepia, LightTheme::dawn, LightTheme::paper}));
  EXPECT_EQ(allCases<DarkTheme>(), (std::array{DarkTheme::carbon, DarkTheme::black, DarkTheme::winter, DarkTheme::forest}));
  for (std::int64_t raw = 0; raw < 4; ++raw) {
    EXPECT_EQ(rawValue(*enumFromRaw<LightTheme>(raw)), raw);
    EXPECT_EQ(rawValue(*enumFromRaw<DarkTheme>(raw)), raw);
  }
  // -1 and 4 are the nearest values on either side of the valid range; out-of-range numbers give
  // an empty optional, not a clamped theme.
  for (std::int64_t raw : {-1, 4, 7, 1000}) {
    EXPECT_FALSE(enumFromRaw<LightTheme>(raw).has_value()) << raw;
    EXPECT_FALSE(enumFromRaw<DarkTheme>(raw).has_value()) << raw;
  }
}

// One row per raw value. The same number is stored for both appearances, though the two
// enumerations are independent.
struct Palette {
  std::string light;  // stored light theme
  std::string dark;   // stored dark theme
  Color lightBackground;
  Color darkBackground;
  Color darkPrimary;  // the dark text colour at alpha 0.75
};

class ThemePaletteTest : public WidgetDefaultsTest {};

TEST_F(ThemePaletteTest, EachStoredThemeGivesItsPalette) {
  const Color whiteText{1, 1, 1, 0.75};
  const Color blueWhiteText{0.941, 0.957, 1.0, 0.75};
  const std::vector<Palette> palettes = {
      {"0", "0", {1, 1, 1, 1}, {0.122, 0.125, 0.137, 1}, whiteText},
      {"1", "1", {0.992, 0.945, 0.902, 1}, {0, 0, 0, 1}, whiteText},
      {"2", "2", {1.0, 0.969, 0.961, 1}, {0.094, 0.098, 0.129, 1}, blueWhiteText},
      {"3", "3", {0.938, 0.938, 0.938, 1}, {0.122, 0.11, 0.094, 1}, blueWhiteText},
  };
  // Made once, before the loop stores anything. The same three objects must give a different
  // palette in each round, so a colour captured at creation would fail from the second row on.
  const DynamicColor background = themeBackgroundColor(themes_);
  const DynamicColor primary = themePrimaryTextColor(themes_);
  const DynamicColor secondary = themeSecondaryTextColor(themes_);
  for (const Palette& palette : palettes) {
    SCOPED_TRACE("light " + palette.light + ", dark " + palette.dark);
    storeThemes(palette.light, palette.dark);
    EXPECT_EQ(rawValue(themes_->selectedLightTheme()), std::stoi(palette.light));
    EXPECT_EQ(rawValue(themes_->selectedDarkTheme()), std::stoi(palette.dark));

    EXPECT_EQ(background.resolve(Style::light), palette.lightBackground);
    // Light text does not depend on the theme: black at 0.75 for primary and 0.53 for secondary
    // under all four light themes.
    EXPECT_EQ(primary.resolve(Style::light), Color::black(0.75));
    EXPECT_EQ(secondary.resolve(Style::light), Color::black(0.53));

    // An unspecified style must resolve exactly as dark does.
    for (Style style : {Style::dark, Style::unspecified}) {
      EXPECT_EQ(background.resolve(style), palette.darkBackground);
      EXPECT_EQ(primary.resolve(style), palette.darkPrimary);
      // The secondary colour is the primary one with a lower alpha: (0.941, 0.957, 1.0, 0.75)
      // becomes (0.941, 0.957, 1.0, 0.53).
      Color darkSecondary = palette.darkPrimary;
      darkSecondary.alpha = 0.53;
      EXPECT_EQ(secondary.resolve(style), darkSecondary);
    }
  }
}

TEST_F(ThemePaletteTest, WithoutAUsableSettingTheThemesAreWhiteAndCarbon) {
  struct Case {
    std::string label;
    std::string suite;  // the whole defaults file; empty: none written
    bool withDefaults = true;
  };
  // The order matters: a written suite stays for the cases after it, so the two that write none
  // must come before those that do.
  std::vector<Case> cases = {
      {"nothing stored", ""},
      {"no defaults", "", false},
      {"settings removed", "{}"},
  };
  for (const std::string& bad : kNoThemeValues) {
    // Splices the value in as raw JSON text under both keys, so 7 gives an object of the form
    // {"light key": 7, "dark key": 7}, and a quoted "2" stays a string instead of turning into the
    // number 2.
    cases.push_back({"stored " + bad, R"({")" + std::string(kSelectedLightThemeKey) + R"(": )" + bad + R"(, ")" +
                                          std::string(kSelectedDarkThemeKey) + R"(": )" + bad + "}"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.suite.empty()) writeSuite(c.suite);
    // A ThemeService without any defaults behind it must answer like one whose settings are
    // absent.
    const auto themes = c.withDefaults ? themes_ : std::make_shared<ThemeService>(nullptr);
    EXPECT_EQ(themes->selectedLightTheme(), LightTheme::white);
    EXPECT_EQ(themes->selectedDarkTheme(), DarkTheme::carbon);
    EXPECT_EQ(themeBackgroundColor(themes).resolve(Style::light), Color::white());
    EXPECT_EQ(themeBackgroundColor(themes).resolve(Style::unspecified), (Color{0.122, 0.125, 0.137, 1}));
    EXPECT_EQ(themePrimaryTextColor(themes).resolve(Style::dark), Color::white(0.75));
    EXPECT_EQ(themeSecondaryTextColor(themes).resolve(Style::dark), Color::white(0.53));
  }
}

// Each setting falls back on its own: the light value 3 still reads as paper while the unusable
// dark value becomes carbon.
TEST_F(ThemePaletteTest, AStoredValueThatIsNoThemeLeavesTheOtherSettingAlone) {
  for (const std::string& bad : kNoThemeValues) {
    SCOPED_TRACE(bad);
    storeThemes("3", bad);
    EXPECT_EQ(themes_->selectedLightTheme(), LightTheme::paper);
    EXPECT_EQ(themes_->selectedDarkTheme(), DarkTheme::carbon);
  }
}

// With winter stored, reading the dark setting by mistake would tint the light text blue-white;
// white and black show that it was not consulted.
TEST_F(ThemePaletteTest, TheLightAppearanceReadsOnlyTheLightSetting) {
  storeThemes("0", "2");  // winter
  EXPECT_EQ(themeBackgroundColor(themes_).resolve(Style::light), Color::white());
  EXPECT_EQ(themePrimaryTextColor(themes_).resolve(Style::light), Color::black(0.75));
  EXPECT_EQ(themeBackgroundColor(themes_).resolve(Style::dark), (Color{0.094, 0.098, 0.129, 1}));
  EXPECT_EQ(themePrimaryTextColor(themes_).resolve(Style::dark), (Color{0.941, 0.957, 1.0, 0.75}));
}

// Both colours exist before the first setting is written and are resolved again after each change,
// which rules out caching in the colour or in the service.
TEST_F(ThemePaletteTest, ASettingChangedBetweenTwoResolutionsShowsAtTheNext) {
  const DynamicColor background = themeBackgroundColor(themes_);
  const DynamicColor secondary = themeSecondaryTextColor(themes_);
  storeThemes("1", "0");
  EXPECT_EQ(background.resolve(Style::light), (Color{0.992, 0.945, 0.902, 1}));
  EXPECT_EQ(secondary.resolve(Style::dark), Color::white(0.53));

  storeThemes("2", "3");
  EXPECT_EQ(background.resolve(Style::light), (Color{1.0, 0.969, 0.961, 1}));
  EXPECT_EQ(background.resolve(Style::dark), (Color{0.122, 0.11, 0.094, 1}));
  // Carbon and forest have different text colours, so the secondary text moves from white to
  // blue-white while its alpha stays 0.53.
  EXPECT_EQ(secondary.resolve(Style::dark), (Color{0.941, 0.957, 1.0, 0.53}));

  writeSuite("{}");  // the settings removed
  // Once the settings are gone the defaults return, not the last values read, 2 and 3.
  EXPECT_EQ(background.resolve(Style::light), Color::white());
  EXPECT_EQ(background.resolve(Style::dark), (Color{0.122, 0.125, 0.137, 1}));
}

}  // namespace
}  // namespace lexora::widget
