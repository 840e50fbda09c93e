// The extension's root screen and the signed-out screen.
//
// ActionViewController asks for a 540 x 620 sheet, looks once whether a login is stored in the
// app group (a string-keyed dictionary under "CurrentLogin"), and fills its view with the save
// screen when one is, else with the signed-out screen. The login is only tested, never kept.
//
// EmptyStateViewController: its resource's close button completes the extension request.
#pragma once

#include <memory>

#include "platform/ui/environment.h"
#include "platform/ui/view_controller.h"
#include "save-extension/done_view_controller.h"

namespace lexora::save {

// Puts `child`'s view into `container` (a view of `parent`), pinned to its four edges, with the
// containment calls in order: addChild, the view added, margins preserved, constraints, didMove.
void embedChild(platform::ui::ViewController& parent, const std::shared_ptr<platform::ui::ViewController>& child,
                platform::ui::View& container);

class EmptyStateViewController : public platform::ui::ViewController {
 public:
  explicit EmptyStateViewController(const platform::ui::Environment& environment);

  // Completes the extension request; nothing without an extension context.
  void closeTapped();
};

class ActionViewController : public platform::ui::ViewController {
 public:
  ActionViewController(const platform::ui::Environment& environment, SaveScreenServices services);

 protected:
  void viewDidLoad() override;

 private:
  SaveScreenServices services_;
};

}  // namespace lexora::save
