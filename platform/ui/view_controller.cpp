/*
 * Loads a controller's view on first use and links the controller to its parent, sheet and
 * responder chain. view() runs loadView(), which builds the interface resource and connects the
 * outlets, then checks the outlets once more and calls viewDidLoad(). Traits, the extension
 * context and the next responder are looked up at each call, so they follow when the controller
 * moves; seenTraits_ remembers only what was last delivered.
 */
#include "platform/ui/view_controller.h"

#include <algorithm>

#include "platform/dispatch/main_loop.h"
#include "platform/extension/extension_context.h"
#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"

namespace lexora::platform::ui {
namespace {

std::string joined(const std::vector<std::string>& problems) {
  std::string text;
  for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
  return text;
}

}  // namespace

ViewController::ViewController(const Environment& environment, std::string className)
    : environment_(environment), className_(std::move(className)) {}

// Children and the view may outlive the controller. The owner is cleared only if the view has not
// passed to another controller.
ViewController::~ViewController() {
  for (const auto& child : children_) child->parent_ = nullptr;
  if (view_ && view_->owner_ == this) view_->owner_ = nullptr;
}

View& ViewController::view() {
  assertOnMainLoop();
  if (view_) return *view_;
  // Reached only while view_ is still unset, as when a loadView() asks for view(); the two would
  // otherwise call each other without end.
  if (loading_) throw std::logic_error(className_ + ": its view was asked for while it loads");
  loading_ = true;
  try {
    loadView();
    if (!view_) setView(std::make_shared<View>());
    // An override of loadView() may have skipped outlets. Outlets are also weak, so one whose
    // object nothing kept after loadView() returned is reported here as well.
    std::vector<std::string> problems;
    for (const auto& slot : slots_) {
      if (!slot.isConnected()) problems.push_back("outlet '" + slot.name + "' is not connected");
    }
    if (!problems.empty()) throw ResourceError("interface of " + className_ + ": " + joined(problems));
  } catch (...) {
    loading_ = false;
    // A failed load leaves no view behind, so the next view() starts again.
    view_.reset();
    throw;
  }
  loading_ = false;
  viewDidLoad();
  return *view_;
}

void ViewController::loadView() {
  auto root = std::make_shared<View>();
  const Resources::Build* build = environment_.resources.interface(className_);
  if (build == nullptr) {
    setView(root);
    return;
  }
  InterfaceBuilder builder(environment_, *this, *root);
  try {
    (*build)(builder);
  } catch (const std::exception& e) {
    builder.addProblem(e.what());
  }
  std::vector<std::string> problems = builder.problems();
  // Holds pointers into slots_, so no outlet may be declared until the connecting below is done.
  std::vector<std::pair<const Slot*, std::shared_ptr<Object>>> connections;
  for (const auto& [name, object] : builder.connections()) {
    const auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.name == name; });
    if (slot == slots_.end()) {
      problems.push_back("outlet '" + name + "' is not an outlet of " + className_);
    } else {
      connections.emplace_back(&*slot, object);
    }
  }
  for (const auto& slot : slots_) {
    const bool named = std::any_of(connections.begin(), connections.end(), [&](const auto& c) { return c.first == &slot; });
    if (!named) problems.push_back("outlet '" + slot.name + "' is not connected");
  }
  // Connecting runs each outlet's didSet, so it starts only when the names on both sides match.
  // Problems are gathered and thrown together.
  if (problems.empty()) {
    setView(root);
    for (const auto& [slot, object] : connections) {
      if (!slot->connect(object)) {
        problems.push_back("outlet '" + slot->name + "' cannot hold the " + std::string(object->className()) +
                           " the resource gives it");
      }
    }
  }
  if (!problems.empty()) throw ResourceError("interface of " + className_ + ": " + joined(problems));
}

void ViewController::setView(std::shared_ptr<View> view) {
  if (view_ && view_->owner_ == this) view_->owner_ = nullptr;
  view_ = std::move(view);
  if (view_) view_->owner_ = this;
}

void ViewController::addChild(std::shared_ptr<ViewController> child) {
  if (!child || child->parent_ == this) return;
  // The child hears didMove(nullptr) from its old parent before willMove() for the new one.
  if (child->parent_ != nullptr) child->removeFromParent();
  child->willMove(this);
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void ViewController::removeFromParent() {
  ViewController* parent = parent_;
  if (parent == nullptr) return;
  // The erase may drop the last strong reference, and the child is still used after it.
  const auto keep = std::static_pointer_cast<ViewController>(shared_from_this());
  std::erase(parent->children_, keep);
  parent_ = nullptr;
  didMove(nullptr);
}

void ViewController::willMove(ViewController*) {}

void ViewController::didMove(ViewController*) {}

void ViewController::setPreferredContentSize(Size size) {
  preferredContentSize_ = size;
  if (sheet_ != nullptr) sheet_->preferredContentSizeChanged(*this);
}

TraitCollection ViewController::traitCollection() const {
  if (parent_ != nullptr) return parent_->traitCollection();
  if (sheet_ != nullptr) return sheet_->traitCollection();
  if (view_) return view_->traitCollection();
  return {};
}

void ViewController::traitCollectionDidChange(const TraitCollection&) {}

void ViewController::deliverTraitsIfChanged() {
  if (!view_ || view_->window() == nullptr) return;
  const TraitCollection now = traitCollection();
  if (now == seenTraits_) return;
  const TraitCollection previous = seenTraits_;
  // Stored before the hook runs, so a delivery set off from inside it finds no difference and
  // stops.
  seenTraits_ = now;
  traitCollectionDidChange(previous);
}

std::shared_ptr<extension::ExtensionContext> ViewController::extensionContext() const {
  if (extensionContext_) return extensionContext_;
  return parent_ != nullptr ? parent_->extensionContext() : nullptr;
}

void ViewController::setExtensionContext(std::shared_ptr<extension::ExtensionContext> context) {
  extensionContext_ = std::move(context);
}

Responder* ViewController::nextResponder() const {
  // The root view passes events to this controller, so the chain goes on from the view's
  // superview; handing them back to the view would loop.
  if (view_ && view_->superview() != nullptr) return view_->superview();
  if (parent_ != nullptr) return parent_;
  if (sheet_ != nullptr) return &sheet_->window();
  return nullptr;
}

Window* ViewController::responderWindow() const { return view_ ? view_->window() : nullptr; }

}  // namespace lexora::platform::ui
