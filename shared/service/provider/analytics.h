// The analytics vocabulary (event names and parameter names, each sent as its display name) and
// trackEvent, which sends one event to the service's track endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lexora {

// Keeps each analytics name in one row of a macro list, which pairs an enumerator with the text
// that is sent. The enums below expand the lists for the enumerators, and the name tables behind
// displayName expand the same lists for the texts, so a row's position links the two. A caller
// picks an enum value, trackEvent looks up the texts, and the provider sends the request. The
// provider is only declared here, which is enough for the reference parameters and spares users of
// the vocabulary its full header.
class LexoraApiProvider;

// Parameter names, in declaration order, with their display names.
#define LEX_TRACKING_PARAMS(X) \
  X(url, "URL") \
  X(writer, "Writer") \
  X(saveMethod, "Save Method") \
  X(contentType, "Content Type") \
  X(viewingPath, "Viewing Path") \
  X(wordCount, "Word Count") \
  X(feedSort, "Feed Sort") \
  X(method, "Method") \
  X(context, "Context") \
  X(screen, "Screen") \
  X(articleName, "Article Name") \
  X(homeSectionID, "Home Section ID") \
  X(attribution, "Attribution") \
  X(orgId, "Org ID") \
  X(campaignId, "Campaign ID") \
  X(conversionType, "Conversion Type") \
  X(clickDate, "Click Date") \
  X(adGroupId, "Ad Group ID") \
  X(countryOrRegion, "Country Or Region") \
  X(keywordId, "Keyword ID") \
  X(adId, "Ad ID") \
  X(userResponse, "User Response") \
  X(pushTitle, "Push Title") \
  X(pushSubtitle, "Push Subtitle") \
  X(pushBody, "Push Body") \
  X(pushType, "Push Type") \
  X(pushContentId, "Content Id") \
  X(hasLaunchPayload, "Has Launch Payload") \
  X(referralToken, "Referral Token")

// Keeps the first half of a row and drops the display text: X(url, "URL") becomes "url,". The
// comma after the last row is allowed in an enumerator list, so no row needs special treatment.
// Both enums below use this macro, which is why it is undefined only after the second one. A row
// must therefore begin with a valid C++ identifier that is unique within its own list, while the
// text beside it may hold spaces.
#define LEX_TRACKING_CASE(name, display) name,
// Values follow the order of the rows, starting at 0: url is 0, writer is 1 and referralToken is
// 28. The value is the index into the name table, so no row may be given a number of its own. A
// row inserted in the middle shifts all later values, which is harmless to the lookups because
// table and enum shift together, but would change the meaning of a number kept elsewhere.
// TrackingParams is ordered by these values, so trackEvent visits url before writer, whatever
// order the caller added them in.
enum class TrackingServiceParamName : std::uint8_t { LEX_TRACKING_PARAMS(LEX_TRACKING_CASE) };

