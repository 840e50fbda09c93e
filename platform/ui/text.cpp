/*
 * Holds the state of scroll views and text inputs and applies typed edits to it. TextField edits
 * only at the end of its string, asking its callbacks before each change. TextView keeps a
 * selection in UTF-16 units over UTF-8 text and converts it to byte offsets for each edit. Its
 * typing and deleting both end in replaceSelection(), which relies on the selection lying on
 * character boundaries.
 */
#include "platform/ui/text.h"

#include <algorithm>
#include <cassert>

#include "platform/ui/text_measure.h"

namespace lexora::platform::ui {
namespace {

using extension::utf16Length;
using extension::utf8Offset;

}  // namespace

void ScrollView::setContentSize(Size size) {
  contentSize_ = size;
  changed();
}

void ScrollView::setContentOffset(Point offset) {
  contentOffset_ = offset;
  changed();
}

void ScrollView::setContentInset(EdgeInsets inset) {
  contentInset_ = inset;
  changed();
}

void ScrollView::setBounces(bool bounces) { bounces_ = bounces; }

void ScrollView::setScrollEnabled(bool enabled) {
  scrollEnabled_ = enabled;
  changed();
}

void ScrollView::beginDragging(Point velocity) {
  // Stored before the callback so that the handler can already read panVelocity().
  panVelocity_ = velocity;
  if (onWillBeginDragging) onWillBeginDragging(*this);
}

void TextField::setText(std::string text) {
  text_ = extension::validUtf8(text);
  changed();
}

void TextField::setPlaceholder(std::optional<std::string> placeholder) {
  placeholder_ = std::move(placeholder);
  changed();
}

void TextField::setFont(Font font) {
  font_ = std::move(font);
  changed();
}

void TextField::setTextColor(Color color) {
  textColor_ = std::move(color);
  changed();
}

void TextField::insertText(std::string_view text) {
  // The pieces below are views into this string, so it has to live until the loop ends.
  const std::string valid = extension::validUtf8(text);
  std::string_view rest = valid;
  while (!rest.empty()) {
    // Without a line break find() gives npos, which min() turns into the length of the rest.
    // Typing "ab\ncd" adds "ab", asks for the return, then adds "cd".
    const std::size_t lineBreak = std::min(rest.find('\n'), rest.size());
    if (lineBreak > 0) {
      const std::string_view piece = rest.substr(0, lineBreak);
      // A refusal drops this piece only; the line break and the pieces after it are still handled.
      if (!onShouldChange || onShouldChange(*this, piece)) {
        text_ += piece;
        changed();
        if (onDidChange) onDidChange(*this);
      }
    }
    // The answer is ignored and the break never enters the text. The handler may change the text,
    // as a tag field does when it empties its entry, and the next piece is appended to whatever is
    // left.
    if (lineBreak < rest.size() && onShouldReturn) onShouldReturn(*this);
    // The last piece has no break to skip, and remove_prefix() must not go past the end.
    rest.remove_prefix(std::min(lineBreak + 1, rest.size()));
  }
}

// Empty text returns before any callback is asked.
void TextField::deleteBackward() {
  if (text_.empty()) return;
  if (onShouldChange && !onShouldChange(*this, "")) return;
  text_.erase(extension::previousGraphemeStart(text_, text_.size()));
  changed();
  if (onDidChange) onDidChange(*this);
}

std::string TextField::description() const {
  std::string out = View::description() + " text=" + quoted(text_);
  if (isFirstResponder()) out += " editing";
  return out;
}

void TextView::setText(std::string text) {
  text_ = extension::validUtf8(text);
  // length() reads the new text, so the text has to be assigned first.
  selection_ = {length(), 0};
  checkSelection();
  changed();
}

void TextView::setFont(Font font) {
  font_ = std::move(font);
  changed();
}

void TextView::setTextColor(Color color) {
  textColor_ = std::move(color);
  changed();
}

void TextView::setTextContainerInset(EdgeInsets inset) {
  textContainerInset_ = inset;
  changed();
}

void TextView::setLineFragmentPadding(double padding) {
  lineFragmentPadding_ = padding;
  changed();
}

std::size_t TextView::length() const { return utf16Length(text_); }

// Steps back until the offset has a matching byte position. For "a" followed by an emoji that
// takes two units, 2 becomes 1 and 9 is first clamped to 3.
std::size_t TextView::snap(std::size_t offset) const {
  offset = std::min(offset, length());
  while (offset > 0 && !utf8Offset(text_, offset)) --offset;
  return offset;
}

void TextView::setSelectedRange(Utf16Range range) {
  const std::size_t start = snap(range.location);
  // Both ends snap separately, so in that same text {2, 1} becomes {1, 2} and takes in the whole
  // emoji. The max() keeps the unsigned length below from wrapping round.
  const std::size_t end = std::max(start, snap(range.end()));
  selection_ = {start, end - start};
  checkSelection();
  changed();
}

std::optional<std::string> TextView::textInRange(Utf16Range range) const { return extension::substring(text_, range); }

void TextView::checkSelection() const {
  // Debug builds only: the selection lies within the text, on character boundaries.
  assert(utf8Offset(text_, selection_.location) && utf8Offset(text_, selection_.end()));
}

// Both byte offsets are taken before the text changes, as they describe the old text. The caret is
// given in units of the new text: replacing {1, 2} in "abcd" with "x" gives "axd" and caret 2. The
// callback comes last and sees the finished state.
void TextView::replaceSelection(std::string_view text, std::size_t caretAfterUnits) {
  const std::size_t begin = *utf8Offset(text_, selection_.location);
  const std::size_t end = *utf8Offset(text_, selection_.end());
  text_.replace(begin, end - begin, text);
  selection_ = {caretAfterUnits, 0};
  checkSelection();
  changed();
  if (onDidChange) onDidChange(*this);
}

void TextView::insertText(std::string_view text) {
  // Valid UTF-8 joins the text whole: no character is split, none joins its neighbours.
  const std::string valid = extension::validUtf8(text);
  replaceSelection(valid, selection_.location + utf16Length(valid));
}

// With no selection, the character before the caret is selected first, so both cases end in the
// same replacement. A flag of four units before caret 4 gives the selection {0, 4}. At the start
// of the text nothing happens and nothing is reported.
void TextView::deleteBackward() {
  if (selection_.length == 0) {
    if (selection_.location == 0) return;
    const std::size_t caretByte = *utf8Offset(text_, selection_.location);
    const std::size_t before = extension::utf16Offset(text_, extension::previousGraphemeStart(text_, caretByte));
    selection_ = {before, selection_.location - before};
  }
  replaceSelection("", selection_.location);
}

Size TextView::sizeThatFits(Size size) const {
  const double width =
      size.width - textContainerInset_.left - textContainerInset_.right - 2 * lineFragmentPadding_;
  // At least 1, because measureText() takes zero or less as unlimited width and would then not
  // wrap at all.
  const Size text = measureText(text_, font_, std::max(width, 1.0));
  // The width is the one offered, not that of the widest line.
  return {size.width, text.height + textContainerInset_.top + textContainerInset_.bottom};
}

std::string TextView::description() const {
  std::string out = View::description() + " text=" + quoted(text_) + " selection=" +
                    std::to_string(selection_.location) + "+" + std::to_string(selection_.length);
  if (isFirstResponder()) out += " editing";
  return out;
}

}  // namespace lexora::platform::ui
