// Controls and simple views: Control (target-action), Button, Label, ImageView, StackView.
//
// A Control sends actions for events. addTarget() wires an event to a target's action by name
// (the target held weakly; a target that lacks the action is a programming error,
// std::logic_error); a null target sends the action up the responder chain from the control, to
// the first responder that has it. addAction() wires a callback. A tap that the sheet gives an
// enabled control sends its touchUpInside actions.
//
// Button: titles and images per state, looked up as the phone does (a state without its own
// title shows the normal one), and an optional configuration whose title and image, when set,
// are what the button shows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/assets.h"
#include "platform/ui/view.h"

namespace lexora::platform::ui {

enum class ControlEvent { touchUpInside, valueChanged, editingChanged };

enum ControlState : unsigned {
  kNormal = 0,
  kHighlighted = 1u << 0,
  kDisabled = 1u << 1,
  kSelected = 1u << 2,
};

class Control : public View {
 public:
  std::string_view className() const override { return "UIControl"; }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  unsigned state() const;

  void addTarget(Responder* target, std::string_view action, ControlEvent event = ControlEvent::touchUpInside);
  void addAction(std::function<void()> action, ControlEvent event = ControlEvent::touchUpInside);
  void removeAllTargets();
  // The action names wired to `event`, in order.
  std::vector<std::string> actionNames(ControlEvent event = ControlEvent::touchUpInside) const;
  void sendActions(ControlEvent event);

  std::string description() const override;

 protected:
  using View::View;

 private:
  struct Wiring {
    ControlEvent event;
    bool hasTarget;
    WeakRef<Responder> target;
    std::string action;
    std::function<void()> callback;
  };
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  std::vector<Wiring> wirings_;
};

enum class ButtonType { custom, system };

struct ButtonConfiguration {
  std::optional<std::string> title;
  std::optional<Image> image;
  std::optional<Color> baseForegroundColor;
  std::optional<Color> baseBackgroundColor;
  bool operator==(const ButtonConfiguration&) const = default;
};

class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::system) : type_(type) {}
  std::string_view className() const override { return "UIButton"; }

  ButtonType buttonType() const { return type_; }

  // The title for `state`, or the normal title when `state` has none of its own.
  std::optional<std::string> title(unsigned state = kNormal) const;
  void setTitle(std::optional<std::string> title, unsigned state = kNormal);
  std::optional<Image> image(unsigned state = kNormal) const;
  void setImage(std::optional<Image> image, unsigned state = kNormal);
  std::optional<Color> titleColor(unsigned state = kNormal) const;
  void setTitleColor(std::optional<Color> color, unsigned state = kNormal);

  const std::optional<ButtonConfiguration>& configuration() const { return configuration_; }
  void setConfiguration(std::optional<ButtonConfiguration> configuration);

  // What the button shows now: the configuration's title or image when it has one, else the
  // one for the current state.
  std::optional<std::string> currentTitle() const;
  std::optional<Image> currentImage() const;

  std::string description() const override;

 private:
  template <class T>
  static std::optional<T> lookUp(const std::vector<std::pair<unsigned, T>>& table, unsigned state);
  template <class T>
  void store(std::vector<std::pair<unsigned, T>>& table, std::optional<T> value, unsigned state);

  ButtonType type_;
  std::vector<std::pair<unsigned, std::string>> titles_;
  std::vector<std::pair<unsigned, Image>> images_;
  std::vector<std::pair<unsigned, Color>> titleColors_;
  std::optional<ButtonConfiguration> configuration_;
};

class Label : public View {
 public:
  Label() { setUserInteractionEnabled(false); }
  std::string_view className() const override { return "UILabel"; }

  const std::optional<std::string>& text() const { return text_; }
  void setText(std::optional<std::string> text);
  const Font& font() const { return font_; }
  void setFont(Font font);
  const Color& textColor() const { return textColor_; }
  void setTextColor(Color color);
  int numberOfLines() const { return numberOfLines_; }
  void setNumberOfLines(int lines);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);

  Size sizeThatFits(Size size) const override;
  std::string description() const override;

 private:
  std::optional<std::string> text_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::label();
  int numberOfLines_ = 1;
  bool enabled_ = true;
};

class ImageView : public View {
 public:
  ImageView() { setUserInteractionEnabled(false); }
  std::string_view className() const override { return "UIImageView"; }

  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image);
  std::string description() const override;

 private:
  std::optional<Image> image_;
};

enum class Axis { horizontal, vertical };
enum class StackDistribution { fill, fillEqually, fillProportionally, equalSpacing, equalCentering };
enum class StackAlignment { fill, leading, center, trailing, firstBaseline, lastBaseline };

// A row or column of arranged subviews (also its subviews), with a spacing and, after chosen
// views, a custom one.
class StackView : public View {
 public:
  std::string_view className() const override { return "UIStackView"; }

  Axis axis() const { return axis_; }
  void setAxis(Axis axis);
  StackDistribution distribution() const { return distribution_; }
  void setDistribution(StackDistribution distribution);
  StackAlignment alignment() const { return alignment_; }
  void setAlignment(StackAlignment alignment);
  double spacing() const { return spacing_; }
  void setSpacing(double spacing);

  const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
  void addArrangedSubview(std::shared_ptr<View> view);
  void insertArrangedSubview(std::shared_ptr<View> view, std::size_t index);
  // Takes it out of the arrangement; it stays a subview.
  void removeArrangedSubview(const View& view);

  // The space after `view`; setCustomSpacing() overrides the stack's spacing there.
  void setCustomSpacing(double spacing, const View& after);
  // The custom spacing after `view`, if one was set.
  std::optional<double> customSpacing(const View& after) const;
  // The spacing in force after `view`: its custom spacing, else the stack's.
  double spacingAfter(const View& view) const;

 private:
  Axis axis_ = Axis::horizontal;
  StackDistribution distribution_ = StackDistribution::fill;
  StackAlignment alignment_ = StackAlignment::fill;
  double spacing_ = 0;
  std::vector<std::shared_ptr<View>> arranged_;
  std::vector<std::pair<WeakRef<const View>, double>> custom_;
};

}  // namespace lexora::platform::ui
