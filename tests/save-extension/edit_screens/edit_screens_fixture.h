// A world for the editing screens: the view layer's world with the screens' resources, a sheet,
// and a parent screen that shows and takes back a child as the save screen does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/layout.h"
#include "platform/ui/sheet.h"
#include "platform/ui/ui_fixture.h"
#include "save-extension/edit_screen_resources.h"

namespace lexora::save {

namespace ui = platform::ui;

struct EditWorld : ui::UiWorld {
  EditWorld() { registerEditScreenResources(resources); }
  ui::Sheet sheet{env, application};

  void pump() { loop.runUntilIdle(); }
};

// Stands for the save screen: embeds a child over its whole view and removes it again.
class ParentScreen final : public ui::ViewController {
 public:
  explicit ParentScreen(const ui::Environment& env) : ViewController(env, "ParentScreen") {}

  void show(const std::shared_ptr<ui::ViewController>& child) {
    addChild(child);
    ui::View& v = child->view();
    view().addSubview(std::static_pointer_cast<ui::View>(v.shared_from_this()));
    v.setPreservesSuperviewLayoutMargins(true);
    ui::makeConstraints(v, ui::edgeConstraints(v, view()));
    child->didMove(this);
  }
  void remove(ui::ViewController& child) {
    child.willMove(nullptr);
    child.view().removeFromSuperview();
    child.removeFromParent();
  }
};

}  // namespace lexora::save
