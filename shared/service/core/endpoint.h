// Endpoint values (an endpoint and the arguments of one request) and the HTTP request built from
// a value. The endpoint table, the arguments' equality and hashing, and multipart encoding have
// headers of their own, included here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/http/http.h"
#include "platform/security/bytes.h"
#include "shared/records/content.h"
#include "shared/records/highlights.h"
#include "shared/records/library.h"
#include "shared/records/profiles.h"
#include "shared/records/record.h"
#include "shared/records/settings.h"
#include "shared/service/endpoints/endpoint_table.h"
#include "shared/service/endpoints/endpoint_values.h"
#include "shared/service/core/multipart.h"
#include "shared/service/core/parameters.h"

namespace lexora {


// A dictionary with string keys and JSON-compatible values.
using JsonObject = Json::object_t;
// Library changes: each content item with the library entry to send for it.
using LibraryChanges = std::vector<std::pair<std::shared_ptr<const Content>, std::shared_ptr<const LibraryEntry>>>;

// Endpoints that take no arguments; each has a constructor of its name.
#define LEX_ENDPOINTS_WITHOUT_ARGUMENTS(X)                                                                   \
  X(subscriptionPocket) X(subscriptionInstapaper) X(currentProfile) X(exportData) X(getNotificationSettings) \
  X(integrationReadwiseDelete) X(integrationNotionInit) X(integrationNotionDelete) X(integrationGmailInit)    \
  X(integrationGmailDelete) X(integrationPocketDelete) X(integrationInstapaperDelete)                         \
  X(integrationKindleDelete) X(discoverAnnotation) X(clientConfig) X(blocks) X(requestBugReportUpload)       \
  X(getAllTags) X(exchangeLegacyToken) X(requestKindleUpload) X(profileDelete) X(inboxDismissAll)            \
  X(generateShortAuthToken) X(yearWrappedStats) X(homeSections) X(onboardingConfig)

// LexoraService is one request to the service: an endpoint and its arguments. Values are
// immutable and cheap to copy (records are shared, never copied). Two values are equal when
// their endpoints are the same and every argument is equal; the hash follows from the
// endpoint's position and the arguments in order, so equal values hash alike.
//
// One constructor per endpoint, taking the endpoint's arguments in order; trailing optional
// arguments may be left out. A null record is an absent argument. What each endpoint sends is
// in the table (endpoint_table.cpp).
class LexoraService {
  using E = Endpoint;