// Event kinds, in declaration order, with their display names. The service sees only the
// display name; "Onboarding Queue Card Dismisss Click" is spelled as the service knows it.
#define LEX_TRACKING_EVENTS(X) \
  X(onboardClaimHandle, "Onboard Claim Handle") \
  X(onboardEnterPhone, "Onboard Enter Phone") \
  X(onboardName, "Onboard Name") \
  X(onboardNotificationsAsk, "Onboard Notifications Ask") \
  X(onboardingUnifyingSources, "Onboarding Unifying Sources") \
  X(onboardingAudioDemo, "Onboarding Audio Demo") \
  X(onboardingHighlightDemo, "Onboarding Highlight Demo") \
  X(onboardingSignupScreen, "Onboarding Signup Screen") \
  X(onboardingQueueCardView, "Onboarding Queue Card View") \
  X(onboardingQueueCardClick, "Onboarding Queue Card Click") \
  X(onboardingQueueCardDismisssClick, "Onboarding Queue Card Dismisss Click") \
  X(onboardingQueueFlowComplete, "Onboarding Queue Flow Complete") \
  X(onboardingInboxCardView, "Onboarding Inbox Card View") \
  X(onboardingInboxCardClick, "Onboarding Inbox Card Click") \
  X(onboardingInboxCardDismissClick, "Onboarding Inbox Card Dismiss Click") \
  X(onboardingDiscoverCardView, "Onboarding Discover Card View") \
  X(onboardingDiscoverCardClick, "Onboarding Discover Card Click") \
  X(onboardingDiscoverCardDismissClick, "Onboarding Discover Card Dismiss Click") \
  X(onboardingDiscoverFlowComplete, "Onboarding Discover Flow Complete") \
  X(weeklyRoundupCardView, "Weekly Roundup Card View") \
  X(weeklyRoundupCardClick, "Weekly Roundup Card Click") \
  X(feedbackCollectionPrompt, "Feedback Collection Prompt") \
  X(appStoreReviewPrompt, "App Store Review Prompt") \
  X(libraryView, "Library View") \
  X(profileView, "Profile View") \
  X(subscribeView, "Subscribe View") \
  X(addRSSFeedView, "Add RSS Feed View") \
  X(sharedWithYouAdded, "Shared With You Added") \
  X(articleMoreButtonClick, "Article More Button Click") \
  X(articleStylesClick, "Article Styles Click") \
  X(articleSearchClick, "Article Search Click") \
  X(articleSyncToFurthestClick, "Article Sync To Furthest Click") \
  X(articleSwitchToRendered, "Article Switch To Rendered") \
  X(articleSwitchToWeb, "Article Switch To Web") \
  X(articleTutorialAbort, "Article Tutorial Abort") \
  X(audioChangeSpeedClick, "Audio Change Speed Click") \
  X(audioClosePlayerClick, "Audio Close Player Click") \
  X(audioCloseQueueClick, "Audio Close Queue Click") \
  X(audioGoToPlayheadClick, "Audio Go To Playhead Click") \
  X(audioNextTrackClick, "Audio Next Track Click") \
  X(audioOpenPlayerClick, "Audio Open Player Click") \
  X(audioOpenQueueClick, "Audio Open Queue Click") \
  X(audioPauseClick, "Audio Pause Click") \
  X(audioPreviousTrackClick, "Audio Previous Track Click") \
  X(audioQueuePlayClick, "Audio Queue Play Click") \
  X(audioReorderQueueClick, "Audio Reorder Queue Click") \
  X(audioSeekBackwardsClick, "Audio Seek Backwards Click") \
  X(audioSeekBarClick, "Audio Seek Bar Click") \
  X(audioSeekForwardsClick, "Audio Seek Forwards Click") \
  X(authorNotificationsOffClick, "Author Notifications Off Click") \
  X(authorNotificationsOnClick, "Author Notifications On Click") \
  X(search, "Search") \
  X(sendFeedbackSubmitClick, "Send Feedback Submit Click") \
  X(settingsExportDataClick, "Settings Export Data Click") \
  X(settingsLogoutClick, "Settings Logout Click") \
  X(shareArticleCompleted, "Share Article Completed") \
  X(shareHighlightCompleted, "Share Highlight Completed") \
  X(subscribeClick, "Subscribe Click") \
  X(suggestAuthorSubmitClick, "Suggest Author Submit Click") \
  X(unsubscribeClick, "Unsubscribe Click") \
  X(findRSSFeedClick, "Find RSS Feed Click") \
  X(findRSSFeedInvalidURL, "Find RSS Feed Invalid URL") \
  X(inboxView, "Inbox View") \
  X(youTabView, "You Tab View") \
  X(weeklyRoundupView, "Weekly Roundup View") \
  X(queueView, "Queue View") \
  X(favoritesView, "Favorites View") \
  X(historyView, "History View") \
  X(highlightsView, "Highlights View") \
  X(archivedView, "Archived View") \
  X(tagView, "Tag View") \
  X(allTagsView, "All Tags View") \
  X(inboxSourcesView, "Inbox Sources View") \
  X(addSourcesView, "Add Sources View") \
  X(addTagsView, "Add Tags View") \
  X(contentSheetView, "Content Sheet View") \
  X(articleSheetView, "Article Sheet View") \
  X(favoriteClick, "Favorite Click") \
  X(unfavoriteClick, "Unfavorite Click") \
  X(archiveClick, "Archive Click") \
  X(deleteClick, "Delete Click") \
  X(sendToTopClick, "Send To Top Click") \
  X(sendToBottomClick, "Send To Bottom Click") \
  X(inviteFriendClick, "Invite Friend Click") \
  X(defaultLaunchScreenPreference, "Default Launch Screen Preference") \
  X(savesContent, "Saves Content") \
  X(unsaveClick, "Unsave Click") \
  X(contentClick, "Content Click") \
  X(sharesContentClick, "Shares Content Click") \
  X(completesContent, "Completes Content") \
  X(onboardingInboxFlowComplete, "Onboarding Inbox Flow Complete") \
  X(sendToKindleClick, "Send To Kindle Click") \
  X(takeNoteClick, "Take Note Click") \
  X(addHighlightClick, "Add Highlight Click") \
  X(audioPlayClick, "Audio Play Click") \
  X(customIconClick, "Custom Icon Click") \
  X(requestTranscriptClick, "Request Transcript Click") \
  X(transcriptChaptersClick, "Transcript Chapters Click") \
  X(articleSummaryClick, "Article Summary Click") \
  X(articleMoreLikeThisClick, "Article More Like This Click") \
  X(signUpOptionsView, "Sign Up Options View") \
  X(signInOptionsView, "Sign In Options View") \
  X(signUpWithAppleClick, "Sign Up With Apple Click") \
  X(signUpWithEmailClick, "Sign Up With Email Click") \
  X(signUpWithGoogleClick, "Sign Up With Google Click") \
  X(signInWithAppleClick, "Sign In With Apple Click") \
  X(signInWithEmailClick, "Sign In With Email Click") \
  X(signInWithGoogleClick, "Sign In With Google Click") \
  X(setUpLinkSavingView, "Set Up Link Saving View") \
  X(setUpSaveExtensionClick, "Set Up Save Extension Click") \
  X(onboardingSkipClick, "Onboarding Skip Click") \
  X(saveFirstArticleOptionsView, "Save First Article Options View") \
  X(saveFirstArticleContentClick, "Save First Article Content Click") \
  X(saveFirstArticleWebView, "Save First Article Web View") \
  X(saveFirstArticleExtensionClick, "Save First Article Extension Click") \
  X(checklistView, "Checklist View") \
  X(checklistSaveFromMobileClick, "Checklist Save From Mobile Click") \
  X(checklistSaveFromWebClick, "Checklist Save From Web Click") \
  X(checklistReadablePodcastClick, "Checklist Readable Podcast Click") \
  X(checklistDismissClick, "Checklist Dismiss Click") \
  X(onboardingAudioUnmuteClick, "Onboarding Audio Unmute Click") \
  X(appleAdsAttribution, "Apple Ads Attribution") \
  X(saveFromWebView, "Save From Web View") \
  X(importPocketView, "Import Pocket View") \
  X(importInstapaperView, "Import Instapaper View") \
  X(pushNotificationIntroView, "Push Notification Intro View") \
  X(podcastPromoCardView, "Podcast Promo Card View") \
  X(onboardingPodcastFlowComplete, "Onboarding Podcast Flow Complete") \
  X(onboardingPodcastVideoView, "Onboarding Podcast Video View") \
  X(onboardingPodcastInstructionsView, "Onboarding Podcast Instructions View") \
  X(onboardingPodcastPickEpisodeView, "Onboarding Podcast Pick Episode View") \
  X(activeSession, "Active Session") \
  X(firstSession, "First Session") \
  X(pushOpened, "Push Opened") \
  X(pushPermissionsResponse, "Push Permissions Response") \
  X(homeTabView, "Home Tab View") \
  X(onboardingStart, "Onboarding Start") \
  X(onboardingFinish, "Onboarding Finish") \
  X(onboardingReadingGoalResponse, "Onboarding Reading Goal Response") \
  X(onboardingLearningStyleResponse, "Onboarding Learning Style Response") \
  X(onboardingOccupationResponse, "Onboarding Occupation Response") \
  X(onboardingAttributionResponse, "Onboarding Attribution Response") \
  X(onboardingAgeResponse, "Onboarding Age Response") \
  X(onboardingTopicsResponse, "Onboarding Topics Response") \
  X(onboardingWritersResponse, "Onboarding Writers Response") \
  X(onboardingTopReasonResponse, "Onboarding Top Reason Response") \
  X(onboardingLandingScreen, "Onboarding Landing Screen") \
  X(onboardingTheyReadALotScreen, "Onboarding They Read A Lot Screen") \
  X(onboardingReadingSuperpowerScreen, "Onboarding Reading Superpower Screen") \
  X(onboardingBuildAHabitScreen, "Onboarding Build A Habit Screen") \
  X(onboardingReadingGoalScreen, "Onboarding Reading Goal Screen") \
  X(onboardingBookEquivalentsScreen, "Onboarding Book Equivalents Screen") \
  X(onboardingReadingReminderScreen, "Onboarding Reading Reminder Screen") \
  X(onboardingLearningStyleScreen, "Onboarding Learning Style Screen") \
  X(onboardingAudioDemoScreen, "Onboarding Audio Demo Screen") \
  X(onboardingTailorExperienceScreen, "Onboarding Tailor Experience Screen") \
  X(onboardingOccupationScreen, "Onboarding Occupation Screen") \
  X(onboardingAttributionScreen, "Onboarding Attribution Screen") \
  X(onboardingTopReasonForUseScreen, "Onboarding Top Reason For Use Screen") \
  X(onboardingAgeScreen, "Onboarding Age Screen") \
  X(onboardingTopicsScreen, "Onboarding Topics Screen") \
  X(onboardingTopOnePercentReadingScreen, "Onboarding Top One Percent Reading Screen") \
  X(onboardingWritersScreen, "Onboarding Writers Screen") \
  X(onboardingStartReadingHabitScreen, "Onboarding Start Reading Habit Screen") \
  X(onboardingSocialProofScreen, "Onboarding Social Proof Screen") \
  X(onboardingCreateAccountScreen, "Onboarding Create Account Screen") \
  X(referralUserPastedLink, "Referral User Pasted Link")

