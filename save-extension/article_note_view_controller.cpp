/*
 * Runs a note editor whose text view grows with its text until the keyboard leaves no more room.
 * Text changes and keyboard notices both end in updateTextViewHeight, which reads keyboardHeight,
 * so keyboardShow and keyboardHide store that value before they call it. The bar's send button and
 * a hardware Return meet in sendNote, which passes the text to doneEditingNote; the owner installs
 * that callback and takes the editor down.
 */
#include "save-extension/article_note_view_controller.h"

#include <algorithm>
#include <limits>

namespace lexora::save {
namespace {

constexpr std::string_view kBrackets = "[[]]";

}  // namespace

ArticleNoteViewController::ArticleNoteViewController(const ui::Environment& environment)
    : ViewController(environment, kClassName), noteInputView_(std::make_shared<ArticleNoteInputView>(environment)) {
  declareOutlet("textView", textView);
  declareOutlet("stackViewBottomConstraint", stackViewBottomConstraint);
  declareOutlet("textViewHeightConstraint", textViewHeightConstraint);
  // doneEditingNote is looked up at the tap, so a callback installed after construction is the one
  // that runs.
  declareAction("closeButtonTapped", [this] { doneEditingNote(std::nullopt); });
}

void ArticleNoteViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  ui::TextView& text = *textView;
  text.setText("");
  text.setLineFragmentPadding(0);
  text.setTextContainerInset({});

  // The editor owns the bar and the bar keeps its callbacks: a strong self in them would form a
  // cycle.
  const std::weak_ptr<ArticleNoteViewController> weak = ui::weakSelf(this);
  text.onDidChange = [weak](ui::TextView&) {
    if (const auto self = weak.lock()) self->textViewDidChange();
  };
  text.setKeyboardDismissMode(ui::KeyboardDismissMode::interactive);
  text.becomeFirstResponder();

  ArticleNoteInputView& bar = *noteInputView_;
  bar.setBackgroundColor(ui::Color::systemBackground());
  bar.sendAction = [weak] {
    if (const auto self = weak.lock()) self->sendNote();
  };
  bar.addTagAction = [weak] {
    if (const auto self = weak.lock()) self->textView->insertText("#");
  };
  bar.addBracketAction = [weak] {
    if (const auto self = weak.lock()) self->textView->insertText(kBrackets);
  };

  keyboard_ = ui::observeKeyboard(environment().notifications, weak, &ArticleNoteViewController::keyboardShow,
                                  &ArticleNoteViewController::keyboardHide);
}

void ArticleNoteViewController::sendNote() {
  textView->resignFirstResponder();
  doneEditingNote(textView->text());
}

void ArticleNoteViewController::updateTextViewHeight() {
  ui::View& root = view();
  ui::TextView& text = *textView;
  // Never below zero, however little room the keyboard leaves.
  const double room = std::max(0.0, root.bounds().height() - kReservedHeight - keyboardHeight);
  // With a root height of 800 and a keyboard of 300, room is 800 - 70 - 300 = 430: a text needing
  // 500 gets 430 and scrolls, one needing 120 gets 120.
  const double needed = text.sizeThatFits({root.bounds().width(), std::numeric_limits<double>::infinity()}).height;
  if (room < needed) {
    textViewHeightConstraint->setConstant(room);
    text.setScrollEnabled(true);
  } else {
    textViewHeightConstraint->setConstant(needed);
    text.setScrollEnabled(false);
  }
  root.layoutIfNeeded();
}

void ArticleNoteViewController::textViewDidChange() {
  updateTextViewHeight();
  ui::TextView& text = *textView;
  // In "ab[[]]" with the caret at 6, start is 2 and the caret moves to 4, between the pairs. A
  // caret below 4 returns first, as the unsigned subtraction would wrap.
  const std::size_t caret = text.selectedRange().location;
  if (caret < kBrackets.size()) return;
  const std::size_t start = caret - kBrackets.size();
  if (text.textInRange({start, kBrackets.size()}) == kBrackets) text.setSelectedRange({start + 2, 0});
}

void ArticleNoteViewController::keyboardShow(const ui::Rect& frame) {
  keyboardHeight = frame.height();
  updateTextViewHeight();
}

void ArticleNoteViewController::keyboardHide() {
  keyboardHeight = 0;
  updateTextViewHeight();
}

void ArticleNoteViewController::pressesBegan(const std::vector<ui::Press>& presses, ui::PressEvent& event) {
  for (const auto& press : presses) {
    const bool returnKey = press.key.charactersIgnoringModifiers == "\r";
    if (returnKey && (press.key.modifierFlags & (ui::kShift | ui::kOption)) == 0) {
      // The event is not passed on to the base class here, so this Return sends instead of being
      // handled as typing.
      if (noteInputView_->sendAction) noteInputView_->sendAction();
      return;
    }
  }
  ViewController::pressesBegan(presses, event);
}

}  // namespace lexora::save