 public:
  // Sources, the inbox, library and history feeds, and library changes.
  static LexoraService sources(std::optional<std::string> cursor, SourceFollowingQuery isFollowingQuery,
                               std::optional<ProfileType> profileType = std::nullopt,
                               std::optional<std::string> searchQuery = std::nullopt) {
    return make(E::sources, std::move(cursor), isFollowingQuery, profileType, std::move(searchQuery));
  }
  // The profile's id goes out under "rss_feed_id" for a feed profile, else under "profile_id".
  static LexoraService followsChange(std::shared_ptr<const Author> profile,
                                     std::optional<bool> isFavorited = std::nullopt,
                                     std::optional<bool> isSubscribed = std::nullopt,
                                     std::optional<bool> wantsNotifications = std::nullopt,
                                     std::optional<std::int64_t> signalBoost = std::nullopt) {
    return make(E::followsChange, std::move(profile), isFavorited, isSubscribed, wantsNotifications, signalBoost);
  }
  static LexoraService followsChangeBatch(std::optional<std::vector<std::int64_t>> followIds,
                                          std::optional<std::vector<std::int64_t>> unfollowIds = std::nullopt) {
    return make(E::followsChangeBatch, std::move(followIds), std::move(unfollowIds));
  }
  static LexoraService emailSenderSubscriptions(std::optional<std::int64_t> page = std::nullopt) {
    return make(E::emailSenderSubscriptions, page);
  }
  static LexoraService emailSenderSubscriptionChange(std::int64_t emailSenderId, bool isSubscribed) {
    return make(E::emailSenderSubscriptionChange, emailSenderId, isSubscribed);
  }
  // Without excluded states the inbox leaves out states "1,2,3".
  static LexoraService feedInbox(std::optional<std::int64_t> page = std::nullopt,
                                 std::optional<std::string> excludedStates = std::nullopt,
                                 std::optional<InboxContentSortOrder> sortOrder = std::nullopt) {
    return make(E::feedInbox, page, std::move(excludedStates), sortOrder);
  }
  static LexoraService librarySavedFeed(std::optional<std::int64_t> page = std::nullopt) {
    return make(E::librarySavedFeed, page);
  }
  static LexoraService libraryUpdatesFeed(std::optional<std::int64_t> page = std::nullopt,
                                          std::optional<Date> after = std::nullopt) {
    return make(E::libraryUpdatesFeed, page, after);
  }
  static LexoraService libraryArchivedFeed(std::optional<std::int64_t> page = std::nullopt) {
    return make(E::libraryArchivedFeed, page);
  }
  static LexoraService libraryTagFeed(std::string tag, std::optional<std::int64_t> page = std::nullopt) {
    return make(E::libraryTagFeed, std::move(tag), page);
  }
  static LexoraService libraryHistoryFeed(std::optional<std::int64_t> page = std::nullopt) {
    return make(E::libraryHistoryFeed, page);
  }
  static LexoraService libraryHistoryUpdatesFeed(std::optional<std::int64_t> page = std::nullopt,
                                                 std::optional<Date> after = std::nullopt) {
    return make(E::libraryHistoryUpdatesFeed, page, after);
  }
  // One change per content item: pairs with a null record are dropped, and of two pairs for
  // equal content items the later one stays.
  static LexoraService libraryChange(const LibraryChanges& changes);
  static LexoraService libraryHistoryPut(std::int64_t contentId, Date viewedDate,
                                         std::optional<float> lastReadPercentage = std::nullopt,
                                         std::optional<float> maxReadPercentage = std::nullopt,
                                         std::optional<float> lastAudioPercentage = std::nullopt,
                                         std::optional<float> maxAudioPercentage = std::nullopt) {
    return make(E::libraryHistoryPut, contentId, viewedDate, lastReadPercentage, maxReadPercentage,
                lastAudioPercentage, maxAudioPercentage);
  }
  static LexoraService queueReorder(std::int64_t id, std::optional<std::int64_t> beforeId = std::nullopt,
                                    std::optional<std::int64_t> afterId = std::nullopt) {
    return make(E::queueReorder, id, beforeId, afterId);
  }
  static LexoraService rateHomeEntry(std::int64_t contentID, HomeEntryRating rating) {
    return make(E::rateHomeEntry, contentID, rating);
  }

  // Content, transcripts, summaries, recommendations and impressions.
  static LexoraService contents(std::int64_t id) { return make(E::contents, id); }
  static LexoraService contentsFetch(std::int64_t id) { return make(E::contentsFetch, id); }
  static LexoraService contentsGetBatch(std::vector<std::int64_t> ids) {
    return make(E::contentsGetBatch, std::move(ids));
  }
  static LexoraService contentsPrefetch(std::string url, std::optional<SharedText> html = std::nullopt,
                                        std::optional<std::string> userAgent = std::nullopt) {
    return make(E::contentsPrefetch, std::move(url), std::move(html), std::move(userAgent));
  }
  static LexoraService contentImpressions(std::vector<ContentImpression> events) {
    return make(E::contentImpressions, std::move(events));
  }
  static LexoraService requestTranscript(std::int64_t contentID, bool isUserInitiated) {
    return make(E::requestTranscript, contentID, isUserInitiated);
  }
  static LexoraService loadTranscriptChunks(std::int64_t contentID) { return make(E::loadTranscriptChunks, contentID); }
  static LexoraService requestSummary(std::int64_t contentID) { return make(E::requestSummary, contentID); }
  static LexoraService loadSummary(std::int64_t contentID) { return make(E::loadSummary, contentID); }
  static LexoraService rateHomeCollection(std::int64_t collectionID, HomeEntryRating rating) {
    return make(E::rateHomeCollection, collectionID, rating);
  }
  static LexoraService recommendationsForContent(std::int64_t id) { return make(E::recommendationsForContent, id); }
  // The four recommendation lists of one content item share their arguments.
#define LEX_CONTENT_RECOMMENDATIONS(name)                                                                  \
  static LexoraService name(std::int64_t id, std::int64_t count, double minSimilarity, double maxSimilarity) { \
    return make(E::name, id, count, minSimilarity, maxSimilarity);                                           \
  }
  LEX_CONTENT_RECOMMENDATIONS(contentRecsCuration)
  LEX_CONTENT_RECOMMENDATIONS(contentRecsQueue)
  LEX_CONTENT_RECOMMENDATIONS(contentRecsFollow)
  LEX_CONTENT_RECOMMENDATIONS(contentRecsUniversal)
#undef LEX_CONTENT_RECOMMENDATIONS

