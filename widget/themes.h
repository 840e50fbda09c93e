// The widget's reading themes: four light and four dark, one of each selected in two settings of
// the widget's own defaults, and the three theme colours drawn from them.
//
// A colour resolves with the appearance in force: only the light appearance selects the light
// palette; dark and unspecified select the dark one. The selection is read from the defaults at
// every resolution, so a changed setting shows at the next drawing.
//
// Background (alpha 1):            Text (alpha 0.75 primary, 0.53 secondary):
//   light white   1, 1, 1             light, any theme      black
//   light sepia   0.992, 0.945, 0.902  dark carbon, black   white
//   light dawn    1.0, 0.969, 0.961    dark winter, forest  0.941, 0.957, 1.0
//   light paper   0.938, 0.938, 0.938
//   dark carbon   0.122, 0.125, 0.137
//   dark black    0, 0, 0
//   dark winter   0.094, 0.098, 0.129
//   dark forest   0.122, 0.11, 0.094
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/defaults/user_defaults.h"
#include "shared/records/record.h"
#include "widget/colors.h"

namespace lexora::widget {

enum class LightTheme : std::int64_t { white = 0, sepia = 1, dawn = 2, paper = 3 };
LEX_ENUM(LightTheme, white, sepia, dawn, paper)

enum class DarkTheme : std::int64_t { carbon = 0, black = 1, winter = 2, forest = 3 };
LEX_ENUM(DarkTheme, carbon, black, winter, forest)

inline constexpr std::string_view kSelectedLightThemeKey = "preferences_selected_light_theme";
inline constexpr std::string_view kSelectedDarkThemeKey = "preferences_selected_dark_theme";

inline constexpr double kPrimaryTextAlpha = 0.75;
inline constexpr double kSecondaryTextAlpha = 0.53;

// The two theme selections. Each is the integer raw value stored under its key in the widget's
// own defaults, read afresh at every call; a missing key, or one holding anything but an
// integer from 0 to 3, reads as the default (`white`, `carbon`). Without defaults (none could
// be opened) both read as their defaults. Nothing here writes them. Safe from any thread.
class ThemeService {
 public:
  explicit ThemeService(std::shared_ptr<platform::UserDefaults> widgetDefaults)
      : defaults_(std::move(widgetDefaults)) {}

  LightTheme selectedLightTheme() const;
  DarkTheme selectedDarkTheme() const;

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
};

// The theme colours; each resolution reads `themes` again.
DynamicColor themeBackgroundColor(std::shared_ptr<const ThemeService> themes);
DynamicColor themePrimaryTextColor(std::shared_ptr<const ThemeService> themes);    // alpha 0.75
DynamicColor themeSecondaryTextColor(std::shared_ptr<const ThemeService> themes);  // alpha 0.53

}  // namespace lexora::widget
