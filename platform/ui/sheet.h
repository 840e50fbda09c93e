// Sheet: the window an extension's screens are shown in, and the system's side of it. It owns the
// root controller, its size and appearance, and routes a person's input to the screens.
//
// - setRootViewController(): loads the root's view, puts it on screen filling the sheet, and
//   grants the root's preferred content size when it asks for one (now or later).
// - Appearance: light or dark; every controller on screen hears of a change
//   (traitCollectionDidChange), parents first.
// - Taps, by a view's identifier (its outlet name), by the name of a control's action when the
//   control has no identifier, or on a view itself. The hit rule, as on the phone:
//     1. walking down from the window to the view, a view that is hidden, transparent
//        (alpha < 0.01), non-interactive or in a transition stops the walk: the tap lands on the
//        last view passed;
//     2. a later sibling that fills its superview and takes touches covers the views behind it
//        (a child screen embedded over its parent covers the parent): the tap lands on it, on the
//        frontmost view filling it as deep as they go;
//     3. an enabled control that the tap lands on takes it (touchUpInside); a text input it lands
//        on (or the first one inside the view it lands on) takes the keyboard; anything else goes
//        to the first enabled tap recogniser on the view or its ancestors; else nothing happens.
//   tapBackground() taps an empty spot: the frontmost view that fills the sheet, as deep as
//   they go.
// - Typing and key presses go to the first responder (responder.h); type() inserts its text, made
//   valid UTF-8 (other bytes become U+FFFD), in one insertion, as a paste or dictation does: the
//   text input sees it whole, line breaks included.
// - The keyboard: showKeyboard(height) and hideKeyboard() post the will-show and will-hide
//   notifications with the keyboard's end frame (kKeyboardFrameEndUserInfoKey: x, y, width,
//   height; at the bottom of the sheet, full width; below the sheet when hiding). With a software
//   keyboard height set, a text input becoming first responder shows the keyboard and the last
//   one resigning hides it. The input accessory view of the first responder (the first one along
//   the responder chain) is shown at the front of the sheet while there is a first responder.
// - Changes: setOnChange() is called on the run loop after any change of what is on screen,
//   once per pass however many changes the pass made, after layout. describe() lists what is on
//   screen, one view a line, for tests and the terminal host.
//
// Main thread only: every call on the thread that pumps the environment's run loop (debug
// builds check it).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/application.h"
#include "platform/ui/environment.h"
#include "platform/ui/responder.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace lexora::platform::ui {

class Window final : public View {
 public:
  explicit Window(Sheet& sheet) : sheet_(sheet) {}
  std::string_view className() const override { return "UIWindow"; }

  Sheet& sheet() const { return sheet_; }
  Responder* firstResponder() const { return firstResponder_.get(); }
  // Makes `responder` (or none) the first responder.
  void makeFirstResponder(Responder* responder);
  void noteChange();

  Responder* nextResponder() const override;

 private:
  Sheet& sheet_;
  WeakRef<Responder> firstResponder_;
};

enum class TapResult {
  notFound,  // no view by that name is on the sheet
  ignored,   // it landed where nothing takes taps
  control,   // an enabled control took it
  gesture,   // a tap recogniser took it
  focused,   // a text input took the keyboard
};

const char* toString(TapResult result);

class Sheet {
 public:
  static constexpr Size kDefaultSize{390, 844};

  // `environment` and `application` must outlive the sheet.
  Sheet(const Environment& environment, Application& application, Size size = kDefaultSize);
  ~Sheet();
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  const Environment& environment() const { return environment_; }
  Application& application() const { return application_; }
  Window& window() const { return *window_; }

  void setRootViewController(std::shared_ptr<ViewController> root);
  ViewController* rootViewController() const { return root_.get(); }

  Size size() const { return size_; }
  void setSize(Size size);
  UserInterfaceStyle appearance() const { return appearance_; }
  void setAppearance(UserInterfaceStyle style);
  TraitCollection traitCollection() const { return {appearance_}; }

  TapResult tap(std::string_view name);
  TapResult tap(View& view);
  TapResult tapBackground();

  // False when no text input is first responder.
  bool type(std::string_view text);
  // False when there is no first responder.
  bool pressKey(const Key& key);

  void showKeyboard(double height);
  void hideKeyboard();
  std::optional<double> keyboardHeight() const { return keyboardHeight_; }
  void setSoftwareKeyboardHeight(std::optional<double> height) { softwareKeyboard_ = height; }

  Responder* firstResponder() const { return window_->firstResponder(); }
  View* inputAccessoryView() const { return accessory_.get(); }
  // The frontmost view on the sheet with that identifier.
  View* find(std::string_view identifier) const { return window_->find(identifier); }
  // The frontmost view whose identifier, or a control's action, has that name.
  View* findTarget(std::string_view name) const;
  // Whether a transition is under way anywhere on the sheet.
  bool isTransitioning() const;

  void setOnChange(std::function<void()> observer) { onChange_ = std::move(observer); }
  std::string describe() const;

 private:
  friend class Window;
  friend class ViewController;

  void scheduleUpdate();
  void update();
  void firstResponderChanged(Responder* previous, Responder* now);
  void updateAccessory();
  void preferredContentSizeChanged(ViewController& controller);
  void deliverTraits(View& view);
  TapResult deliver(View& hit);
  void postKeyboard(std::string_view name, double y, double height);

  const Environment& environment_;
  Application& application_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<View> accessoryHost_;
  std::shared_ptr<View> accessory_;
  std::shared_ptr<ViewController> root_;
  Size size_;
  UserInterfaceStyle appearance_ = UserInterfaceStyle::light;
  std::optional<double> keyboardHeight_;
  std::optional<double> softwareKeyboard_;
  std::function<void()> onChange_;
  bool updateScheduled_ = false;
  Lifetime lifetime_;
};

}  // namespace lexora::platform::ui
