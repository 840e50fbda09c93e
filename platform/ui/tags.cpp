/*
 * Turns typed text into tags and lays tag views out in rows. Characters typed into the entry are
 * split at delimiters; each delimiter, or an accepted Return, sends the entry's text through
 * tokenize() to addTag(). The selection is an index into the tag list, so adding or removing a tag
 * clears it and it cannot point past the end. Add and remove callbacks run after the list and the
 * selection have been updated.
 */
#include "platform/ui/tags.h"

#include <algorithm>

#include "platform/ui/text_measure.h"

namespace lexora::platform::ui {

std::string trimmedTagText(std::string_view text) {
  // Text made up only of these four characters comes back empty, which tokenize() takes as nothing
  // to add.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The field's entry: a text field whose delimiters turn the text typed so far into a tag, and
// whose Backspace in an empty entry works on the tags.
class TagField::Entry final : public TextField {
 public:
  explicit Entry(TagField& field) : field_(field) {}
  // Typing "a,b" with comma accepted inserts "a", makes it a tag, then inserts "b". If the tag is
  // refused, "a" stays and the entry ends up holding "ab". The qualified base calls matter: an
  // unqualified call would come back into this override.
  void insertText(std::string_view text) override {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!field_.isDelimiter(text[i])) continue;
      if (i > start) TextField::insertText(text.substr(start, i - start));
      field_.delimiterTyped();
      start = i + 1;
    }
    if (start < text.size()) TextField::insertText(text.substr(start));
  }
  void deleteBackward() override {
    // Without tags the field declines the key, and the base method then does nothing on the empty
    // text.
    if (text().empty() && field_.backspaceInEmptyEntry()) return;
    TextField::deleteBackward();
  }

 private:
  TagField& field_;
};

TagField::TagField() : textField_(std::make_shared<Entry>(*this)) {
  addSubview(textField_);
  // The entry asks this before typing or deleting, so editing the text drops the tag selection
  // first.
  textField_->onShouldChange = [this](TextField&, std::string_view) {
    deselect();
    return true;
  };
  textField_->onShouldReturn = [this](TextField&) {
    if ((acceptTagOn & kAcceptOnReturn) != 0) tokenize();
    return false;
  };
  textField_->onDidChange = [this](TextField& entry) {
    if (onDidChangeText) onDidChangeText(*this, entry.text());
  };
}

// Return is not tested here: it arrives as a line break, which the base field passes to
// onShouldReturn.
bool TagField::isDelimiter(char c) const {
  return (c == ',' && (acceptTagOn & kAcceptOnComma) != 0) || (c == ' ' && (acceptTagOn & kAcceptOnSpace) != 0);
}

void TagField::deselect() {
  if (!selected_) return;
  selected_.reset();
  changed();
}

void TagField::delimiterTyped() {
  deselect();
  tokenize();
}

// The owner is asked before the text is checked for blanks, so it can be asked about an empty
// entry.
void TagField::tokenize() {
  if (onShouldAcceptTag && !onShouldAcceptTag(*this)) return;
  const std::string text = trimmedTagText(textField_->text());
  if (text.empty()) return;
  addTag(text);
  // The entry is emptied even when addTag() ignored a duplicate. setText() makes no callback, so
  // the change is reported by hand on the next line.
  textField_->setText("");
  if (onDidChangeText) onDidChangeText(*this, std::string());
}

// The text is compared and stored as given: " a" and "a" are different tags here, since only
// tokenize() trims. An ignored duplicate leaves the selection alone.
void TagField::addTag(const std::string& text) {
  if (text.empty()) return;
  if (std::any_of(tags_.begin(), tags_.end(), [&](const FieldTag& t) { return t.text == text; })) return;
  tags_.push_back({text});
  selected_.reset();
  changed();
  if (onDidAddTag) onDidAddTag(*this, tags_.back());
}

void TagField::removeTag(std::string_view text) {
  const auto it = std::find_if(tags_.begin(), tags_.end(), [&](const FieldTag& t) { return t.text == text; });
  if (it == tags_.end()) return;
  // Copied because erase() destroys the element that the callback still has to receive.
  const FieldTag removed = *it;
  tags_.erase(it);
  selected_.reset();
  changed();
  if (onDidRemoveTag) onDidRemoveTag(*this, removed);
}

