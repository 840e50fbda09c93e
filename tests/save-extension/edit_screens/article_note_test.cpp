// The note editor and its keyboard bar on the manual clock, in a sheet of 390 x 844 points.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/keyboard.h"
#include "save-extension/article_note_view_controller.h"
#include "save-extension/edit_screens/edit_screens_fixture.h"

namespace lexora::save {
namespace {

// Selections and carets are counted in UTF-16 units, not in the bytes of a std::string: this
// character takes four bytes in the string but moves the caret by two.
constexpr std::string_view kEmoji = "\xF0\x9F\x98\x80";  // two UTF-16 units

// Each test starts with the editor as the sheet's root and its callback recording into `notes`: an
// entry with text comes from send, an empty optional from close. The helpers run the loop after
// every input, so the expectations see its effects.
class ArticleNoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    editor = std::make_shared<ArticleNoteViewController>(w.env);
    editor->doneEditingNote = [this](std::optional<std::string> note) { notes.push_back(std::move(note)); };
    w.sheet.setRootViewController(editor);
    w.pump();
  }

  ui::TextView& text() const { return *editor->textView; }
  // Reads the constraint's constant, the value the height rule sets, so no layout pass has to run
  // before it is checked.
  double height() const { return editor->textViewHeightConstraint->constant(); }
  void type(std::string_view t) {
    // A fatal assertion in a helper returns from the helper only. The loop is then not run, but
    // the calling test goes on to its next line.
    ASSERT_TRUE(w.sheet.type(t));
    w.pump();
  }
  void press(const ui::Key& key) {
    ASSERT_TRUE(w.sheet.pressKey(key));
    w.pump();
  }
  void bar(std::string_view action) {
    // The control is found by the name of its action, so a renamed action fails here and not in a
    // later expectation.
    EXPECT_EQ(w.sheet.tap(action), ui::TapResult::control) << action;
    w.pump();
  }

  // Must stay the first member: the editor is made from `w.env`, and members are destroyed in
  // reverse order, so the environment outlives this reference to the editor.
  EditWorld w;
  std::shared_ptr<ArticleNoteViewController> editor;
  std::vector<std::optional<std::string>> notes;
};

// Nothing is tapped or typed here, so this pins the state that showing the editor leaves by
// itself, including that the text view takes the keyboard unasked.
TEST_F(ArticleNoteTest, SetUpEmptiesTheTextAndTakesTheKeyboardWithTheBar) {
  EXPECT_EQ(text().text(), "");
  EXPECT_EQ(text().lineFragmentPadding(), 0);
  EXPECT_EQ(text().textContainerInset(), ui::EdgeInsets{});
  EXPECT_EQ(text().keyboardDismissMode(), ui::KeyboardDismissMode::interactive);
  EXPECT_EQ(w.sheet.firstResponder(), &text());
  EXPECT_EQ(w.sheet.inputAccessoryView(), &editor->noteInputView());
  EXPECT_EQ(editor->noteInputView().backgroundColor(), ui::Color::systemBackground());
}

