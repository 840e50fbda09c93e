// View: a rectangle of the screen, as data. Nothing is drawn; everything a person would see is a
// property that tests and the terminal host read.
//
// - identifier: the name a resource gives the view (its outlet name) and the name taps use.
// - hidden, alpha, user interaction, background and tint colours (dynamic colours, resolved by
//   the trait collection when read for display), the layer (border colour, width, corner radius).
// - The hierarchy: a view owns its subviews; removing one uninstalls the constraints that tie it
//   to views outside it. A view is in a sheet when its topmost ancestor is the sheet's window.
// - Geometry: frames are set, not solved. A view that fills its superview (layout.h) takes the
//   superview's bounds at layout; the sheet's root view takes the sheet's size. Layout runs when
//   a view asks for it (layoutIfNeeded) and at the end of each pass of the run loop for views in a
//   sheet; layoutSubviews() is the hook subclasses override.
// - Every change of what a person would see tells the sheet (if any) that the screen changed.
//
// Views are made with std::make_shared and used on the main run loop only (checked in debug
// builds: made, changed, laid out, and a controller's view asked for).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/layout.h"
#include "platform/ui/responder.h"

namespace lexora::platform::ui {

class GestureRecognizer;
class ViewController;
class Sheet;

// What the view draws itself with. Colours here are resolved (Rgba), as on the phone.
class Layer {
 public:
  virtual ~Layer() = default;

  const std::optional<Rgba>& borderColor() const { return borderColor_; }
  void setBorderColor(std::optional<Rgba> color);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool masks);

 protected:
  void changed();

 private:
  friend class View;
  View* view_ = nullptr;
  std::optional<Rgba> borderColor_;
  double borderWidth_ = 0;
  double cornerRadius_ = 0;
  bool masksToBounds_ = false;
};

// A layer that fills itself with a gradient between its colours, along the line from startPoint
// to endPoint in the layer's unit square (0,0 top left; 1,1 bottom right). Without locations the
// colours are spread evenly.
class GradientLayer final : public Layer {
 public:
  const std::vector<Rgba>& colors() const { return colors_; }
  void setColors(std::vector<Rgba> colors);
  const std::optional<std::vector<double>>& locations() const { return locations_; }
  void setLocations(std::optional<std::vector<double>> locations);
  Point startPoint() const { return startPoint_; }
  void setStartPoint(Point point);
  Point endPoint() const { return endPoint_; }
  void setEndPoint(Point point);

 private:
  std::vector<Rgba> colors_;
  std::optional<std::vector<double>> locations_;
  Point startPoint_{0.5, 0};
  Point endPoint_{0.5, 1};
};

