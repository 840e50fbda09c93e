// Constraints as data: anchors, constraints and the builder the screens use. Nothing solves them.
//
// An Anchor names one attribute (leading, trailing, top, bottom, width, height, centerX, centerY)
// of a view or of a layout guide (a view's safe area). A Constraint relates an anchor to another
// anchor (first = second × multiplier + constant) or to a constant alone, with a priority
// (kRequired 1000 by default).
//
// Activating a constraint installs it in the nearest common ancestor of its views, which then owns
// it; activating views without one is a programming error and throws LayoutError, as the phone
// stops there too. Deactivating, or removing one of its views from the hierarchy that holds it,
// uninstalls it. Outlets to constraints are weak, like all outlets.
//
// What the layer reads from constraints: a view whose leading, trailing, top and bottom edges are
// held equal (constant 0) to its superview's fills it (View::fillsSuperview()): it takes the
// superview's bounds at layout, and it covers the subviews behind it for taps (sheet.h).
//
// makeConstraints(view, {...}) is the builder: it turns off the view's autoresizing-mask
// translation and activates the constraints given, in one step:
//   ui::makeConstraints(*spinner, {
//       spinner->heightAnchor().equalTo(button->heightAnchor(), -15)->withPriority(750),
//       spinner->heightAnchor().lessThanOrEqualToConstant(30),
//       spinner->widthAnchor().equalTo(spinner->heightAnchor()),
//       spinner->centerXAnchor().equalTo(button->centerXAnchor()),
//   });
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/responder.h"

namespace lexora::platform::ui {

class View;
class Anchor;
class Constraint;
using ConstraintRef = std::shared_ptr<Constraint>;

class LayoutError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

enum class LayoutAttribute { leading, trailing, top, bottom, width, height, centerX, centerY };
enum class LayoutRelation { lessThanOrEqual, equal, greaterThanOrEqual };

const char* toString(LayoutAttribute attribute);

// A rectangle of a view that constraints can refer to (the safe area).
class LayoutGuide final : public Object {
 public:
  explicit LayoutGuide(View& owner, std::string identifier) : owner_(&owner), identifier_(std::move(identifier)) {}
  std::string_view className() const override { return "UILayoutGuide"; }
  View* owningView() const { return owner_; }
  const std::string& identifier() const { return identifier_; }

  Anchor leadingAnchor();
  Anchor trailingAnchor();
  Anchor topAnchor();
  Anchor bottomAnchor();

 private:
  friend class View;
  View* owner_;
  std::string identifier_;
};

class Anchor {
 public:
  Anchor(Object* item, LayoutAttribute attribute) : item_(item), attribute_(attribute) {}

  // The view or layout guide; null once it is gone.
  Object* item() const { return item_.get(); }
  // The view the item belongs to (the guide's owner for a guide); null once it is gone.
  View* view() const;
  LayoutAttribute attribute() const { return attribute_; }

  ConstraintRef equalTo(const Anchor& other, double constant = 0) const;
  ConstraintRef lessThanOrEqualTo(const Anchor& other, double constant = 0) const;
  ConstraintRef greaterThanOrEqualTo(const Anchor& other, double constant = 0) const;
  ConstraintRef equalTo(const Anchor& other, double multiplier, double constant) const;
  ConstraintRef equalToConstant(double constant) const;
  ConstraintRef lessThanOrEqualToConstant(double constant) const;
  ConstraintRef greaterThanOrEqualToConstant(double constant) const;

 private:
  friend class Constraint;
  WeakRef<Object> item_;
  LayoutAttribute attribute_;
};

class Constraint final : public Object {
 public:
  static constexpr float kRequired = 1000;
  static constexpr float kDefaultHigh = 750;
  static constexpr float kDefaultLow = 250;

  Constraint(Anchor first, LayoutRelation relation, std::optional<Anchor> second, double multiplier, double constant);
  ~Constraint() override;
  std::string_view className() const override { return "NSLayoutConstraint"; }

  const Anchor& firstAnchor() const { return first_; }
  const std::optional<Anchor>& secondAnchor() const { return second_; }
  LayoutRelation relation() const { return relation_; }
  double multiplier() const { return multiplier_; }

  double constant() const { return constant_; }
  void setConstant(double constant);
  float priority() const { return priority_; }
  void setPriority(float priority);
  // Sets the priority and returns this constraint, for building.
  ConstraintRef withPriority(float priority);

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

  bool isActive() const { return holder_ != nullptr; }
  void setActive(bool active);
  // The view that holds it while it is active.
  View* holder() const { return holder_; }

  // Whether one of its anchors is on `view` (or a guide of it).
  bool refersTo(const View& view) const;

  static void activate(const std::vector<ConstraintRef>& constraints);
  static void deactivate(const std::vector<ConstraintRef>& constraints);

 private:
  friend class View;
  Anchor first_;
  LayoutRelation relation_;
  std::optional<Anchor> second_;
  double multiplier_;
  double constant_;
  float priority_ = kRequired;
  std::string identifier_;
  View* holder_ = nullptr;
};

// Turns off `view`'s autoresizing-mask translation and activates `constraints`.
void makeConstraints(View& view, const std::vector<ConstraintRef>& constraints);

// The four constraints that pin `view`'s edges to `container`'s edges (inactive).
std::vector<ConstraintRef> edgeConstraints(View& view, View& container);

}  // namespace lexora::platform::ui
