/*
 * Turns taps, text and keys into calls on views, and gathers view changes into one deferred layout
 * and notification. A tap is traced from the window towards its target, redirected where something
 * blocks or covers it, and then handed to deliver(). First-responder changes come back from the
 * window, and the sheet brings the accessory view and the keyboard into line with them. The root
 * controller points back at the sheet, so that pointer is cleared before the sheet lets the root
 * go.
 */
#include "platform/ui/sheet.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/dispatch/main_loop.h"
#include "platform/extension/utf16.h"
#include "platform/ui/controls.h"
#include "platform/ui/keyboard.h"

namespace lexora::platform::ui {
namespace {

// The frontmost subview of `parent` after `child` that fills `parent` and takes touches.
View* coveringView(const View& parent, const View& child) {
  const auto& subviews = parent.subviews();
  const auto at = std::find_if(subviews.begin(), subviews.end(), [&](const auto& s) { return s.get() == &child; });
  View* cover = nullptr;
  // Later subviews are in front, so the last match wins: with child, A, B and both covering, the
  // result is B. If `child` is not found, the loop starts at the end and the result is null.
  for (auto it = at == subviews.end() ? at : at + 1; it != subviews.end(); ++it) {
    if ((*it)->fillsSuperview() && (*it)->takesTouches()) cover = it->get();
  }
  return cover;
}

// The frontmost view filling `view` that takes touches, as deep as they go.
View* frontmostFilling(View* view) {
  for (;;) {
    View* next = nullptr;
    const auto& subviews = view->subviews();
    // Goes from front to back and stops at the first match, then repeats inside it. With no match
    // the view passed in is returned, without being tested itself.
    for (auto it = subviews.rbegin(); it != subviews.rend() && next == nullptr; ++it) {
      if ((*it)->fillsSuperview() && (*it)->takesTouches()) next = it->get();
    }
    if (next == nullptr) return view;
    view = next;
  }
}

// Subviews are searched before the view itself and from front to back, so a nested control wins
// over the one containing it. Names are compared exactly, so `action` must already have been
// through actionName().
View* findControlWithAction(View& view, const std::string& action) {
  const auto& subviews = view.subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    if (View* found = findControlWithAction(**it, action)) return found;
  }
  if (auto* control = dynamic_cast<Control*>(&view)) {
    const auto names = control->actionNames();
    if (std::find(names.begin(), names.end(), action) != names.end()) return control;
  }
  return nullptr;
}

bool anyTransitioning(const View& view) {
  if (view.isTransitioning()) return true;
  return std::any_of(view.subviews().begin(), view.subviews().end(), [](const auto& s) { return anyTransitioning(*s); });
}

void describeTree(const View& view, int depth, std::string& out) {
  // A hidden or transparent view leaves out its whole subtree, even subviews that are visible in
  // their own right.
  if (view.isHidden() || view.alpha() < 0.01) return;
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + view.description() + "\n";
  for (const auto& subview : view.subviews()) describeTree(*subview, depth + 1, out);
}

// The view itself when it is a text input that can take the keyboard, else the first such view
// inside it, depth first.
View* editableInput(View& view) {
  if (dynamic_cast<TextInput*>(&view) != nullptr && view.canBecomeFirstResponder()) return &view;
  for (const auto& subview : view.subviews()) {
    if (View* found = editableInput(*subview)) return found;
  }
  return nullptr;
}

}  // namespace

const char* toString(TapResult result) {
  switch (result) {
    case TapResult::notFound:
      return "not found";
    case TapResult::ignored:
      return "ignored";
    case TapResult::control:
      return "control";
    case TapResult::gesture:
      return "gesture";
    case TapResult::focused:
      break;
  }
  return "focused";
}

void Window::makeFirstResponder(Responder* responder) {
  Responder* previous = firstResponder();
  if (previous == responder) return;
  // Stored before the sheet is told, because updateAccessory() reads the new first responder back
  // from the window.
  firstResponder_ = responder;
  noteChange();
  sheet_.firstResponderChanged(previous, responder);
}

void Window::noteChange() { sheet_.scheduleUpdate(); }

Responder* Window::nextResponder() const { return &sheet_.application(); }

Sheet::Sheet(const Environment& environment, Application& application, Size size)
    : environment_(environment),
      application_(application),
      window_(std::make_shared<Window>(*this)),
      accessoryHost_(std::make_shared<View>()),
      size_(size) {
  window_->setFrame({{0, 0}, size_});
  accessoryHost_->setIdentifier("inputAccessory");
  // The host is the window's first subview. Root views are later inserted at index 0, which keeps
  // the host in front of them.
  window_->addSubview(accessoryHost_);
}

