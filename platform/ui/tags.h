// The tag-entry field and the tag-list view.
//
// TagField: a field that holds tags, in the order added, and a text entry (a TextField) for the
// tag being typed.
// - Typing a delimiter the field accepts tags on (Return and comma by default), alone or within
//   a longer text (each one in turn, the text between them typed into the entry), asks
//   onShouldAcceptTag(field) — which reads the entry's text — and, when it accepts, adds the
//   entry's text, trimmed of blanks, as a tag and empties the entry. A refused text, or one that
//   is blank, stays in the entry; the delimiter itself is never typed.
// - addTag(text) adds a tag unless it is empty or a tag with exactly that text is in the field.
// - Backspace in an empty entry selects the last tag; a second Backspace removes it. Typing
//   deselects.
// - Reports: onDidChangeText (the entry's new text) after each change of the entry; onDidAddTag
//   and onDidRemoveTag with the tag.
// - endEditing(): the entry gives up the keyboard; its text stays.
// The settings (fonts, colours, spacing, insets, placeholder) are data for the screen to set.
//
// TagListView: a flow of tag views (buttons titled with the tag), in the order added. Tapping one
// calls onTagPressed(title, tagView, list). Each tag view carries a long-press handler, by default
// one that calls the list's onTagLongPressed; setting it to none makes a long press do nothing.
// intrinsicContentSize() lays the tags out in rows within the view's width (unlimited when the
// width is 0): a tag is its title's width (text_measure.h) plus twice paddingX wide and its line
// height plus twice paddingY high; marginX between tags, marginY between rows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/text.h"

namespace lexora::platform::ui {

// `text` without the blanks (space, tab, line breaks) at its ends: what a typed tag becomes.
std::string trimmedTagText(std::string_view text);

struct FieldTag {
  std::string text;
  bool operator==(const FieldTag&) const = default;
};

enum TagDelimiter : unsigned {
  kAcceptOnReturn = 1u << 0,
  kAcceptOnComma = 1u << 1,
  kAcceptOnSpace = 1u << 2,
};

class TagField : public View {
 public:
  TagField();
  std::string_view className() const override { return "TagField"; }

  TextField& textField() const { return *textField_; }

  const std::vector<FieldTag>& tags() const { return tags_; }
  void addTag(const std::string& text);
  void removeTag(std::string_view text);
  void removeAllTags();
  std::optional<std::size_t> selectedTagIndex() const { return selected_; }
  // The entry gives up the keyboard; its text stays.
  void endEditing();

  unsigned acceptTagOn = kAcceptOnReturn | kAcceptOnComma;
  int numberOfLines = 0;
  double tagCornerRadius = 3;
  double spaceBetweenTags = 2;
  Font tagFont = Font::system(12);
  std::optional<std::string> placeholder;
  Font placeholderFont = Font::system(15);
  std::optional<Color> placeholderColor;
  Color tagTextColor = Color::white();
  std::optional<Color> selectedTagBackgroundColor;
  std::optional<Color> selectedTagTextColor;
  EdgeInsets contentInset;

  std::function<bool(TagField&)> onShouldAcceptTag;
  std::function<void(TagField&, const std::optional<std::string>& text)> onDidChangeText;
  std::function<void(TagField&, const FieldTag&)> onDidAddTag;
  std::function<void(TagField&, const FieldTag&)> onDidRemoveTag;

  std::string description() const override;

 private:
  class Entry;
  bool isDelimiter(char c) const;
  void deselect();
  void delimiterTyped();
  void tokenize();
  bool backspaceInEmptyEntry();

  std::shared_ptr<TextField> textField_;
  std::vector<FieldTag> tags_;
  std::optional<std::size_t> selected_;
};

class TagListView;

class TagView : public Button {
 public:
  TagView() : Button(ButtonType::custom) {}
  std::string_view className() const override { return "TagView"; }

  std::function<void(TagView&)> onLongPress;
  // Stands for a long press: runs the handler, if any.
  void longPress();
};

class TagListView : public View {
 public:
  std::string_view className() const override { return "TagListView"; }

  Font textFont = Font::system(12);
  Color textColor = Color::white();
  Color tagBackgroundColor = Color::systemBlue();
  double cornerRadius = 0;
  double borderWidth = 0;
  std::optional<Color> borderColor;
  double paddingX = 5;
  double paddingY = 2;
  double marginX = 5;
  double marginY = 2;

  std::function<void(const std::string& title, TagView&, TagListView&)> onTagPressed;
  std::function<void(const std::string& title, TagView&, TagListView&)> onTagLongPressed;

  const std::vector<std::shared_ptr<TagView>>& tagViews() const { return tagViews_; }
  std::shared_ptr<TagView> addTag(const std::string& title);
  std::vector<std::shared_ptr<TagView>> addTags(const std::vector<std::string>& titles);
  void removeAllTags();
  // The titles shown, in order.
  std::vector<std::string> titles() const;

  Size intrinsicContentSize() const override;
  std::string description() const override;

 private:
  std::vector<std::shared_ptr<TagView>> tagViews_;
};

}  // namespace lexora::platform::ui
