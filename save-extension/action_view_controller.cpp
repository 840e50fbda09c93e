/*
 * Chooses the sheet's content when the root view loads: the save screen if the service reports a
 * stored login, otherwise a screen whose close action completes the extension request. Either one
 * is built as a child controller and goes through embedChild().
 */
#include "save-extension/action_view_controller.h"

#include "platform/extension/extension_context.h"
#include "platform/ui/layout.h"

namespace lexora::save {

namespace ui = platform::ui;

void embedChild(ui::ViewController& parent, const std::shared_ptr<ui::ViewController>& child, ui::View& container) {
  parent.addChild(child);
  ui::View& view = child->view();
  // addSubview is given a shared_ptr, so the reference is turned back into one that shares the
  // view's existing ownership.
  container.addSubview(std::static_pointer_cast<ui::View>(view.shared_from_this()));
  view.setPreservesSuperviewLayoutMargins(true);
  // The view is in the container by now, so both ends of each constraint lie in one hierarchy.
  ui::makeConstraints(view, ui::edgeConstraints(view, container));
  child->didMove(&parent);
}

EmptyStateViewController::EmptyStateViewController(const ui::Environment& environment)
    : ViewController(environment, "EmptyStateViewController") {
  declareAction("closeTapped", [this] { closeTapped(); });
}

void EmptyStateViewController::closeTapped() {
  if (auto context = extensionContext()) context->completeRequest();
}

ActionViewController::ActionViewController(const ui::Environment& environment, SaveScreenServices services)
    : ViewController(environment, "ActionViewController"), services_(services) {}

void ActionViewController::viewDidLoad() {
  setPreferredContentSize({540, 620});
  std::shared_ptr<ui::ViewController> child;
  if (services_.service.hasStoredLogin()) {
    child = std::make_shared<DoneViewController>(environment(), services_);
  } else {
    child = std::make_shared<EmptyStateViewController>(environment());
  }
  embedChild(*this, child, view());
}

}  // namespace lexora::save
