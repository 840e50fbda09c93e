// DoneViewController: the save screen. From the moment its view loads it works on its own: it
// finds what the host app shared (the intake), saves it, shows how it went and ends the extension
// request by itself.
//
// Intake. viewDidLoad() starts a scan of the input items on the background queue: every
// attachment is asked for a property list (the page's preprocessing results: "url", "html",
// "userAgent"), a URL and plain text (its first link), each kind it carries starting a load. The
// loads write the URL to save, the page's HTML and the user agent under one lock; the last valid
// URL written wins. Only http and https URLs count (a scheme-less link in text gets "https://"),
// and a file URL only from a file-URL attachment; anything else writes nothing, so it never
// clears a URL found before. The screen waits for the loads at most kIntakeWait on the run loop's
// clock, then hands what it has to saveSharedURL() on the main queue; from then on the three
// values are frozen.
//
// Save. A web URL is saved together with a reader-view request and two analytics events; a file
// URL is read off the main queue (a regular file of at most kMaxPdfBytes starting "%PDF-") and
// uploaded. handleSaveResult() turns the outcome into a status text, a success haptic, the end of
// the status animation (or its loop, on failure) and a dismissal timer: kSuccessDismissal after
// success, kFailureDismissal after failure or no URL. "Saved to Queue" shows kSavedLead before a
// kStatusAnimationLength animation ends, provided the status is still the initial one and the
// item is not archived when it is due. Only a positive content id, from the save answer or the
// reader view, enables read now; a reader view never clears a known one.
//
// Dismissal timers are one-shot timers on the run loop; a new one replaces the reference in
// dismissTimer() without cancelling the old one. None fires while a child screen is shown.
//
// A save answer without a positive id is a failed save; one without a content id keeps the id
// that the reader view told.
//
// Edits. Archive, add tags and take note record their edit (libraryState, tagsToAdd, note) and
// pushPendingEdits() sends every edit made so far in one update, once a save answer is there (the
// service client sends an item's updates one at a time, a later one in place of any waiting); the
// answer itself pushes once, without an edit text, except that an archive made while saving shows
// "Archived" then. An update that was sent shows its edit text with a success haptic; when the
// latest update fails with anything but a failure that leaves it in the offline queue, the
// generic error text (with the haptic) takes its place. Tags only replace the list when the
// add-tags screen hands back some, and a closed note editor changes nothing. Nothing is sent
// after a failed save or without a URL; a sheet without a URL ends kFailureDismissal after its
// text or after its last child screen closed, whichever is later.
//
// The child screens are made with the screen and kept for its life. Showing one cancels the held
// dismissal timer and embeds it over the whole view in a kChildTransition cross-dissolve; its
// callback holds this screen weakly, removes it the same way, takes the result and, once the save
// has finished, schedules kSuccessDismissal. While a child is shown the save screen's buttons and
// a tap anywhere do nothing, and no dismissal timer completes the request.
//
// Read now cancels the held timer, shows the button's spinner with a soft impact and, when there
// is a URL, opens "lexora://content?content_id=<id>" through the application object found along
// the responder chain, sends "Content Click" and ends the extension on the next pass of the loop.
//
// Main thread only, apart from the intake's loads (any thread, under the lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/executor.h"
#include "platform/dispatch/run_loop.h"
#include "platform/extension/url.h"
#include "platform/ui/animation_view.h"
#include "platform/ui/controls.h"
#include "platform/ui/haptics.h"
#include "platform/ui/view_controller.h"
#include "save-extension/add_tags_view_controller.h"
#include "save-extension/article_note_view_controller.h"
#include "save-extension/save_service.h"
#include "save-extension/spinner_button.h"

