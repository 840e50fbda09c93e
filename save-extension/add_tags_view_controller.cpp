#include "save-extension/add_tags_view_controller.h"

namespace lexora::save {

AddTagsViewController::AddTagsViewController(const platform::ui::Environment& environment, SaveService&)
    : ViewController(environment, "AddTagsViewController") {}

}  // namespace lexora::save
