// AddTagsViewController: the add-tags child screen of the save screen. Only what the save screen
// holds of it so far: the screen itself and the callback it hands the collected tags back through.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/environment.h"
#include "platform/ui/view_controller.h"

namespace lexora {
class SaveService;
}

namespace lexora::save {

class AddTagsViewController : public platform::ui::ViewController {
 public:
  AddTagsViewController(const platform::ui::Environment& environment, SaveService& service);

  // Set by the save screen each time it shows this screen.
  std::function<void(std::vector<std::string> tags)> doneEditingTags;
};

}  // namespace lexora::save