// Removes from the last tag to the first, reporting each one through onDidRemoveTag.
void TagField::removeAllTags() {
  while (!tags_.empty()) removeTag(std::string(tags_.back().text));
}

// Returns true when the key was used up. With tags a and b, the first press selects index 1, the
// second removes b and clears the selection, and a third selects a.
bool TagField::backspaceInEmptyEntry() {
  if (tags_.empty()) return false;
  if (!selected_) {
    selected_ = tags_.size() - 1;
    changed();
    return true;
  }
  removeTag(std::string(tags_[*selected_].text));
  return true;
}

void TagField::endEditing() { textField_->resignFirstResponder(); }

std::string TagField::description() const {
  std::string out = View::description() + " tags=[";
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    if (i > 0) out += ",";
    out += "\"" + tags_[i].text + "\"";
    if (selected_ == i) out += "*";
  }
  return out + "]";
}

void TagView::longPress() {
  if (onLongPress) onLongPress(*this);
}

// Colours, corner radius and border are copied into the view now, so changing these settings later
// affects only tags added afterwards. Equal titles are allowed, unlike in TagField.
std::shared_ptr<TagView> TagListView::addTag(const std::string& title) {
  auto tag = std::make_shared<TagView>();
  tag->setTitle(title);
  tag->setTitleColor(textColor);
  tag->setBackgroundColor(tagBackgroundColor);
  tag->layer().setCornerRadius(cornerRadius);
  tag->layer().setBorderWidth(borderWidth);
  if (borderColor) tag->layer().setBorderColor(borderColor->resolved(traitCollection()));
  // A raw pointer, because an action kept by the tag and owning that same tag would never let it
  // be freed.
  TagView* raw = tag.get();
  tag->addAction([this, raw] {
    if (onTagPressed) onTagPressed(*raw->title(), *raw, *this);
  });
  tag->onLongPress = [this](TagView& view) {
    if (onTagLongPressed) onTagLongPressed(*view.title(), view, *this);
  };
  tagViews_.push_back(tag);
  addSubview(tag);
  return tag;
}

std::vector<std::shared_ptr<TagView>> TagListView::addTags(const std::vector<std::string>& titles) {
  std::vector<std::shared_ptr<TagView>> added;
  for (const auto& title : titles) added.push_back(addTag(title));
  return added;
}

void TagListView::removeAllTags() {
  // The list is emptied before the views are detached, so code run by the removal finds no tags in
  // it.
  const auto views = std::move(tagViews_);
  tagViews_.clear();
  for (const auto& view : views) view->removeFromSuperview();
  changed();
}

std::vector<std::string> TagListView::titles() const {
  std::vector<std::string> titles;
  for (const auto& view : tagViews_) titles.push_back(view->title().value_or(""));
  return titles;
}

Size TagListView::intrinsicContentSize() const {
  if (tagViews_.empty()) return {0, 0};
  const double limit = bounds().width();
  // Measuring an empty string gives the height of one line: 15 at size 12, so 19 with paddingY 2.
  const double tagHeight = measureText("", textFont, 0).height + 2 * paddingY;
  double x = 0;
  double widest = 0;
  int rows = 1;
  for (const auto& view : tagViews_) {
    const double width = textWidth(view->title().value_or(""), textFont) + 2 * paddingX;
    // With limit 100, marginX 5 and widths 40, 50 and 30, the first two reach 95 and the third
    // would reach 130, so it opens row two. The x > 0 test lets a tag wider than the limit stay on
    // its own row without an empty row before it.
    if (x > 0 && limit > 0 && x + marginX + width > limit) {
      ++rows;
      x = 0;
    }
    x += (x > 0 ? marginX : 0) + width;
    widest = std::max(widest, x);
  }
  return {widest, rows * tagHeight + (rows - 1) * marginY};
}

std::string TagListView::description() const {
  std::string out = View::description() + " tags=[";
  const auto list = titles();
  for (std::size_t i = 0; i < list.size(); ++i) out += (i > 0 ? ",\"" : "\"") + list[i] + "\"";
  return out + "]";
}

}  // namespace lexora::platform::ui
