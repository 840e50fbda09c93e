// ArticleNoteViewController: the note editor the save screen shows over itself.
//
// A text view that grows with its text up to the room above the keyboard (then scrolls), with a
// keyboard bar (ArticleNoteInputView) that inserts "[[]]" or "#" and sends. Sending, by the bar or
// by Return on a hardware keyboard (Shift+Return and Option+Return type a line break instead),
// hands the whole text to doneEditingNote; the close control hands back no note. The editor never
// removes itself. Its set-up runs once, at its first showing: a later showing keeps the text.
//
// Positions are UTF-16 code units, as the text view counts them. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/keyboard.h"
#include "platform/ui/layout.h"
#include "platform/ui/text.h"
#include "platform/ui/view_controller.h"
#include "save-extension/article_note_input_view.h"

namespace lexora::save {

class ArticleNoteViewController final : public ui::ViewController {
 public:
  static constexpr const char* kClassName = "ArticleNoteViewController";
  // The room kept free below the text view, besides the keyboard.
  static constexpr double kReservedHeight = 70;

  explicit ArticleNoteViewController(const ui::Environment& environment);

  ui::Outlet<ui::TextView> textView;
  ui::Outlet<ui::Constraint> stackViewBottomConstraint;
  ui::Outlet<ui::Constraint> textViewHeightConstraint;
  // Set by the save screen: the note sent (possibly empty), or none when closed.
  std::function<void(std::optional<std::string> note)> doneEditingNote = [](std::optional<std::string>) {};
  // The height of the keyboard shown; 0 while it is hidden.
  double keyboardHeight = 0;

  ArticleNoteInputView& noteInputView() const { return *noteInputView_; }
  ui::View* inputAccessoryView() const override { return noteInputView_.get(); }

  void pressesBegan(const std::vector<ui::Press>& presses, ui::PressEvent& event) override;

 protected:
  void viewDidLoad() override;

 private:
  void textViewDidChange();
  void updateTextViewHeight();
  void sendNote();
  void keyboardShow(const ui::Rect& frame);
  void keyboardHide();

  std::shared_ptr<ArticleNoteInputView> noteInputView_;
  ui::KeyboardObservation keyboard_;
};

}  // namespace lexora::save