// Numbered like the parameter names, from onboardClaimHandle at 0 to referralUserPastedLink at
// 166. One byte holds 0 to 255, so the list has room for 256 rows; a further one would not compile
// until the underlying type is widened. Renaming an enumerator affects only this program's code,
// whereas changing its display text changes the name under which the service receives the event. A
// new row also needs kTrackingEventCount raised by one.
enum class TrackingEvent : std::uint8_t { LEX_TRACKING_EVENTS(LEX_TRACKING_CASE) };
#undef LEX_TRACKING_CASE

// Must equal the number of rows in LEX_TRACKING_PARAMS, since it fixes the size of the name table.
// If it is too small, the table has too many initializers and the build stops. If it is too large,
// the build passes and the table ends in empty texts: with 30, entry 29 would be empty,
// displayName would accept the value 29, and trackingServiceParamName would answer an empty text
// with a value that no enumerator has. Change it together with the list.
inline constexpr std::size_t kTrackingServiceParamNameCount = 29;
// Must equal the number of rows in LEX_TRACKING_EVENTS; the last event has the value 166, one less
// than the count. Adding a row without raising this stops the build, because 168 texts do not fit
// a table of 167. Removing a row without lowering it goes unnoticed by the compiler and leaves an
// empty text at index 166, so check the count by hand after a removal.
inline constexpr std::size_t kTrackingEventCount = 167;

