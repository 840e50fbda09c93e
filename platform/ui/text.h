// Scrolling and text: ScrollView, TextField and TextView.
//
// ScrollView keeps its content size, offset and insets as data; beginDragging(velocity) stands for
// a person starting to drag it (the pan's velocity in points per second, positive y downward) and
// calls onWillBeginDragging first, as the phone's delegate is asked.
//
// TextField and TextView take typed text (TextInput) while first responder; the sheet types into
// them. Their text is always valid UTF-8: bytes of typed or set text that are not become U+FFFD.
// Positions and ranges of TextView are UTF-16 code units (platform/extension/utf16.h).
// - TextField: one line. Typed text is taken piece by piece between its line breaks: each piece
//   asks onShouldChange (false keeps the text out), each line break asks onShouldReturn; each
//   change of the text by typing or deleting calls onDidChange. Backspace (deleteBackward) removes
//   one character as a person sees it (an extended grapheme cluster: a flag, a family emoji).
// - TextView: typed or inserted text, line breaks included, replaces the selection in one change
//   and leaves the caret after it, then calls onDidChange (setting `text` from code does not).
//   The selection never leaves the text (checked in debug builds). Its fitting height comes from the text
//   measurer (text_measure.h): sizeThatFits({width, ...}) is the text's height within
//   width − the container insets' left and right − twice the line-fragment padding, plus the
//   insets' top and bottom.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/extension/utf16.h"
#include "platform/ui/assets.h"
#include "platform/ui/view.h"

namespace lexora::platform::ui {

using extension::Utf16Range;

enum class KeyboardDismissMode { none, onDrag, interactive };

class ScrollView : public View {
 public:
  std::string_view className() const override { return "UIScrollView"; }

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size size);
  Point contentOffset() const { return contentOffset_; }
  void setContentOffset(Point offset);
  EdgeInsets contentInset() const { return contentInset_; }
  void setContentInset(EdgeInsets inset);
  // The content inset with the safe area's (none here) added.
  EdgeInsets adjustedContentInset() const { return contentInset_; }
  bool bounces() const { return bounces_; }
  void setBounces(bool bounces);
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool enabled);
  KeyboardDismissMode keyboardDismissMode() const { return keyboardDismissMode_; }
  void setKeyboardDismissMode(KeyboardDismissMode mode) { keyboardDismissMode_ = mode; }

  // The velocity of the drag under way, or of the last one.
  Point panVelocity() const { return panVelocity_; }
  std::function<void(ScrollView&)> onWillBeginDragging;
  void beginDragging(Point velocity);

 private:
  Size contentSize_;
  Point contentOffset_;
  EdgeInsets contentInset_;
  bool bounces_ = true;
  bool scrollEnabled_ = true;
  KeyboardDismissMode keyboardDismissMode_ = KeyboardDismissMode::none;
  Point panVelocity_;
};

class TextField : public View, public TextInput {
 public:
  std::string_view className() const override { return "UITextField"; }

  const std::string& text() const { return text_; }
  // Sets the text from code: no callbacks.
  void setText(std::string text);
  const std::optional<std::string>& placeholder() const { return placeholder_; }
  void setPlaceholder(std::optional<std::string> placeholder);
  const Font& font() const { return font_; }
  void setFont(Font font);
  const Color& textColor() const { return textColor_; }
  void setTextColor(Color color);

  // Asked before typed text is added (or deleted: an empty replacement); false keeps the text.
  std::function<bool(TextField&, std::string_view replacement)> onShouldChange;
  std::function<bool(TextField&)> onShouldReturn;
  std::function<void(TextField&)> onDidChange;

  bool canBecomeFirstResponder() const override { return true; }
  void insertText(std::string_view text) override;
  void deleteBackward() override;

  std::string description() const override;

 private:
  std::string text_;
  std::optional<std::string> placeholder_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::label();
};

class TextView : public ScrollView, public TextInput {
 public:
  std::string_view className() const override { return "UITextView"; }

  const std::string& text() const { return text_; }
  // Sets the text from code: the caret goes to the end; no callback.
  void setText(std::string text);
  const Font& font() const { return font_; }
  void setFont(Font font);
  const Color& textColor() const { return textColor_; }
  void setTextColor(Color color);
  bool isEditable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }
  EdgeInsets textContainerInset() const { return textContainerInset_; }
  void setTextContainerInset(EdgeInsets inset);
  double lineFragmentPadding() const { return lineFragmentPadding_; }
  void setLineFragmentPadding(double padding);

  // The text's length in UTF-16 code units.
  std::size_t length() const;
  Utf16Range selectedRange() const { return selection_; }
  // Clamped to the text; an end inside a surrogate pair moves to the pair's start.
  void setSelectedRange(Utf16Range range);
  // The text of `range`; none when it reaches past the end or splits a pair.
  std::optional<std::string> textInRange(Utf16Range range) const;

  std::function<void(TextView&)> onDidChange;
  void setInputAccessoryView(std::shared_ptr<View> view) { accessory_ = std::move(view); }
  View* inputAccessoryView() const override { return accessory_.get(); }

  bool canBecomeFirstResponder() const override { return editable_; }
  void insertText(std::string_view text) override;
  void deleteBackward() override;

  Size sizeThatFits(Size size) const override;
  std::string description() const override;

 private:
  std::size_t snap(std::size_t offset) const;
  void checkSelection() const;
  void replaceSelection(std::string_view text, std::size_t caretAfterUnits);

  std::string text_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::label();
  bool editable_ = true;
  EdgeInsets textContainerInset_{8, 0, 8, 0};
  double lineFragmentPadding_ = 5;
  Utf16Range selection_;
  std::shared_ptr<View> accessory_;
};

}  // namespace lexora::platform::ui
