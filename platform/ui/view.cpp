/*
 * Keeps a tree of views tied to its constraints, gesture recognisers and window, and lays it out.
 * Setters here store a value and call changed(), which climbs to the topmost view and, if that is
 * a Window, notes the change there. Parents hold subviews strongly while the pointers back
 * (superview_, holder_, view_) are plain, so code that cuts a link must clear them. Layout is a
 * flag on each view, which layoutTree() clears from the top down.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>

#include "platform/dispatch/main_loop.h"
#include "platform/ui/sheet.h"
#include "platform/ui/view_controller.h"

namespace lexora::platform::ui {

void Layer::changed() {
  if (view_ != nullptr) view_->changed();
}

void Layer::setBorderColor(std::optional<Rgba> color) {
  borderColor_ = color;
  changed();
}

void Layer::setBorderWidth(double width) {
  borderWidth_ = width;
  changed();
}

void Layer::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  changed();
}

void Layer::setMasksToBounds(bool masks) {
  masksToBounds_ = masks;
  changed();
}

void GradientLayer::setColors(std::vector<Rgba> colors) {
  colors_ = std::move(colors);
  changed();
}

void GradientLayer::setLocations(std::optional<std::vector<double>> locations) {
  locations_ = std::move(locations);
  changed();
}

void GradientLayer::setStartPoint(Point point) {
  startPoint_ = point;
  changed();
}

void GradientLayer::setEndPoint(Point point) {
  endPoint_ = point;
  changed();
}

View::View() : View(std::make_unique<Layer>()) {}

View::View(std::unique_ptr<Layer> layer) : layer_(std::move(layer)) {
  assertOnMainLoop();
  layer_->view_ = this;
}

// Others may hold these objects too and outlive this view, so the plain pointers back to it are
// cleared.
View::~View() {
  for (const auto& subview : subviews_) subview->superview_ = nullptr;
  for (const auto& constraint : constraints_) constraint->holder_ = nullptr;
  for (const auto& recognizer : recognizers_) recognizer->view_ = nullptr;
  if (safeArea_) safeArea_->owner_ = nullptr;
}

void View::changed() {
  assertOnMainLoop();
  if (Window* w = window()) w->noteChange();
}

void View::setIdentifier(std::string identifier) {
  identifier_ = std::move(identifier);
  changed();
}

void View::setHidden(bool hidden) {
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  changed();
}

void View::setAlpha(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  changed();
}

void View::setUserInteractionEnabled(bool enabled) {
  userInteractionEnabled_ = enabled;
  changed();
}

void View::setBackgroundColor(std::optional<Color> color) {
  backgroundColor_ = std::move(color);
  changed();
}

Color View::tintColor() const {
  for (const View* v = this; v != nullptr; v = v->superview_) {
    if (v->tintColor_) return *v->tintColor_;
  }
  return Color::systemBlue();
}

void View::setTintColor(std::optional<Color> color) {
  tintColor_ = std::move(color);
  changed();
}

void View::setLayoutMargins(EdgeInsets margins) {
  layoutMargins_ = margins;
  setNeedsLayout();
}

// If the view is already a subview here, the index is one too high once it is taken out, and
// insertSubview() lowers it. With A, B, C, adding A passes 3, cut to 2, giving B, C, A.
void View::addSubview(std::shared_ptr<View> view) { insertSubview(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) {
  // isDescendantOf() is true when `view` is an ancestor of this one; linking it would close a
  // ring, and walks up superview_ would not end.
  if (!view || view.get() == this || isDescendantOf(*view)) {
    throw std::logic_error("a view cannot be added to itself or to one of its subviews");
  }
  if (view->superview_ != nullptr) view->removeFromSuperview();
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  view->superview_ = this;
  setNeedsLayout();
  if (Window* w = window()) view->movedToWindow(w);
  changed();
}

void View::removeFromSuperview() {
  View* superview = superview_;
  if (superview == nullptr) return;
  // The erase below may drop the last strong reference; this one keeps the view alive until the
  // method returns.
  const std::shared_ptr<View> keep = std::static_pointer_cast<View>(shared_from_this());
  Window* oldWindow = window();
  if (oldWindow != nullptr) {
    // The first responder may be a view or a controller. A controller counts as inside when its
    // view is; viewIfLoaded() avoids loading one just to test it.
    if (auto* first = dynamic_cast<View*>(oldWindow->firstResponder()); first != nullptr && first->isDescendantOf(*this)) {
      oldWindow->makeFirstResponder(nullptr);
    } else if (auto* controller = dynamic_cast<ViewController*>(oldWindow->firstResponder());
               controller != nullptr && controller->viewIfLoaded() != nullptr &&
               controller->viewIfLoaded()->isDescendantOf(*this)) {
      oldWindow->makeFirstResponder(nullptr);
    }
  }
  // Must run while superview_ is still set, because the walk up the ancestors starts from it.
  detachConstraintsTo(*this);
  auto& siblings = superview->subviews_;
  siblings.erase(std::find(siblings.begin(), siblings.end(), keep));
  superview_ = nullptr;
  superview->setNeedsLayout();
  if (oldWindow != nullptr) {
    movedToWindow(nullptr);
    oldWindow->noteChange();
  }
}

// Looks only at constraints held above the subtree; those held inside it stay. One goes if either
// end lies in the subtree, such as a button inside tied to a label outside.
void View::detachConstraintsTo(const View& subtree) {
  for (View* ancestor = subtree.superview_; ancestor != nullptr; ancestor = ancestor->superview_) {
    // uninstall() erases from constraints_, so the loop needs a copy, which also keeps each
    // constraint alive during the call.
    const std::vector<ConstraintRef> held = ancestor->constraints_;
    for (const auto& c : held) {
      const View* first = c->firstAnchor().view();
      const View* second = c->secondAnchor() ? c->secondAnchor()->view() : nullptr;
      if ((first != nullptr && first->isDescendantOf(subtree)) || (second != nullptr && second->isDescendantOf(subtree))) {
        ancestor->uninstall(*c);
      }
    }
  }
}

// A view counts as its own descendant, and callers here rely on that.
bool View::isDescendantOf(const View& ancestor) const {
  for (const View* v = this; v != nullptr; v = v->superview_) {
    if (v == &ancestor) return true;
  }
  return false;
}

Window* View::window() const {
  const View* top = this;
  while (top->superview_ != nullptr) top = top->superview_;
  return dynamic_cast<Window*>(const_cast<View*>(top));
}

// Goes depth first from the last subview, which is in front, and tries the view itself after its
// subtree. Of two siblings with the same identifier, the later one is found.
View* View::find(std::string_view identifier) {
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    if (View* found = (*it)->find(identifier)) return found;
  }
  return identifier_ == identifier ? this : nullptr;
}

void View::movedToWindow(Window* window) {
  // Carries out a becomeFirstResponder() made outside a window. The flag is cleared first, so it
  // happens once.
  if (window != nullptr && pendingFirstResponder_) {
    pendingFirstResponder_ = false;
    window->makeFirstResponder(this);
  }
  if (window != nullptr && owner_ != nullptr) owner_->deliverTraitsIfChanged();
  didMoveToWindow();
  const std::vector<std::shared_ptr<View>> subviews = subviews_;
  for (const auto& subview : subviews) subview->movedToWindow(window);
}

void View::setFrame(Rect frame) {
  if (frame_ == frame) return;
  // A move alone leaves bounds() the same, so subviews keep their frames. A new size sets the
  // flag, which layoutTree() finds when it comes down from the superview.
  if (frame_.size != frame.size) needsLayout_ = true;
  frame_ = frame;
  changed();
}

Size View::sizeThatFits(Size) const { return frame_.size; }

void View::setNeedsLayout() {
  needsLayout_ = true;
  changed();
}

void View::layoutIfNeeded() {
  assertOnMainLoop();
  // Starts at the top, because this view's size may depend on a superview that has yet to lay out.
  View* top = this;
  while (top->superview_ != nullptr) top = top->superview_;
  top->layoutTree();
}

void View::layoutTree() {
  if (needsLayout_) {
    // Cleared before the call, so that a setNeedsLayout() made during layout is kept for the next
    // pass.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Copied after layoutSubviews(), so that subviews it added are laid out in this pass too.
  const std::vector<std::shared_ptr<View>> subviews = subviews_;
  for (const auto& subview : subviews) subview->layoutTree();
}

void View::layoutSubviews() {
  for (const auto& subview : subviews_) {
    if (subview->fillsSuperview()) subview->setFrame(bounds());
  }
}

Anchor View::anchor(LayoutAttribute attribute) { return Anchor(this, attribute); }

LayoutGuide& View::safeAreaLayoutGuide() {
  if (!safeArea_) safeArea_ = std::make_shared<LayoutGuide>(*this, "safeArea");
  return *safeArea_;
}

void View::install(ConstraintRef constraint) {
  constraint->holder_ = this;
  constraints_.push_back(std::move(constraint));
  setNeedsLayout();
}

void View::uninstall(Constraint& constraint) {
  // The erase may free the constraint, so holder_ is cleared first.
  constraint.holder_ = nullptr;
  std::erase_if(constraints_, [&](const ConstraintRef& c) { return c.get() == &constraint; });
  setNeedsLayout();
}

// Filling is read from the constraints the superview holds. Each edge needs an equal constraint,
// multiplier 1 and constant 0, to the same edge of the superview, with either end named first. If
// leading, trailing and top are tied so but bottom has constant -8, pinned[3] stays false and
// layoutSubviews() leaves the frame alone.
bool View::fillsSuperview() const {
  if (superview_ == nullptr) return false;
  // A controller's root view put straight into a window fills it, as the phone sizes it.
  if (owner_ != nullptr && dynamic_cast<const Window*>(superview_) != nullptr) return true;
  std::array<bool, 4> pinned{};  // leading, trailing, top, bottom
  for (const auto& c : superview_->constraints_) {
    if (c->relation() != LayoutRelation::equal || c->multiplier() != 1.0 || c->constant() != 0.0 || !c->secondAnchor()) {
      continue;
    }
    const Anchor& a = c->firstAnchor();
    const Anchor& b = *c->secondAnchor();
    if (a.attribute() != b.attribute()) continue;
    const Object* self = this;
    const bool pair = (a.item() == self && b.item() == superview_) || (b.item() == self && a.item() == superview_);
    if (!pair) continue;
    switch (a.attribute()) {
      case LayoutAttribute::leading:
        pinned[0] = true;
        break;
      case LayoutAttribute::trailing:
        pinned[1] = true;
        break;
      case LayoutAttribute::top:
        pinned[2] = true;
        break;
      case LayoutAttribute::bottom:
        pinned[3] = true;
        break;
      default:
        break;
    }
  }
  return std::all_of(pinned.begin(), pinned.end(), [](bool p) { return p; });
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
  // A recogniser belongs to one view at a time. The parameter keeps it alive while the old view
  // drops it.
  if (recognizer->view_ != nullptr) recognizer->view_->removeGestureRecognizer(*recognizer);
  recognizer->view_ = this;
  recognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer& recognizer) {
  std::erase_if(recognizers_, [&](const auto& r) {
    if (r.get() != &recognizer) return false;
    r->view_ = nullptr;
    return true;
  });
}

TraitCollection View::traitCollection() const {
  if (Window* w = window()) return w->sheet().traitCollection();
  return {};
}

bool View::endEditing() {
  Window* w = window();
  if (w == nullptr) return false;
  auto* first = dynamic_cast<View*>(w->firstResponder());
  if (first == nullptr || !first->isDescendantOf(*this)) return false;
  return first->resignFirstResponder();
}

// Ancestors are not looked at: a visible view in a hidden superview still gives true.
bool View::takesTouches() const { return !hidden_ && alpha_ >= 0.01 && userInteractionEnabled_ && transitions_ == 0; }

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "\"" + text in release builds.
std::string View::quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text);
  out += '"';
  return out;
}

std::string View::description() const {
  std::ostringstream out;
  out << className();
  if (!identifier_.empty()) out << " " << identifier_;
  if (!userInteractionEnabled_) out << " non-interactive";
  if (alpha_ < 1) out << " alpha=" << alpha_;
  return out.str();
}

Responder* View::nextResponder() const {
  // The controller stands between its root view and that view's superview, where
  // ViewController::nextResponder() goes on.
  if (owner_ != nullptr) return owner_;
  return superview_;
}

bool View::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  if (window() == nullptr) {
    // Only noted for now: movedToWindow() acts on it when the view joins a window, and
    // resignFirstResponder() withdraws it.
    pendingFirstResponder_ = true;
    return true;
  }
  return Responder::becomeFirstResponder();
}

bool View::resignFirstResponder() {
  pendingFirstResponder_ = false;
  return Responder::resignFirstResponder();
}

void GestureRecognizer::addTarget(Responder& target, std::string_view action) {
  if (!target.respondsToAction(action)) {
    throw std::logic_error(std::string(target.className()) + " has no action '" + actionName(action) + "'");
  }
  targets_.push_back({&target, actionName(action)});
}

void GestureRecognizer::fire() {
  // An action may add targets, so the loop runs over a copy. Each weak reference is read just
  // before its call, which skips a target that an earlier action destroyed.
  const std::vector<Target> targets = targets_;
  for (const auto& t : targets) {
    if (Responder* target = t.target.get()) target->performAction(t.action, this);
  }
}

// A count, not a flag, lets transitions overlap. Two of 200 ms started 100 ms apart raise it to 2;
// it falls to 1 at 200 ms and to 0 at 300 ms, when taps are taken again.
void transition(RunLoop& loop, View& view, Clock::Duration duration, const std::function<void()>& changes,
                std::function<void()> completion) {
  ++view.transitions_;
  view.changed();
  if (changes) changes();
  // The view is held weakly, as it may go before the time is up. The completion runs either way,
  // after the count has dropped.
  loop.postAfter(duration, [weak = WeakRef<View>(&view), completion = std::move(completion)] {
    if (View* v = weak.get()) {
      --v->transitions_;
      v->changed();
    }
    if (completion) completion();
  });
}

void animate(RunLoop& loop, Clock::Duration duration, const std::function<void()>& changes,
             std::function<void()> completion) {
  if (changes) changes();
  if (completion) loop.postAfter(duration, std::move(completion));
}

}  // namespace lexora::platform::ui
