// The interface resources of the save screen's two editing screens (the add-tags screen and the
// note editor) and of the note editor's keyboard bar: their layouts, texts, colour assets, fonts
// and images. Every value is written down once, in edit_screen_resources.cpp.
//
// Layouts (constraints are data; the sheet gives a view that fills its superview its bounds):
//   AddTagsViewController: the tag field (16 from the top and the sides) with the "Done" button
//   (sends doneTapped) to its right; below them the scroll view, full width, whose bottom is
//   tagsListViewBottomConstraint's constant (20 at first) above the screen's bottom; the
//   container fills the scroll view and the list fills the container.
//   ArticleNoteViewController: the "Close" button (sends closeButtonTapped) at the top left; a
//   vertical stack under it holding the text view, whose height is textViewHeightConstraint
//   (40 at first); stackViewBottomConstraint keeps the stack at least 16 above the bottom.
#pragma once

#include "platform/ui/resources.h"

namespace lexora::save {

// Registers the editing screens' interfaces and the assets they and the keyboard bar need.
void registerEditScreenResources(platform::ui::Resources& resources);

}  // namespace lexora::save
