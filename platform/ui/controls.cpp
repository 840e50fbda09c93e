/*
 * Holds the state of controls and simple views and reports changes to the View base: appearance
 * setters end in changed(), stack settings in setNeedsLayout(). Control folds its three flags into
 * one bit mask, which Button uses as the key into its title, image and colour tables. An event
 * passed to sendActions() runs the matching wirings in the order they were added. StackView keeps
 * its arrangement in a list of its own, beside the subviews that View holds.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "platform/ui/text_measure.h"

namespace lexora::platform::ui {

void Control::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  changed();
}

void Control::setSelected(bool selected) {
  selected_ = selected;
  changed();
}

void Control::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  changed();
}

// Combines the flags as bits: a control both disabled and selected gives 2 | 4 = 6.
unsigned Control::state() const {
  unsigned state = kNormal;
  if (!enabled_) state |= kDisabled;
  if (selected_) state |= kSelected;
  if (highlighted_) state |= kHighlighted;
  return state;
}

// The name is checked at wiring time, so an unknown action throws before any event is sent. With a
// null target nothing is checked, since the receiver is only looked for when the event is sent.
void Control::addTarget(Responder* target, std::string_view action, ControlEvent event) {
  if (target != nullptr && !target->respondsToAction(action)) {
    throw std::logic_error(std::string(target->className()) + " has no action '" + actionName(action) + "'");
  }
  // hasTarget records that a target was given; the weak reference alone reads null both for no
  // target and for one that is gone.
  wirings_.push_back({event, target != nullptr, target, actionName(action), nullptr});
}

void Control::addAction(std::function<void()> action, ControlEvent event) {
  wirings_.push_back({event, false, {}, {}, std::move(action)});
}

void Control::removeAllTargets() { wirings_.clear(); }

std::vector<std::string> Control::actionNames(ControlEvent event) const {
  std::vector<std::string> names;
  for (const auto& w : wirings_) {
    if (w.event == event && !w.action.empty()) names.push_back(w.action);
  }
  return names;
}

// A wiring removed by an earlier action still runs in this pass, and one added by it waits for the
// next event.
void Control::sendActions(ControlEvent event) {
  const std::vector<Wiring> wirings = wirings_;  // an action may rewire the control
  for (const auto& w : wirings) {
    if (w.event != event) continue;
    if (w.callback) {
      w.callback();
    } else if (w.hasTarget) {
      // A target that is gone is skipped; its action does not fall back to the responder chain.
      if (Responder* target = w.target.get()) target->performAction(w.action, this);
    } else {
      for (Responder* r = this; r != nullptr; r = r->nextResponder()) {
        if (r->performAction(w.action, this)) break;
      }
    }
  }
}

std::string Control::description() const {
  std::string text = View::description();
  if (!enabled_) text += " disabled";
  if (selected_) text += " selected";
  return text;
}

template <class T>
std::optional<T> Button::lookUp(const std::vector<std::pair<unsigned, T>>& table, unsigned state) {
  // The whole mask must match before normal is tried, never its single bits: state 6 (disabled and
  // selected) ignores a title stored for 2 and takes the one for 0.
  for (const unsigned s : {state, static_cast<unsigned>(kNormal)}) {
    for (const auto& [key, value] : table) {
      if (key == s) return value;
    }
  }
  return std::nullopt;
}

template <class T>
void Button::store(std::vector<std::pair<unsigned, T>>& table, std::optional<T> value, unsigned state) {
  // Erasing first keeps one entry per state and turns an absent value into a removal, after which
  // the state falls back to normal.
  std::erase_if(table, [state](const auto& entry) { return entry.first == state; });
  if (value) table.emplace_back(state, std::move(*value));
  changed();
}

std::optional<std::string> Button::title(unsigned state) const { return lookUp(titles_, state); }
void Button::setTitle(std::optional<std::string> title, unsigned state) { store(titles_, std::move(title), state); }
std::optional<Image> Button::image(unsigned state) const { return lookUp(images_, state); }
void Button::setImage(std::optional<Image> image, unsigned state) { store(images_, std::move(image), state); }
std::optional<Color> Button::titleColor(unsigned state) const { return lookUp(titleColors_, state); }
void Button::setTitleColor(std::optional<Color> color, unsigned state) { store(titleColors_, std::move(color), state); }

void Button::setConfiguration(std::optional<ButtonConfiguration> configuration) {
  configuration_ = std::move(configuration);
  changed();
}

std::optional<std::string> Button::currentTitle() const {
  // Title and image are decided separately: a configuration with only an image leaves the title to
  // the state table.
  if (configuration_ && configuration_->title) return configuration_->title;
  return title(state());
}

std::optional<Image> Button::currentImage() const {
  if (configuration_ && configuration_->image) return configuration_->image;
  return image(state());
}

std::string Button::description() const {
  std::string text = Control::description();
  if (auto t = currentTitle()) text += " title=" + quoted(*t);
  if (auto i = currentImage()) text += " image=" + quoted(i->name);
  return text;
}

void Label::setText(std::optional<std::string> text) {
  if (text_ == text) return;
  text_ = std::move(text);
  changed();
}

void Label::setFont(Font font) {
  font_ = std::move(font);
  changed();
}

void Label::setTextColor(Color color) {
  textColor_ = std::move(color);
  changed();
}

void Label::setNumberOfLines(int lines) {
  numberOfLines_ = lines;
  changed();
}

void Label::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  changed();
}

Size Label::sizeThatFits(Size size) const {
  // A one-line label passes 0 in place of the offered width. The offered height is not used.
  return measureText(text_.value_or(""), font_, numberOfLines_ == 1 ? 0 : size.width);
}

std::string Label::description() const {
  std::string text = View::description();
  if (text_) text += " text=" + quoted(*text_);
  if (!enabled_) text += " disabled";
  return text;
}

void ImageView::setImage(std::optional<Image> image) {
  image_ = std::move(image);
  changed();
}

std::string ImageView::description() const {
  std::string text = View::description();
  if (image_) text += " image=" + quoted(image_->name);
  return text;
}

void StackView::setAxis(Axis axis) {
  axis_ = axis;
  setNeedsLayout();
}

void StackView::setDistribution(StackDistribution distribution) {
  distribution_ = distribution;
  setNeedsLayout();
}

void StackView::setAlignment(StackAlignment alignment) {
  alignment_ = alignment;
  setNeedsLayout();
}

void StackView::setSpacing(double spacing) {
  spacing_ = spacing;
  setNeedsLayout();
}

void StackView::addArrangedSubview(std::shared_ptr<View> view) { insertArrangedSubview(std::move(view), arranged_.size()); }

// Also moves a view that is already arranged: with [A, B, C], inserting A at 3 first leaves [B,
// C], then clamps the index to 2, giving [B, C, A]. Clamping before the erase could leave the
// index past the end. `view` must not be null.
void StackView::insertArrangedSubview(std::shared_ptr<View> view, std::size_t index) {
  std::erase(arranged_, view);
  index = std::min(index, arranged_.size());
  arranged_.insert(arranged_.begin() + static_cast<std::ptrdiff_t>(index), view);
  if (view->superview() != this) addSubview(view);
  setNeedsLayout();
}

void StackView::removeArrangedSubview(const View& view) {
  std::erase_if(arranged_, [&](const auto& v) { return v.get() == &view; });
  setNeedsLayout();
}

void StackView::setCustomSpacing(double spacing, const View& after) {
  // Replaces this view's entry and drops those whose views are gone, so stale entries do not pile
  // up.
  std::erase_if(custom_, [&](const auto& entry) { return !entry.first || entry.first.get() == &after; });
  custom_.emplace_back(&after, spacing);
  setNeedsLayout();
}

std::optional<double> StackView::customSpacing(const View& after) const {
  for (const auto& [view, spacing] : custom_) {
    if (view.get() == &after) return spacing;
  }
  return std::nullopt;
}

// With a stack spacing of 8 and a custom 20 after A, this gives 20 after A and 8 elsewhere. A
// custom 0 still counts as set.
double StackView::spacingAfter(const View& view) const { return customSpacing(view).value_or(spacing_); }

}  // namespace lexora::platform::ui