class View : public Responder {
 public:
  View();
  ~View() override;
  std::string_view className() const override { return "UIView"; }

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier);

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled);
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);
  // The view's own tint, else its superview's, else the system blue.
  Color tintColor() const;
  void setTintColor(std::optional<Color> color);
  bool clipsToBounds() const { return layer_->masksToBounds(); }
  void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
  Layer& layer() const { return *layer_; }

  EdgeInsets layoutMargins() const { return layoutMargins_; }
  void setLayoutMargins(EdgeInsets margins);
  bool preservesSuperviewLayoutMargins() const { return preservesSuperviewLayoutMargins_; }
  void setPreservesSuperviewLayoutMargins(bool preserves) { preservesSuperviewLayoutMargins_ = preserves; }
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizingMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool translates) { translatesAutoresizingMask_ = translates; }

  // Hierarchy.
  View* superview() const { return superview_; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // Adds `view` on top of the others (moving it from its old superview).
  void addSubview(std::shared_ptr<View> view);
  void insertSubview(std::shared_ptr<View> view, std::size_t index);
  void removeFromSuperview();
  bool isDescendantOf(const View& ancestor) const;
  Window* window() const;
  // The controller whose root view this is, if any.
  ViewController* owningController() const { return owner_; }
  // The first view of this subtree (itself included, front to back) with that identifier.
  View* find(std::string_view identifier);

  // Geometry.
  Rect frame() const { return frame_; }
  void setFrame(Rect frame);
  Rect bounds() const { return {{0, 0}, frame_.size}; }
  static constexpr double kNoIntrinsicMetric = -1;
  virtual Size intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }
  // The size that suits the view within `size`; by default its current size.
  virtual Size sizeThatFits(Size size) const;
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  // Lays out, now, every view of this view's hierarchy that needs it.
  void layoutIfNeeded();

  // Constraints.
  Anchor leadingAnchor() { return anchor(LayoutAttribute::leading); }
  Anchor trailingAnchor() { return anchor(LayoutAttribute::trailing); }
  Anchor topAnchor() { return anchor(LayoutAttribute::top); }
  Anchor bottomAnchor() { return anchor(LayoutAttribute::bottom); }
  Anchor widthAnchor() { return anchor(LayoutAttribute::width); }
  Anchor heightAnchor() { return anchor(LayoutAttribute::height); }
  Anchor centerXAnchor() { return anchor(LayoutAttribute::centerX); }
  Anchor centerYAnchor() { return anchor(LayoutAttribute::centerY); }
  LayoutGuide& safeAreaLayoutGuide();
  // The active constraints this view holds.
  const std::vector<ConstraintRef>& constraints() const { return constraints_; }
  // Whether active constraints hold its four edges equal to its superview's.
  bool fillsSuperview() const;

  // Gestures.
  void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
  void removeGestureRecognizer(const GestureRecognizer& recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

  // The sheet's traits while in a sheet; unspecified otherwise.
  TraitCollection traitCollection() const;

  // Makes the first responder resign when it is this view or inside it.
  bool endEditing();

  // Whether a transition of this view is under way (taps are not taken meanwhile).
  bool isTransitioning() const { return transitions_ > 0; }
  // Whether taps may land on this view itself: shown, alpha at least 0.01, interaction on, no
  // transition under way.
  bool takesTouches() const;

  // One line for descriptions: the class, the identifier and what a person would read or notice
  // ("UILabel titleLabel text=\"Saving\""). Subclasses add their own state.
  virtual std::string description() const;
  // A text as descriptions show it: in double quotes.
  static std::string quoted(std::string_view text);

  Responder* nextResponder() const override;
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

 protected:
  // For subclasses with a layer class of their own (GradientLayer).
  explicit View(std::unique_ptr<Layer> layer);

  // Tells the sheet that what is on screen changed.
  void changed();
  // Sets the frames of the subviews that fill this view; subclasses add their own layout.
  virtual void layoutSubviews();
  // Called after the view joined or left a sheet (window() is the new one).
  virtual void didMoveToWindow() {}

  Window* responderWindow() const override { return window(); }

 private:
  friend class ViewController;
  friend class Window;
  friend class Constraint;
  friend class Layer;
  friend class Sheet;
  friend void transition(RunLoop&, View&, Clock::Duration, const std::function<void()>&, std::function<void()>);

  Anchor anchor(LayoutAttribute attribute);
  void install(ConstraintRef constraint);
  void uninstall(Constraint& constraint);
  void detachConstraintsTo(const View& subtree);
  void movedToWindow(Window* window);
  void layoutTree();

  std::string identifier_;
  bool hidden_ = false;
  double alpha_ = 1;
  bool userInteractionEnabled_ = true;
  std::optional<Color> backgroundColor_;
  std::optional<Color> tintColor_;
  std::unique_ptr<Layer> layer_;
  EdgeInsets layoutMargins_ = EdgeInsets::all(8);
  bool preservesSuperviewLayoutMargins_ = false;
  bool translatesAutoresizingMask_ = true;
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  ViewController* owner_ = nullptr;
  Rect frame_;
  bool needsLayout_ = true;
  std::vector<ConstraintRef> constraints_;
  std::shared_ptr<LayoutGuide> safeArea_;
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
  bool pendingFirstResponder_ = false;
  int transitions_ = 0;
};

// A gesture recogniser attached to a view; it sends its action to its target when it recognises.
class GestureRecognizer : public Object {
 public:
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  View* view() const { return view_; }

  // Adds a target and the name of its action. The target is held weakly and must respond to the
  // action: a target that does not is a programming error (std::logic_error).
  void addTarget(Responder& target, std::string_view action);
  // Sends every action to its live target.
  void fire();

 private:
  friend class View;
  struct Target {
    WeakRef<Responder> target;
    std::string action;
  };
  bool enabled_ = true;
  View* view_ = nullptr;
  std::vector<Target> targets_;
};

class TapGestureRecognizer final : public GestureRecognizer {
 public:
  TapGestureRecognizer() = default;
  TapGestureRecognizer(Responder& target, std::string_view action) { addTarget(target, action); }
  std::string_view className() const override { return "UITapGestureRecognizer"; }
};

// A cross-dissolve transition of `view`: `changes` run at once (the new state is what tests read),
// the view takes no taps until `duration` has passed on the loop's clock, then `completion` runs
// on the loop.
void transition(RunLoop& loop, View& view, Clock::Duration duration, const std::function<void()>& changes,
                std::function<void()> completion = {});

// An animated change: `changes` run at once, `completion` runs on the loop once `duration` has
// passed. Taps are not held back.
void animate(RunLoop& loop, Clock::Duration duration, const std::function<void()>& changes,
             std::function<void()> completion = {});

}  // namespace lexora::platform::ui
