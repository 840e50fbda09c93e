#include "save-extension/article_note_view_controller.h"

namespace lexora::save {

ArticleNoteViewController::ArticleNoteViewController(const platform::ui::Environment& environment)
    : ViewController(environment, "ArticleNoteViewController") {}

}  // namespace lexora::save
