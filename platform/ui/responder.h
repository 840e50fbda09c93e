// Object, Responder and key presses: the base of everything a screen is made of.
//
// Object is what an outlet may point at (views, constraints, gesture recognisers). Objects are
// always owned through std::shared_ptr (make them with std::make_shared): views own their
// subviews, controllers their views and children. Everything else refers to them weakly, with
// WeakRef (platform/dispatch/weak_ref.h), which works from the first line of a constructor on (a
// button made in code can target the view that is making it).
//
// Responder adds actions by name and the responder chain:
// - An action is a named operation a control or a gesture recogniser sends to its target, as the
//   phone's target-action does. Names are written without a trailing ':' ("archiveButtonTapped:"
//   and "archiveButtonTapped" are one name). A responder declares its actions, usually in its
//   constructor, with declareAction().
// - nextResponder(): a view's is its controller when it is a controller's root view, else its
//   superview; a controller's is its view's superview (or its parent when its view is not in a
//   hierarchy); the sheet's window's is the application object; the application's is none.
// - First responder: one responder per sheet takes typing and key presses. A view outside any
//   sheet that becomes first responder does so as soon as it joins one.
// - Key presses go to the first responder's pressesBegan(), which by default hands them to the
//   next responder. A press that reaches the end of the chain unhandled is typed into the first
//   responder when it takes text (Return a line break, Backspace a deletion).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/weak_ref.h"

namespace lexora::platform::ui {

class View;
class Window;

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The phone class this stands for ("UIView", "UIButton"...), for errors and descriptions.
  virtual std::string_view className() const { return "NSObject"; }

  // Ends when the object is destroyed; WeakRef<T>(object) refers to the object through it.
  const Lifetime& lifetime() const { return lifetime_; }

 protected:
  Object() = default;

 private:
  Lifetime lifetime_;
};

// A weak reference to `self` typed as its own class; for callbacks that must not keep it alive.
template <class T>
std::weak_ptr<T> weakSelf(T* self) {
  return std::weak_ptr<T>(std::static_pointer_cast<T>(self->shared_from_this()));
}

// "name:" and "name" are the same action.
std::string actionName(std::string_view name);

enum KeyModifier : unsigned {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kOption = 1u << 2,
  kCommand = 1u << 3,
};

struct Key {
  std::string charactersIgnoringModifiers;  // "\r" for Return, "\b" for Backspace
  unsigned modifierFlags = 0;               // KeyModifier bits

  static Key returnKey(unsigned modifiers = 0) { return {"\r", modifiers}; }
  static Key backspace(unsigned modifiers = 0) { return {"\b", modifiers}; }
  static Key character(std::string text, unsigned modifiers = 0) { return {std::move(text), modifiers}; }
  bool operator==(const Key&) const = default;
};

struct Press {
  Key key;
};

// Passed along the responder chain with the presses; the chain's end marks it unhandled.
struct PressEvent {
  bool reachedEndOfChain = false;
};

// What takes typed text: a text view or a text field.
class TextInput {
 public:
  virtual ~TextInput() = default;
  // Types `text` as a person would: replaces the selection, leaves the caret after it.
  virtual void insertText(std::string_view text) = 0;
  // Deletes the selection, or the character before the caret.
  virtual void deleteBackward() = 0;
};

class Responder : public Object {
 public:
  using Action = std::function<void(Object* sender)>;

  virtual Responder* nextResponder() const { return nullptr; }

  bool respondsToAction(std::string_view name) const;
  // Runs the action with `sender`; false when this responder has no action of that name.
  bool performAction(std::string_view name, Object* sender);
  std::vector<std::string> actionNames() const;

  virtual bool canBecomeFirstResponder() const { return false; }
  // False when it cannot become first responder, or is not in a sheet (views excepted, above).
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;

  // The bar shown above the keyboard while this responder, or one it hands to, is first responder.
  virtual View* inputAccessoryView() const { return nullptr; }

  virtual void pressesBegan(const std::vector<Press>& presses, PressEvent& event);

 protected:
  void declareAction(std::string_view name, Action action);
  void declareAction(std::string_view name, std::function<void()> action);

  // The window this responder is in, if any.
  virtual Window* responderWindow() const { return nullptr; }

 private:
  std::map<std::string, Action, std::less<>> actions_;
};

}  // namespace lexora::platform::ui
