// The add-tags screen on the manual clock, with the tags answer scripted.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/keyboard.h"
#include "save-extension/add_tags_view_controller.h"
#include "save-extension/edit_screens/edit_screens_fixture.h"

namespace lexora::save {
namespace {

using Names = std::vector<std::string>;

// The tags request, answered when a test says so, on the main queue as the service does.
struct ScriptedTags {
  explicit ScriptedTags(ui::UiWorld& w) : world(w) {}

  // Held by reference, so the world must outlive this object. Fixtures and tests here declare the
  // world first for that reason.
  ui::UiWorld& world;
  // Unanswered completions, oldest first. Each one also keeps alive whatever it captured, which
  // the lifetime test at the end relies on.
  std::vector<ResultCompletion<List<Tag>>> pending;
  int requests = 0;

  // The returned loader captures this object by address, so it must not be called after the
  // ScriptedTags is gone.
  TagsLoader loader() {
    return [this](ResultCompletion<List<Tag>> completion) {
      ++requests;
      pending.push_back(std::move(completion));
    };
  }
  // Answers with tags of these names (none: a tag without a name).
  void answer(const std::vector<std::optional<std::string>>& names) {
    List<Tag> tags;
    for (const auto& name : names) {
      Tag tag;
      tag.name = name;
      tags.push_back(tag);
    }
    complete(std::move(tags), std::nullopt);
  }
  void fail() { complete(std::nullopt, DataServiceError{std::nullopt, std::nullopt, 500}); }

  // Answers the oldest request and drains the loop, so the screen has already reacted when this
  // returns. With nothing pending, the ASSERT leaves only this function and the calling test
  // carries on.
  void complete(std::optional<List<Tag>> tags, std::optional<DataServiceError> error) {
    ASSERT_FALSE(pending.empty());
    auto completion = std::move(pending.front());
    // The completion is moved out and its slot erased, so afterwards the posted task is its only
    // holder here and frees it once run. A copy left in the queue would keep the screen alive.
    pending.erase(pending.begin());
    world.loop.post([completion = std::move(completion), tags = std::move(tags), error = std::move(error)] {
      completion(tags, error);
    });
    world.loop.runUntilIdle();
  }
};

class AddTagsTest : public ::testing::Test {
 protected:
  // The request has been made but not answered when SetUp ends, so each test decides whether tags
  // arrive, fail or stay pending.
  void SetUp() override {
    screen = std::make_shared<AddTagsViewController>(w.env, tags.loader());
    w.sheet.setRootViewController(screen);
    w.pump();
  }

  Names suggestions() const { return screen->tagsListView->titles(); }
  Names fieldTags() const {
    Names names;
    for (const auto& tag : screen->tagsField->tags()) names.push_back(tag.text);
    return names;
  }
  const std::string& entry() const { return screen->tagsField->textField().text(); }
  // Types through the sheet, as a user would, and adds to the text already in the entry: "re"
  // followed by "a" gives "rea". A failed ASSERT ends only this helper.
  void type(std::string_view text) {
    ASSERT_TRUE(w.sheet.type(text));
    w.pump();
  }
  void pressReturn() {
    ASSERT_TRUE(w.sheet.pressKey(ui::Key::returnKey()));
    w.pump();
  }
  // Taps done and returns what the screen handed back (none when it handed back nothing).
  std::optional<Names> done() {
    // An optional separates a callback that never ran from one that handed back an empty list. The
    // callback refers to this local, so each tap of done that reports a result needs a fresh
    // callback.
    std::optional<Names> result;
    screen->doneEditingTags = [&](Names t) { result = std::move(t); };
    EXPECT_EQ(w.sheet.tap("doneTapped"), ui::TapResult::control);
    w.pump();
    return result;
  }