Sheet::~Sheet() {
  // Ended first, so that a queued update finds no sheet and scheduleUpdate() posts nothing more
  // during teardown.
  lifetime_.end();
  if (root_) root_->sheet_ = nullptr;
}

void Sheet::setRootViewController(std::shared_ptr<ViewController> root) {
  if (root_) {
    root_->sheet_ = nullptr;
    if (View* old = root_->viewIfLoaded()) old->removeFromSuperview();
  }
  root_ = std::move(root);
  if (!root_) return;
  // Set before view() is called, so the controller can already reach its sheet while its view
  // loads.
  root_->sheet_ = this;
  try {
    View& view = root_->view();
    const Size preferred = root_->preferredContentSize();
    // Read after loading, since loading may set it. Both sides must be positive: 320 by 0 leaves
    // the current size.
    if (preferred.width > 0 && preferred.height > 0) size_ = preferred;
    window_->setFrame({{0, 0}, size_});
    view.setFrame({{0, 0}, size_});
    window_->insertSubview(std::static_pointer_cast<View>(view.shared_from_this()), 0);
  } catch (...) {
    root_->sheet_ = nullptr;
    root_.reset();
    throw;
  }
  scheduleUpdate();
}

void Sheet::setSize(Size size) {
  size_ = size;
  window_->setFrame({{0, 0}, size_});
  if (root_ && root_->viewIfLoaded() != nullptr) root_->viewIfLoaded()->setFrame({{0, 0}, size_});
}

void Sheet::preferredContentSizeChanged(ViewController& controller) {
  const Size preferred = controller.preferredContentSize();
  // Only the root's request counts. Before its view is loaded the request is skipped, as
  // setRootViewController() reads the size itself.
  if (&controller == root_.get() && controller.isViewLoaded() && preferred.width > 0 && preferred.height > 0) {
    setSize(preferred);
  }
}

void Sheet::setAppearance(UserInterfaceStyle style) {
  if (appearance_ == style) return;
  // Stored before delivery, so traitCollection() already gives the new style when controllers are
  // told.
  appearance_ = style;
  deliverTraits(*window_);
  window_->noteChange();
}

void Sheet::deliverTraits(View& view) {
  if (ViewController* owner = view.owningController()) owner->deliverTraitsIfChanged();
  // A copy, because a controller reacting to the change may add or remove subviews during the
  // loop.
  const std::vector<std::shared_ptr<View>> subviews = view.subviews();
  for (const auto& subview : subviews) deliverTraits(*subview);
}

View* Sheet::findTarget(std::string_view name) const {
  // An identifier wins over an action name, and it is matched as given; only the action search
  // drops a trailing colon.
  if (View* view = find(name)) return view;
  return findControlWithAction(*window_, actionName(name));
}

TapResult Sheet::tap(std::string_view name) {
  View* target = findTarget(name);
  return target != nullptr ? tap(*target) : TapResult::notFound;
}

TapResult Sheet::tap(View& target) {
  if (target.window() != window_.get()) return TapResult::notFound;
  std::vector<View*> path;
  for (View* v = &target; v != nullptr; v = v->superview()) path.push_back(v);
  std::reverse(path.begin(), path.end());
  View* hit = nullptr;
  // With the path window, root, button and a root that takes no touches, the walk stops with the
  // window as the hit. If the window itself takes none, there is no hit and the tap is ignored.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!path[i]->takesTouches()) break;
    hit = path[i];
    if (i + 1 < path.size()) {
      if (View* cover = coveringView(*path[i], *path[i + 1])) {
        hit = frontmostFilling(cover);
        // The rest of the path lies behind the cover, so the walk ends here.
        break;
      }
    }
  }
  return hit != nullptr ? deliver(*hit) : TapResult::ignored;
}

TapResult Sheet::tapBackground() { return deliver(*frontmostFilling(window_.get())); }

TapResult Sheet::deliver(View& hit) {
  assertOnMainLoop();
  const auto keep = hit.weak_from_this().lock();  // an action may take the view off the screen
  // A disabled control does not swallow the tap: it falls through to the text input search and
  // then to the recognisers.
  if (auto* control = dynamic_cast<Control*>(&hit); control != nullptr && control->isEnabled()) {
    control->sendActions(ControlEvent::touchUpInside);
    return TapResult::control;
  }
  if (View* input = editableInput(hit)) {
    // An input that refuses the keyboard also lets the tap go on to the recognisers.
    if (input->isFirstResponder() || input->becomeFirstResponder()) return TapResult::focused;
  }
  for (View* v = &hit; v != nullptr; v = v->superview()) {
    for (const auto& recognizer : v->gestureRecognizers()) {
      if (recognizer->isEnabled() && dynamic_cast<TapGestureRecognizer*>(recognizer.get()) != nullptr) {
        // The copy keeps the recogniser alive if its action removes it from the view. Returning
        // straight after firing avoids going on with a list that may have changed.
        const auto fired = recognizer;
        fired->fire();
        return TapResult::gesture;
      }
    }
  }
  return TapResult::ignored;
}