namespace lexora::save {

// What the save screens work with. Everything must outlive the screens.
struct SaveScreenServices {
  SaveService& service;
  platform::ui::Haptics& haptics;
  // Runs the intake's scan and reads local files: the global queue of default quality.
  platform::Executor& background;
};

inline constexpr auto kIntakeWait = std::chrono::seconds(5);
inline constexpr auto kSuccessDismissal = std::chrono::seconds(3);
inline constexpr auto kFailureDismissal = std::chrono::seconds(5);
inline constexpr double kStatusAnimationLength = 1.6;  // seconds
inline constexpr double kSavedLead = 0.25;             // seconds before the animation's end
inline constexpr auto kChildTransition = std::chrono::milliseconds(200);
inline constexpr std::uintmax_t kMaxPdfBytes = std::uintmax_t{100} << 20;

inline constexpr const char* kSavingText = "Saving to Queue...";
inline constexpr const char* kSavedText = "Saved to Queue";
inline constexpr const char* kNoUrlText = "Failed to save article. Try opening this link in browser and save again.";
inline constexpr const char* kGenericErrorText = "An error has occurred. Please try again.";
inline constexpr const char* kExpiredLoginText = "Your login has expired. Please open the Lexora app and save again.";
inline constexpr const char* kOfflineText = "The Internet connection appears to be offline.";
inline constexpr const char* kOfflinePhrase = "The Internet connection appears to be offline";
inline constexpr const char* kTapAnywhereText = "Tap anywhere to dismiss";
inline constexpr const char* kTagsAddedText = "Tags added";
inline constexpr const char* kNoteTakenText = "Note taken";
inline constexpr const char* kArchivedText = "Archived";
inline constexpr const char* kContentLinkPrefix = "lexora://content?content_id=";
inline constexpr const char* kViewingPath = "iOS Extension";

// The status text for a failed save: the expired-login text for 401, 403 and a login that was
// just removed (the refresh refused, or no refresh token), the offline text when the network
// error's description holds the offline phrase, else the generic text.
const char* failedSaveText(const DataServiceError& error);

// Whether a request that failed so is kept for a later resend: it failed in transport without an
// answer (a token refresh that failed without one of its own aside).
bool waitsInOfflineQueue(const DataServiceError& error);

// What the log line "Attempting to save url: " shows of a URL: a file only by its last path
// component, any other URL without its query and fragment.
std::string loggableUrl(const platform::extension::Url& url);

class DoneViewController : public platform::ui::ViewController {
 public:
  DoneViewController(const platform::ui::Environment& environment, SaveScreenServices services);
  ~DoneViewController() override;

  platform::ui::Outlet<SpinnerButton> readNowButton;
  platform::ui::Outlet<platform::ui::Label> readNowLabel;
  platform::ui::Outlet<platform::ui::Button> addTagsButton;
  platform::ui::Outlet<platform::ui::Button> takeNoteButton;
  platform::ui::Outlet<platform::ui::Button> archiveButton;
  platform::ui::Outlet<platform::ui::StackView> statusStackView;
  platform::ui::Outlet<platform::ui::AnimationView> spinnerView;
  platform::ui::Outlet<platform::ui::Label> titleLabel;
  platform::ui::Outlet<platform::ui::Label> descriptionLabel;

  // The intake's findings (read under the lock).
  std::optional<platform::extension::Url> urlToShare() const;
  std::optional<SharedText> htmlToShare() const;
  std::optional<std::string> userAgent() const;
  // Whether the intake's scan has started every load it starts.
  bool intakeScanned() const;
  // Whether the intake has handed over to the save flow.
  bool intakeHandedOver() const { return handedOver_; }

  const std::optional<std::int64_t>& contentId() const { return contentId_; }
  const std::optional<UserSaveRequest>& userSaveRequest() const { return userSaveRequest_; }
  const std::optional<DataServiceError>& saveError() const { return saveError_; }
  // The save has finished: an answer or an error is there.
  bool saveHasFinished() const { return userSaveRequest_.has_value() || saveError_.has_value(); }
  const platform::Timer& dismissTimer() const { return dismissTimer_; }

