#include "save-extension/add_tags_view_controller.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>

#include "platform/ui/resources.h"

namespace lexora::save {
namespace {

using namespace std::chrono_literals;

icu::UnicodeString nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(status)) return unicode;
  icu::UnicodeString normalized = normalizer->normalize(unicode, status);
  return U_FAILURE(status) ? unicode : normalized;
}

icu::UnicodeString lowercased(std::string_view text) { return nfc(text).toLower(icu::Locale::getRoot()); }

bool sameName(std::string_view a, std::string_view b) { return nfc(a) == nfc(b); }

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
  field.onShouldAcceptTag = [weak](ui::TagField& f) {
    const auto self = weak.lock();
    return !self || self->acceptsTypedTag(f.textField().text());
  };
  field.onDidChangeText = [weak](ui::TagField&, const std::optional<std::string>& text) {
    if (const auto self = weak.lock()) self->updateSuggestions(text);
  };
  field.onDidAddTag = [weak](ui::TagField&, const ui::FieldTag&) {
    if (const auto self = weak.lock()) self->updateSuggestions(std::nullopt);
  };
  field.onDidRemoveTag = [weak](ui::TagField&, const ui::FieldTag&) {
    if (const auto self = weak.lock()) self->updateSuggestions(std::nullopt);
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
      if (tags) self->allTags = std::move(*tags);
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

bool AddTagsViewController::acceptsTypedTag(std::string_view text) const {
  const icu::UnicodeString typed = nfc(text);
  const icu::UnicodeString typedLower = lowercased(text);
  return std::none_of(allTags.begin(), allTags.end(), [&](const Tag& tag) {
    return tag.name && nfc(*tag.name) != typed && lowercased(*tag.name) == typedLower;
  });
}

bool AddTagsViewController::isSuggestion(const Tag& tag, const std::optional<std::string>& text) const {
  const auto& inField = tagsField->tags();
  if (tag.name &&
      std::any_of(inField.begin(), inField.end(), [&](const ui::FieldTag& t) { return sameName(t.text, *tag.name); })) {
    return false;
  }
  if (!text || text->empty()) return true;
  return tag.name && lowercased(*tag.name).indexOf(lowercased(*text)) >= 0;
}

void AddTagsViewController::updateSuggestions(const std::optional<std::string>& text) {
  ui::TagListView& list = *tagsListView;
  list.removeAllTags();
  std::vector<std::string> names;
  for (const Tag& tag : allTags) {
    if (tag.name && isSuggestion(tag, text)) names.push_back(*tag.name);
  }
  for (const auto& tagView : list.addTags(names)) tagView->onLongPress = nullptr;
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
  if (!entry.empty() && acceptsTypedTag(entry) && std::find(tags.begin(), tags.end(), entry) == tags.end()) {
    tags.push_back(entry);
  }
  if (doneEditingTags) doneEditingTags(std::move(tags));
}

void AddTagsViewController::keyboardShow(const ui::Rect& frame) {
  tagsListViewBottomConstraint->setConstant(frame.height() + 15);
  ui::animate(environment().loop, 150ms, [this] { view().layoutIfNeeded(); });
}

void AddTagsViewController::keyboardHide() {
  tagsListViewBottomConstraint->setConstant(20);
  ui::animate(environment().loop, 150ms, [this] { view().layoutIfNeeded(); });
}

void AddTagsViewController::scrollViewWillBeginDragging(ui::ScrollView& scrollView) {
  const bool downward = scrollView.panVelocity().y >= 0;
  const bool atTop = scrollView.contentOffset().y <= -scrollView.adjustedContentInset().top;
  scrollView.setBounces(!(downward && atTop));
}

}  // namespace lexora::save
