/*
 * Runs the tagging screen: it counts the field's tags against the known ones, filters the
 * suggestions and collects the result. Tags added or removed in the field are counted first;
 * updateSuggestions() then picks indices into allTags and passes them to showSuggestions() or
 * holds them back during an insertion. The per-tag caches and the shown indices refer to positions
 * in allTags, so replacing that list calls for knownTagsChanged() before the next recomputation.
 * acceptsTypedTag() uses the same caches, both while typing and on Done.
 */
#include "save-extension/add_tags_view_controller.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/ui/resources.h"

namespace lexora::save {
namespace {

using namespace std::chrono_literals;

// When ICU cannot supply the normalizer or fails to normalize, the text comes back as decoded, so
// names still compare, only without composition.
icu::UnicodeString nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(status)) return unicode;
  icu::UnicodeString normalized = normalizer->normalize(unicode, status);
  return U_FAILURE(status) ? unicode : normalized;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

AddTagsViewController::AddTagsViewController(const ui::Environment& environment, TagsLoader loadTags)
    : ViewController(environment, kClassName), loadTags_(std::move(loadTags)) {
  declareOutlet("tagsField", tagsField);
  declareOutlet("tagsListView", tagsListView);
  declareOutlet("tagsListContainerView", tagsListContainerView);
  declareOutlet("tagsScrollView", tagsScrollView);
  declareOutlet("tagsListViewBottomConstraint", tagsListViewBottomConstraint);
  declareAction("doneTapped", [this] { doneTapped(); });
}

void AddTagsViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  const ui::Resources& resources = environment().resources;
  const auto color = [&](std::string_view name) { return resources.requireColor(name); };
  const auto font = [&](std::string_view name, double size) { return resources.requireFont(name, size); };

  // 1. Backgrounds.
  view().setBackgroundColor(ui::Color::systemBackground());
  tagsListContainerView->setBackgroundColor(ui::Color::systemBackground());
  ui::TagField& field = *tagsField;
  field.setBackgroundColor(color("Tags Text Background"));
  field.layer().setCornerRadius(10);

  // 2. The field.
  field.numberOfLines = 0;
  field.tagCornerRadius = 5;
  field.acceptTagOn = ui::kAcceptOnReturn | ui::kAcceptOnComma;
  field.tagFont = font("CamphorW01-Medium", 12);
  field.textField().setFont(font("CamphorW01-Medium", 15));
  field.textField().setTintColor(color("Tags Caret"));
  field.spaceBetweenTags = 5;
  field.placeholder = "Add tags, separated by commas";
  field.placeholderFont = font("CamphorW01-Medium", 15);
  field.placeholderColor = color("Tags Text Placeholder");
  field.setTintColor(color("Tags Tag Background"));
  field.tagTextColor = color("Tags Tag Text");
  field.selectedTagBackgroundColor = color("Tags Tag Selected Background");
  field.selectedTagTextColor = color("Tags Tag Text");
  field.contentInset = ui::EdgeInsets::all(5);
  field.setLayoutMargins(ui::EdgeInsets::all(5));

  // 3. The field's handlers.
  const std::weak_ptr<AddTagsViewController> weak = ui::weakSelf(this);
  // The handlers hold the screen weakly, so a field that outlives it does not keep it alive; with
  // the screen gone, the tag is accepted.
  field.onShouldAcceptTag = [weak](ui::TagField& f) {
    const auto self = weak.lock();
    return !self || self->acceptsTypedTag(f.textField().text());
  };
  field.onDidChangeText = [weak](ui::TagField&, const std::optional<std::string>& text) {
    if (const auto self = weak.lock()) self->updateSuggestions(text);
  };
  field.onDidAddTag = [weak](ui::TagField&, const ui::FieldTag& tag) {
    if (const auto self = weak.lock()) {
      // Counted before the recomputation, so that the new tag is already left out of the
      // suggestions; passing no text leaves the list unfiltered.
      self->fieldTagAdded(tag.text);
      self->updateSuggestions(std::nullopt);
    }
  };
  field.onDidRemoveTag = [weak](ui::TagField&, const ui::FieldTag& tag) {
    if (const auto self = weak.lock()) {
      self->fieldTagRemoved(tag.text);
      self->updateSuggestions(std::nullopt);
    }
  };
  // An insertion starts: its recomputations after the first are shown once it is over.
  field.textField().onShouldChange = [weak, fieldsOwn = field.textField().onShouldChange](
                                         ui::TextField& entry, std::string_view text) {
    const auto self = weak.lock();
    // Only the first change of an insertion gets in here. The posted task clears inserting_
    // through applySuggestions(), so changes that arrive before it runs belong to the same
    // insertion.
    if (self && !self->inserting_) {
      self->inserting_ = true;
      self->updatesInInsertion_ = 0;
      self->environment().loop.post([weak] {
        if (const auto screen = weak.lock()) screen->applySuggestions();
      });
    }
    // The handler set before this one was captured when it was replaced, and it still decides
    // whether the change goes ahead.
    return !fieldsOwn || fieldsOwn(entry, text);
  };