  // The edits.
  const std::vector<std::string>& tagsToAdd() const { return tagsToAdd_; }
  const std::optional<LibraryState>& libraryState() const { return libraryState_; }
  const std::optional<bool>& isFavorited() const { return isFavorited_; }
  const std::optional<std::string>& note() const { return note_; }
  const std::shared_ptr<AddTagsViewController>& addTagsViewController() const { return addTagsViewController_; }
  const std::shared_ptr<ArticleNoteViewController>& takeNoteViewController() const { return takeNoteViewController_; }

  // The save flow; the intake schedules saveSharedURL() once, the service's answers call the
  // two handlers.
  void saveSharedURL();
  void handleSaveResult(std::optional<UserSaveRequest> answer, std::optional<DataServiceError> error);
  void handleReaderViewResult(std::optional<Content> content, std::optional<DataServiceError> error);
  void showSavedStatus();
  void completeExtensionRequest();

 protected:
  void viewDidLoad() override;
  void traitCollectionDidChange(const platform::ui::TraitCollection& previous) override;

  virtual void saveWebURL(const platform::extension::Url& url, std::optional<SharedText> html,
                          std::optional<std::string> userAgent);
  virtual void uploadPDF(const platform::extension::Url& url);

  // The buttons' actions; each does nothing while a child screen is shown.
  void readNowButtonTapped();
  void addTagsButtonTapped();
  void takeNoteButtonTapped();
  void archiveButtonTapped();
  // Opens the saved item in the containing app and ends the extension (see above). Without a
  // content id it only hides the spinner.
  void openInApp();
  // Walks the responder chain from this screen to the application object and asks it to open
  // `url`; false when the chain has none or it refuses.
  bool openURL(const std::string& url);
  // Sends the edits made so far in one update; true when it sent one.
  bool pushPendingEdits();
  // What the child screens hand back.
  void finishAddingTags(std::vector<std::string> tags);
  void finishTakingNote(std::optional<std::string> note);
  // A tap anywhere (action extension): ends the request at once unless a child screen is shown.
  void tapToDismiss();

  // A child screen covers the save screen: it has a child, or the add-tags screen is its child.
  bool isChildScreenShown() const;
  // Schedules a dismissal timer and keeps it in dismissTimer().
  void scheduleDismissal(platform::Clock::Duration delay);
  void setStatusText(const std::string& text);
  void setReadNowEnabled(bool enabled);

  SaveScreenServices services_;
  platform::Timer dismissTimer_;
  std::optional<std::int64_t> contentId_;
  std::vector<std::string> tagsToAdd_;
  std::shared_ptr<AddTagsViewController> addTagsViewController_;
  std::shared_ptr<ArticleNoteViewController> takeNoteViewController_;
  std::optional<UserSaveRequest> userSaveRequest_;
  std::optional<DataServiceError> saveError_;
  std::optional<LibraryState> libraryState_;
  std::optional<bool> isFavorited_;
  std::optional<std::string> note_;

 private:
  struct Intake;

  void startIntake();
  void handOver(bool timedOut);
  void styleButton(platform::ui::Button& button);
  // Shows `child` over the whole screen, or takes it away, in a kChildTransition cross-dissolve.
  void showChild(const std::shared_ptr<platform::ui::ViewController>& child);
  void removeChild(platform::ui::ViewController& child);
  // After an edit was recorded: its text when an update was sent.
  void editRecorded(const char* text);
  // After a child handed back: the success timer once the save has finished, the no-URL timer
  // when there was no URL.
  void childFinished();
  void scheduleNoUrlDismissal();
  // An update's outcome: a failure that does not wait in the offline queue shows the generic
  // error text.
  void handleUpdateResult(std::uint64_t update, const std::optional<UserSaveRequest>& answer,
                          const std::optional<DataServiceError>& error);

  std::shared_ptr<Intake> intake_;
  bool handedOver_ = false;
  std::optional<platform::Clock::TimePoint> noUrlSince_;  // when the no-URL text was shown
  std::uint64_t updatesSent_ = 0;
};

}  // namespace lexora::save
