/*
 * Lays a looping animation over a button and switches between it and the button's own title and
 * image. The constructor adds the spinner fully transparent, layout only sizes and centres it, and
 * showSpinner() moves the button's content into two saved fields and back. One flag records which
 * of the two is on show; saving the content, replaying a changed animation and the description all
 * depend on it.
 */
#include "save-extension/spinner_button.h"

#include <algorithm>

#include "platform/ui/layout.h"
#include "platform/ui/resources.h"

namespace lexora::save {

namespace ui = platform::ui;

namespace {
constexpr double kSpinnerInset = 15;
constexpr double kSpinnerMaxSide = 30;
}  // namespace

SpinnerButton::SpinnerButton(const ui::Environment& environment) : environment_(environment) { setupSpinner(); }

std::string_view SpinnerButton::animationForAppearance() const {
  return traitCollection().userInterfaceStyle == ui::UserInterfaceStyle::dark ? "spinner-white" : "spinner-black";
}

void SpinnerButton::setupSpinner() {
  animationView_ = std::make_shared<ui::AnimationView>(environment_.loop);
  animationView_->setAnimation(environment_.resources.animation(animationForAppearance()));
  addSubview(animationView_);
  animationView_->setLoopMode(ui::LoopMode::loop);
  auto& spinner = *animationView_;
  // The height rule has priority 750, so on a tall button it gives way to the required 30-point
  // cap.
  ui::makeConstraints(spinner, {
                                   spinner.heightAnchor().equalTo(heightAnchor(), -kSpinnerInset)->withPriority(750),
                                   spinner.heightAnchor().lessThanOrEqualToConstant(kSpinnerMaxSide),
                                   spinner.widthAnchor().equalTo(spinner.heightAnchor()),
                                   spinner.centerXAnchor().equalTo(centerXAnchor()),
                                   spinner.centerYAnchor().equalTo(centerYAnchor()),
                               });
  animationView_->setAlpha(0);
}

void SpinnerButton::layoutSubviews() {
  Button::layoutSubviews();
  const ui::Size size = frame().size;
  // A 40-point button gives a side of 25 and a 50-point one gives 35, cut to 30. Under 15 points
  // the lower bound yields 0 instead of a negative size.
  const double side = std::clamp(size.height - kSpinnerInset, 0.0, kSpinnerMaxSide);
  animationView_->setFrame({{(size.width - side) / 2, (size.height - side) / 2}, {side, side}});
}

void SpinnerButton::didMoveToWindow() {
  // The constructor picked an animation before the button had a window, so the appearance is
  // looked at again here. A null window, as on leaving one, changes nothing.
  if (!animationChosen_ && window() != nullptr) {
    auto wanted = environment_.resources.animation(animationForAppearance());
    if (animationView_->animation() != wanted) animationView_->setAnimation(std::move(wanted));
  }
}

void SpinnerButton::showSpinner(bool show) {
  if (show) {
    // A second showing would keep the cleared title: what the first one kept stays.
    if (!shown_) {
      buttonText_ = title(ui::kNormal);
      if (!buttonText_ && configuration()) buttonText_ = configuration()->title;
      buttonImage_ = image(ui::kNormal);
      if (!buttonImage_ && configuration()) buttonImage_ = configuration()->image;
    }
    // Title and image can sit in the configuration as well as per state, so both places are
    // cleared.
    if (auto config = configuration()) {
      config->title.reset();
      config->image.reset();
      setConfiguration(std::move(config));
    }
    setTitle(std::nullopt, ui::kNormal);
    setImage(std::nullopt, ui::kNormal);
    setUserInteractionEnabled(false);
    animationView_->setAlpha(1);
    animationView_->play();
    shown_ = true;
    return;
  }
  setTitle(buttonText_, ui::kNormal);
  setImage(buttonImage_, ui::kNormal);
  if (auto config = configuration()) {
    config->title = buttonText_;
    config->image = buttonImage_;
    setConfiguration(std::move(config));
  }
  setUserInteractionEnabled(true);
  animationView_->setAlpha(0);
  animationView_->stop();
  shown_ = false;
}

void SpinnerButton::setSpinnerAnimation(std::string_view name) {
  animationChosen_ = true;
  animationView_->setAnimation(environment_.resources.animation(name));
  // A hidden spinner gets the new animation without playing it; the next showSpinner(true) starts
  // it.
  if (shown_) animationView_->play();
}

std::string SpinnerButton::description() const {
  std::string text = Button::description();
  if (shown_) text += " spinner";
  return text;
}

}  // namespace lexora::save