// Returns a view of a string literal, which stays valid for the whole run and needs no owner. The
// text comes from the row and is not derived from the enumerator, so the two may differ:
// pushContentId gives "Content Id", without the word Push. trackingServiceParamName is the way
// back, and for each enumerator it returns the value that this function was given.
std::string_view displayName(TrackingServiceParamName name);
// The enum type selects the table, so the same number means different things: value 0 is "Onboard
// Claim Handle" here and "URL" for a parameter. Because both are scoped enums, a plain integer
// converts to neither, and a wrong table cannot be chosen by accident. The view has the same
// lifetime as above. Events have no lookup from text back to value; a name that is known only as
// text goes through trackNamedEvent.
std::string_view displayName(TrackingEvent event);

// The parameter name whose display name is exactly `text` (letter case counts); none for any
// other text.
std::optional<TrackingServiceParamName> trackingServiceParamName(std::string_view text);

using TrackingParams = std::map<TrackingServiceParamName, std::string>;

// Sends `event` with `params` under their display names ("event_params" is left out when
// `params` is absent, and is an empty object when it is empty). Reports nothing: the answer
// passes the provider's response handler and is then dropped; a transport failure is queued
// for offline replay like any replayable request.
void trackEvent(LexoraApiProvider& provider, TrackingEvent event, std::optional<TrackingParams> params = std::nullopt);
// Sends an event the vocabulary above does not name, as it stands (its name and plain parameter
// keys), with the same answer handling as trackEvent.
void trackNamedEvent(LexoraApiProvider& provider, std::string eventName,
                     std::optional<std::map<std::string, std::string>> params);
// Through LexoraApiProvider::shared().
void trackEvent(TrackingEvent event, std::optional<TrackingParams> params = std::nullopt);

}  // namespace lexora
