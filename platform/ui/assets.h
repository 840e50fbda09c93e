// Asset values: fonts, images and vector animations, as views hold them. Where they come from (the
// bundle's catalogue, looked up by name) is resources.h.
#pragma once

#include <string>
#include <vector>

namespace lexora::platform::ui {

struct Font {
  std::string name;
  double size = 17;

  static constexpr const char* kSystemName = "System";
  static Font system(double size) { return {kSystemName, size}; }
  bool operator==(const Font&) const = default;
};

// An image by its asset name; its artwork is not drawn here.
struct Image {
  std::string name;
  bool operator==(const Image&) const = default;
};

// A vector animation: its name, its length and the key paths of its colour properties
// ("Check.Stroke 1.Color"), which value providers match (animation_view.h).
struct Animation {
  std::string name;
  double duration = 1;  // seconds, from progress 0 to progress 1
  std::vector<std::string> colorKeypaths;
  bool operator==(const Animation&) const = default;
};

}  // namespace lexora::platform::ui