  // Order matters: tags refers to w, and the screen was built from both. Members are destroyed in
  // reverse, so the screen goes first and the world last.
  EditWorld w;
  ScriptedTags tags{w};
  std::shared_ptr<AddTagsViewController> screen;
};

TEST_F(AddTagsTest, SetUpConfiguresTheFieldAndTheListAndTakesTheKeyboard) {
  ui::TagField& field = *screen->tagsField;
  EXPECT_EQ(field.acceptTagOn, ui::kAcceptOnReturn | ui::kAcceptOnComma);
  EXPECT_EQ(field.placeholder, "Add tags, separated by commas");
  EXPECT_EQ(field.tagFont, (ui::Font{"CamphorW01-Medium", 12}));
  EXPECT_EQ(field.textField().font(), (ui::Font{"CamphorW01-Medium", 15}));
  EXPECT_EQ(field.textField().tintColor(), w.resources.requireColor("Tags Caret"));
  EXPECT_EQ(field.tintColor(), w.resources.requireColor("Tags Tag Background"));
  EXPECT_EQ(field.layer().cornerRadius(), 10);
  EXPECT_EQ(field.contentInset, ui::EdgeInsets::all(5));
  ui::TagListView& list = *screen->tagsListView;
  EXPECT_EQ(list.textFont, (ui::Font{"CamphorW01-Bold", 12}));
  EXPECT_EQ(list.borderWidth, 0.5);
  EXPECT_EQ(list.paddingX, 15);
  EXPECT_EQ(list.marginY, 12);
  EXPECT_EQ(w.sheet.firstResponder(), &field.textField());
  EXPECT_EQ(tags.requests, 1);
  // The resting distance with no keyboard; the keyboard test expects the same value back after
  // hiding.
  EXPECT_EQ(screen->tagsListViewBottomConstraint->constant(), 20);
}

TEST_F(AddTagsTest, SuggestionFilter) {
  // The nameless tag must never show up as a suggestion, while "Reading" and "reading" count as
  // two separate tags. In these literals the letter after a hex escape must not be a hex digit, or
  // it would become part of the escape.
  tags.answer({"Reading", "careers", std::nullopt, "Art", "reading", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9s"});
  struct Case {
    const char* label;
    Names inField;
    std::string typed;
    Names expected;
  };
  const std::string Ete = "\xC3\x89t\xC3\xA9";    // "Été", precomposed
  const std::string etes = "\xC3\xA9t\xC3\xA9s";  // "étés"
  // Matching is by substring, not prefix: "re" finds "careers". It ignores case, but dropping tags
  // already in the field does not: "reading" in the field removes "reading" and keeps "Reading".
  const Case cases[] = {
      {"nothing typed: every named tag, in the answer's order",
       {},
       "",
       {"Reading", "careers", "Art", "reading", Ete, etes}},
      {"lower case", {}, "re", {"Reading", "careers", "reading"}},
      {"upper case", {}, "RE", {"Reading", "careers", "reading"}},
      {"a tag in the field is dropped, with case", {"reading"}, "re", {"Reading", "careers"}},
      {"and with nothing typed", {"Art", "careers"}, "", {"Reading", "reading", Ete, etes}},
      {"non-ASCII, across case", {}, "\xC3\x89T", {Ete, etes}},
      {"a decomposed accent matches a precomposed one", {}, "e\xCC\x81t\xC3\xA9s", {etes}},
      {"no match", {}, "zz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    screen->tagsField->removeAllTags();
    screen->tagsField->textField().setText("");
    for (const auto& t : c.inField) screen->tagsField->addTag(t);
    // Nothing is typed for an empty string, so those cases show that adding a tag refreshes the
    // suggestions without any text change.
    if (!c.typed.empty()) type(c.typed);
    EXPECT_EQ(suggestions(), c.expected);
    // The scrollable height has to follow the list as filtering shortens or lengthens it.
    EXPECT_EQ(screen->tagsScrollView->contentSize().height, screen->tagsListView->intrinsicContentSize().height);
  }
}

TEST_F(AddTagsTest, TagsArrivingAfterTypingAreShownUnfilteredUntilTheTextChanges) {
  type("re");
  EXPECT_EQ(suggestions(), Names{});
  tags.answer({"Reading", "Art", "cars"});
  EXPECT_EQ(suggestions(), (Names{"Reading", "Art", "cars"}));
  // The entry is now "rea", which only "Reading" contains. Filtering by the new letter alone would
  // also have kept "Art" and "cars".
  type("a");
  EXPECT_EQ(suggestions(), (Names{"Reading"}));
}

TEST_F(AddTagsTest, AFailedRequestLeavesTheTagsAndTypingStillWorks) {
  tags.fail();
  EXPECT_TRUE(screen->allTags.empty());
  EXPECT_EQ(suggestions(), Names{});
  // The trailing comma is what turns "later" into a tag; it does not become part of the name.
  type("later,");
  EXPECT_EQ(fieldTags(), Names{"later"});
  // Still one: neither the failure nor the typing causes another request.
  EXPECT_EQ(tags.requests, 1);
}

TEST_F(AddTagsTest, AcceptanceCheckOnReturnAndComma) {
  tags.answer({"reading", "\xC3\xA9t\xC3\xA9", std::nullopt});
  struct Case {
    const char* label;
    std::string typed;
    bool comma;
    Names tagsAfter;
    std::string entryAfter;
  };
  // An exact match with a known tag is accepted, and a match that differs only by case is refused.
  // Refused text stays in the entry for correction, without the comma that triggered the check.
  const Case cases[] = {
      {"differs from a known tag only by case: refused", "Reading", false, {}, "Reading"},
      {"refused on comma too", "READING", true, {}, "READING"},
      {"non-ASCII case variant: refused", "\xC3\x89T\xC3\x89", false, {}, "\xC3\x89T\xC3\x89"},
      {"identical to a known tag: accepted", "reading", false, {"reading"}, ""},
      {"unknown: accepted, trimmed", " later ", true, {"later"}, ""},
      {"blank: nothing added", "   ", false, {}, "   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Refused and blank cases leave their text behind, so both the tags and the entry are cleared
    // before the next case.
    screen->tagsField->removeAllTags();
    screen->tagsField->textField().setText("");
    type(c.typed);
    if (c.comma) {
      type(",");
    } else {
      pressReturn();
    }
    EXPECT_EQ(fieldTags(), c.tagsAfter);
    EXPECT_EQ(entry(), c.entryAfter);
  }
}

TEST_F(AddTagsTest, TappingASuggestionAddsItAndALongPressDoesNothing) {
  tags.answer({"Reading", "Art"});
  std::vector<std::string> longPressed;
  // Records any long press that reaches the list's callback; the test expects none to.
  screen->tagsListView->onTagLongPressed = [&](const std::string& t, ui::TagView&, ui::TagListView&) {
    longPressed.push_back(t);
  };
  // Both names contain an "a" in some case, so both stay listed and "Art" is the last view.
  type("A");
  for (const auto& view : screen->tagsListView->tagViews()) view->longPress();
  EXPECT_TRUE(longPressed.empty());

  ui::TagView& art = *screen->tagsListView->tagViews().back();
  EXPECT_EQ(art.title(), "Art");
  EXPECT_EQ(w.sheet.tap(art), ui::TapResult::control);
  w.pump();
  EXPECT_EQ(fieldTags(), Names{"Art"});
  EXPECT_EQ(suggestions(), Names{"Reading"});  // the field's addition shows the list unfiltered
  // The typed text only searched: it goes with the pick, so done does not add it as a tag.
  EXPECT_EQ(entry(), "");
  EXPECT_EQ(done(), Names{"Art"});
}

TEST_F(AddTagsTest, DoneAssemblesTheFieldsTagsAndWhatIsLeftInTheEntry) {
  tags.answer({"reading"});
  struct Case {
    const char* label;
    Names inField;
    std::string entry;
    Names expected;
  };
  // Known tags hold only "reading", so a leftover "Reading" is refused and just "a" comes back.
  // Duplicates are compared after trimming: " later" equals the "later" already in the field.
  const Case cases[] = {
      {"empty field, empty entry", {}, "", {}},
      {"the entry comes last", {"a", "b"}, "later", {"a", "b", "later"}},
      {"the entry is trimmed", {"a"}, "  later  ", {"a", "later"}},
      {"a blank entry is not added", {"a"}, "   ", {"a"}},
      {"a tag already in the field is not added twice", {"a", "later"}, " later", {"a", "later"}},
      {"the entry is checked like a typed tag", {"a"}, "Reading", {"a"}},
      {"a known name is accepted", {}, "reading", {"reading"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    screen->tagsField->removeAllTags();
    screen->tagsField->textField().setText("");
    // Tapping done gives up the keyboard, as checked at the end of the loop, so every case must
    // take it back before typing.
    ASSERT_TRUE(screen->tagsField->textField().becomeFirstResponder());
    for (const auto& t : c.inField) screen->tagsField->addTag(t);
    type(c.entry);
    EXPECT_EQ(done(), c.expected);
    EXPECT_EQ(entry(), c.entry);  // done leaves the entry as it was
    // The leftover entry goes only into the result handed back, not into the field as a new tag.
    EXPECT_EQ(fieldTags(), c.inField);
    EXPECT_EQ(w.sheet.firstResponder(), nullptr);
  }
}

// No callback is set here, so the tap must get through the handler without one and leave the
// field's tags alone.
TEST_F(AddTagsTest, DoneWithoutACallbackDoesNothing) {
  screen->tagsField->addTag("a");
  EXPECT_EQ(w.sheet.tap("doneTapped"), ui::TapResult::control);
  w.pump();
  EXPECT_EQ(fieldTags(), Names{"a"});
}

TEST_F(AddTagsTest, KeyboardMovesTheSuggestionArea) {
  ui::Constraint& bottom = *screen->tagsListViewBottomConstraint;
  w.sheet.showKeyboard(300);
  w.pump();
  // A shown keyboard gives its height plus 15: 300 + 15 = 315. Hiding it returns to 20, not 15.
  EXPECT_EQ(bottom.constant(), 315);
  // Notifications without a usable end frame change nothing.
  for (const nlohmann::json& info :
       {nlohmann::json(), nlohmann::json::object(),
        nlohmann::json{{std::string(platform::kKeyboardFrameEndUserInfoKey), "300"}},
        nlohmann::json{{std::string(platform::kKeyboardFrameEndUserInfoKey), {{"x", 0}, {"y", 0}, {"width", 390}}}}}) {
    // In turn: null info, an empty object, a string where the frame belongs, and a frame lacking
    // its height. The constant must stay at 315 rather than fall back to the resting value.
    w.notifications.post(platform::kKeyboardWillShow, info);
    w.pump();
    EXPECT_EQ(bottom.constant(), 315) << info.dump();
  }
  w.sheet.hideKeyboard();
  w.pump();
  EXPECT_EQ(bottom.constant(), 20);
  w.notifications.post(platform::kKeyboardWillShow, ui::keyboardUserInfo({{0, 500}, {390, 344}}));
  w.pump();
  // Only the frame's height counts: 344 + 15 = 359, whatever its origin.
  EXPECT_EQ(bottom.constant(), 359);
}

TEST_F(AddTagsTest, BounceRule) {
  struct Case {
    double velocityY;
    double offsetY;
    double insetTop;
    bool bounces;
  };
  // Bouncing is off when the vertical velocity is zero or more and the offset is at or above the
  // top, meaning offsetY <= -insetTop. With an inset of 10, an offset of -10 is the top and -9 is
  // already below it.
  const Case cases[] = {
      {120, 0, 0, false},                            // pulling down at the top
      {0, 0, 0, false},                              // no vertical motion counts as downward
      {120, -10, 10, false}, {120, -20, 10, false},  // already pulled past the top
      {120, 5, 0, true},                             // not at the top
      {-120, 0, 0, true},                            // pushing up
      {120, -9, 10, true},
  };
  ui::ScrollView& scroll = *screen->tagsScrollView;
  for (const auto& c : cases) {
    scroll.setContentInset({c.insetTop, 0, 0, 0});
    scroll.setContentOffset({0, c.offsetY});
    // Starts from the opposite value, so a case passes only if beginning the drag really sets the
    // flag.
    scroll.setBounces(!c.bounces);
    scroll.beginDragging({0, c.velocityY});
    EXPECT_EQ(scroll.bounces(), c.bounces) << c.velocityY << " " << c.offsetY << " " << c.insetTop;
  }
}

// Shown over a parent, taken back, shown again: the field, the known tags and the suggestions
// stay; the tags are asked for once and the keyboard comes up by itself only the first time.
TEST(AddTagsOpeningsTest, ASecondOpeningKeepsTheField) {
  EditWorld w;
  ScriptedTags tags{w};
  auto parent = std::make_shared<ParentScreen>(w.env);
  w.sheet.setRootViewController(parent);
  auto screen = std::make_shared<AddTagsViewController>(w.env, tags.loader());
  w.pump();

  parent->show(screen);
  w.pump();
  EXPECT_EQ(w.sheet.firstResponder(), &screen->tagsField->textField());
  tags.answer({"Reading", "Art"});
  w.sheet.type("later,");
  w.pump();
  std::vector<Names> results;
  // The screen is captured by reference: a shared_ptr copy stored in its own callback would form a
  // cycle and keep it alive for good. Removing it from the parent happens while done is still
  // being handled.
  screen->doneEditingTags = [&](Names t) {
    results.push_back(t);
    parent->remove(*screen);
  };
  EXPECT_EQ(w.sheet.tap("doneTapped"), ui::TapResult::control);
  w.pump();
  EXPECT_EQ(screen->parent(), nullptr);

  // The keyboard observers stay while the screen is not shown.
  w.sheet.showKeyboard(200);
  w.pump();
  // 200 + 15, applied although the screen has no parent at this point.
  EXPECT_EQ(screen->tagsListViewBottomConstraint->constant(), 215);

  parent->show(screen);
  w.pump();
  EXPECT_EQ(w.sheet.firstResponder(), nullptr);
  EXPECT_EQ(screen->tagsListView->titles(), (Names{"Reading", "Art"}));
  EXPECT_EQ(w.sheet.tap("doneTapped"), ui::TapResult::control);
  w.pump();
  // The second result matches the first because the "later" tag stayed in the field between
  // openings.
  EXPECT_EQ(results, (std::vector<Names>{{"later"}, {"later"}}));
  EXPECT_EQ(tags.requests, 1);
}

TEST(AddTagsLifetimeTest, TheTagsCompletionKeepsTheScreenUntilItRuns) {
  EditWorld w;
  ScriptedTags tags{w};
  auto screen = std::make_shared<AddTagsViewController>(w.env, tags.loader());
  // Loading the view is enough to send the request; the screen is never shown in this test.
  screen->loadViewIfNeeded();
  std::weak_ptr<AddTagsViewController> weak = screen;
  // Drops the test's only strong reference, leaving the pending completion as the owner.
  screen.reset();
  EXPECT_FALSE(weak.expired());
  tags.answer({"Art"});
  // Once run, the completion is destroyed and the screen goes with it, so nothing else may hold a
  // strong reference, such as a cycle through the screen's own callbacks.
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace lexora::save
