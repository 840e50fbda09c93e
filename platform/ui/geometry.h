// Points, sizes, rectangles and insets, in points.
#pragma once

namespace lexora::platform::ui {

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

}  // namespace lexora::platform::ui
