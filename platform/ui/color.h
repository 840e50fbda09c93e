// Colours and the trait collection they resolve in.
//
// Rgba is a resolved colour (components 0 to 1), what a layer holds. Color is what a view holds:
// a fixed Rgba or a dynamic colour (platform/graphics) that resolves by the trait collection's
// interface style. The system colours resolve the unspecified style as light; a provider of our
// own decides for itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/graphics.h"

namespace lexora::platform::ui {

using graphics::Rgba;
using graphics::toString;
using graphics::UserInterfaceStyle;

// "unspecified", "light", "dark".
const char* toString(UserInterfaceStyle style);

struct TraitCollection {
  UserInterfaceStyle userInterfaceStyle = UserInterfaceStyle::unspecified;
  bool operator==(const TraitCollection&) const = default;
};

class Color {
 public:
  using Provider = std::function<Rgba(const TraitCollection&)>;

  Color(Rgba fixed) : fixed_(fixed) {}  // implicit: a resolved colour is a colour
  static Color dynamic(Provider provider);
  // `light` in the light and unspecified styles, `dark` in the dark style.
  static Color dynamic(Rgba light, Rgba dark);
  static Color dynamic(graphics::DynamicColor color);

  Rgba resolved(const TraitCollection& traits) const;
  // The same colour with its alpha replaced, in every style.
  Color withAlphaComponent(double alpha) const;
  bool isDynamic() const { return dynamic_ != nullptr; }

  // Equal when they resolve alike in the unspecified, light and dark styles.
  bool operator==(const Color& other) const;

  // Black in the light style, white in the dark one.
  static Color label();
  // White in the light style, black in the dark one.
  static Color systemBackground();
  // The default tint.
  static Color systemBlue();
  static Color white() { return Rgba::white(); }
  static Color black() { return Rgba::black(); }
  static Color clear() { return Rgba::clear(); }

 private:
  Color() = default;
  Rgba fixed_;
  std::shared_ptr<const graphics::DynamicColor> dynamic_;  // null: fixed
};

}  // namespace lexora::platform::ui
