// The save extension's interface resources and assets: our own data, in one place.
//
// Assets (registerSaveExtensionResources):
//   animations  "save-status"    1.6 s, the status animation; colour key paths
//                                "Circle.Stroke 1.Color", "Check.Stroke 1.Color", "Check.Fill 1.Color"
//               "spinner-black"  1.0 s, black arcs, key path "Spinner.Stroke 1.Color"
//               "spinner-white"  1.0 s, white arcs, key path "Spinner.Stroke 1.Color"
//   fonts       "CamphorW01-Medium", "CamphorW01-Bold"
//   images      "archivebox", "tag", "note.text", "book", "xmark", "person.crop.circle"
//   colours     "Sheet Gradient Top"     white / rgb(28,28,30)
//               "Sheet Gradient Bottom"  rgb(242,242,247) / black
//               "Secondary Text"         black at 0.6 / white at 0.6
//
// DoneViewController (the save screen), top to bottom, every outlet connected:
//   GradientView "backgroundGradient" filling the screen, "Sheet Gradient Top" to "... Bottom"
//   statusStackView   vertical, centred, spacing 8 (20 after the animation, set by the screen)
//     spinnerView     "save-status", 120 x 120
//     titleLabel      "Saving to Queue...", CamphorW01-Bold 22, centred, up to 3 lines
//     descriptionLabel "Your item is on its way to your queue.", CamphorW01-Medium 15,
//                     "Secondary Text" (the action extension replaces it)
//   buttons           horizontal, equal widths, spacing 12, 60 high:
//     archiveButton   "Archive", image "archivebox"   -> archiveButtonTapped:
//     addTagsButton   "Add Tags", image "tag"         -> addTagsButtonTapped
//     takeNoteButton  "Take Note", image "note.text"  -> takeNoteButtonTapped:
//   readNowButton     SpinnerButton, image "book", 60 x 60 -> readNowButtonTapped
//   readNowLabel      "Read Now", CamphorW01-Medium 13
//
// EmptyStateViewController (the signed-out screen), no outlets:
//   image "person.crop.circle"; "titleLabel" "You're signed out" (CamphorW01-Bold 22);
//   "messageLabel" "Open the Lexora app and sign in, then share again to save to your queue."
//   (CamphorW01-Medium 15); "closeButton" "Close", image "xmark" -> closeTapped.
#pragma once

#include "platform/ui/color.h"
#include "platform/ui/resources.h"
#include "save-extension/sheet_colors.h"

namespace lexora::save {

inline constexpr const char* kStatusAnimation = "save-status";
inline constexpr const char* kSpinnerBlack = "spinner-black";
inline constexpr const char* kSpinnerWhite = "spinner-white";

// Registers every asset above and the two screens' interface resources.
void registerSaveExtensionResources(platform::ui::Resources& resources);

}  // namespace lexora::save
