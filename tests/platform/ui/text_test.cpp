/*
 * Checks text measuring, the editing rules of text views and text fields, dragging in a scroll
 * view, and the tag views built on top of them, without a sheet or a run loop. Views are made on
 * their own and called directly, and their callbacks write to local logs that are compared in
 * order. Positions in a text view count UTF-16 units while the strings hold UTF-8, so the expected
 * carets differ from byte counts. The tag field tests edit through the inner text field, which is
 * where commas, line breaks and backspaces come in.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/tags.h"
#include "platform/ui/text.h"
#include "platform/ui/text_measure.h"

namespace lexora::platform::ui {
namespace {

constexpr std::string_view kEmoji = "\xF0\x9F\x98\x80";  // two UTF-16 units

TEST(TextMeasureTest, MeasuresByTheFixedRule) {
  // The width is half the font size per character, and the line height is 1.2 times the size,
  // rounded up: 10 gives 5 and 12. The emoji counts as two characters, and a combining accent adds
  // no width.
  const Font font{"CamphorW01-Medium", 10};  // a character 5 wide, a line 12 high
  EXPECT_EQ(textWidth("abcd", font), 20);
  EXPECT_EQ(textWidth(kEmoji, font), 10);
  EXPECT_EQ(textWidth("e\xCC\x81", font), 5);  // e and a combining acute accent
  // Empty text still takes one line. A width of 0 in the calls below means no limit, and a break
  // at the end opens another line: "ab\ncd\n" has three lines, 3 x 12 = 36.
  EXPECT_EQ(measureText("", font, 100), (Size{0, 12}));
  EXPECT_EQ(measureText("abcd", font, 0), (Size{20, 12}));
  EXPECT_EQ(measureText("ab\ncd\n", font, 0), (Size{10, 36}));
  // 50 wide holds ten characters: "hello world again" wraps after the blanks.
  EXPECT_EQ(measureText("hello world again", font, 50), (Size{25, 36}));
  // Ten characters fit in 50, so the sixteen are cut into ten and six: two lines, 24 high.
  EXPECT_EQ(measureText("abcdefghijklmnop", font, 50), (Size{50, 24}));  // a long word is cut
  EXPECT_EQ(measureText("x", Font{"F", 15}, 0).height, 18);
  EXPECT_EQ(measureText("x", Font{"F", 13}, 0).height, 16);  // 15.6 rounds up
}

TEST(TextViewTest, TypingReplacesTheSelectionInUtf16Positions) {
  auto view = std::make_shared<TextView>();
  std::vector<std::string> changes;
  view->onDidChange = [&](TextView& v) { changes.push_back(v.text()); };
  // "hi " takes 3 units, the emoji 2 and " there" 6, which makes 11. The word "there" thus starts
  // at 3 + 2 + 1 = 6, and four characters typed over it leave the caret at 10.
  view->setText(std::string("hi ") + std::string(kEmoji) + " there");
  EXPECT_TRUE(changes.empty());  // set from code: no callback
  EXPECT_EQ(view->length(), 11u);
  EXPECT_EQ(view->selectedRange(), (Utf16Range{11, 0}));

  view->setSelectedRange({6, 5});  // "there"
  view->insertText("[[]]");
  EXPECT_EQ(view->text(), std::string("hi ") + std::string(kEmoji) + " [[]]");
  EXPECT_EQ(view->selectedRange(), (Utf16Range{10, 0}));
  EXPECT_EQ(view->textInRange({6, 4}), "[[]]");
  EXPECT_EQ(view->textInRange({3, 1}), std::nullopt);  // half the emoji
  EXPECT_EQ(changes.size(), 1u);

  view->setSelectedRange({6, 0});
  view->deleteBackward();  // the blank
  view->deleteBackward();  // the whole emoji
  EXPECT_EQ(view->text(), "hi [[]]");
  EXPECT_EQ(view->selectedRange(), (Utf16Range{3, 0}));
  view->setSelectedRange({0, 0});
  view->deleteBackward();  // nothing before the caret
  // One insertion and two deletions make three calls. The backspace at the start of the text
  // changed nothing and so called nothing.
  EXPECT_EQ(changes.size(), 3u);

  view->setText(std::string(kEmoji));
  view->setSelectedRange({1, 5});  // inside the pair, past the end
  // The start moves back to 0 so as not to split the pair, and the end is cut to the length of 2.
  EXPECT_EQ(view->selectedRange(), (Utf16Range{0, 2}));
}

// Backspace removes what a person sees as one character, in a text view at its caret and in a
// text field at its end.
TEST(TextViewTest, BackspaceRemovesOneCharacterAsSeen) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string france = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  const std::string thumbDark = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBF";  // with a skin tone
  struct Case {
    const char* label;
    std::string text;
    std::string left;
  };
  const Case cases[] = {
      {"a family joined by zero-width joiners", "a" + family, "a"},
      {"a flag of two regional indicators", "a" + france, "a"},
      {"two flags: the last one", "a" + france + france, "a" + france},
      {"an emoji with a skin tone", "a" + thumbDark, "a"},
      {"a letter and a combining accent", "ae\xCC\x81", "a"},
      {"Hangul syllable from jamo", "a\xE1\x84\x80\xE1\x85\xA1", "a"},
      {"a CR LF pair", "a\r\n", "a"},
      {"a plain letter", "ab", "a"},
  };
  // The leading "a" must survive in each case. Removing too little would leave a bare "e" or a
  // lone half of a flag; removing too much would take the "a" as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto view = std::make_shared<TextView>();
    view->setText(c.text);
    view->deleteBackward();
    EXPECT_EQ(view->text(), c.left);
    EXPECT_EQ(view->selectedRange(), (Utf16Range{extension::utf16Length(c.left), 0}));
    auto field = std::make_shared<TextField>();
    field->setText(c.text);
    field->deleteBackward();
    EXPECT_EQ(field->text(), c.left);
  }
  // At a caret inside the text: the character before it.
  auto view = std::make_shared<TextView>();
  view->setText(france + "x" + family + "y");
  // The flag takes 4 units, the x 1 and the family 8, which puts the caret at 13, just before the
  // y. Removing the family moves it back by 8, to 5.
  view->setSelectedRange({4 + 1 + 8, 0});
  view->deleteBackward();
  EXPECT_EQ(view->text(), france + "xy");
  EXPECT_EQ(view->selectedRange(), (Utf16Range{5, 0}));
}

TEST(TextViewTest, TextIsOneInsertionAndAlwaysValidUtf8) {
  // U+FFFD, the replacement character, one UTF-16 unit long. In these cases it stands in once per
  // bad byte, so a three-byte character cut after two bytes leaves two of them and not one.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* label;
    std::vector<std::string> insertions;
    std::string text;
    std::size_t caret;
  };
  const Case cases[] = {
      {"lines and characters of any size in one change",
       {"\xC3\xA9x\n\xE6\x9D\xB1" + std::string(kEmoji)},
       "\xC3\xA9x\n\xE6\x9D\xB1" + std::string(kEmoji),
       6},
      // Bytes typed one by one never join into a character the caret does not know of.
      {"a character's bytes inserted apart", {"\xC3", "\xA9", "x"}, fffd + fffd + "x", 3},
      {"invalid bytes", {"a\xFF\xFE" "b"}, "a" + fffd + fffd + "b", 4},
      {"a cut-off character at the end", {"x\xE6\x9D"}, "x" + fffd + fffd, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto view = std::make_shared<TextView>();
    int changes = 0;
    view->onDidChange = [&](TextView&) { ++changes; };
    for (const auto& insertion : c.insertions) view->insertText(insertion);
    EXPECT_EQ(view->text(), c.text);
    EXPECT_EQ(view->selectedRange(), (Utf16Range{c.caret, 0}));
    EXPECT_EQ(view->length(), c.caret);
    // The callback runs once per insertText() call, however many lines or characters the call
    // brings.
    EXPECT_EQ(changes, static_cast<int>(c.insertions.size()));
  }
  auto view = std::make_shared<TextView>();
  view->setText("\xC3");
  EXPECT_EQ(view->text(), fffd);
  EXPECT_EQ(view->selectedRange(), (Utf16Range{1, 0}));
}

TEST(TextFieldTest, TypedTextIsTakenPieceByPieceBetweenLineBreaks) {
  auto field = std::make_shared<TextField>();
  std::vector<std::string> seen;
  field->onShouldChange = [&](TextField&, std::string_view piece) {
    seen.push_back("change:" + std::string(piece));
    return piece != "no";
  };
  field->onShouldReturn = [&](TextField& f) {
    seen.push_back("return:" + f.text());
    return false;
  };
  // Each line break asks onShouldReturn, even after the refused "no" and between the two adjacent
  // breaks, where there is no piece to offer. The refused piece leaves "ab" as it was. The bad
  // byte is already replaced when the callback sees the last piece.
  field->insertText("ab\nno\n\ncd\xFF");
  EXPECT_EQ(field->text(), "abcd\xEF\xBF\xBD");
  EXPECT_EQ(seen, (std::vector<std::string>{"change:ab", "return:ab", "change:no", "return:ab", "return:ab",
                                            "change:cd\xEF\xBF\xBD"}));
}

TEST(TextViewTest, FittingHeightFollowsTheMeasurerAndTheInsets) {
  auto view = std::make_shared<TextView>();
  view->setFont(Font{"F", 10});
  view->setText("abcdefghij");  // 50 wide
  view->setTextContainerInset({});
  view->setLineFragmentPadding(0);
  // Ten characters of 5 fill a width of 50 exactly and stay on one line; at 40 eight fit, and the
  // other two need a second line.
  EXPECT_EQ(view->sizeThatFits({50, 1000}).height, 12);
  EXPECT_EQ(view->sizeThatFits({40, 1000}).height, 24);
  view->setTextContainerInset({8, 0, 8, 0});
  view->setLineFragmentPadding(5);  // 10 of the 60 go to padding
  // The padding applies on both sides, so 60 - 2 x 5 = 50 is left and the text keeps one line: 12
  // + 8 + 8 = 28.
  EXPECT_EQ(view->sizeThatFits({60, 1000}).height, 28);
}

TEST(ScrollViewTest, ADragAsksTheDelegateWithItsVelocity) {
  auto scroll = std::make_shared<ScrollView>();
  scroll->setContentInset({10, 0, 0, 0});
  scroll->setContentOffset({0, -10});
  std::vector<double> seen;
  scroll->onWillBeginDragging = [&](ScrollView& s) {
    seen.push_back(s.panVelocity().y);
    // With a top inset of 10, an offset of -10 is the resting place at the top. A drag of 120
    // there meets both conditions and turns bouncing off; -40 fails the first and turns it on
    // again. The velocity must therefore be set before the callback runs.
    s.setBounces(!(s.panVelocity().y >= 0 && s.contentOffset().y <= -s.adjustedContentInset().top));
  };
  scroll->beginDragging({0, 120});  // pulling down at the top
  EXPECT_FALSE(scroll->bounces());
  scroll->beginDragging({0, -40});
  EXPECT_TRUE(scroll->bounces());
  EXPECT_EQ(seen, (std::vector<double>{120, -40}));
}

class TagFieldTest : public ::testing::Test {
 protected:
  std::shared_ptr<TagField> field = std::make_shared<TagField>();
  std::vector<std::string> events;

  void SetUp() override {
    field->onDidChangeText = [this](TagField&, const std::optional<std::string>& text) {
      events.push_back("text:" + text.value_or("<none>"));
    };
    field->onDidAddTag = [this](TagField&, const FieldTag& tag) { events.push_back("add:" + tag.text); };
    field->onDidRemoveTag = [this](TagField&, const FieldTag& tag) { events.push_back("remove:" + tag.text); };
  }

  void type(std::string_view text) {
    // Inserts one byte at a time, as single key presses would, so it suits ASCII text only: the
    // bytes of a longer character would go in apart.
    for (char c : text) field->textField().insertText(std::string(1, c));
  }

  std::vector<std::string> tags() const {
    std::vector<std::string> out;
    for (const auto& t : field->tags()) out.push_back(t.text);
    return out;
  }
};

TEST_F(TagFieldTest, ReturnAndCommaTurnTheTrimmedEntryIntoATag) {
  type("ab");
  field->textField().insertText("\n");
  type(" later ,x");
  EXPECT_EQ(tags(), (std::vector<std::string>{"ab", "later"}));
  EXPECT_EQ(field->textField().text(), "x");
  // A new tag is reported before the entry is cleared, so "add:" comes ahead of the empty "text:".
  // The comma itself does not appear in a text event, and the blanks around "later" are cut from
  // the tag, not from the entry while it is typed.
  EXPECT_EQ(events, (std::vector<std::string>{"text:a", "text:ab", "add:ab", "text:", "text: ", "text: l", "text: la",
                                              "text: lat", "text: late", "text: later", "text: later ", "add:later",
                                              "text:", "text:x"}));
  events.clear();
  type(",");  // "x"
  type("   ,");  // blanks make no tag and stay
  EXPECT_EQ(tags(), (std::vector<std::string>{"ab", "later", "x"}));
  EXPECT_EQ(field->textField().text(), "   ");
}

TEST_F(TagFieldTest, TheAcceptanceCheckReadsTheEntryAndCanRefuse) {
  std::vector<std::string> asked;
  // The check gets the field and not the proposed tag, so it has to read the entry, which still
  // holds the text at that moment.
  field->onShouldAcceptTag = [&](TagField& f) {
    asked.push_back(f.textField().text());
    return f.textField().text() != "Reading";
  };
  type("Reading,");
  EXPECT_TRUE(tags().empty());
  EXPECT_EQ(field->textField().text(), "Reading");  // refused: stays, without the comma
  field->textField().setText("reading");
  field->textField().insertText("\n");
  EXPECT_EQ(tags(), std::vector<std::string>{"reading"});
  EXPECT_EQ(asked, (std::vector<std::string>{"Reading", "reading"}));

  field->acceptTagOn = kAcceptOnReturn;
  type("a,b");
  EXPECT_EQ(field->textField().text(), "a,b");  // a comma is plain text now
}

TEST_F(TagFieldTest, DelimitersWithinOneInsertionEachMakeATag) {
  // The text arrives as pieces between delimiters, so there is one text event per piece and not
  // per character. The empty piece between the two commas gives neither an event nor a tag.
  field->textField().insertText("ab, cd,,ef\ngh");
  EXPECT_EQ(tags(), (std::vector<std::string>{"ab", "cd", "ef"}));
  EXPECT_EQ(field->textField().text(), "gh");
  EXPECT_EQ(events, (std::vector<std::string>{"text:ab", "add:ab", "text:", "text: cd", "add:cd", "text:", "text:ef",
                                              "add:ef", "text:", "text:gh"}));
}

TEST_F(TagFieldTest, NoEmptyOrRepeatedTagsAndBackspaceSelectsThenRemoves) {
  field->addTag("one");
  field->addTag("one");
  field->addTag("");
  field->addTag("two");
  EXPECT_EQ(tags(), (std::vector<std::string>{"one", "two"}));
  // The entry is empty, so the first backspace only selects the last tag, "two" at index 1, and
  // the second removes it.
  field->textField().deleteBackward();
  EXPECT_EQ(field->selectedTagIndex(), 1u);
  EXPECT_EQ(tags().size(), 2u);
  field->textField().deleteBackward();
  EXPECT_EQ(tags(), std::vector<std::string>{"one"});
  field->textField().deleteBackward();  // selects "one"
  type("z");                            // typing deselects
  EXPECT_FALSE(field->selectedTagIndex());
  // Were "one" still selected, this backspace could remove it. Since typing has dropped the
  // selection, it edits the entry.
  field->textField().deleteBackward();  // deletes "z" from the entry
  EXPECT_EQ(tags(), std::vector<std::string>{"one"});
  EXPECT_EQ(field->textField().text(), "");
  field->removeAllTags();
  EXPECT_TRUE(tags().empty());
}

TEST(TagListViewTest, TapsLongPressesAndIntrinsicSize) {
  auto list = std::make_shared<TagListView>();
  list->textFont = Font{"CamphorW01-Bold", 10};  // a character 5 wide, a line 12 high
  list->paddingX = 15;
  list->paddingY = 10;
  list->marginX = 10;
  list->marginY = 12;
  std::vector<std::string> pressed;
  list->onTagPressed = [&](const std::string& title, TagView&, TagListView&) { pressed.push_back(title); };
  list->onTagLongPressed = [&](const std::string& title, TagView&, TagListView&) { pressed.push_back("long " + title); };
  // A tag is its text plus the padding on both sides: "abcd" is 4 x 5 + 2 x 15 = 50 wide, and the
  // height is 12 + 2 x 10 = 32.
  const auto views = list->addTags({"abcd", "ef", "ghijklmn"});  // 50, 40 and 70 wide; 32 high
  EXPECT_EQ(list->titles(), (std::vector<std::string>{"abcd", "ef", "ghijklmn"}));

  views[1]->sendActions(ControlEvent::touchUpInside);
  views[1]->longPress();
  // Long presses reach the list through this callback on the tag view, so clearing it silences
  // this one tag.
  views[2]->onLongPress = nullptr;
  views[2]->longPress();
  EXPECT_EQ(pressed, (std::vector<std::string>{"ef", "long ef"}));

  // The tags and two margins add up to 50 + 10 + 40 + 10 + 70 = 180.
  EXPECT_EQ(list->intrinsicContentSize(), (Size{180, 32}));  // one row without a width
  list->setFrame({{0, 0}, {120, 0}});
  // In 120 the third tag no longer fits beside the others and starts a second row. The width is
  // that of the wider row, 100, and the height is 32 + 12 + 32 = 76.
  EXPECT_EQ(list->intrinsicContentSize(), (Size{100, 76}));  // 50+10+40 | 70
  list->removeAllTags();
  EXPECT_TRUE(list->subviews().empty());
  EXPECT_EQ(list->intrinsicContentSize(), (Size{0, 0}));
}

}  // namespace
}  // namespace lexora::platform::ui
