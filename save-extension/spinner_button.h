// SpinnerButton: a button that swaps its title and image for a small looping spinner while
// something it started is under way.
//
// - Made with the spinner hidden (alpha 0), looping, from "spinner-white" in the dark appearance
//   and "spinner-black" otherwise; until setSpinnerAnimation() chooses, joining a sheet picks
//   again by the sheet's appearance.
// - The spinner is a square of the button's height less 15 points, at most 30 points, centred
//   (its constraints are data; layoutSubviews() gives it that frame).
// - showSpinner(true) keeps the title and image (per state, else the configuration's), clears
//   them, turns interaction off and plays the spinner; showSpinner(false) puts them back. A
//   second showSpinner(true) keeps what the first one kept.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/animation_view.h"
#include "platform/ui/controls.h"
#include "platform/ui/environment.h"

namespace lexora::save {

class SpinnerButton : public platform::ui::Button {
 public:
  explicit SpinnerButton(const platform::ui::Environment& environment);
  std::string_view className() const override { return "SpinnerButton"; }

  platform::ui::AnimationView& animationView() const { return *animationView_; }
  const std::optional<std::string>& buttonText() const { return buttonText_; }
  const std::optional<platform::ui::Image>& buttonImage() const { return buttonImage_; }
  bool isSpinnerShown() const { return shown_; }

  void showSpinner(bool show);
  // Loads the named animation; an unknown name leaves the spinner without one.
  void setSpinnerAnimation(std::string_view name);

  std::string description() const override;

 protected:
  void layoutSubviews() override;
  void didMoveToWindow() override;

 private:
  void setupSpinner();
  std::string_view animationForAppearance() const;

  const platform::ui::Environment& environment_;
  std::shared_ptr<platform::ui::AnimationView> animationView_;
  std::optional<std::string> buttonText_;
  std::optional<platform::ui::Image> buttonImage_;
  bool shown_ = false;
  bool animationChosen_ = false;
};

}  // namespace lexora::save
