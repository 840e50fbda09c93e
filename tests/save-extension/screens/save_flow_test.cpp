// The save flow: outcomes, status texts, haptics, the status animation, read now and when the
// sheet completes itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/temp_folder.h"
#include "save_screen_world.h"
#include "shared/service/provider/provider.h"

namespace lexora::save::testing {
namespace {

namespace fs = std::filesystem;
namespace types = ext::types;
using platform::HttpResponse;
using platform::NetError;
using platform::TransportError;

// The query and fragment are there to be told apart: the service must receive this URL whole,
// while the log line must stop after "/article".
const std::string kPageWithSecrets = "https://example.com/article?token=secret#part";

enum class Animation { looping, finished, stopped };

Animation animationOf(const ui::AnimationView& view) {
  if (view.isAnimationPlaying()) return view.isLooping() ? Animation::looping : Animation::finished;
  return view.currentProgress() >= 1 ? Animation::finished : Animation::stopped;
}

HttpResponse response(int status) {
  HttpResponse r;
  r.statusCode = status;
  return r;
}

// One row of the outcome table: what the service answers and what the screen must then show. Every
// row fills either the answer or the error and leaves the other empty.
struct Outcome {
  const char* name;
  std::optional<UserSaveRequest> answer;
  std::optional<DataServiceError> error;
  std::string text;
  std::vector<std::string> haptics;
  Animation animation;
  bool readNow;
  double completesAt;  // seconds after the answer
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a failing
// parameter instead of dumping its bytes.
void PrintTo(const Outcome& c, std::ostream* os) { *os << c.name; }

// SaveScreenTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class SaveOutcomes : public SaveScreenTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(SaveOutcomes, StatusHapticAnimationReadNowAndDismissal) {
  const auto& c = GetParam();
  // Attachments have to be made before the screen is shown: showSaveScreen() builds the extension
  // context from the providers that exist at that moment and then keeps it.
  attachment({{std::string(types::kUrl), *ext::Url::parse(kPageWithSecrets)}});
  showSaveScreen();
  ASSERT_TRUE(waitForHandOver());
  // These sizes are asserted, not just expected, because the lines below index element 0 of both
  // lists.
  ASSERT_EQ(service.saves.size(), 1u);
  ASSERT_EQ(service.readerViews.size(), 1u);
  EXPECT_EQ(service.saves[0].url, kPageWithSecrets);
  EXPECT_EQ(service.readerViews[0].url, kPageWithSecrets);
  EXPECT_TRUE(screen->spinnerView->isLooping());
  // The events go out when the save starts, whatever its outcome.
  EXPECT_EQ(service.events, (std::vector<std::string>{"Saves Content URL=" + kPageWithSecrets + " Save Method=iOS Extension",
                                                      "Active Session Context=iOS Extension"}));
  EXPECT_EQ(service.findLog("Attempting to save url: ")->message,
            "Attempting to save url: https://example.com/article");

