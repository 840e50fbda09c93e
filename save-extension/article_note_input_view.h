// ArticleNoteInputView: the bar the note editor shows above the keyboard. Three buttons sit at its
// right end, left to right: bracket, hash and send. Each runs a callback the editor installs
// (none at first: a tap then does nothing); the bar knows nothing of notes.
//
// The bar builds its views and constraints in code. Its images ("Bracket", "Hashtab",
// "Send Active", "Send Inactive") come from the environment's resources; a missing one throws
// ResourceError from the constructor. Its own intrinsic size is zero: its height (at least 50)
// comes from its constraints. The buttons have no identifiers; they are found by their actions
// ("bracketTapped", "tagTapped", "sendTapped").
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/controls.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "save-extension/sheet_colors.h"

namespace lexora::save {

namespace ui = platform::ui;

class ArticleNoteInputView final : public ui::View {
 public:
  explicit ArticleNoteInputView(const ui::Environment& environment);
  std::string_view className() const override { return "ArticleNoteInputView"; }

  ui::View& lineView() const { return *lineView_; }
  ui::Button& sendButton() const { return *sendButton_; }
  ui::View& backgroundView() const { return *backgroundView_; }
  ui::StackView& buttonStackView();
  ui::Button& tagButton();
  ui::Button& bracketButton();

  std::function<void()> sendAction;
  std::function<void()> addTagAction;
  std::function<void()> addBracketAction;

  ui::Size intrinsicContentSize() const override { return {0, 0}; }

 private:
  std::shared_ptr<ui::Button> makeIconButton(const char* image, const char* action);
  void setupViews();

  const ui::Environment& environment_;
  std::shared_ptr<ui::View> lineView_;
  std::shared_ptr<ui::Button> sendButton_;
  std::shared_ptr<ui::View> backgroundView_;
  std::shared_ptr<ui::StackView> buttonStackView_;
  std::shared_ptr<ui::Button> tagButton_;
  std::shared_ptr<ui::Button> bracketButton_;
};

}  // namespace lexora::save
