/*
 * Runs named actions, moves first-responder status through the window and passes key presses up
 * the chain. Declaring, querying and performing all normalise the name with actionName(), so
 * either spelling finds the same map entry.
 */
#include "platform/ui/responder.h"

#include "platform/ui/sheet.h"

namespace lexora::platform::ui {

std::string actionName(std::string_view name) {
  // Only one colon goes: "save::" becomes "save:".
  if (name.ends_with(':')) name.remove_suffix(1);
  return std::string(name);
}

bool Responder::respondsToAction(std::string_view name) const { return actions_.contains(actionName(name)); }

bool Responder::performAction(std::string_view name, Object* sender) {
  const auto it = actions_.find(actionName(name));
  if (it == actions_.end()) return false;
  const Action action = it->second;  // the action may declare or replace actions
  action(sender);
  return true;
}

std::vector<std::string> Responder::actionNames() const {
  std::vector<std::string> names;
  for (const auto& [name, action] : actions_) names.push_back(name);
  return names;
}

void Responder::declareAction(std::string_view name, Action action) { actions_[actionName(name)] = std::move(action); }

void Responder::declareAction(std::string_view name, std::function<void()> action) {
  declareAction(name, Action([action = std::move(action)](Object*) { action(); }));
}

bool Responder::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  Window* window = responderWindow();
  if (window == nullptr) return false;
  window->makeFirstResponder(this);
  return true;
}

// Clears the window's first responder only if it is this one, so a late call cannot take the
// keyboard from another. The result is true either way.
bool Responder::resignFirstResponder() {
  Window* window = responderWindow();
  if (window != nullptr && window->firstResponder() == this) window->makeFirstResponder(nullptr);
  return true;
}

bool Responder::isFirstResponder() const {
  Window* window = responderWindow();
  return window != nullptr && window->firstResponder() == this;
}

// An override that does not pass the press on leaves the flag false, which Sheet::pressKey() reads
// as handled.
void Responder::pressesBegan(const std::vector<Press>& presses, PressEvent& event) {
  if (Responder* next = nextResponder()) {
    next->pressesBegan(presses, event);
  } else {
    event.reachedEndOfChain = true;
  }
}

}  // namespace lexora::platform::ui