  // The answer comes 0.5 s into the looping animation, so "Saved to Queue" is due 1.6 - 0.25 - 0.5
  // = 0.85 s after it. The 1.6 s that follow the answer pass that moment but stay short of the
  // earliest dismissal at 3 s, so the sheet is still up when its state is read.
  runFor(0.5);
  const double answeredAt = service.seconds();
  service.saves[0].completion(c.answer, c.error);
  runFor(1.6);
  EXPECT_EQ(status(), c.text);
  EXPECT_EQ(haptics.events(), c.haptics);
  EXPECT_EQ(animationOf(*screen->spinnerView), c.animation);
  EXPECT_EQ(screen->readNowButton->isEnabled(), c.readNow);
  EXPECT_EQ(screen->readNowLabel->isEnabled(), c.readNow);
  // Ten more seconds outlast the longest dismissal of 5 s. The completion callback notes the exact
  // clock time, so running on costs no precision, and it also gives a second completion the chance
  // to show up in the call count.
  runFor(10);
  ASSERT_TRUE(completedAt.has_value());
  EXPECT_NEAR(*completedAt - answeredAt, c.completesAt, 1e-6);
  EXPECT_EQ(ctx->completeRequestCalls(), 1u);
  EXPECT_TRUE(service.updates.empty());
}

// Builds a failure from its status alone or with details. Status 0 is used in the table for
// failures that got no HTTP answer; the network error then decides the text.
DataServiceError errorWith(std::int64_t status, std::optional<NetError> net = std::nullopt,
                           std::optional<std::vector<APIError>> errors = std::nullopt) {
  DataServiceError e;
  e.statusCode = status;
  e.networkError = std::move(net);
  e.errors = std::move(errors);
  return e;
}

// Failed saves expect this same haptic too, so it tells that an outcome was shown, not that the
// save worked.
const std::vector<std::string> kSuccess{"success"};
const std::string kSaved = "Saved to Queue";
const std::string kExpired = "Your login has expired. Please open the Lexora app and save again.";

// A positive saved id gives "Saved to Queue", a finished animation and dismissal after 3 s; the
// other rows keep looping and take 5 s. Read now also needs a positive content id, so answer(7001,
// 0) leaves it off, and answer(0, 90001) does too because no item was saved. 401, 403 and a failed
// token refresh share the expired-login text. Being offline has its own text, while an unreachable
// host falls back to the generic one. The row names become test name suffixes, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Save, SaveOutcomes,
    ::testing::Values(
        Outcome{"OkWithContentId", answer(7001, 90001), std::nullopt, kSaved, kSuccess, Animation::finished, true, 3},
        Outcome{"OkWithoutContentId", answer(7001, std::nullopt), std::nullopt, kSaved, kSuccess, Animation::finished,
                false, 3},
        Outcome{"OkWithZeroContentId", answer(7001, 0), std::nullopt, kSaved, kSuccess, Animation::finished, false, 3},
        // A 2xx body that maps but names no saved item ({}): nothing to edit or open.
        Outcome{"OkWithoutId", UserSaveRequest{}, std::nullopt, kGeneric, kSuccess, Animation::looping, false, 5},
        Outcome{"OkWithZeroId", answer(0, 90001), std::nullopt, kGeneric, kSuccess, Animation::looping, false, 5},
        Outcome{"OkWithoutAnswerBody", std::nullopt, errorWith(200, NetError::jsonMapping(response(200))), kGeneric,
                kSuccess, Animation::looping, false, 5},
        Outcome{"ErrorsInA2xxBody", std::nullopt, errorWith(200, std::nullopt, std::vector<APIError>{APIError{}}),
                kGeneric, kSuccess, Animation::looping, false, 5},
        Outcome{"Unauthorized", std::nullopt, errorWith(401, NetError::statusCode(response(401))), kExpired, kSuccess,
                Animation::looping, false, 5},
        Outcome{"Forbidden", std::nullopt, errorWith(403, NetError::statusCode(response(403))), kExpired, kSuccess,
                Animation::looping, false, 5},
        Outcome{"RefreshFailed", std::nullopt, errorWith(0, LexoraApiProvider::tokenRefreshFailure()), kExpired,
                kSuccess, Animation::looping, false, 5},
        Outcome{"Offline", std::nullopt,
                errorWith(0, NetError::transport(TransportError::make(TransportError::Code::NotConnectedToInternet))),
                "The Internet connection appears to be offline.", kSuccess, Animation::looping, false, 5},
        Outcome{"ServiceDown", std::nullopt,
                errorWith(0, NetError::transport(TransportError::make(TransportError::Code::CannotConnectToHost))),
                kGeneric, kSuccess, Animation::looping, false, 5},
        Outcome{"ServerError", std::nullopt, errorWith(500, NetError::statusCode(response(500))), kGeneric, kSuccess,
                Animation::looping, false, 5}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SaveScreenTest, NoUrlShowsItsTextWithoutHapticAndCompletesAfterFiveSeconds) {
  attachment({{std::string(types::kPlainText), platform::PlistValue(std::string("nothing to see"))}});
  showSaveScreen();
  ASSERT_TRUE(waitForHandOver());
  EXPECT_EQ(status(), "Failed to save article. Try opening this link in browser and save again.");
  EXPECT_TRUE(haptics.events().empty());
  // Here the animation stands still, unlike after a failed answer from the service, where it goes
  // on looping.
  EXPECT_FALSE(screen->spinnerView->isAnimationPlaying());
  EXPECT_TRUE(service.saves.empty() && service.readerViews.empty() && service.events.empty());
  // The clock has not moved since the fixture was made, so the 5 s can be checked as an absolute
  // time. Stopping at 4.9 s shows that nothing completes early; 0.2 s more passes the mark.
  runFor(4.9);
  EXPECT_FALSE(completedAt);
  runFor(0.2);
  // If the sheet never completed, -1 makes this comparison fail with a readable value instead of
  // throwing.
  EXPECT_NEAR(completedAt.value_or(-1), 5, 1e-6);
}

// Reader views: only a positive id enables read now, and a reader view never clears a known one.
TEST_F(SaveScreenTest, ContentIdFromEitherAnswer) {
  attachment({{std::string(types::kUrl), *ext::Url::parse("https://example.com/a")}});
  showSaveScreen();
  ASSERT_TRUE(waitForHandOver());
  Content none;  // id -1
  service.readerViews[0].completion(none, std::nullopt);
  EXPECT_FALSE(screen->contentId());
  // The item is saved under id 7001, but with no content id from either side there is nothing to
  // open yet.
  service.saves[0].completion(answer(7001, std::nullopt), std::nullopt);
  EXPECT_FALSE(screen->readNowButton->isEnabled());

  // A reader view with an id after an answer without one enables read now.
  Content found;
  found.id = 42;
  // The completion held by the service has already run, so further results go straight to the
  // screen's handler.
  screen->handleReaderViewResult(found, std::nullopt);
  EXPECT_EQ(screen->contentId(), 42);
  EXPECT_TRUE(screen->readNowButton->isEnabled());
  EXPECT_TRUE(screen->readNowLabel->isEnabled());
  // A failed reader view, or one without an id, keeps it.
  screen->handleReaderViewResult(std::nullopt, errorWith(500));
  // An id of -1 counts as no id, so it must not overwrite the 42.
  screen->handleReaderViewResult(none, std::nullopt);
  EXPECT_EQ(screen->contentId(), 42);
  EXPECT_TRUE(screen->readNowButton->isEnabled());
}

// The reader view answers first: a save answer without a content id keeps its id.
TEST_F(SaveScreenTest, ASaveAnswerWithoutContentIdKeepsTheReaderViewsId) {
  attachment({{std::string(types::kUrl), *ext::Url::parse("https://example.com/a")}});
  showSaveScreen();
  ASSERT_TRUE(waitForHandOver());
  Content found;
  found.id = 42;
  service.readerViews[0].completion(found, std::nullopt);
  service.saves[0].completion(answer(7001, std::nullopt), std::nullopt);
  EXPECT_EQ(screen->contentId(), 42);
  EXPECT_TRUE(screen->readNowButton->isEnabled());
}

// "Saved to Queue" shows 0.25 s before a 1.6 s animation ends, counted from where the looping
// animation stands when the answer comes (it loops over 0..0.6 of 1.6 s, 0.96 s a pass).
TEST_F(SaveScreenTest, SavedToQueueTiming) {
  struct Case {
    double before;  // seconds of the looping animation before the answer
    double due;     // seconds from the answer to "Saved to Queue"
  };
  // The text is due at 1.6 - 0.25 = 1.35 s of animation, less the position in the current pass.
  // After 0.3 s that leaves 1.05 s. After 1.0 s a new pass has begun and stands at 1.0 - 0.96 =
  // 0.04, which leaves 1.31 s. After 2.5 s two passes are over, 2.5 - 1.92 = 0.58, which leaves
  // 0.77 s.
  for (const auto [before, due] : {Case{0.0, 1.35}, Case{0.3, 1.05}, Case{0.9, 0.45}, Case{1.0, 1.31},
                                   Case{2.5, 0.77}}) {
    SCOPED_TRACE(before);
    // The context is dropped along with the providers because context() reuses an existing one and
    // would hand the new screen the previous attachment. Clearing the saves makes saves[0] the one
    // of this round. The clock runs on, so the times here are relative.
    providers.clear();
    ctx.reset();
    haptics.clear();
    service.saves.clear();
    attachment({{std::string(types::kUrl), *ext::Url::parse("https://example.com/a")}});
    showSaveScreen();
    ASSERT_TRUE(waitForHandOver());
    runFor(before);
    service.saves[0].completion(answer(1, 2), std::nullopt);
    // The two steps stop 0.01 s before and 0.01 s after the due time, which pins the change of
    // text and the haptic to a window of 0.02 s.
    runFor(due - 0.01);
    EXPECT_EQ(status(), "Saving to Queue...");
    EXPECT_TRUE(haptics.events().empty());
    runFor(0.02);
    EXPECT_EQ(status(), "Saved to Queue");
    EXPECT_EQ(haptics.events(), kSuccess);
  }
}

// An edit text or an archive that comes before "Saved to Queue" is due stays.
TEST_F(SaveScreenTest, SavedToQueueLooksAgainWhenDue) {
  attachment({{std::string(types::kUrl), *ext::Url::parse("https://example.com/a")}});
  showSaveScreen();
  ASSERT_TRUE(waitForHandOver());
  service.saves[0].completion(answer(1, 2), std::nullopt);
  // This lands at once after the answer, well before the 1.35 s at which "Saved to Queue" would be
  // due.
  screen->titleLabel->setText("Tags added");
  // Two seconds pass the due time but not the 3 s dismissal. The haptic belongs to the skipped
  // text, so it must stay away as well.
  runFor(2);
  EXPECT_EQ(status(), "Tags added");
  EXPECT_TRUE(haptics.events().empty());
}

// A later save outcome does not cancel the timer an earlier one scheduled.
TEST_F(SaveScreenTest, ReplacedTimerStillFires) {
  attachment({{std::string(types::kUrl), *ext::Url::parse("https://example.com/a")}});
  showSaveScreen();
  ASSERT_TRUE(waitForHandOver());
  service.saves[0].completion(std::nullopt, errorWith(500));  // 5 s
  runFor(1);
  screen->handleSaveResult(answer(1, 2), std::nullopt);  // 3 s more: fires at 4 s
  // This stops at 4.5 s, between the two timers, so the completion time read next can come only
  // from the later outcome's timer.
  runFor(3.5);
  EXPECT_NEAR(completedAt.value_or(-1), 4, 1e-6);
  // Now at 7.5 s, past the first timer's 5 s.
  runFor(3);
  EXPECT_EQ(ctx->completeRequestCalls(), 2u);  // the first timer fired too
}

// Nothing happens under a child screen: no dismissal timer fires (whenever it was scheduled) and
// a tap on a covered button lands on the child.
TEST_F(SaveScreenTest, NothingHappensUnderAChildScreen) {
  struct Case {
    const char* name;
    std::function<void()> cover;   // shows the save screen with a child over it
    std::function<void()> uncover;  // takes the child away and schedules a 5 s timer, if given
  };
  const auto link = [&] { attachment({{std::string(types::kUrl), *ext::Url::parse("https://example.com/a")}}); };
  // In the first case the save is answered before the note editor covers the screen, so its 3 s
  // timer is already running. In the second the child is there before the timer would be
  // scheduled. The third puts the editor up by a real tap. Both steps of the first case call
  // takeNoteViewController() and rely on getting the same controller, since the second removes
  // what the first added.
  const Case cases[] = {
      {"a note editor over a saved item (a 3 s timer)",
       [&] {
         link();
         showSaveScreen();
         ASSERT_TRUE(waitForHandOver());
         service.saves[0].completion(answer(1, 2), std::nullopt);
         screen->addChild(screen->takeNoteViewController());
       },
       [&] {
         screen->takeNoteViewController()->removeFromParent();
         screen->handleSaveResult(std::nullopt, errorWith(500));
       }},
      {"an add-tags screen shown before a text without a link hands over (a 5 s timer)",
       [&] {
         attachment({{std::string(types::kPlainText), platform::PlistValue(std::string("no link"))}});
         makeEnvironment(std::string(platform::kShareBundleIdentifier));
         // The steps of showSaveScreen() are spelled out here because the child has to be added
         // right after the screen goes on the sheet, before the test waits for the intake.
         screen = std::make_shared<DoneViewController>(*env, services());
         screen->setExtensionContext(context());
         // This does nothing while there is no context, so it has to follow the context() call
         // above.
         watchCompletion();
         sheet->setRootViewController(screen);
         screen->addChild(screen->addTagsViewController());
         ASSERT_TRUE(waitForHandOver());
         EXPECT_EQ(status(), "Failed to save article. Try opening this link in browser and save again.");
         // Under a child the timer is not even scheduled, though the failure text is already
         // shown.
         EXPECT_FALSE(screen->dismissTimer().isValid());
       },
       nullptr},
      {"taps on the buttons behind a note editor",
       [&] {
         link();
         showSaveScreen();
         ASSERT_TRUE(waitForHandOver());
         // The content id is given so that read now cannot miss its tap merely for lack of
         // something to open.
         service.saves[0].completion(answer(7001, 90001), std::nullopt);
         EXPECT_EQ(sheet->tap("takeNoteButton"), ui::TapResult::control);
         runFor(0.25);
         for (const char* name : {"archiveButton", "addTagsButton", "readNowButton"}) {
           EXPECT_NE(sheet->tap(name), ui::TapResult::control) << name;
         }
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    providers.clear();
    ctx.reset();
    completedAt.reset();
    service.saves.clear();
    c.cover();
    // Longer than both the 3 s and the 5 s timer, so either would have fired by now if the child
    // did not hold it back.
    runFor(10);
    EXPECT_FALSE(completedAt);
    EXPECT_TRUE(service.updates.empty());
    EXPECT_TRUE(application.openedURLs().empty());
    EXPECT_EQ(screen->children().size(), 1u);
    if (c.uncover) {
      c.uncover();
      // The new outcome is a failure with a 5 s timer, and a run of exactly 5 s includes what is
      // due at its end.
      runFor(5);
      EXPECT_TRUE(completedAt) << "the timer runs once the child is gone";
    }
  }
}

// Local files: only a regular file of at most 100 MiB that starts "%PDF-" is uploaded.
class PdfUpload : public SaveScreenTest {
 protected:
  // Shares a local file and returns once its fate is known: an accepted file appears in the
  // uploads, a refused one finishes the save without any. Waiting for uploads alone would run into
  // the 10 s limit for every refused file.
  void share(const fs::path& path) {
    attachment({{std::string(types::kFileUrl), *ext::Url::fileUrl(path.string())}});
    showSaveScreen();
    ASSERT_TRUE(waitForHandOver());
    // The file is read on the background queue; its outcome comes back to the loop.
    ASSERT_TRUE(loop.runUntil([&] { return !service.uploads.empty() || screen->saveHasFinished(); }, 10s));
  }
  // The stream is a temporary that is closed at the end of its statement, so the content is on
  // disk before the path is returned. Binary mode keeps the bytes as given.
  fs::path write(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }

  // Declared before `dir`, which is initialised from it; members are initialised in order of
  // declaration.
  lexora::testing::TempFolder folder{"save-pdf"};
  const fs::path dir = folder.path();
};

TEST_F(PdfUpload, APdfIsUploadedWithItsName) {
  share(write("Paper one.pdf", "%PDF-1.7\nbody"));
  ASSERT_EQ(service.uploads.size(), 1u);
  EXPECT_EQ(service.uploads[0].fileName, "Paper one.pdf");
  EXPECT_EQ(service.uploads[0].data, platform::bytesOf("%PDF-1.7\nbody"));
  // For a file the log names the file without its folder.
  EXPECT_EQ(service.findLog("Attempting to save url: ")->message, "Attempting to save url: Paper one.pdf");
  EXPECT_TRUE(service.saves.empty());
  EXPECT_TRUE(service.readerViews.empty());
  EXPECT_TRUE(service.events.empty());
  service.uploads[0].completion(answer(7002, 90002), std::nullopt);
  runFor(1.6);
  EXPECT_EQ(status(), "Saved to Queue");
  EXPECT_TRUE(screen->readNowButton->isEnabled());
  // Together with the 1.6 s above this makes 3.6 s, past the 3 s dismissal of a saved item.
  runFor(2);
  EXPECT_TRUE(completedAt);
}

TEST_F(PdfUpload, WhatIsNotAPdfToUploadFailsTheSave) {
  // A pipe with no writer would block a plain open for reading, so the save must fail without
  // getting stuck on it.
  const fs::path fifo = dir / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir / "big.pdf";
  {
    // The inner block closes the stream, so the header is written out before the file is resized.
    std::ofstream(big, std::ios::binary) << "%PDF-1.7";
  }
  // Growing the file fills it with zeros behind the "%PDF-" header, so size is the one thing wrong
  // with it. One byte less, as in limit.pdf, must be accepted.
  fs::resize_file(big, kMaxPdfBytes + 1);
  const fs::path atLimit = dir / "limit.pdf";
  {
    std::ofstream(atLimit, std::ios::binary) << "%PDF-1.7";
  }
  fs::resize_file(atLimit, kMaxPdfBytes);
  struct Case {
    fs::path path;
    bool uploaded;
  };
  // The list is built in full before the first round, so the files written here exist from the
  // start. "%PDF" has four bytes, one short of the signature, and `dir` stands for a path that
  // exists but is a folder.
  for (const auto& c : {Case{write("notes.txt", "plain text, not a PDF"), false}, Case{dir / "gone.pdf", false},
                        Case{fifo, false}, Case{dir, false}, Case{big, false}, Case{write("short.pdf", "%PDF"), false},
                        Case{atLimit, true}}) {
    SCOPED_TRACE(c.path.string());
    providers.clear();
    ctx.reset();
    completedAt.reset();
    haptics.clear();
    service.uploads.clear();
    // The clock is not reset between rounds and each refused file uses up 5 s, so the dismissal is
    // measured from here.
    const double start = service.seconds();
    share(c.path);
    EXPECT_EQ(service.uploads.size(), c.uploaded ? 1u : 0u);
    // The upload stays unanswered, so there is no outcome to check for this file.
    if (c.uploaded) continue;
    EXPECT_EQ(status(), "An error has occurred. Please try again.");
    EXPECT_EQ(haptics.events(), kSuccess);
    EXPECT_FALSE(screen->spinnerView->isAnimationPlaying());
    runFor(5);
    EXPECT_NEAR(completedAt.value_or(-1) - start, 5, 1e-6);
  }
}

// Status display: the buttons' borders, the read-now spinner and the animation's colours follow
// the appearance.
TEST_F(SaveScreenTest, AppearanceChanges) {
  showSaveScreen();
  const ui::Rgba light = ui::Rgba::black(0.08);
  const ui::Rgba dark = ui::Rgba::white(0.1);
  // Collects the four border colours for comparison and checks width and radius on the way, so
  // those are tested again after each change of appearance. The cast gives the read-now button the
  // same pointer type as the others, which the braced list needs.
  auto borders = [&] {
    std::vector<std::optional<ui::Rgba>> all;
    for (ui::Button* b : {screen->addTagsButton.get(), screen->takeNoteButton.get(), screen->archiveButton.get(),
                          static_cast<ui::Button*>(screen->readNowButton.get())}) {
      EXPECT_EQ(b->layer().borderWidth(), 1);
      EXPECT_EQ(b->layer().cornerRadius(), 30);
      all.push_back(b->layer().borderColor());
    }
    return all;
  };
  EXPECT_EQ(borders(), std::vector<std::optional<ui::Rgba>>(4, light));
  EXPECT_EQ(screen->readNowButton->animationView().animation()->name, "spinner-black");
  EXPECT_EQ(screen->spinnerView->colorAt("Check.Stroke 1.Color"), ui::Rgba::black());
  EXPECT_EQ(screen->spinnerView->colorAt("Check.Fill 1.Color"), ui::Rgba::black());

  sheet->setAppearance(ui::UserInterfaceStyle::dark);
  EXPECT_EQ(borders(), std::vector<std::optional<ui::Rgba>>(4, dark));
  EXPECT_EQ(screen->readNowButton->animationView().animation()->name, "spinner-white");
  EXPECT_EQ(screen->spinnerView->colorAt("Circle.Stroke 1.Color"), ui::Rgba::white());
  EXPECT_EQ(screen->spinnerView->colorAt("Check.Fill 1.Color"), ui::Rgba::white());

  // Going back to light shows that the colours follow each change and are not just switched once.
  sheet->setAppearance(ui::UserInterfaceStyle::light);
  EXPECT_EQ(borders(), std::vector<std::optional<ui::Rgba>>(4, light));
  EXPECT_EQ(screen->readNowButton->animationView().animation()->name, "spinner-black");
}

TEST_F(SaveScreenTest, ActionAndShareExtensionsDiffer) {
  // The action extension goes first and completes, so without the resets below its completion time
  // would still be there when the share extension is expected to have none.
  for (auto bundle : {platform::kActionBundleIdentifier, platform::kShareBundleIdentifier}) {
    SCOPED_TRACE(bundle);
    providers.clear();
    ctx.reset();
    completedAt.reset();
    showSaveScreen(std::string(bundle));
    ASSERT_TRUE(waitForHandOver());
    const bool action = bundle == platform::kActionBundleIdentifier;
    // For the share extension this just asks that the text is a different one; it does not say
    // which.
    EXPECT_EQ(screen->descriptionLabel->text() == "Tap anywhere to dismiss", action);
    EXPECT_EQ(screen->view().gestureRecognizers().size(), action ? 1u : 0u);
    EXPECT_FALSE(screen->readNowButton->isEnabled());
    EXPECT_FALSE(screen->readNowLabel->isEnabled());
    EXPECT_EQ(screen->statusStackView->spacingAfter(*screen->spinnerView), 20);
    // A tap anywhere ends the action extension at once; the share extension takes none.
    EXPECT_EQ(sheet->tapBackground(), action ? ui::TapResult::gesture : ui::TapResult::ignored);
    // Runs what is already due without moving the clock, so a completion seen here comes from the
    // tap and not from a dismissal timer.
    runFor(0);
    EXPECT_EQ(completedAt.has_value(), action);
  }
}

}  // namespace
}  // namespace lexora::save::testing