  // Search.
  static LexoraService search(std::string term, std::optional<std::vector<std::string>> sections = std::nullopt) {
    return make(E::search, std::move(term), std::move(sections));
  }
  static LexoraService searchContent(std::string term, std::optional<std::vector<std::string>> sections = std::nullopt,
                                     std::optional<std::int64_t> page = std::nullopt) {
    return make(E::searchContent, std::move(term), std::move(sections), page);
  }
  static LexoraService searchProfiles(std::string term, std::optional<std::int64_t> page = std::nullopt) {
    return make(E::searchProfiles, std::move(term), page);
  }

  // Speech, highlights and notes.
  static LexoraService speech(std::string text, std::optional<std::int64_t> articleId,
                              std::optional<std::int64_t> wordPosOffset, std::optional<std::int64_t> charPosOffset,
                              std::optional<std::int64_t> timeOffsetMs, bool includeSpeechMarks,
                              std::optional<TTSVoice> voice = std::nullopt) {
    return make(E::speech, std::move(text), articleId, wordPosOffset, charPosOffset, timeOffsetMs,
                includeSpeechMarks, voice);
  }
  static LexoraService newAnnotation(std::int64_t contentId, std::int64_t charStart, std::int64_t charEnd,
                                     std::string text, std::optional<std::string> beforeText = std::nullopt,
                                     std::optional<std::string> afterText = std::nullopt,
                                     std::optional<AnnotationScope> scope = std::nullopt,
                                     std::optional<std::string> note = std::nullopt) {
    return make(E::newAnnotation, contentId, charStart, charEnd, std::move(text), std::move(beforeText),
                std::move(afterText), scope, std::move(note));
  }
  static LexoraService deleteAnnotation(std::int64_t id) { return make(E::deleteAnnotation, id); }
  static LexoraService changeAllAnnotationScope(std::int64_t contentId, AnnotationScope scope) {
    return make(E::changeAllAnnotationScope, contentId, scope);
  }
  static LexoraService deleteAllAnnotations(std::int64_t contentId) { return make(E::deleteAllAnnotations, contentId); }
  static LexoraService addArticleNote(std::int64_t contentId, std::string note) {
    return make(E::addArticleNote, contentId, std::move(note));
  }
  static LexoraService deleteArticleNote(std::int64_t noteId) { return make(E::deleteArticleNote, noteId); }

  // Tags.
  // Sends all three keys, null for an absent list.
  static LexoraService putTags(std::vector<std::int64_t> contentIds,
                               std::optional<std::vector<std::string>> addTags = std::nullopt,
                               std::optional<std::vector<std::string>> removeTags = std::nullopt) {
    return make(E::putTags, std::move(contentIds), std::move(addTags), std::move(removeTags));
  }
  static LexoraService renameTag(std::string oldTag, std::string newTag) {
    return make(E::renameTag, std::move(oldTag), std::move(newTag));
  }
  static LexoraService deleteTags(std::vector<std::string> tags) { return make(E::deleteTags, std::move(tags)); }