  // 4. The suggestion list.
  ui::TagListView& list = *tagsListView;
  list.onTagPressed = [weak](const std::string& title, ui::TagView&, ui::TagListView&) {
    // The typed text was the search for this pick: it goes, so it never becomes a tag itself.
    if (const auto self = weak.lock()) {
      self->tagsField->textField().setText("");
      self->tagsField->addTag(title);
    }
  };
  list.textFont = font("CamphorW01-Bold", 12);
  list.textColor = color("Tags Tag Text");
  list.tagBackgroundColor = color("Tags List Background");
  list.cornerRadius = 8;
  list.borderWidth = 0.5;
  list.borderColor = color("Tags List Border");
  list.paddingX = 15;
  list.paddingY = 10;
  list.marginX = 10;
  list.marginY = 12;

  // 5. The known tags, once; the completion keeps the screen until it runs.
  if (loadTags_) {
    loadTags_([self = std::static_pointer_cast<AddTagsViewController>(shared_from_this())](
                  std::optional<List<Tag>> tags, std::optional<DataServiceError>) {
      if (tags) {
        self->allTags = std::move(*tags);
        self->knownTagsChanged();
      }
      self->updateSuggestions(std::nullopt);
    });
  }

  // 6. The keyboard.
  keyboard_ = ui::observeKeyboard(environment().notifications, weak, &AddTagsViewController::keyboardShow,
                                  &AddTagsViewController::keyboardHide);

  // 7. The keyboard comes up.
  field.textField().becomeFirstResponder();

  // 8. The bounce rule.
  tagsScrollView->onWillBeginDragging = [weak](ui::ScrollView& scrollView) {
    if (const auto self = weak.lock()) self->scrollViewWillBeginDragging(scrollView);
  };
}

// Lowercasing uses the root locale so the result does not depend on the device language: "I"
// becomes "i" even under Turkish. "E" followed by U+0301 first composes to "É" and then lowers to
// "é".
AddTagsViewController::Name AddTagsViewController::normalised(std::string_view text) {
  const icu::UnicodeString composed = nfc(text);
  icu::UnicodeString lower = composed;
  lower.toLower(icu::Locale::getRoot());
  return {utf8(composed), utf8(lower)};
}

// Rebuilds everything indexed by position in allTags. Unnamed tags keep their slot with no names,
// so the indices still line up.
void AddTagsViewController::knownTagsChanged() const {
  known_.assign(allTags.size(), std::nullopt);
  knownInField_.assign(allTags.size(), 0);
  knownByNfc_.clear();
  knownByLower_.clear();
  shown_.clear();  // the names behind the indices changed
  for (std::size_t i = 0; i < allTags.size(); ++i) {
    if (!allTags[i].name) continue;
    Name name = normalised(*allTags[i].name);
    knownByNfc_[name.nfc].push_back(i);
    knownByLower_[name.lower].push_back(i);
    // The field may hold tags before the list arrives; their counts are taken over from fieldNfc_.
    if (const auto it = fieldNfc_.find(name.nfc); it != fieldNfc_.end()) knownInField_[i] = it->second;
    known_[i] = std::move(name);
  }
}

// Counts rather than flags, because the field can hold a name more than once; a known tag is
// suggested again only when its count is back to 0.
void AddTagsViewController::fieldTagAdded(const std::string& text) const {
  const std::string key = normalised(text).nfc;
  ++fieldNfc_[key];
  ++fieldTags_;
  if (const auto it = knownByNfc_.find(key); it != knownByNfc_.end()) {
    for (const std::size_t i : it->second) ++knownInField_[i];
  }
}

void AddTagsViewController::fieldTagRemoved(const std::string& text) const {
  const std::string key = normalised(text).nfc;
  const auto counted = fieldNfc_.find(key);
  // A name that was never counted leaves everything unchanged, which keeps the unsigned counters
  // from wrapping below 0.
  if (counted == fieldNfc_.end()) return;
  if (--counted->second == 0) fieldNfc_.erase(counted);
  --fieldTags_;
  if (const auto it = knownByNfc_.find(key); it != knownByNfc_.end()) {
    for (const std::size_t i : it->second) --knownInField_[i];
  }
}

