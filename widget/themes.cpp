/*
 * Maps the stored theme choice and the appearance in force to concrete colours. Each colour handed
 * out is a closure that co-owns the ThemeService, so it can outlive the caller's pointer. When
 * resolved, it picks the light or dark palette first, then asks the service for that palette's
 * selection if it needs one, and a switch turns the selection into a colour.
 */
#include "widget/themes.h"

#include <optional>

namespace lexora::widget {
namespace {

// Each failed step ends in `fallback`: no store, no value, a value of another type, or an integer
// that names no enumerator. For the dark key a stored 2 gives `winter`, while 7 gives `carbon`.
template <RecordEnum Theme>
Theme storedTheme(platform::UserDefaults* defaults, std::string_view key, Theme fallback) {
  if (defaults == nullptr) return fallback;
  auto stored = defaults->get(key);
  if (!stored) return fallback;
  if (const auto* raw = stored->get<std::int64_t>()) return enumFromRaw<Theme>(*raw).value_or(fallback);
  return fallback;
}

Color background(LightTheme theme) {
  switch (theme) {
    case LightTheme::white: return Color::white();
    case LightTheme::sepia: return {0.992, 0.945, 0.902, 1};
    case LightTheme::dawn: return {1.0, 0.969, 0.961, 1};
    case LightTheme::paper: return {0.938, 0.938, 0.938, 1};
  }
  return Color::white();
}

Color background(DarkTheme theme) {
  switch (theme) {
    case DarkTheme::carbon: return {0.122, 0.125, 0.137, 1};
    case DarkTheme::black: return Color::black();
    case DarkTheme::winter: return {0.094, 0.098, 0.129, 1};
    case DarkTheme::forest: return {0.122, 0.11, 0.094, 1};
  }
  // Reached only by a value that is no enumerator. It equals `carbon`, the fallback of
  // selectedDarkTheme, so change them together.
  return {0.122, 0.125, 0.137, 1};
}

Color text(DarkTheme theme, double alpha) {
  switch (theme) {
    case DarkTheme::carbon:
    case DarkTheme::black: return Color::white(alpha);
    case DarkTheme::winter:
    case DarkTheme::forest: return {0.941, 0.957, 1.0, alpha};
  }
  return Color::white(alpha);
}

// `themes` must not be null: the dark branch dereferences it, though the light one does not touch
// it.
DynamicColor textColor(std::shared_ptr<const ThemeService> themes, double alpha) {
  return DynamicColor([themes = std::move(themes), alpha](UserInterfaceStyle style) {
    // The light palette's text is the same for every light theme: the setting is not read.
    if (drawsLight(style)) return Color::black(alpha);
    return text(themes->selectedDarkTheme(), alpha);
  });
}

}  // namespace

LightTheme ThemeService::selectedLightTheme() const {
  return storedTheme(defaults_.get(), kSelectedLightThemeKey, LightTheme::white);
}

DarkTheme ThemeService::selectedDarkTheme() const {
  return storedTheme(defaults_.get(), kSelectedDarkThemeKey, DarkTheme::carbon);
}

DynamicColor themeBackgroundColor(std::shared_ptr<const ThemeService> themes) {
  return DynamicColor([themes = std::move(themes)](UserInterfaceStyle style) {
    if (drawsLight(style)) return background(themes->selectedLightTheme());
    return background(themes->selectedDarkTheme());
  });
}

DynamicColor themePrimaryTextColor(std::shared_ptr<const ThemeService> themes) {
  return textColor(std::move(themes), kPrimaryTextAlpha);
}

DynamicColor themeSecondaryTextColor(std::shared_ptr<const ThemeService> themes) {
  return textColor(std::move(themes), kSecondaryTextAlpha);
}

}  // namespace lexora::widget