  // Feeds, author feeds, writer collections and shared content (named by its hash).
  static LexoraService authorFeed(std::int64_t profileId, std::optional<std::int64_t> page = std::nullopt) {
    return make(E::authorFeed, profileId, page);
  }
  static LexoraService findRSSProfile(std::string url) { return make(E::findRSSProfile, std::move(url)); }
  static LexoraService getRSSProfile(std::int64_t id) { return make(E::getRSSProfile, id); }
  static LexoraService feedRSS(std::int64_t id, std::optional<std::int64_t> page = std::nullopt) {
    return make(E::feedRSS, id, page);
  }
  static LexoraService writerCollections(std::optional<std::int64_t> page = std::nullopt) {
    return make(E::writerCollections, page);
  }
  static LexoraService writersInCollection(std::int64_t id, std::optional<std::int64_t> page = std::nullopt) {
    return make(E::writersInCollection, id, page);
  }
  static LexoraService sharedContentSave(std::string hash,
                                         std::shared_ptr<const SharedHighlight> sharedHighlight = nullptr) {
    return make(E::sharedContentSave, std::move(hash), std::move(sharedHighlight));
  }
  static LexoraService sharedContentReaderView(std::string hash) {
    return make(E::sharedContentReaderView, std::move(hash));
  }

  // Sign-in and tokens.
  static LexoraService appleSignIn(std::string authCode, std::optional<std::string> firstName,
                                   std::optional<std::string> lastName, bool isLoginFlow) {
    return make(E::appleSignIn, std::move(authCode), std::move(firstName), std::move(lastName), isLoginFlow);
  }
  static LexoraService googleSignIn(std::string idToken, bool isLoginFlow) {
    return make(E::googleSignIn, std::move(idToken), isLoginFlow);
  }
  static LexoraService magicLoginTrigger(std::string email, bool isLoginFlow) {
    return make(E::magicLoginTrigger, std::move(email), isLoginFlow);
  }
  static LexoraService magicLoginExchangeToken(std::string token) {
    return make(E::magicLoginExchangeToken, std::move(token));
  }
  static LexoraService extensionQRSession(std::string session) {
    return make(E::extensionQRSession, std::move(session));
  }
  static LexoraService refreshAccessToken(std::string refreshToken) {
    return make(E::refreshAccessToken, std::move(refreshToken));
  }
  static LexoraService revokeRefreshToken(std::string refreshToken) {
    return make(E::revokeRefreshToken, std::move(refreshToken));
  }

  // Profile, device and settings.
  // Sends the fields as the body; a value that is not a JSON object sends no body.
  static LexoraService userPut(Json fields) { return make(E::userPut, std::move(fields)); }
  // One "avatar_photo" part, named by a new random UUID at every build.
  static LexoraService uploadPhoto(platform::Bytes data) { return make(E::uploadPhoto, SharedBytes(data)); }
  static LexoraService handleCheck(std::string handle) { return make(E::handleCheck, std::move(handle)); }
  static LexoraService handleClaim(std::string handle) { return make(E::handleClaim, std::move(handle)); }
  static LexoraService identifyNewUser(std::string uuid, std::optional<std::string> referralToken = std::nullopt) {
    return make(E::identifyNewUser, std::move(uuid), std::move(referralToken));
  }
  static LexoraService syncTrackingUserProfile(std::int64_t id, JsonObject properties) {
    return make(E::syncTrackingUserProfile, id, std::move(properties));
  }
  static LexoraService sendOnboardingResponses(std::int64_t id, JsonObject responses) {
    return make(E::sendOnboardingResponses, id, std::move(responses));
  }
  static LexoraService pushRegisterDevice(std::string deviceToken) {
    return make(E::pushRegisterDevice, std::move(deviceToken));
  }
  static LexoraService putNotificationSettings(std::shared_ptr<const NotificationSettings> settings) {
    return make(E::putNotificationSettings, std::move(settings));
  }