// The rule: after an insertion, if the four UTF-16 units before the caret are "[[]]", the caret
// goes back two. Typing "]" at 7 in "see [[]" puts the caret at 8, and the rule moves it to 6,
// between the brackets.
TEST_F(ArticleNoteTest, CaretRuleAfterBrackets) {
  struct Case {
    const char* label;
    std::string initial;
    // Location, then length: {4, 4} selects "word" in "see word", and a length of 0 is a plain
    // caret.
    ui::Utf16Range selection;
    std::string action;  // "bracket", "hash" or text to type
    std::string expected;
    ui::Utf16Range caret;
  };
  const std::string emoji(kEmoji);
  // Cases that must not move the caret matter as much as those that do. After "[[]]ab" the four
  // units are "]]ab". After the hash they are "[]]#". With the emoji and "[]]" the caret is at 5,
  // and the four units start at the emoji's second half, so the comparison has to cope with half a
  // character.
  const Case cases[] = {
      {"bracket button in an empty note", "", {0, 0}, "bracket", "[[]]", {2, 0}},
      {"typed by hand", "", {0, 0}, "[[]]", "[[]]", {2, 0}},
      {"typed with more in one insertion: only the text before the caret counts", "", {0, 0}, "[[]]ab", "[[]]ab",
       {6, 0}},
      {"the last of the four typed", "see [[]", {7, 0}, "]", "see [[]]", {6, 0}},
      {"a selected word is replaced", "see word", {4, 4}, "bracket", "see [[]]", {6, 0}},
      {"an emoji before the caret", emoji, {2, 0}, "bracket", emoji + "[[]]", {4, 0}},
      {"an emoji, typed", "a" + emoji + "[[]", {6, 0}, "]", "a" + emoji + "[[]]", {5, 0}},
      {"in the middle of the text", "ab cd", {2, 0}, "bracket", "ab[[]] cd", {4, 0}},
      {"hash inserts and leaves the caret after it", "ab", {1, 0}, "hash", "a#b", {2, 0}},
      {"hash after brackets does not move the caret", "[[]]", {4, 0}, "hash", "[[]]#", {5, 0}},
      {"four units before the caret split an emoji", emoji + "[]", {4, 0}, "]", emoji + "[]]", {5, 0}},
      {"fewer than four before the caret", "[]", {2, 0}, "]", "[]]", {3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    text().setText(c.initial);
    // Comes after setText because the range refers to the new text.
    text().setSelectedRange(c.selection);
    if (c.action == "bracket") {
      bar("bracketTapped");
    } else if (c.action == "hash") {
      bar("tagTapped");
    } else {
      type(c.action);
    }
    EXPECT_EQ(text().text(), c.expected);
    EXPECT_EQ(text().selectedRange(), c.caret);
  }
  // Typed, then filled: the caret went between the brackets.
  text().setText("");
  type("[[]]");
  // The first insertion leaves the caret at 2, so "ab" lands inside the brackets. The four units
  // before the caret are then "[[ab", which do not match, and the caret stays at 4.
  type("ab");
  EXPECT_EQ(text().text(), "[[ab]]");
  EXPECT_EQ(text().selectedRange(), (ui::Utf16Range{4, 0}));
}

// Only the Shift and Option bits decide. Control and Command do not stop the sending, but Command
// together with Shift still gives a line break, so the modifiers have to be tested as bits and not
// compared as a whole.
TEST_F(ArticleNoteTest, ReturnSendsUnlessShiftOrOption) {
  struct Case {
    unsigned modifiers;
    bool sends;
  };
  const Case cases[] = {
      {0, true},
      {ui::kControl, true},
      {ui::kCommand, true},
      {ui::kShift, false},
      {ui::kOption, false},
      {ui::kShift | ui::kOption, false},
      {ui::kShift | ui::kCommand, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modifiers);
    notes.clear();
    text().setText("note");
    // Needed in each case, since a case that sends gives up the keyboard and the next key press
    // would have no text view to go to.
    ASSERT_TRUE(text().becomeFirstResponder());
    press(ui::Key::returnKey(c.modifiers));
    if (c.sends) {
      EXPECT_EQ(notes, (std::vector<std::optional<std::string>>{"note"}));
      // The key that sends is used up: no line break gets into the text.
      EXPECT_EQ(text().text(), "note");
      EXPECT_EQ(w.sheet.firstResponder(), nullptr);
    } else {
      EXPECT_TRUE(notes.empty());
      EXPECT_EQ(text().text(), "note\n");
      EXPECT_EQ(w.sheet.firstResponder(), &text());
    }
  }
  // Other keys are typed as usual.
  press(ui::Key::character("x"));
  EXPECT_EQ(text().text(), "note\nx");
}

TEST_F(ArticleNoteTest, SendAndClose) {
  bar("sendTapped");
  EXPECT_EQ(notes, (std::vector<std::optional<std::string>>{""}));  // an empty note is a note
  EXPECT_EQ(w.sheet.firstResponder(), nullptr);

  // Sending has just given up the keyboard, so it is taken again before typing.
  ASSERT_TRUE(text().becomeFirstResponder());
  type("keep");
  EXPECT_EQ(w.sheet.tap("closeButtonTapped"), ui::TapResult::control);
  w.pump();
  // Close reports an empty optional, which the receiver can tell from the empty string that send
  // gave above. The typed text is not passed on.
  EXPECT_EQ(notes.back(), std::nullopt);
  EXPECT_EQ(w.sheet.firstResponder(), &text());  // close leaves the keyboard alone
  EXPECT_EQ(text().text(), "keep");
}

// Sheet 844 high: the room is 844 - 70 - the keyboard. A line of the 17-point font is 20.4 high,
// so n lines need ceil(20.4 n).
TEST_F(ArticleNoteTest, HeightFollowsTheTextUpToTheRoomAboveTheKeyboard) {
  struct Case {
    const char* label;
    int lines;
    std::optional<double> keyboard;  // none: hidden
    double height;
    bool scrolls;
  };
  // With a keyboard of 300 the room is 474: 23 lines need ceil(469.2) = 470 and fit, while 40
  // lines need 816 and are cut to 474 and scroll. A keyboard of 800 would leave 844 - 70 - 800 =
  // -26, which becomes 0.
  const Case cases[] = {
      {"one line, keyboard hidden", 1, std::nullopt, 21, false},
      {"one line, keyboard shown", 1, 300, 21, false},
      {"ten lines", 10, 300, 204, false},
      {"long, keyboard shown: the room", 40, 300, 474, true},
      {"long, keyboard hidden: the room grows by its height", 40, std::nullopt, 774, true},
      {"just fits", 23, 300, 470, false},
      {"keyboard taller than the room: zero, never below", 3, 800, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.keyboard) {
      w.sheet.showKeyboard(*c.keyboard);
    } else {
      w.sheet.hideKeyboard();
    }
    w.pump();
    EXPECT_EQ(editor->keyboardHeight, c.keyboard.value_or(0));
    std::string note = "x";
    for (int i = 1; i < c.lines; ++i) note += "\nx";
    // All but the last character is set directly and the last one is typed, so that the text view
    // reports a change. For one line this means an empty text and then "x".
    text().setText(note.substr(0, note.size() - 1));
    type(note.substr(note.size() - 1));  // the change runs the height rule
    EXPECT_EQ(height(), c.height);
    EXPECT_EQ(text().isScrollEnabled(), c.scrolls);
  }
  // A keyboard notification alone also runs it.
  w.sheet.hideKeyboard();
  w.pump();
  // The text is still the three lines of the last case: ceil(61.2) = 62, far below the 774 of
  // room, so scrolling goes off again without any typing.
  EXPECT_EQ(height(), 62);
  EXPECT_FALSE(text().isScrollEnabled());
}

TEST_F(ArticleNoteTest, AKeyboardNotificationWithoutAFrameChangesNothing) {
  w.sheet.showKeyboard(300);
  w.pump();
  // One notification carries data but no frame, the next carries no data at all. Both must leave
  // the earlier 300 in place and not fall back to 0.
  w.notifications.post(platform::kKeyboardWillShow, nlohmann::json{{"other", 1}});
  w.notifications.post(platform::kKeyboardWillShow);
  w.pump();
  EXPECT_EQ(editor->keyboardHeight, 300);
  w.notifications.post(platform::kKeyboardWillHide);  // hiding needs no frame
  w.pump();
  EXPECT_EQ(editor->keyboardHeight, 0);
}

// Shown over a parent, taken back, shown again: the text stays, the keyboard does not come back
// by itself, and the bar's actions never keep the editor alive.
TEST(ArticleNoteOpeningsTest, ASecondShowingKeepsTheText) {
  EditWorld w;
  auto parent = std::make_shared<ParentScreen>(w.env);
  w.sheet.setRootViewController(parent);
  auto editor = std::make_shared<ArticleNoteViewController>(w.env);
  std::vector<std::optional<std::string>> notes;
  // Captures by reference on purpose: a copy of the shared pointer stored in the editor's own
  // callback would keep the editor alive for ever, and the expiry check below would fail.
  editor->doneEditingNote = [&](std::optional<std::string> note) {
    notes.push_back(note);
    // The editor is removed while its own callback is running. The local `editor` still owns it,
    // so it outlives the call.
    parent->remove(*editor);
  };
  parent->show(editor);
  w.pump();
  w.sheet.type("first");
  w.pump();
  EXPECT_EQ(w.sheet.tap("sendTapped"), ui::TapResult::control);
  w.pump();
  EXPECT_EQ(editor->parent(), nullptr);

  parent->show(editor);
  w.pump();
  EXPECT_EQ(editor->textView->text(), "first");
  EXPECT_EQ(w.sheet.firstResponder(), nullptr);
  EXPECT_EQ(w.sheet.tap("closeButtonTapped"), ui::TapResult::control);
  w.pump();
  EXPECT_EQ(notes, (std::vector<std::optional<std::string>>{"first", std::nullopt}));

  // Takes shared ownership of the bar, so that its actions can still be run after the editor is
  // destroyed.
  auto bar = std::static_pointer_cast<ArticleNoteInputView>(editor->noteInputView().shared_from_this());
  std::weak_ptr<ArticleNoteViewController> weak = editor;
  // Drops the last owner. Expiry right after it shows that the parent, the sheet and the bar's
  // actions hold no owning pointer.
  editor.reset();
  EXPECT_TRUE(weak.expired());
  bar->sendAction();  // the editor is gone: nothing happens
  bar->addTagAction();
  bar->addBracketAction();
}

// `doneEditingNote` is left as the constructor made it. Both taps must reach their controls and
// run through without a receiver.
TEST(ArticleNoteDefaultsTest, CloseBeforeTheSaveScreenSetsACallbackDoesNothing) {
  EditWorld w;
  auto editor = std::make_shared<ArticleNoteViewController>(w.env);
  w.sheet.setRootViewController(editor);
  w.pump();
  EXPECT_EQ(w.sheet.tap("closeButtonTapped"), ui::TapResult::control);
  EXPECT_EQ(w.sheet.tap("sendTapped"), ui::TapResult::control);
  w.pump();
}

// The bar alone, without editor or sheet, so its buttons are triggered directly and not through
// taps.
class NoteInputViewTest : public ::testing::Test {
 protected:
  EditWorld w;
  std::shared_ptr<ArticleNoteInputView> bar = std::make_shared<ArticleNoteInputView>(w.env);
};

TEST_F(NoteInputViewTest, ButtonsRunTheirActionsAndNothingWithoutThem) {
  std::vector<std::string> ran;
  for (ui::Button* b : {&bar->bracketButton(), &bar->tagButton(), &bar->sendButton()})
    b->sendActions(ui::ControlEvent::touchUpInside);
  // The first round runs with no actions set. The second uses the same bar, so an action assigned
  // after construction must be picked up when the button is pressed.
  EXPECT_TRUE(ran.empty());
  bar->sendAction = [&] { ran.push_back("send"); };
  bar->addTagAction = [&] { ran.push_back("tag"); };
  bar->addBracketAction = [&] { ran.push_back("bracket"); };
  for (ui::Button* b : {&bar->bracketButton(), &bar->tagButton(), &bar->sendButton()})
    b->sendActions(ui::ControlEvent::touchUpInside);
  EXPECT_EQ(ran, (std::vector<std::string>{"bracket", "tag", "send"}));
}

TEST_F(NoteInputViewTest, ArrangementImagesAndColours) {
  ui::StackView& stack = bar->buttonStackView();
  // Fatal, because the next lines index into the list.
  ASSERT_EQ(stack.arrangedSubviews().size(), 3u);
  EXPECT_EQ(stack.arrangedSubviews()[0].get(), &bar->bracketButton());
  EXPECT_EQ(stack.arrangedSubviews()[1].get(), &bar->tagButton());
  EXPECT_EQ(stack.arrangedSubviews()[2].get(), &bar->sendButton());
  EXPECT_EQ(stack.axis(), ui::Axis::horizontal);
  EXPECT_EQ(stack.alignment(), ui::StackAlignment::center);
  EXPECT_EQ(stack.spacingAfter(bar->bracketButton()), 10);
  EXPECT_EQ(stack.spacingAfter(bar->tagButton()), 15);
  EXPECT_EQ(bar->bracketButton().image(), ui::Image{"Bracket"});
  EXPECT_EQ(bar->tagButton().image(), ui::Image{"Hashtab"});
  EXPECT_EQ(bar->sendButton().buttonType(), ui::ButtonType::custom);
  EXPECT_EQ(bar->sendButton().image(ui::kNormal), ui::Image{"Send Active"});
  EXPECT_EQ(bar->sendButton().image(ui::kDisabled), ui::Image{"Send Inactive"});
  EXPECT_TRUE(bar->sendButton().isEnabled());
  EXPECT_EQ(bar->intrinsicContentSize(), (ui::Size{0, 0}));
  EXPECT_FALSE(bar->clipsToBounds());

  // The colours depend on the interface style, so they are resolved for each style before
  // comparing: black in light, white in dark, with the same opacity for the icons but not for the
  // line.
  const ui::TraitCollection light{ui::UserInterfaceStyle::light};
  const ui::TraitCollection dark{ui::UserInterfaceStyle::dark};
  EXPECT_EQ(bar->lineView().backgroundColor()->resolved(light), ui::Rgba::black(0.04));
  EXPECT_EQ(bar->lineView().backgroundColor()->resolved(dark), ui::Rgba::white(0.07));
  for (ui::Button* b : {&bar->bracketButton(), &bar->tagButton()}) {
    EXPECT_EQ(b->tintColor().resolved(light), ui::Rgba::black(0.53));
    EXPECT_EQ(b->tintColor().resolved(dark), ui::Rgba::white(0.53));
  }
  EXPECT_EQ(bar->backgroundView().backgroundColor(), ui::Color::systemBackground());
}

// Whether `holder` holds an active constraint on `first`'s attribute with that relation and
// constant, to `second`'s attribute (or to a constant alone when `second` is null).
bool holds(const ui::View& holder, const ui::Object* first, ui::LayoutAttribute attribute, ui::LayoutRelation relation,
           double constant, const ui::Object* second = nullptr,
           std::optional<ui::LayoutAttribute> secondAttribute = std::nullopt) {
  // Looks only at the constraints this holder owns, so the expectations also fix which view each
  // one is installed on.
  for (const auto& c : holder.constraints()) {
    // The order of the anchors counts: the same constraint written from the other view's side is
    // not found.
    if (c->firstAnchor().item() != first || c->firstAnchor().attribute() != attribute) continue;
    if (c->relation() != relation || c->constant() != constant || c->priority() != ui::Constraint::kRequired) continue;
    // Without `second`, a constraint that has a second anchor is passed over, so a fixed height is
    // not confused with a height tied to another view. With `second`, its attribute defaults to
    // the first one's.
    if (second == nullptr ? c->secondAnchor().has_value()
                          : (!c->secondAnchor() || c->secondAnchor()->item() != second ||
                             c->secondAnchor()->attribute() != secondAttribute.value_or(attribute))) {
      continue;
    }
    return true;
  }
  return false;
}

TEST_F(NoteInputViewTest, Constraints) {
  using A = ui::LayoutAttribute;
  using R = ui::LayoutRelation;
  ui::View& b = *bar;
  ui::View* bg = &bar->backgroundView();
  ui::View* line = &bar->lineView();
  ui::View* stack = &bar->buttonStackView();
  EXPECT_TRUE(holds(b, &b, A::height, R::greaterThanOrEqual, 50));
  EXPECT_TRUE(holds(b, bg, A::leading, R::equal, 0, &b));
  EXPECT_TRUE(holds(b, bg, A::trailing, R::equal, 0, &b));
  EXPECT_TRUE(holds(b, bg, A::top, R::equal, 0, &b));
  EXPECT_TRUE(holds(*bg, bg, A::height, R::greaterThanOrEqual, 50));
  // Only the bottom is tied to the safe area. The other three edges follow the bar itself.
  EXPECT_TRUE(holds(b, bg, A::bottom, R::equal, 0, &b.safeAreaLayoutGuide()));
  EXPECT_TRUE(holds(*bg, line, A::leading, R::equal, 0, bg));
  EXPECT_TRUE(holds(*bg, line, A::trailing, R::equal, 0, bg));
  EXPECT_TRUE(holds(*bg, line, A::top, R::equal, 0, bg));
  EXPECT_TRUE(holds(*line, line, A::height, R::equal, 0.5));
  EXPECT_TRUE(holds(*bg, stack, A::top, R::equal, 0, bg));
  EXPECT_TRUE(holds(*bg, stack, A::bottom, R::equal, 0, bg));
  EXPECT_TRUE(holds(*bg, stack, A::trailing, R::equal, -15, bg));
  // The leading edge stays free, so the buttons gather at the trailing end: 30 + 10 + 30 + 15 + 30
  // = 115 points wide, 15 from the edge.
  EXPECT_FALSE(holds(*bg, stack, A::leading, R::equal, 0, bg));
  ui::Button& send = bar->sendButton();
  EXPECT_TRUE(holds(send, &send, A::width, R::equal, 30));
  EXPECT_TRUE(holds(send, &send, A::height, R::equal, 35));
  for (ui::Button* icon : {&bar->bracketButton(), &bar->tagButton()}) {
    EXPECT_TRUE(holds(*icon, icon, A::width, R::equal, 30));
    EXPECT_TRUE(holds(*icon, icon, A::height, R::equal, 30));
  }
}

TEST(NoteInputViewAssetsTest, AMissingImageFailsWhenTheBarIsMade) {
  // A plain UiWorld, because EditWorld registers all the screens' images. With only "Bracket"
  // present, the bar's constructor must throw when it comes to another image.
  ui::UiWorld w;
  w.resources.addImage("Bracket");
  EXPECT_THROW(std::make_shared<ArticleNoteInputView>(w.env), ui::ResourceError);
}

}  // namespace
}  // namespace lexora::save
