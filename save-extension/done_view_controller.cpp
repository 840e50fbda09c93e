/*
 * Saves what a share sheet hands over and lets the user tag, annotate, archive or open it.
 * startIntake loads the attachments off the loop into the shared Intake; handOver, run once by the
 * last load or by the timer, freezes it and starts either a web save or a PDF upload. Both end in
 * handleSaveResult, which stores the answer that edits need: edits made earlier wait in fields
 * until pushPendingEdits can send them. Dismissal runs on one timer member, stopped while a child
 * screen is open and set again when it closes.
 */
#include "save-extension/done_view_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/extension/extension_context.h"
#include "platform/extension/item_provider.h"
#include "platform/extension/link_detector.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"
#include "save-extension/action_view_controller.h"
#include "save-extension/interface_resources.h"
#include "shared/service/provider/provider.h"

namespace lexora::save {

namespace ui = platform::ui;
namespace ext = platform::extension;
using platform::extension::Url;

// ---- texts --------------------------------------------------------------------------------------

const char* failedSaveText(const DataServiceError& error) {
  // The order decides: a 401 or 403 status wins over the network error, and a failed token refresh
  // wins over the offline phrase. An error that matches none of these gets the generic text.
  if (error.statusCode == 401 || error.statusCode == 403) return kExpiredLoginText;
  if (error.networkError) {
    const auto& transport = error.networkError->transportError();
    if (transport && transport->domain == kTokenRefreshFailedDomain) return kExpiredLoginText;
    if (error.networkError->description().find(kOfflinePhrase) != std::string::npos) return kOfflineText;
  }
  return kGenericErrorText;
}

// Tells handleUpdateResult which failures to keep quiet about: a transport failure without a
// response, unless its domain is that of a failed token refresh. One that carries no transport
// details counts as waiting too.
bool waitsInOfflineQueue(const DataServiceError& error) {
  if (!error.networkError || error.networkError->kind() != platform::NetError::Kind::Transport) return false;
  if (error.networkError->response()) return false;  // answered
  const auto& transport = error.networkError->transportError();
  return !transport || transport->domain != kTokenRefreshFailedDomain;
}

// Keeps user info, queries and fragments out of the log: "a?x=1#top" is logged as "a", and a file
// by its last path component, without its folders.
std::string loggableUrl(const Url& url) {
  return url.isFileUrl() ? url.lastPathComponent() : url.withoutUserInfo().withoutQueryAndFragment();
}

// ---- intake -------------------------------------------------------------------------------------

// What the loads find, and the wait for them. The loads and the scan write under the lock; the
// hand-over freezes the findings.
struct DoneViewController::Intake {
  std::mutex mutex;
  std::optional<Url> url;
  std::optional<SharedText> html;  // the page, held once for the save and the reader view
  std::optional<std::string> userAgent;
  bool frozen = false;
  // Loads started and not yet ended. It can touch 0 while the scan is still starting others, so 0
  // means all done just when scanned is true too.
  std::size_t pending = 0;
  bool scanned = false;
  platform::Timer timer;

