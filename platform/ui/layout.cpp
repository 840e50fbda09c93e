/*
 * Builds constraints from anchors and decides which view holds each one. The anchor methods only
 * create inactive constraints; setActive() then finds the holder by walking up the view tree, so
 * the views must already share an ancestor. From then on, changing the constant or priority asks
 * the holder for a new layout. Anchors hold their items weakly, so a view can go away while a
 * constraint still names it.
 */
#include "platform/ui/layout.h"

#include "platform/ui/view.h"

namespace lexora::platform::ui {

const char* toString(LayoutAttribute attribute) {
  switch (attribute) {
    case LayoutAttribute::leading:
      return "leading";
    case LayoutAttribute::trailing:
      return "trailing";
    case LayoutAttribute::top:
      return "top";
    case LayoutAttribute::bottom:
      return "bottom";
    case LayoutAttribute::width:
      return "width";
    case LayoutAttribute::height:
      return "height";
    case LayoutAttribute::centerX:
      return "centerX";
    case LayoutAttribute::centerY:
      break;
  }
  return "centerY";
}

Anchor LayoutGuide::leadingAnchor() { return {this, LayoutAttribute::leading}; }
Anchor LayoutGuide::trailingAnchor() { return {this, LayoutAttribute::trailing}; }
Anchor LayoutGuide::topAnchor() { return {this, LayoutAttribute::top}; }
Anchor LayoutGuide::bottomAnchor() { return {this, LayoutAttribute::bottom}; }

// Tries the item as a view, then as a guide, which stands for its owning view. A null item fails
// both casts and gives null.
View* Anchor::view() const {
  Object* item = this->item();
  if (auto* view = dynamic_cast<View*>(item)) return view;
  if (auto* guide = dynamic_cast<LayoutGuide*>(item)) return guide->owningView();
  return nullptr;
}

// The constant is added to the other anchor's value: with a height of 44 and a constant of -15,
// this anchor is held to 29.
ConstraintRef Anchor::equalTo(const Anchor& other, double constant) const {
  return std::make_shared<Constraint>(*this, LayoutRelation::equal, other, 1.0, constant);
}

ConstraintRef Anchor::lessThanOrEqualTo(const Anchor& other, double constant) const {
  return std::make_shared<Constraint>(*this, LayoutRelation::lessThanOrEqual, other, 1.0, constant);
}

ConstraintRef Anchor::greaterThanOrEqualTo(const Anchor& other, double constant) const {
  return std::make_shared<Constraint>(*this, LayoutRelation::greaterThanOrEqual, other, 1.0, constant);
}

// Needs both numbers: a single number after `other` selects the overload above and is taken as the
// constant. With multiplier 0.5 and constant 4, an anchor of 30 gives 0.5 × 30 + 4 = 19.
ConstraintRef Anchor::equalTo(const Anchor& other, double multiplier, double constant) const {
  return std::make_shared<Constraint>(*this, LayoutRelation::equal, other, multiplier, constant);
}

// With no second anchor the multiplier has nothing to scale, so 1.0 is just a filler.
ConstraintRef Anchor::equalToConstant(double constant) const {
  return std::make_shared<Constraint>(*this, LayoutRelation::equal, std::nullopt, 1.0, constant);
}

ConstraintRef Anchor::lessThanOrEqualToConstant(double constant) const {
  return std::make_shared<Constraint>(*this, LayoutRelation::lessThanOrEqual, std::nullopt, 1.0, constant);
}

ConstraintRef Anchor::greaterThanOrEqualToConstant(double constant) const {
  return std::make_shared<Constraint>(*this, LayoutRelation::greaterThanOrEqual, std::nullopt, 1.0, constant);
}

Constraint::Constraint(Anchor first, LayoutRelation relation, std::optional<Anchor> second, double multiplier,
                       double constant)
    : first_(std::move(first)),
      relation_(relation),
      second_(std::move(second)),
      multiplier_(multiplier),
      constant_(constant) {}

Constraint::~Constraint() = default;

void Constraint::setConstant(double constant) {
  if (constant_ == constant) return;
  constant_ = constant;
  // An inactive constraint has no holder and needs no layout; the new value counts once it is
  // activated.
  if (holder_ != nullptr) holder_->setNeedsLayout();
}

void Constraint::setPriority(float priority) {
  priority_ = priority;
  if (holder_ != nullptr) holder_->setNeedsLayout();
}

// The shared pointer comes from the object itself, so the constraint must already be owned by one,
// as those made by the anchor methods are.
ConstraintRef Constraint::withPriority(float priority) {
  setPriority(priority);
  return std::static_pointer_cast<Constraint>(shared_from_this());
}

bool Constraint::refersTo(const View& view) const {
  return first_.view() == &view || (second_ && second_->view() == &view);
}

// Being active means having a holder, so asking for the present state does nothing and a
// constraint is not installed twice.
void Constraint::setActive(bool active) {
  if (active == isActive()) return;
  if (!active) {
    // Nothing touches the constraint after this call, since the holder may have owned the last
    // reference to it.
    holder_->uninstall(*this);
    return;
  }
  View* first = first_.view();
  // A constraint against a constant has one view, which stands in for both and so becomes the
  // holder itself.
  View* second = second_ ? second_->view() : first;
  if (first == nullptr || second == nullptr) throw LayoutError("a constraint refers to a view that is gone");
  View* holder = nullptr;
  // Climbs from the first view and stops at the first ancestor that is, or contains, the second.
  // For siblings A and B in P, A fails and P is chosen; for a view and its superview, the
  // superview is.
  for (View* ancestor = first; ancestor != nullptr && holder == nullptr; ancestor = ancestor->superview()) {
    if (second == ancestor || second->isDescendantOf(*ancestor)) holder = ancestor;
  }
  if (holder == nullptr) {
    throw LayoutError("a constraint between " + std::string(first->className()) + " '" + first->identifier() +
                      "' and " + std::string(second->className()) + " '" + second->identifier() +
                      "' has no common ancestor");
  }
  holder->install(std::static_pointer_cast<Constraint>(shared_from_this()));
}

void Constraint::activate(const std::vector<ConstraintRef>& constraints) {
  // Activated one by one: if one throws, those before it stay active.
  for (const auto& c : constraints) c->setActive(true);
}

void Constraint::deactivate(const std::vector<ConstraintRef>& constraints) {
  for (const auto& c : constraints) c->setActive(false);
}

// `view` must already be in the hierarchy it is constrained to, or activation throws, with the
// translation already turned off.
void makeConstraints(View& view, const std::vector<ConstraintRef>& constraints) {
  view.setTranslatesAutoresizingMaskIntoConstraints(false);
  Constraint::activate(constraints);
}

// The constants are all 0, so with the superview as container, activating the four makes the view
// fill it. Until then the returned vector is their only owner.
std::vector<ConstraintRef> edgeConstraints(View& view, View& container) {
  return {
      view.leadingAnchor().equalTo(container.leadingAnchor()),
      view.trailingAnchor().equalTo(container.trailingAnchor()),
      view.topAnchor().equalTo(container.topAnchor()),
      view.bottomAnchor().equalTo(container.bottomAnchor()),
  };
}

}  // namespace lexora::platform::ui
