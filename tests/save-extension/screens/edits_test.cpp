// Edits on the save screen, driven through the sheet as a user would, with the save answered by
// the test: which update requests go out and with what, the status text, the haptics and when the
// sheet completes itself.
#include <gtest/gtest.h>

#include <sstream>

#include "save_screen_world.h"

namespace lexora::save::testing {
namespace {

namespace types = ext::types;
using platform::NetError;
using platform::TransportError;

// One update's details in a line: "state=2 favorite=0 tags=[a,b] note=\"n\" highlight=0".
std::string describe(const ContentSaveDetails& d) {
  std::ostringstream out;
  out << "state=" << (d.libraryState ? std::to_string(static_cast<int>(*d.libraryState)) : "none")
      << " favorite=" << (d.isFavorited ? std::to_string(*d.isFavorited) : "none") << " tags=[";
  if (d.tags) {
    for (std::size_t i = 0; i < d.tags->size(); ++i) out << (i ? "," : "") << (*d.tags)[i];
  } else {
    out << "none";
  }
  out << "] note=" << (d.note ? "\"" + *d.note + "\"" : "none") << " highlight=" << (d.sharedHighlight ? 1 : 0);
  return out.str();
}

// A step of a sequence:
//   "answer" / "fail"   the save answers with content id 90001 / fails with status 500
//   "update <n> ok|fail|lost"  update n (from 1) is answered / answered 503 / lost in transport
//                       (no time passes: the sheet completes 2.75 s after it when the tap before
//                       it started a 3 s timer)
//   "tap <name>"        taps a control by outlet or action name, then lets its transition end
//   "focus <name>"      taps a text input so that it takes the keyboard
//   "type <text>"       types into the field that has the keyboard
//   "return"            presses Return
//   "backspace"         presses Backspace
//   "wait <seconds>"    lets time pass
struct EditSequence {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> updates;  // described as above, in order
  std::string status;                // once everything has settled
  std::vector<std::string> haptics;
  std::optional<double> completesAfter;  // seconds after the last step's action
};

void PrintTo(const EditSequence& c, std::ostream* os) { *os << c.name; }

class EditSequences : public SaveScreenTest, public ::testing::WithParamInterface<EditSequence> {
 protected:
  // Runs one step; returns the clock's seconds when its action happened.
  double run(const std::string& step) {
    const auto space = step.find(' ');
    const std::string verb = step.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : step.substr(space + 1);
    const double at = service.seconds();
    if (verb == "answer") {
      service.saves.at(0).completion(answer(7001, 90001), std::nullopt);
    } else if (verb == "fail") {
      DataServiceError error;
      error.statusCode = 500;
      service.saves.at(0).completion(std::nullopt, error);
    } else if (verb == "update") {
      std::istringstream words(arg);
      std::size_t n = 0;
      std::string outcome;
      words >> n >> outcome;
      auto& completion = service.updateCompletions.at(n - 1);
      if (outcome == "ok") {
        completion(answer(7001, 90001), std::nullopt);
      } else if (outcome == "fail") {
        DataServiceError error;
        error.statusCode = 503;
        platform::HttpResponse refused;
        refused.statusCode = 503;
        error.networkError = NetError::statusCode(refused);
        completion(std::nullopt, error);
      } else {
        DataServiceError error;
        error.networkError = NetError::transport(TransportError::make(TransportError::Code::TimedOut));
        completion(std::nullopt, error);
      }
    } else if (verb == "tap") {
      EXPECT_EQ(sheet->tap(arg), ui::TapResult::control) << step;
      runFor(0.25);
    } else if (verb == "focus") {
      EXPECT_EQ(sheet->tap(arg), ui::TapResult::focused) << step;
    } else if (verb == "type") {
      EXPECT_TRUE(sheet->type(arg)) << step;
    } else if (verb == "return") {
      EXPECT_TRUE(sheet->pressKey(ui::Key::returnKey())) << step;
    } else if (verb == "backspace") {
      EXPECT_TRUE(sheet->pressKey(ui::Key::backspace())) << step;
    } else if (verb == "wait") {
      runFor(std::stod(arg));
    } else {
      ADD_FAILURE() << "unknown step " << step;
    }
    loop.runFor({});
    return at;
  }
};

TEST_P(EditSequences, UpdatesStatusHapticsAndCompletion) {
  const auto& c = GetParam();
  attachment({{std::string(types::kUrl), *ext::Url::parse("https://example.com/essay")}});
  showSaveScreen();
  ASSERT_TRUE(waitForHandOver());
  ASSERT_EQ(service.saves.size(), 1u);

  double lastAction = 0;
  for (const auto& step : c.steps) lastAction = run(step);
  runFor(30);

  std::vector<std::string> updates;
  for (const auto& d : service.updateDetails) updates.push_back(describe(d));
  EXPECT_EQ(updates, c.updates);
  for (const auto id : service.updates) EXPECT_EQ(id, 7001);
  EXPECT_EQ(status(), c.status);
  EXPECT_EQ(haptics.events(), c.haptics);
  if (c.completesAfter) {
    ASSERT_TRUE(completedAt.has_value());
    EXPECT_NEAR(*completedAt - lastAction, *c.completesAfter, 1e-6);
  } else {
    EXPECT_FALSE(completedAt.has_value());
  }
}

const std::string kArchived = "state=2 favorite=0 tags=[] note=\"\" highlight=0";
const std::vector<std::string> kOne{"success"};
const std::vector<std::string> kTwo{"success", "success"};
const std::vector<std::string> kThree{"success", "success", "success"};

INSTANTIATE_TEST_SUITE_P(
    Save, EditSequences,
    ::testing::Values(
        EditSequence{"ArchiveAfterTheAnswer", {"answer", "wait 2", "tap archiveButton"}, {kArchived}, "Archived",
                     kTwo, 3},
        // Recorded only; the answer sends it and "Archived" takes the place of "Saved to Queue".
        EditSequence{"ArchiveBeforeTheAnswer", {"tap archiveButton", "wait 1", "answer"}, {kArchived}, "Archived",
                     kOne, 3},
        EditSequence{"TagsBeforeTheAnswer",
                     {"tap addTagsButton", "type first", "return", "type second", "return", "tap doneTapped", "answer"},
                     {"state=1 favorite=0 tags=[first,second] note=\"\" highlight=0"},
                     "Saved to Queue",
                     kOne,
                     3},
        EditSequence{"EveryEditBeforeTheAnswerInOneUpdate",
                     {"tap archiveButton", "tap addTagsButton", "type a", "return", "tap doneTapped",
                      "tap takeNoteButton", "type n", "tap sendTapped", "answer"},
                     {"state=2 favorite=0 tags=[a] note=\"n\" highlight=0"},
                     "Archived",
                     kOne,
                     3},
        EditSequence{"AddTagsClosedWithNoTags",
                     {"answer", "wait 2", "tap addTagsButton", "wait 10", "tap doneTapped"},
                     {},
                     "Saved to Queue",
                     kOne,
                     3},
        EditSequence{"EmptyNoteSent",
                     {"answer", "wait 2", "tap takeNoteButton", "tap sendTapped"},
                     {"state=1 favorite=0 tags=[] note=\"\" highlight=0"},
                     "Note taken",
                     kTwo,
                     3},
        // A closed editor sends nothing; it keeps its text for the next showing.
        EditSequence{"NoteClosedThenSent",
                     {"answer", "wait 2", "tap takeNoteButton", "type draft", "tap closeButtonTapped", "wait 1",
                      "tap takeNoteButton", "focus textView", "type !", "tap sendTapped"},
                     {"state=1 favorite=0 tags=[] note=\"draft!\" highlight=0"},
                     "Note taken",
                     kTwo,
                     3},
        // Each update carries every edit so far.
        EditSequence{"TagsThenNote",
                     {"answer", "wait 2", "tap addTagsButton", "type x", "return", "tap doneTapped",
                      "tap takeNoteButton", "type hello", "tap sendTapped"},
                     {"state=1 favorite=0 tags=[x] note=\"\" highlight=0",
                      "state=1 favorite=0 tags=[x] note=\"hello\" highlight=0"},
                     "Note taken",
                     kThree,
                     3},
        EditSequence{"ArchiveThenNoteSendsTheArchiveAgain",
                     {"answer", "tap archiveButton", "tap takeNoteButton", "type n", "tap sendTapped"},
                     {kArchived, "state=2 favorite=0 tags=[] note=\"n\" highlight=0"},
                     "Note taken",
                     kTwo,
                     3},
        // The button stays enabled, each archive sends again and restarts the 3 s.
        EditSequence{"RepeatedArchive",
                     {"answer", "wait 2", "tap archiveButton", "wait 2", "tap archiveButton"},
                     {kArchived, kArchived},
                     "Archived",
                     kThree,
                     3},
        // An empty list never clears tags added before.
        EditSequence{"TagsKeptWhenAnEmptyListComesBack",
                     {"answer", "tap addTagsButton", "type x", "return", "tap doneTapped", "tap addTagsButton",
                      "focus tagsField", "backspace", "backspace", "tap doneTapped", "tap archiveButton"},
                     {"state=1 favorite=0 tags=[x] note=\"\" highlight=0", "state=2 favorite=0 tags=[x] note=\"\" highlight=0"},
                     "Archived",
                     kTwo,
                     3},
        // Nothing is ever sent after a failed save; the edits restart the success timer.
        EditSequence{"EditsAfterAFailedSave",
                     {"fail", "tap archiveButton", "tap addTagsButton", "type a", "return", "tap doneTapped",
                      "tap takeNoteButton", "type n", "tap sendTapped"},
                     {},
                     kGeneric,
                     kOne,
                     3},
        EditSequence{"EditsBeforeAFailedSave", {"tap archiveButton", "fail"}, {}, kGeneric, kOne, 5},
        // The answer comes while the add-tags screen is open: no timer until the tags come back.
        EditSequence{"AnswerUnderTheAddTagsScreen",
                     {"tap addTagsButton", "answer", "wait 20", "type t", "return", "tap doneTapped"},
                     {"state=1 favorite=0 tags=[t] note=\"\" highlight=0"},
                     "Tags added",
                     kTwo,
                     3},
        // An update answered with a failure shows the generic text; one lost in transport waits in
        // the offline queue and keeps its text; only the latest update's outcome shows.
        EditSequence{"AFailedUpdateShowsTheErrorText",
                     {"answer", "wait 2", "tap archiveButton", "update 1 fail"},
                     {kArchived},
                     kGeneric,
                     kThree,
                     2.75},
        EditSequence{"AnUpdateLostInTransportKeepsItsText",
                     {"answer", "wait 2", "tap archiveButton", "update 1 lost"},
                     {kArchived},
                     "Archived",
                     kTwo,
                     2.75},
        EditSequence{"OnlyTheLatestUpdateDecides",
                     {"answer", "wait 2", "tap archiveButton", "tap addTagsButton", "type t", "return",
                      "tap doneTapped", "update 1 fail", "update 2 ok"},
                     {kArchived, "state=2 favorite=0 tags=[t] note=\"\" highlight=0"},
                     "Tags added",
                     kThree,
                     2.75},
        // The save screen's buttons are covered by the note editor.
        EditSequence{"ButtonsUnderTheNoteEditorDoNothing",
                     {"answer", "tap takeNoteButton", "wait 20"},
                     {},
                     "Saved to Queue",
                     kOne,
                     std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Without a URL nothing is sent and the sheet ends 5 s after its text or after its last child
// screen closed, whichever is later.
struct NoUrlSequence {
  const char* name;
  std::vector<std::string> steps;
  double completesAt;  // seconds after the no-URL text
};

void PrintTo(const NoUrlSequence& c, std::ostream* os) { *os << c.name; }

class NoUrlSequences : public SaveScreenTest, public ::testing::WithParamInterface<NoUrlSequence> {};

TEST_P(NoUrlSequences, CompleteWithoutSending) {
  const auto& c = GetParam();
  attachment({{std::string(types::kPlainText), platform::PlistValue(std::string("nothing to see"))}});
  showSaveScreen();
  ASSERT_TRUE(waitForHandOver());
  ASSERT_EQ(status(), "Failed to save article. Try opening this link in browser and save again.");
  const double shown = service.seconds();
  for (const auto& step : c.steps) {
    const auto space = step.find(' ');
    const std::string verb = step.substr(0, space);
    const std::string arg = step.substr(space + 1);
    if (verb == "tap") {
      EXPECT_EQ(sheet->tap(arg), ui::TapResult::control) << step;
      runFor(0.25);
    } else if (verb == "type") {
      EXPECT_TRUE(sheet->type(arg)) << step;
    } else {
      runFor(std::stod(arg));
    }
  }
  runFor(30);
  ASSERT_TRUE(completedAt.has_value());
  EXPECT_NEAR(*completedAt - shown, c.completesAt, 1e-6);
  EXPECT_TRUE(service.updates.empty());
  EXPECT_EQ(status(), "Failed to save article. Try opening this link in browser and save again.");
}

INSTANTIATE_TEST_SUITE_P(
    Save, NoUrlSequences,
    ::testing::Values(NoUrlSequence{"Archive", {"wait 1", "tap archiveButton"}, 5},
                      NoUrlSequence{"TagsThenDone",
                                    {"wait 1", "tap addTagsButton", "type a,", "wait 2", "tap doneTapped"},
                                    3.25 + 5},
                      NoUrlSequence{"NoteThenClose", {"tap takeNoteButton", "type n", "tap closeButtonTapped"}, 0.25 + 5}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace lexora::save::testing

namespace lexora::save::testing {
namespace {

// Read now opens the saved item's link in the containing app and completes on the next pass.
TEST_F(SaveScreenTest, ReadNowOpensTheItemAndCompletesAtOnce) {
  attachment({{std::string(ext::types::kUrl), *ext::Url::parse("https://example.com/essay")}});
  showSaveScreen();
  ASSERT_TRUE(waitForHandOver());
  EXPECT_NE(sheet->tap("readNowButton"), ui::TapResult::control);  // disabled until an id is known
  service.saves[0].completion(answer(7001, 90001), std::nullopt);
  runFor(2);
  haptics.clear();
  const double at = service.seconds();
  EXPECT_EQ(sheet->tap("readNowButton"), ui::TapResult::control);
  EXPECT_EQ(application.openedURLs(), std::vector<std::string>{"lexora://content?content_id=90001"});
  EXPECT_EQ(haptics.events(), std::vector<std::string>{"soft"});
  EXPECT_FALSE(screen->readNowButton->isSpinnerShown());
  ASSERT_FALSE(service.events.empty());
  const std::string& click = service.events.back();
  EXPECT_EQ(click.rfind("Content Click ", 0), 0u) << click;
  EXPECT_NE(click.find("URL=https://example.com/essay"), std::string::npos) << click;
  EXPECT_NE(click.find("Viewing Path=iOS Extension"), std::string::npos) << click;
  loop.runFor({});
  ASSERT_TRUE(completedAt.has_value());
  EXPECT_EQ(*completedAt, at);
  EXPECT_TRUE(service.updates.empty());
}

}  // namespace
}  // namespace lexora::save::testing