void AddTagsViewController::syncNames() const {
  // Known names come first, because fieldTagAdded() below looks them up. Only sizes are compared,
  // so swapping allTags for a list of equal length needs a direct knownTagsChanged(), as in the
  // loader's completion.
  if (known_.size() != allTags.size()) knownTagsChanged();
  if (!tagsField || fieldTags_ == tagsField->tags().size()) return;
  fieldNfc_.clear();
  fieldTags_ = 0;
  std::fill(knownInField_.begin(), knownInField_.end(), 0);
  for (const auto& tag : tagsField->tags()) fieldTagAdded(tag.text);
}

bool AddTagsViewController::acceptsTypedTag(std::string_view text) const {
  syncNames();
  const Name typed = normalised(text);
  const auto it = knownByLower_.find(typed.lower);
  if (it == knownByLower_.end()) return true;
  // With "Travel" known, "travel" finds it by its lowercase form and is refused for its different
  // NFC form, while "Travel" itself passes.
  return std::none_of(it->second.begin(), it->second.end(), [&](std::size_t i) { return known_[i]->nfc != typed.nfc; });
}

void AddTagsViewController::updateSuggestions(const std::optional<std::string>& text) {
  syncNames();
  std::optional<std::string> search;
  if (text && !text->empty()) search = normalised(*text).lower;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < known_.size(); ++i) {
    // Named, not in the field, and holding the typed text.
    if (!known_[i] || knownInField_[i] > 0) continue;
    // Matches anywhere in the name: "RAV" is lowered to "rav" and finds "Travel".
    if (search && known_[i]->lower.find(*search) == std::string::npos) continue;
    kept.push_back(i);
  }
  // The counter is tested before it is raised. For three recomputations in one insertion it reads
  // 0, 1 and 2: the first is shown, the second is held, and the third replaces the second.
  if (inserting_ && updatesInInsertion_++ > 0) {
    heldBack_ = std::move(kept);
    return;
  }
  showSuggestions(std::move(kept));
}

void AddTagsViewController::applySuggestions() {
  inserting_ = false;
  // Taking the value out empties heldBack_, so the later of two calls, the caller's or the posted
  // task's, finds nothing to show.
  if (auto kept = std::exchange(heldBack_, std::nullopt)) showSuggestions(std::move(*kept));
}

void AddTagsViewController::showSuggestions(std::vector<std::size_t> kept) {
  heldBack_.reset();
  ui::TagListView& list = *tagsListView;
  // The view count is checked too: after knownTagsChanged() clears shown_, an empty result equals
  // it although the list may still hold old tag views.
  if (kept != shown_ || list.tagViews().size() != kept.size()) {
    list.removeAllTags();
    std::vector<std::string> names;
    names.reserve(kept.size());
    for (const std::size_t i : kept) names.push_back(*allTags[i].name);
    for (const auto& tagView : list.addTags(names)) tagView->onLongPress = nullptr;
    shown_ = std::move(kept);
  }
  ui::ScrollView& scroll = *tagsScrollView;
  scroll.setContentSize({scroll.contentSize().width, list.intrinsicContentSize().height});
}

void AddTagsViewController::doneTapped() {
  ui::TagField& field = *tagsField;
  field.endEditing();
  std::vector<std::string> tags;
  for (const auto& tag : field.tags()) tags.push_back(tag.text);
  // What is left in the entry counts as typed with Return: trimmed, checked, never twice.
  const std::string entry = ui::trimmedTagText(field.textField().text());
  // Field tags "a" and "b" with " c " left in the entry give a, b, c; a leftover "b" adds nothing.
  if (!entry.empty() && acceptsTypedTag(entry) && std::find(tags.begin(), tags.end(), entry) == tags.end()) {
    tags.push_back(entry);
  }
  if (doneEditingTags) doneEditingTags(std::move(tags));
}

void AddTagsViewController::keyboardShow(const ui::Rect& frame) {
  // A keyboard height of 300 gives a constant of 315. The layout pass runs inside the animation so
  // that the new constant takes effect gradually.
  tagsListViewBottomConstraint->setConstant(frame.height() + 15);
  ui::animate(environment().loop, 150ms, [this] { view().layoutIfNeeded(); });
}

void AddTagsViewController::keyboardHide() {
  tagsListViewBottomConstraint->setConstant(20);
  ui::animate(environment().loop, 150ms, [this] { view().layoutIfNeeded(); });
}

void AddTagsViewController::scrollViewWillBeginDragging(ui::ScrollView& scrollView) {
  const bool downward = scrollView.panVelocity().y >= 0;
  // The resting top offset is the negative inset: with an inset of 20, offsets of -20 and below
  // count as the top. Bouncing goes off only for a drag that starts there without upward speed;
  // any other drag turns it back on.
  const bool atTop = scrollView.contentOffset().y <= -scrollView.adjustedContentInset().top;
  scrollView.setBounces(!(downward && atTop));
}

}  // namespace lexora::save
