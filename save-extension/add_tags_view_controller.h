// AddTagsViewController: the screen the save screen shows over itself to tag the item.
//
// A tag-entry field at the top turns typed text into a tag on Return or comma, unless the text
// differs from one of the user's known tags only by letter case. Below it a scrolling list
// suggests the known tags, loaded once when the view first loads, filtered by the typed text.
// Tapping a suggestion adds it to the field and clears the typed text. Done hands the field's tags back through
// doneEditingTags; the screen never removes itself and keeps its field for the next showing.
//
// Tag names compare as Unicode text: both sides in NFC, "lowercased" by Unicode's default case
// mapping (so "É" and "é" differ only by case).
//
// Each name is normalised once: the known tags' when they are loaded, a field tag's when it is
// added. A recomputation of the suggestions then costs about the number of known tags, and the
// list is rebuilt only when what it shows changes. Within one insertion of typed or pasted text
// (many tags in one line) the list shows the first recomputation at once and the last one when
// the insertion is over: applySuggestions(), called by whoever shows the screen after an input,
// or a task on the main loop.
//
// Main thread only. The tags loader's completion must run on the main queue.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ui/keyboard.h"
#include "platform/ui/layout.h"
#include "platform/ui/tags.h"
#include "platform/ui/text.h"
#include "platform/ui/view_controller.h"
#include "shared/records/library.h"
#include "shared/service/core/data_service.h"

namespace lexora::save {

namespace ui = platform::ui;

// Asks the service for all of the user's tags and completes once, on the main queue, with the
// list (none when the request failed or the answer holds no list) and the error.
using TagsLoader = std::function<void(ResultCompletion<List<Tag>> completion)>;

class AddTagsViewController final : public ui::ViewController {
 public:
  static constexpr const char* kClassName = "AddTagsViewController";

  AddTagsViewController(const ui::Environment& environment, TagsLoader loadTags);

  ui::Outlet<ui::TagField> tagsField;
  ui::Outlet<ui::TagListView> tagsListView;
  ui::Outlet<ui::View> tagsListContainerView;
  ui::Outlet<ui::ScrollView> tagsScrollView;
  ui::Outlet<ui::Constraint> tagsListViewBottomConstraint;
  // Set by the save screen; called by done with the tags collected.
  std::function<void(std::vector<std::string> tags)> doneEditingTags;
  // The user's tags as last loaded, in the service's order.
  List<Tag> allTags;

  // Whether a typed `text` may become a tag: not when a known tag's name differs from it only by
  // letter case. The text is taken as it is (no trimming).
  bool acceptsTypedTag(std::string_view text) const;

  // Shows in the list the suggestions last computed, when an insertion held them back.
  void applySuggestions();

 protected:
  void viewDidLoad() override;

 private:
  // A name as compared: NFC, and NFC lowercased, both UTF-8.
  struct Name {
    std::string nfc;
    std::string lower;
  };
  static Name normalised(std::string_view text);

  void updateSuggestions(const std::optional<std::string>& text);
  void showSuggestions(std::vector<std::size_t> kept);
  // Brings the normalised names up to date with allTags and the field (rebuilt only when they
  // no longer match in number).
  void syncNames() const;
  void knownTagsChanged() const;
  void fieldTagAdded(const std::string& text) const;
  void fieldTagRemoved(const std::string& text) const;
  void doneTapped();
  void keyboardShow(const ui::Rect& frame);
  void keyboardHide();
  void scrollViewWillBeginDragging(ui::ScrollView& scrollView);

  // Per known tag (index in allTags): its names, none without a name, and how many field tags
  // carry its NFC name.
  mutable std::vector<std::optional<Name>> known_;
  mutable std::vector<std::size_t> knownInField_;
  mutable std::unordered_map<std::string, std::vector<std::size_t>> knownByNfc_;
  mutable std::unordered_map<std::string, std::vector<std::size_t>> knownByLower_;
  // The field's tags by NFC name, counted.
  mutable std::unordered_map<std::string, std::size_t> fieldNfc_;
  mutable std::size_t fieldTags_ = 0;
  // What the list shows (indices in allTags), and what an insertion held back.
  mutable std::vector<std::size_t> shown_;
  std::optional<std::vector<std::size_t>> heldBack_;
  bool inserting_ = false;
  int updatesInInsertion_ = 0;

  TagsLoader loadTags_;
  ui::KeyboardObservation keyboard_;
};

}  // namespace lexora::save
