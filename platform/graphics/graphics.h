// The graphics vocabulary the view layer and the widget share: resolved colours, the interface
// style they resolve in, colours that depend on it, and points, sizes, rectangles and insets (in
// points).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lexora::platform::graphics {

// Red, green, blue and alpha as fractions from 0 to 1.
struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static constexpr Rgba black(double alpha = 1) { return {0, 0, 0, alpha}; }
  static constexpr Rgba white(double alpha = 1) { return {1, 1, 1, alpha}; }
  static constexpr Rgba clear() { return {0, 0, 0, 0}; }

  constexpr Rgba withAlpha(double a) const { return {red, green, blue, a}; }
  bool operator==(const Rgba&) const = default;
};

// "rgba(0,0,0,0.08)" with up to three decimals, for descriptions and test messages.
std::string toString(const Rgba& color);

// The light or dark appearance something is drawn in.
enum class UserInterfaceStyle { unspecified, light, dark };

std::string_view styleName(UserInterfaceStyle style);  // "unspecified", "light", "dark"
std::optional<UserInterfaceStyle> styleFromName(std::string_view name);

// A colour resolved afresh, with the style in force, every time something draws with it.
class DynamicColor {
 public:
  using Provider = std::function<Rgba(UserInterfaceStyle style)>;
  explicit DynamicColor(Provider provider)
      : provider_(std::make_shared<const Provider>(std::move(provider))) {}

  // `light` in the light and unspecified styles, `dark` in the dark style (the system's colours).
  static DynamicColor lightAndDark(Rgba light, Rgba dark);
  // `any` in the light style, `dark` in the dark and unspecified styles (an asset's colours as
  // the widget and the sheet's own colours resolve them).
  static DynamicColor anyAndDark(Rgba any, Rgba dark);

  Rgba resolve(UserInterfaceStyle style) const { return (*provider_)(style); }
  // The same colour with its alpha replaced, in every style.
  DynamicColor withAlpha(double alpha) const;

 private:
  std::shared_ptr<const Provider> provider_;
};

// A named colour asset: `any` in the light style, `dark` in the dark style, and the unspecified
// style resolved as `unspecifiedAs` says (the widget's assets: as dark; the sheet's: as light).
struct ColorAsset {
  std::string_view name;
  Rgba any;
  Rgba dark;
  UserInterfaceStyle unspecifiedAs = UserInterfaceStyle::dark;

  DynamicColor color() const {
    return unspecifiedAs == UserInterfaceStyle::light ? DynamicColor::lightAndDark(any, dark)
                                                      : DynamicColor::anyAndDark(any, dark);
  }
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  double width() const { return size.width; }
  double height() const { return size.height; }
  bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;

  static constexpr EdgeInsets all(double inset) { return {inset, inset, inset, inset}; }
  bool operator==(const EdgeInsets&) const = default;
};

}  // namespace lexora::platform::graphics