  // Blocks, reports, feedback and analytics.
  static LexoraService block(std::int64_t profileId, bool isBlocked) { return make(E::block, profileId, isBlocked); }
  static LexoraService moderationReports(std::string text, std::optional<std::int64_t> recommendationId = std::nullopt,
                                         std::optional<std::int64_t> messageId = std::nullopt,
                                         std::optional<std::int64_t> annotationId = std::nullopt) {
    return make(E::moderationReports, std::move(text), recommendationId, messageId, annotationId);
  }
  static LexoraService suggestWriter(std::string name) { return make(E::suggestWriter, std::move(name)); }
  static LexoraService reportMissingWriting(std::int64_t id, std::optional<std::string> text = std::nullopt) {
    return make(E::reportMissingWriting, id, std::move(text));
  }
  static LexoraService feedback(std::optional<std::string> emojis = std::nullopt,
                                std::optional<std::string> text = std::nullopt,
                                std::optional<std::string> screenContext = std::nullopt) {
    return make(E::feedback, std::move(emojis), std::move(text), std::move(screenContext));
  }
  static LexoraService feedbackPut(std::int64_t id, std::string text,
                                   std::optional<std::string> screenContext = std::nullopt) {
    return make(E::feedbackPut, id, std::move(text), std::move(screenContext));
  }
  // Sends all four keys, null for an absent id.
  static LexoraService bugReport(std::string text, std::optional<std::int64_t> contentId = std::nullopt,
                                 std::optional<std::int64_t> profileId = std::nullopt,
                                 std::optional<std::int64_t> rssFeedID = std::nullopt) {
    return make(E::bugReport, std::move(text), contentId, profileId, rssFeedID);
  }
  static LexoraService track(std::string eventName,
                             std::optional<std::map<std::string, std::string>> eventParams = std::nullopt) {
    return make(E::track, std::move(eventName), std::move(eventParams));
  }
  static LexoraService trackBatch(std::vector<JsonObject> events) { return make(E::trackBatch, std::move(events)); }

  // Integrations and Kindle uploads.
  static LexoraService integrationReadwiseAdd(std::string token) {
    return make(E::integrationReadwiseAdd, std::move(token));
  }
  static LexoraService integrationPocketInit(std::int64_t importType) {
    return make(E::integrationPocketInit, importType);
  }
  static LexoraService integrationInstapaperInit(std::string username, std::string password, std::int64_t importType) {
    return make(E::integrationInstapaperInit, std::move(username), std::move(password), importType);
  }
  static LexoraService integrationKindleAdd(std::string email) {
    return make(E::integrationKindleAdd, std::move(email));
  }
  static LexoraService kindleUploads(std::vector<std::int64_t> contentIds) {
    return make(E::kindleUploads, std::move(contentIds));
  }

  // Reading statistics; the dates are texts the caller formats.
  static LexoraService recordReadingSession(std::string sessionDate, std::int64_t secondsRead, std::string dayStart,
                                            std::string dayEnd) {
    return make(E::recordReadingSession, std::move(sessionDate), secondsRead, std::move(dayStart), std::move(dayEnd));
  }
  static LexoraService dailyReadingStats(std::string startDate, std::string endDate) {
    return make(E::dailyReadingStats, std::move(startDate), std::move(endDate));
  }
  static LexoraService weeklyReadingStats(std::string weekStart, std::string weekEnd, std::string dayStart,
                                          std::string dayEnd) {
    return make(E::weeklyReadingStats, std::move(weekStart), std::move(weekEnd), std::move(dayStart),
                std::move(dayEnd));
  }

  // The extensions' saves.
  // "url", "html", "user_agent" and the details' keys; absent ones left out.
  static LexoraService save(std::string url, std::optional<SharedText> html = std::nullopt,
                            std::optional<std::string> userAgent = std::nullopt,
                            std::optional<ContentSaveDetails> details = std::nullopt) {
    return make(E::save, std::move(url), std::move(html), std::move(userAgent), std::move(details));
  }
  // All five detail keys, null for absent ones.
  static LexoraService savePut(std::int64_t id, ContentSaveDetails details) {
    return make(E::savePut, id, std::move(details));
  }
  // Multipart "file" (the PDF) and "file_name". The file goes into the body as it is held, not
  // copied.
  static LexoraService savePDFFile(SharedBytes fileData, std::string filename) {
    return make(E::savePDFFile, std::move(fileData), std::move(filename));
  }
  static LexoraService savePDFFile(const platform::Bytes& fileData, std::string filename) {
    return savePDFFile(SharedBytes(fileData), std::move(filename));
  }
  static LexoraService readerView(std::string url, std::optional<SharedText> html = std::nullopt,
                                  std::optional<std::string> userAgent = std::nullopt) {
    return make(E::readerView, std::move(url), std::move(html), std::move(userAgent));
  }

#define LEX_ENDPOINT_WITHOUT_ARGUMENTS(name) \
  static LexoraService name() { return make(E::name); }
  LEX_ENDPOINTS_WITHOUT_ARGUMENTS(LEX_ENDPOINT_WITHOUT_ARGUMENTS)
#undef LEX_ENDPOINT_WITHOUT_ARGUMENTS

