// ArticleNoteViewController: the note editor, a child screen of the save screen. Only what the
// save screen holds of it so far: the screen itself and the callback the note comes back through.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/environment.h"
#include "platform/ui/view_controller.h"

namespace lexora::save {

class ArticleNoteViewController : public platform::ui::ViewController {
 public:
  explicit ArticleNoteViewController(const platform::ui::Environment& environment);

  // Set by the save screen each time it shows this screen; none when the editor is closed.
  std::function<void(std::optional<std::string> note)> doneEditingNote = [](std::optional<std::string>) {};
};

}  // namespace lexora::save