bool Sheet::type(std::string_view text) {
  assertOnMainLoop();
  Responder* responder = firstResponder();
  auto* input = dynamic_cast<TextInput*>(responder);
  if (input == nullptr) return false;
  const auto keep = responder->weak_from_this().lock();
  input->insertText(extension::validUtf8(text));
  return true;
}

bool Sheet::pressKey(const Key& key) {
  assertOnMainLoop();
  Responder* responder = firstResponder();
  if (responder == nullptr) return false;
  const auto keep = responder->weak_from_this().lock();
  PressEvent event;
  responder->pressesBegan({Press{key}}, event);
  if (!event.reachedEndOfChain) return true;
  auto* input = dynamic_cast<TextInput*>(responder);
  // True means that a first responder got the press, not that any text was typed.
  if (input == nullptr) return true;
  if (key.charactersIgnoringModifiers == "\r") {
    input->insertText("\n");
  } else if (key.charactersIgnoringModifiers == "\b") {
    input->deleteBackward();
  } else {
    std::string text = key.charactersIgnoringModifiers;
    // Only single-byte text is upper-cased: "a" with shift gives "A", while a multi-byte UTF-8
    // character passes unchanged.
    if ((key.modifierFlags & kShift) != 0 && text.size() == 1) {
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    }
    input->insertText(text);
  }
  return true;
}

void Sheet::postKeyboard(std::string_view name, double y, double height) {
  assertOnMainLoop();
  environment_.notifications.post(name, keyboardUserInfo({{0, y}, {size_.width, height}}));
}

// For a sheet 844 high and a keyboard of 300, the frame starts at y 544; hiding posts y 844 with
// the same height. The height is stored before posting, so observers can read it from the sheet.
void Sheet::showKeyboard(double height) {
  keyboardHeight_ = height;
  postKeyboard(kKeyboardWillShow, size_.height - height, height);
  window_->noteChange();
}

void Sheet::hideKeyboard() {
  // Read before the reset, since the notification still carries the old height; it is 0 when no
  // keyboard was showing.
  const double height = keyboardHeight_.value_or(0);
  keyboardHeight_.reset();
  postKeyboard(kKeyboardWillHide, size_.height, height);
  window_->noteChange();
}

void Sheet::firstResponderChanged(Responder*, Responder* now) {
  updateAccessory();
  if (!softwareKeyboard_) return;
  const bool takesText = dynamic_cast<TextInput*>(now) != nullptr;
  // Moving from one text input to another meets neither condition, so no keyboard notification is
  // posted.
  if (takesText && !keyboardHeight_) {
    showKeyboard(*softwareKeyboard_);
  } else if (!takesText && keyboardHeight_) {
    hideKeyboard();
  }
}

void Sheet::updateAccessory() {
  View* wanted = nullptr;
  for (Responder* r = firstResponder(); r != nullptr && wanted == nullptr; r = r->nextResponder()) {
    wanted = r->inputAccessoryView();
  }
  // An unchanged accessory stays in place rather than being removed and added again.
  if (wanted == accessory_.get()) return;
  if (accessory_) accessory_->removeFromSuperview();
  accessory_ = wanted != nullptr ? std::static_pointer_cast<View>(wanted->weak_from_this().lock()) : nullptr;
  if (accessory_) accessoryHost_->addSubview(accessory_);
}

bool Sheet::isTransitioning() const { return anyTransitioning(*window_); }

std::string Sheet::describe() const {
  std::string out;
  describeTree(*window_, 0, out);
  return out;
}

void Sheet::scheduleUpdate() {
  assertOnMainLoop();
  if (updateScheduled_ || lifetime_.ended()) return;
  updateScheduled_ = true;
  // The task may outlive the sheet, so it holds a weak reference and does nothing once the
  // lifetime has ended.
  environment_.loop.post([self = WeakRef<Sheet>(this, lifetime_)] {
    if (Sheet* sheet = self.get()) sheet->update();
  });
}

void Sheet::update() {
  window_->layoutIfNeeded();
  // Cleared after layout, so changes noted by layout itself join this pass, but before the
  // observer runs, so a change it makes schedules another.
  updateScheduled_ = false;
  if (onChange_) onChange_();
}

}  // namespace lexora::platform::ui