  Endpoint endpoint() const { return endpoint_; }
  const EndpointRow& row() const { return endpointRow(endpoint_); }
  platform::HttpMethod method() const { return row().method; }
  bool replaysOffline() const { return row().replaysOffline; }
  // The path with the arguments in place; none when an argument cannot be a path segment ("",
  // "." or "..").
  std::optional<std::string> path() const;
  // What the task puts into the request (nothing for a plain task).
  TaskContent content() const;

  const std::vector<PayloadValue>& payload() const { return payload_; }
  // Argument `index` when it holds a T; null when it is absent or of another kind.
  template <class T>
  const T* get(std::size_t index) const {
    return index < payload_.size() ? std::get_if<T>(&payload_[index]) : nullptr;
  }
  // Argument `index` when it holds a record of class T.
  template <RecordType T>
  const T* record(std::size_t index) const {
    const auto* r = get<RecordRef>(index);
    return r ? dynamic_cast<const T*>(r->get()) : nullptr;
  }

  std::size_t hash() const;
  bool operator==(const LexoraService& other) const;

 private:
  LexoraService(Endpoint endpoint, std::vector<PayloadValue> payload)
      : endpoint_(endpoint), payload_(std::move(payload)) {}

  // Payload values from typed arguments.
  template <class T>
  static PayloadValue arg(T value) {
    return PayloadValue(std::in_place_type<T>, std::move(value));
  }
  template <class T>
  static PayloadValue arg(std::optional<T> value) {
    return value ? arg(std::move(*value)) : PayloadValue();
  }
  template <RecordEnum T>
  static PayloadValue arg(T value) {
    return rawValue(value);
  }
  static PayloadValue arg(SourceFollowingQuery value) { return std::string(rawValue(value)); }
  static PayloadValue arg(InboxContentSortOrder value) { return std::string(rawValue(value)); }
  template <RecordType T>
  static PayloadValue arg(std::shared_ptr<const T> record) {
    return record ? PayloadValue(RecordRef(std::move(record))) : PayloadValue();
  }
  static PayloadValue arg(JsonObject object) { return Json(std::move(object)); }
  static PayloadValue arg(std::vector<JsonObject> objects) {
    Json list = Json::array();
    for (auto& o : objects) list.push_back(std::move(o));
    return list;
  }

  template <class... A>
  static LexoraService make(Endpoint endpoint, A&&... args) {
    return {endpoint, {arg(std::forward<A>(args))...}};
  }

  Endpoint endpoint_;
  std::vector<PayloadValue> payload_;
};

// The request of `service` on `baseUrl` (a root with scheme and host, no path), or the failure
// that stops it before it is sent: requestMapping when the path cannot be built,
// parameterEncoding when the arguments cannot be encoded. Every request carries
// "Content-type: application/json", except multipart ones, which carry the form-data type with
// their boundary.
struct BuiltRequest {
  std::optional<platform::HttpRequest> request;
  std::optional<platform::NetError> error;
};
BuiltRequest buildRequest(const LexoraService& service, std::string_view baseUrl);

// `pathTemplate` with "{n}" replaced by argument n: an integer in decimal, a string through
// pathSegment(); none when an argument is missing, of another kind or not a segment.
std::optional<std::string> expandPath(std::string_view pathTemplate, std::span<const PayloadValue> arguments);

// `value` percent-encoded as one path segment (everything but letters, digits and "-._~" is
// escaped); none for "", "." and "..", which would change the path's shape.
std::optional<std::string> pathSegment(std::string_view value);

// Parameters as a query string: keys sorted, keys and values percent-escaped, booleans as 1
// and 0, arrays as key[]=value, objects as key[member]=value.
std::string urlQuery(const OrderedJson& parameters);

}  // namespace lexora

template <>
struct std::hash<lexora::LexoraService> {
  std::size_t operator()(const lexora::LexoraService& s) const { return s.hash(); }
};