  // Writes a found URL; none (not a URL the screen saves) writes nothing.
  void setUrl(std::optional<Url> found) {
    // A later find replaces an earlier one, so with several attachments the load that ends last
    // decides the URL. After the freeze a late load changes nothing.
    std::lock_guard lock(mutex);
    if (!frozen && found) url = std::move(found);
  }
};

namespace {

// A URL the screen saves from a web page or text: http or https only.
std::optional<Url> webUrl(std::optional<Url> url) {
  if (url && url->isWebUrl()) return url;
  return std::nullopt;
}

// The first link of a text, as the URL to save: a scheme-less web address with "https://".
std::optional<Url> firstLink(std::string_view text) {
  // Just the first match counts: if it is not http or https the result is none, even when a web
  // link follows it.
  auto links = ext::findLinks(text);
  if (links.empty()) return std::nullopt;
  const auto& match = links.front();
  if (match.kind == ext::LinkMatch::Kind::webAddress) return webUrl(Url::parse("https://" + match.text));
  return webUrl(Url::parse(match.url));
}

// Gives null both for a value that is no dictionary and for a missing key, so lookups can be
// chained. The pointer leads into the dictionary itself, which lets loadPropertyListItem move the
// HTML out.
platform::PlistValue* member(platform::PlistValue& dictionary, std::string_view key) {
  auto* entries = dictionary.get<platform::PlistDictionary>();
  if (entries == nullptr) return nullptr;
  auto it = entries->find(std::string(key));
  return it == entries->end() ? nullptr : &it->second;
}

// A PDF to upload: a regular file of at most kMaxPdfBytes starting "%PDF-", read once into the
// one buffer that the upload then carries; otherwise why it is refused.
std::variant<SharedBytes, std::string> readPdf(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer; with it the open returns and
  // the regular-file test below refuses the pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("it cannot be opened: ") + std::strerror(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // The descriptor is examined, not the path, so type and size belong to the very file read below,
  // even if the path is pointed elsewhere meanwhile.
  if (::fstat(fd, &info) != 0) return std::string("it cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return std::string("it is not a regular file");
  // Tested before the buffer is allocated, so an oversized file costs no memory. The shift by 20
  // turns bytes into MiB: 5242880 >> 20 is 5.
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxPdfBytes) {
    return "it is larger than the limit of " + std::to_string(kMaxPdfBytes >> 20) + " MiB (" +
           std::to_string(info.st_size) + " bytes)";
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  // Each pass reads into the unfilled rest or, once the buffer is full, probes for one byte more.
  // A file of 10 bytes that grows to 12 fills 10, gains two bytes by probes and ends at a probe
  // that reads 0.
  for (;;) {
    if (filled == bytes.size()) {
      // At the size the file had: one byte more means it grew since (rare), within the limit.
      char probe = 0;
      const ssize_t n = ::read(fd, &probe, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::string("it cannot be read: ") + std::strerror(errno);
      if (n == 0) break;
      // A buffer exactly at the limit may stand; one byte past it is refused, which the earlier
      // size test could not see.
      if (bytes.size() >= kMaxPdfBytes) {
        return "it is larger than the limit of " + std::to_string(kMaxPdfBytes >> 20) + " MiB";
      }
      bytes.push_back(probe);
      ++filled;
      continue;
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("it cannot be read: ") + std::strerror(errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);  // a file that shrank meanwhile
  // The length test comes first so that the comparison never reads past a short or empty buffer.
  constexpr std::string_view kMagic = "%PDF-";
  if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return std::string("it is not a PDF (it does not start with %PDF-)");
  }
  return SharedBytes(std::move(bytes));
}

using Item = std::optional<ext::Item>;
using ItemError = std::optional<ext::ItemProviderError>;

// The page's preprocessing results: the URL (when it is one to save), the HTML (an empty page
// counts as none) and the user agent.
template <class Intake>
void loadPropertyListItem(Intake& intake, Item& item) {
  // Each lookup yields null if the one before failed, so a wrong shape at any level ends at the
  // return below with the findings untouched. A result without a text "url" therefore gives no
  // HTML or user agent either.
  auto* plist = item ? std::get_if<platform::PlistValue>(&*item) : nullptr;
  auto* results = plist ? member(*plist, ext::kJavaScriptPreprocessingResultsKey) : nullptr;
  const auto* url = results ? member(*results, "url") : nullptr;
  const auto* text = url ? url->get<std::string>() : nullptr;
  if (text == nullptr) return;
  auto* html = member(*results, "html");
  auto* htmlText = html ? html->get<std::string>() : nullptr;
  // The page is taken from the item, not copied.
  std::optional<SharedText> page;
  if (htmlText && !htmlText->empty()) page = SharedText(std::move(*htmlText));
  std::lock_guard lock(intake.mutex);
  if (intake.frozen) return;
  // A URL that is not http or https leaves an earlier find in place, whereas the HTML and user
  // agent are overwritten, with none if the page gave none.
  if (auto web = webUrl(Url::parse(*text))) intake.url = std::move(web);
  intake.html = std::move(page);
  const auto* agent = member(*results, "userAgent");
  const auto* agentText = agent ? agent->get<std::string>() : nullptr;
  intake.userAgent = agentText ? std::optional(*agentText) : std::nullopt;
}

// A file URL is kept when the attachment itself offers the file-URL type; otherwise it goes
// through webUrl, which drops it. An error or an item of another type writes nothing.
template <class Intake>
void loadURLItem(Intake& intake, const Item& item, const ItemError& error, bool fileAttachment) {
  const auto* url = item && !error ? std::get_if<Url>(&*item) : nullptr;
  if (url != nullptr) intake.setUrl(url->isFileUrl() && fileAttachment ? std::optional(*url) : webUrl(*url));
}

template <class Intake>
void loadPlainTextItem(Intake& intake, const Item& item, const ItemError& error) {
  const auto* value = item && !error ? std::get_if<platform::PlistValue>(&*item) : nullptr;
  const auto* text = value ? value->get<std::string>() : nullptr;
  if (text != nullptr) intake.setUrl(firstLink(*text));
}

}  // namespace

// ---- the screen ---------------------------------------------------------------------------------

DoneViewController::DoneViewController(const ui::Environment& environment, SaveScreenServices services)
    : ViewController(environment, "DoneViewController"),
      services_(services),
      addTagsViewController_(std::make_shared<AddTagsViewController>(
          environment, [&service = services.service](ResultCompletion<List<Tag>> completion) {
            service.allTags(std::move(completion));
          })),
      takeNoteViewController_(std::make_shared<ArticleNoteViewController>(environment)),
      intake_(std::make_shared<Intake>()) {
  declareOutlet("readNowButton", readNowButton, [this] {
    styleButton(*readNowButton);
    readNowButton->setSpinnerAnimation(kSpinnerBlack);
  });
  declareOutlet("readNowLabel", readNowLabel);
  declareOutlet("addTagsButton", addTagsButton, [this] { styleButton(*addTagsButton); });
  declareOutlet("takeNoteButton", takeNoteButton, [this] { styleButton(*takeNoteButton); });
  declareOutlet("archiveButton", archiveButton, [this] { styleButton(*archiveButton); });
  declareOutlet("statusStackView", statusStackView);
  declareOutlet("spinnerView", spinnerView);
  declareOutlet("titleLabel", titleLabel);
  declareOutlet("descriptionLabel", descriptionLabel);
  declareAction("readNowButtonTapped", [this] { readNowButtonTapped(); });
  declareAction("addTagsButtonTapped", [this] { addTagsButtonTapped(); });
  declareAction("takeNoteButtonTapped:", [this] { takeNoteButtonTapped(); });
  declareAction("archiveButtonTapped:", [this] { archiveButtonTapped(); });
  declareAction("tapToDismiss", [this] { tapToDismiss(); });
}

// Background loads share the Intake and may outlive the screen, so its timer is stopped here
// rather than left to the Intake's own end.
DoneViewController::~DoneViewController() { intake_->timer.invalidate(); }

void DoneViewController::styleButton(ui::Button& button) {
  // The border colour is resolved for the present traits and does not follow them afterwards;
  // traitCollectionDidChange sets it anew.
  button.layer().setBorderColor(ui::Color::label().withAlphaComponent(0.1).resolved(traitCollection()));
  button.layer().setBorderWidth(1);
  button.layer().setCornerRadius(30);
}

void DoneViewController::viewDidLoad() {
  statusStackView->setCustomSpacing(20, *spinnerView);
  for (ui::Button* button : {static_cast<ui::Button*>(readNowButton.get()), takeNoteButton.get(), archiveButton.get(),
                             addTagsButton.get()}) {
    button->setTintColor(ui::Color::label());
  }
  setReadNowEnabled(false);
  const auto& bundle = environment().bundleIdentifier;
  // Where the bundle identifier contains this text, the sheet tells the user to tap anywhere and
  // gets the recognizer for it. The action name must match the one declared in the constructor.
  if (bundle && bundle->find("LexoraAction") != std::string::npos) {
    descriptionLabel->setText(kTapAnywhereText);
    view().addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>(*this, "tapToDismiss"));
  }
  startIntake();
  services_.service.markUserSavedFromMobileExtension();
}

// This getter and the three below return copies made under the lock, as loads may write from other
// threads meanwhile. After the freeze the URL, HTML and user agent no longer change.
std::optional<Url> DoneViewController::urlToShare() const {
  std::lock_guard lock(intake_->mutex);
  return intake_->url;
}

bool DoneViewController::intakeScanned() const {
  std::lock_guard lock(intake_->mutex);
  return intake_->scanned;
}

std::optional<SharedText> DoneViewController::htmlToShare() const {
  std::lock_guard lock(intake_->mutex);
  return intake_->html;
}

std::optional<std::string> DoneViewController::userAgent() const {
  std::lock_guard lock(intake_->mutex);
  return intake_->userAgent;
}

void DoneViewController::startIntake() {
  auto& loop = environment().loop;
  const auto self = weakSelf(this);
  // Puts an end to the wait: a load that never completes would otherwise keep pending above 0 and
  // the save would never begin.
  intake_->timer = loop.scheduleTimer(kIntakeWait, [self] {
    if (auto screen = self.lock()) screen->handOver(true);
  });
  // Every load that ends, and the end of the scan, looks whether all have ended.
  auto settle = [intake = intake_, self, &loop](bool load) {
    // A load ends with settle(true), the scan with settle(false). Say the first of two loads ends
    // before the second starts: pending goes 1, 0, 1, but scanned is false, so nothing is posted.
    // The scan ends at pending 1, and the second load then brings 0 and posts the hand-over.
    std::lock_guard lock(intake->mutex);
    if (load) {
      --intake->pending;
    } else {
      intake->scanned = true;
    }
    if (intake->scanned && intake->pending == 0) {
      // Posted, not called: this may run on a loader's thread, and handOver takes the same mutex,
      // which is still held here.
      loop.post([self] {
        if (auto screen = self.lock()) screen->handOver(false);
      });
    }
  };
  // The task holds the Intake and a weak screen, so it can finish after the sheet is gone. Without
  // a context no load starts, and settle(false) leads straight to the no-URL text.
  services_.background.async([intake = intake_, context = extensionContext(), settle] {
    std::vector<const ext::ExtensionItem*> items;
    if (context) {
      for (const auto& input : context->inputItems()) {
        const auto* item = input.extensionItem();
        // One input that is not an extension item discards the whole set, those already collected
        // included.
        if (item == nullptr) {
          items.clear();
          break;
        }
        items.push_back(item);
      }
    }
    // Counts the load before starting it: a completion that runs at once would otherwise lower
    // pending first. The lock is released by then, since that completion takes it in settle.
    auto start = [&](const std::shared_ptr<ext::ItemProvider>& provider, std::string_view type,
                     ext::ItemProvider::Completion completion) {
      {
        std::lock_guard lock(intake->mutex);
        ++intake->pending;
      }
      provider->loadItem(type, std::move(completion));
    };
    for (const auto* item : items) {
      for (const auto& provider : item->attachments) {
        // The three type tests are independent: an attachment offering several types starts a load
        // for each, and all are counted.
        if (provider->hasItemConformingToTypeIdentifier(ext::types::kPropertyList)) {
          start(provider, ext::types::kPropertyList, [intake, settle](Item found, ItemError) mutable {
            loadPropertyListItem(*intake, found);
            settle(true);
          });
        }
        if (provider->hasItemConformingToTypeIdentifier(ext::types::kUrl)) {
          // Only a file-URL attachment is a local file to upload.
          const bool fileAttachment = provider->hasItemConformingToTypeIdentifier(ext::types::kFileUrl);
          start(provider, ext::types::kUrl, [intake, settle, fileAttachment](Item found, ItemError error) {
            loadURLItem(*intake, found, error, fileAttachment);
            settle(true);
          });
        }
        if (provider->hasItemConformingToTypeIdentifier(ext::types::kPlainText)) {
          start(provider, ext::types::kPlainText, [intake, settle](Item found, ItemError error) {
            loadPlainTextItem(*intake, found, error);
            settle(true);
          });
        }
      }
    }
    settle(false);
  });
}

// The timer and the last load can both get here; the first one wins. On a timeout the save goes
// ahead with whatever has been found so far. The freeze comes before saveSharedURL, which reads
// the findings one by one and must see one consistent set.
void DoneViewController::handOver(bool timedOut) {
  if (handedOver_) return;
  handedOver_ = true;
  intake_->timer.invalidate();
  if (timedOut) services_.service.log(LogLevel::Warn, "Save operation timed out in client-side parsing");
  {
    std::lock_guard lock(intake_->mutex);
    intake_->frozen = true;
  }
  saveSharedURL();
}

// ---- the save flow ------------------------------------------------------------------------------

void DoneViewController::saveSharedURL() {
  auto url = urlToShare();
  if (!url) {
    services_.service.log(LogLevel::Warn, "Failed to find a URL to save");
    setStatusText(kNoUrlText);
    // Remembered so that closing a child screen or archiving later can still time the end of the
    // sheet.
    noUrlSince_ = environment().loop.clock().now();
    if (!isChildScreenShown()) scheduleDismissal(kFailureDismissal);
    return;
  }
  services_.service.log(LogLevel::Info, "Attempting to save url: " + loggableUrl(*url));
  // A file goes to the upload alone, with no reader view request; Read Now then depends on the
  // save answer for its id.
  if (url->isFileUrl()) {
    uploadPDF(*url);
    return;
  }
  auto html = htmlToShare();
  auto agent = userAgent();
  saveWebURL(*url, html, agent);
  // Runs beside the save; whichever first answers with a content id enables Read Now.
  services_.service.readerView(url->absoluteString(), html, agent,
                               [self = weakSelf(this)](std::optional<Content> content, std::optional<DataServiceError> error) {
                                 if (auto screen = self.lock()) {
                                   screen->handleReaderViewResult(std::move(content), std::move(error));
                                 }
                               });
}

void DoneViewController::saveWebURL(const Url& url, std::optional<SharedText> html,
                                    std::optional<std::string> userAgent) {
  spinnerView->play(0.6, ui::LoopMode::loop);
  services_.service.save(url.absoluteString(), std::move(html), std::move(userAgent),
                         [self = weakSelf(this)](std::optional<UserSaveRequest> answer, std::optional<DataServiceError> error) {
                           if (auto screen = self.lock()) screen->handleSaveResult(std::move(answer), std::move(error));
                         });
  // Recorded when the request is made, whatever its outcome. The tracked URL drops the user info;
  // the saved one keeps it.
  services_.service.track(TrackingEvent::savesContent,
                          TrackingParams{{TrackingServiceParamName::url, url.withoutUserInfo().absoluteString()},
                                         {TrackingServiceParamName::saveMethod, "iOS Extension"}});
  services_.service.track(TrackingEvent::activeSession,
                          TrackingParams{{TrackingServiceParamName::context, "iOS Extension"}});
}

void DoneViewController::uploadPDF(const Url& url) {
  spinnerView->play(0.6, ui::LoopMode::loop);
  auto& loop = environment().loop;
  // The file is read off the loop, and the result goes back through loop.post because the screen's
  // state is used there. Path and name are copied out first, so the read itself needs no screen.
  services_.background.async([self = weakSelf(this), path = url.decodedPath(), name = url.lastPathComponent(), &loop] {
    auto read = readPdf(path);
    loop.post([self, read = std::move(read), name]() mutable {
      auto screen = self.lock();
      if (!screen) return;
      if (auto* why = std::get_if<std::string>(&read)) {
        // Not a file to upload: a failed save, with the animation stopped, and why in the log.
        screen->services_.service.log(LogLevel::Warn, "The shared file was not uploaded: " + *why);
        screen->handleSaveResult(std::nullopt, DataServiceError{});
        screen->spinnerView->stop();
        return;
      }
      screen->services_.service.uploadPDF(
          std::get<SharedBytes>(std::move(read)), name, [self](std::optional<UserSaveRequest> answer, std::optional<DataServiceError> error) {
            if (auto s = self.lock()) s->handleSaveResult(std::move(answer), std::move(error));
          });
    });
  });
}

void DoneViewController::handleSaveResult(std::optional<UserSaveRequest> answer,
                                          std::optional<DataServiceError> error) {
  // An answer without a positive id names no saved item: nothing can be edited or opened.
  if (!error && (!answer || answer->id <= 0)) {
    answer.reset();
    error = DataServiceError{};
  }
  userSaveRequest_ = std::move(answer);
  saveError_ = std::move(error);
  if (saveError_) {
    services_.haptics.notificationOccurred(ui::NotificationFeedback::success);
    setStatusText(failedSaveText(*saveError_));
    if (!isChildScreenShown()) scheduleDismissal(kFailureDismissal);
    return;
  }
  spinnerView->play(1.0, ui::LoopMode::playOnce);
  const double t = spinnerView->currentTime();
  if (titleLabel->text() == kSavingText && libraryState_ != LibraryState::archived) {
    // Waits until shortly before the closing run ends: a length of 3 with t at 1 and a lead of 0.5
    // would give 1.5 seconds. A run already past that point gives 0, not a negative delay.
    const double delay = std::max(0.0, kStatusAnimationLength - t - kSavedLead);
    environment().loop.postAfter(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(delay)),
                                 [self = weakSelf(this)] {
                                   if (auto screen = self.lock()) screen->showSavedStatus();
                                 });
  }
  // An archive made while saving takes the place of "Saved to Queue".
  if (pushPendingEdits() && libraryState_ == LibraryState::archived) {
    // pushPendingEdits stands first in the condition so that tags or a note recorded while saving
    // are sent even without an archive; swapped, the short circuit would skip them.
    services_.haptics.notificationOccurred(ui::NotificationFeedback::success);
    setStatusText(kArchivedText);
  }
  // The reader view may have told the id already; an answer without one keeps it.
  if (const auto id = userSaveRequest_->content_id; id && *id > 0) contentId_ = id;
  setReadNowEnabled(contentId_.has_value());
  if (!isChildScreenShown()) scheduleDismissal(kSuccessDismissal);
}

void DoneViewController::handleReaderViewResult(std::optional<Content> content, std::optional<DataServiceError>) {
  // Only a content with an id tells something; a failure never clears an id already known.
  if (!content || content->id <= 0) return;
  contentId_ = content->id;
  setReadNowEnabled(true);
}

void DoneViewController::showSavedStatus() {
  // An edit text or an archive that came meanwhile stays.
  if (titleLabel->text() != kSavingText || libraryState_ == LibraryState::archived) return;
  // Runs after the delay set in handleSaveResult, so the state is tested again above: it may have
  // changed during the wait.
  services_.haptics.notificationOccurred(ui::NotificationFeedback::success);
  setStatusText(kSavedText);
}

void DoneViewController::completeExtensionRequest() {
  if (auto context = extensionContext()) context->completeRequest();
}

// ---- edits, the child screens and opening in the app --------------------------------------------

void DoneViewController::readNowButtonTapped() {
  if (isChildScreenShown()) return;
  // Stops a pending dismissal so that the sheet does not close midway; after opening the link,
  // openInApp schedules the closing itself.
  dismissTimer_.invalidate();
  readNowButton->showSpinner(true);
  services_.haptics.impactOccurred(ui::ImpactStyle::soft);
  if (urlToShare()) openInApp();
}

void DoneViewController::openInApp() {
  if (!contentId_) {
    readNowButton->showSpinner(false);
    return;
  }
  openURL(kContentLinkPrefix + std::to_string(*contentId_));
  TrackingParams params;
  if (const auto url = urlToShare()) params.emplace(TrackingServiceParamName::url, url->withoutUserInfo().absoluteString());
  params.emplace(TrackingServiceParamName::viewingPath, kViewingPath);
  services_.service.track(TrackingEvent::contentClick, std::move(params));
  readNowButton->showSpinner(false);
  if (!isChildScreenShown()) scheduleDismissal(platform::Clock::Duration::zero());
}

// Finds the application by walking up the responder chain from this screen, as an app extension
// has no shared application object to ask. The result is false if no such responder turns up or
// the cast fails, and otherwise the application's own answer.
bool DoneViewController::openURL(const std::string& url) {
  for (ui::Responder* responder = this; responder != nullptr; responder = responder->nextResponder()) {
    if (responder->className() != "UIApplication") continue;
    auto* application = dynamic_cast<ui::Application*>(responder);
    if (application == nullptr) return false;
    readNowButton->showSpinner(false);
    return application->openURL(url);
  }
  return false;
}

void DoneViewController::addTagsButtonTapped() {
  if (isChildScreenShown()) return;
  showChild(addTagsViewController_);
  // A weak self, since the screen owns the child and the child keeps this callback. Setting it at
  // each opening replaces the former one.
  addTagsViewController_->doneEditingTags = [self = weakSelf(this)](std::vector<std::string> tags) {
    if (auto screen = self.lock()) screen->finishAddingTags(std::move(tags));
  };
}

// The same editor is shown again each time, so it reopens with the text typed before and hands
// back the whole note, not an addition.
void DoneViewController::takeNoteButtonTapped() {
  if (isChildScreenShown()) return;
  showChild(takeNoteViewController_);
  takeNoteViewController_->doneEditingNote = [self = weakSelf(this)](std::optional<std::string> note) {
    if (auto screen = self.lock()) screen->finishTakingNote(std::move(note));
  };
}

// The child is removed first, because childFinished does nothing while one is shown. A new list
// replaces the former one as a whole.
void DoneViewController::finishAddingTags(std::vector<std::string> tags) {
  removeChild(*addTagsViewController_);
  // An empty list never clears tags added before.
  if (!tags.empty()) {
    tagsToAdd_ = std::move(tags);
    editRecorded(kTagsAddedText);
  }
  childFinished();
}

// None means closed: an earlier note stays. An empty text is a note like any other and replaces
// the earlier one, so a note can be cleared.
void DoneViewController::finishTakingNote(std::optional<std::string> note) {
  removeChild(*takeNoteViewController_);
  if (note) {
    note_ = std::move(note);
    editRecorded(kNoteTakenText);
  }
  childFinished();
}

void DoneViewController::archiveButtonTapped() {
  if (isChildScreenShown()) return;
  dismissTimer_.invalidate();
  libraryState_ = LibraryState::archived;
  editRecorded(kArchivedText);
  // While the save is still running no timer is set here: the archive waits in libraryState_, and
  // handleSaveResult schedules the dismissal.
  if (saveHasFinished()) {
    scheduleDismissal(kSuccessDismissal);
  } else if (noUrlSince_) {
    // Nothing to archive: the sheet still ends kFailureDismissal after its no-URL text.
    const auto now = environment().loop.clock().now();
    scheduleDismissal(std::chrono::duration_cast<platform::Clock::Duration>(
        std::max(*noUrlSince_ + kFailureDismissal, now) - now));
  }
}

bool DoneViewController::pushPendingEdits() {
  // Edits wait for the answer; after a failed save they are never sent.
  if (!userSaveRequest_ || saveError_) return false;
  if (!libraryState_ && !isFavorited_ && tagsToAdd_.empty() && !note_) return false;
  ContentSaveDetails details;
  // Each update carries all edits, not the latest alone, with defaults for those not made. Tags
  // followed by a note, both after the save, give update 1 with the tags and update 2 with both,
  // which is why the fields are not cleared after sending.
  details.libraryState = libraryState_.value_or(LibraryState::saved);
  details.isFavorited = isFavorited_.value_or(false);
  details.tags = tagsToAdd_;
  details.note = note_.value_or("");
  // The service client sends one update of an item at a time, the latest last.
  const std::uint64_t update = ++updatesSent_;
  services_.service.saveUpdate(userSaveRequest_->id, std::move(details),
                               [self = weakSelf(this), update](std::optional<UserSaveRequest> answer,
                                                                std::optional<DataServiceError> error) {
                                 if (auto screen = self.lock()) screen->handleUpdateResult(update, answer, error);
                               });
  return true;
}

// With updates 1 and 2 sent, a failure of 1 is ignored because updatesSent_ is 2; a failure of 2
// is shown unless waitsInOfflineQueue says it is waiting.
void DoneViewController::handleUpdateResult(std::uint64_t update, const std::optional<UserSaveRequest>&,
                                            const std::optional<DataServiceError>& error) {
  // The latest update carries every edit: only its outcome is shown.
  if (update != updatesSent_ || !error || waitsInOfflineQueue(*error)) return;
  services_.haptics.notificationOccurred(ui::NotificationFeedback::success);
  setStatusText(kGenericErrorText);
}

// Shows the text just when an update has gone out. Before the save answer the edit merely stays in
// its field and the title is left as it is.
void DoneViewController::editRecorded(const char* text) {
  if (!pushPendingEdits()) return;
  services_.haptics.notificationOccurred(ui::NotificationFeedback::success);
  setStatusText(text);
}

// showChild stopped the timer, so it has to be set again here. With the save still running nothing
// is scheduled: its result does that.
void DoneViewController::childFinished() {
  if (isChildScreenShown()) return;
  if (saveHasFinished()) {
    scheduleDismissal(kSuccessDismissal);
  } else if (noUrlSince_) {
    scheduleNoUrlDismissal();
  }
}

void DoneViewController::scheduleNoUrlDismissal() {
  // kFailureDismissal after the no-URL text, and never sooner than that after a child closed.
  const auto now = environment().loop.clock().now();
  const auto due = std::max(*noUrlSince_ + kFailureDismissal, now + kFailureDismissal);
  scheduleDismissal(std::chrono::duration_cast<platform::Clock::Duration>(due - now));
}

void DoneViewController::showChild(const std::shared_ptr<ui::ViewController>& child) {
  dismissTimer_.invalidate();
  ui::View& root = view();
  ui::transition(environment().loop, root, kChildTransition, [&] { embedChild(*this, child, root); });
}

void DoneViewController::removeChild(ui::ViewController& child) {
  // A finish callback that comes twice finds the child already gone and does nothing here.
  if (child.parent() != this) return;
  ui::transition(environment().loop, view(), kChildTransition, [&] {
    // The child is told of the move before its view goes, and is detached from its parent last,
    // the order UIKit containment uses.
    child.willMove(nullptr);
    child.view().removeFromSuperview();
    child.removeFromParent();
  });
}

// Ends the sheet without waiting for the save answer; with a child screen open a tap is ignored.
void DoneViewController::tapToDismiss() {
  if (isChildScreenShown()) return;
  scheduleDismissal(platform::Clock::Duration::zero());
}

bool DoneViewController::isChildScreenShown() const {
  return !children().empty() || addTagsViewController_->parent() == this;
}

void DoneViewController::scheduleDismissal(platform::Clock::Duration delay) {
  dismissTimer_ = environment().loop.scheduleTimer(delay, [self = weakSelf(this)] {
    auto screen = self.lock();
    if (screen && !screen->isChildScreenShown()) screen->completeExtensionRequest();
  });
}

// The title is also state: handleSaveResult and showSavedStatus compare it with kSavingText to
// tell whether another text has taken its place.
void DoneViewController::setStatusText(const std::string& text) {
  titleLabel->setText(text);
  titleLabel->layoutIfNeeded();
}

void DoneViewController::setReadNowEnabled(bool enabled) {
  readNowButton->setEnabled(enabled);
  readNowLabel->setEnabled(enabled);
}

// ---- appearance ---------------------------------------------------------------------------------

void DoneViewController::traitCollectionDidChange(const ui::TraitCollection& previous) {
  ViewController::traitCollectionDidChange(previous);
  const auto traits = traitCollection();
  for (ui::Button* button : {addTagsButton.get(), takeNoteButton.get(), archiveButton.get(),
                             static_cast<ui::Button*>(readNowButton.get())}) {
    // An outlet may still be empty when the traits change, hence the null tests here and below.
    if (button != nullptr) button->layer().setBorderColor(buttonBorderColor().resolved(traits));
  }
  const bool dark = traits.userInterfaceStyle == ui::UserInterfaceStyle::dark;
  if (readNowButton) readNowButton->setSpinnerAnimation(dark ? kSpinnerWhite : kSpinnerBlack);
  const ui::Color color = dark ? ui::Rgba::white() : ui::Rgba::black();
  if (spinnerView) {
    spinnerView->setValueProvider(color, "**.Stroke 1.Color");
    spinnerView->setValueProvider(color, "**.Fill 1.Color");
  }
}

}  // namespace lexora::save
