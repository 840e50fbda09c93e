// The endpoint table: every endpoint of the service and how its requests are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/http/http.h"
#include "shared/service/core/multipart.h"
#include "shared/service/core/parameters.h"

namespace lexora {

// Every endpoint, in declaration order; hashing starts from the position in this list.
#define LEX_ENDPOINTS(X)                                                                                   \
  X(subscriptionPocket) X(subscriptionInstapaper) X(sources) X(followsChange) X(followsChangeBatch)       \
  X(feedInbox) X(librarySavedFeed) X(libraryUpdatesFeed) X(libraryArchivedFeed) X(libraryTagFeed)          \
  X(libraryChange) X(libraryHistoryFeed) X(libraryHistoryUpdatesFeed) X(libraryHistoryPut)                 \
  X(pushRegisterDevice) X(track) X(trackBatch) X(suggestWriter) X(feedback) X(feedbackPut) X(appleSignIn)  \
  X(googleSignIn) X(magicLoginTrigger) X(magicLoginExchangeToken) X(contents) X(contentsFetch)             \
  X(contentsGetBatch) X(userPut) X(uploadPhoto) X(currentProfile) X(save) X(savePut) X(savePDFFile)        \
  X(readerView) X(extensionQRSession) X(authorFeed) X(bugReport) X(contentsPrefetch) X(search)             \
  X(searchContent) X(searchProfiles) X(exportData) X(getNotificationSettings) X(putNotificationSettings)   \
  X(handleCheck) X(handleClaim) X(speech) X(newAnnotation) X(deleteAnnotation)                             \
  X(changeAllAnnotationScope) X(deleteAllAnnotations) X(integrationReadwiseAdd)                            \
  X(integrationReadwiseDelete) X(integrationNotionInit) X(integrationNotionDelete) X(integrationGmailInit)  \
  X(integrationGmailDelete) X(integrationPocketInit) X(integrationPocketDelete)                            \
  X(integrationInstapaperInit) X(integrationInstapaperDelete) X(integrationKindleAdd)                      \
  X(integrationKindleDelete) X(discoverAnnotation) X(queueReorder) X(moderationReports) X(clientConfig)    \
  X(block) X(blocks) X(emailSenderSubscriptions) X(emailSenderSubscriptionChange)                          \
  X(requestBugReportUpload) X(getAllTags) X(putTags) X(renameTag) X(deleteTags) X(refreshAccessToken)      \
  X(revokeRefreshToken) X(exchangeLegacyToken) X(requestKindleUpload) X(kindleUploads) X(profileDelete)    \
  X(findRSSProfile) X(getRSSProfile) X(feedRSS) X(addArticleNote) X(deleteArticleNote)                     \
  X(sharedContentSave) X(sharedContentReaderView) X(contentImpressions) X(writerCollections)               \
  X(writersInCollection) X(inboxDismissAll) X(reportMissingWriting) X(generateShortAuthToken)              \
  X(syncTrackingUserProfile) X(requestTranscript) X(loadTranscriptChunks) X(requestSummary) X(loadSummary) \
  X(yearWrappedStats) X(homeSections) X(rateHomeEntry) X(rateHomeCollection) X(onboardingConfig)          \
  X(identifyNewUser) X(sendOnboardingResponses) X(recordReadingSession) X(dailyReadingStats)               \
  X(weeklyReadingStats) X(recommendationsForContent) X(contentRecsCuration) X(contentRecsQueue)            \
  X(contentRecsFollow) X(contentRecsUniversal)

#define LEX_ENDPOINT_CASE(name) name,
enum class Endpoint : std::uint8_t { LEX_ENDPOINTS(LEX_ENDPOINT_CASE) };
#undef LEX_ENDPOINT_CASE

inline constexpr std::size_t kEndpointCount = 115;

std::string_view endpointName(Endpoint endpoint);

// How a request carries its arguments.
enum class TaskKind {
  plain,      // no query, no body
  jsonBody,   // parameters as one JSON object body
  urlQuery,   // parameters as percent-escaped key=value pairs of the query (GET only)
  jsonArray,  // the JSON array under the parameter "jsonArray" as the body
  encodable,  // the JSON of one value as the body
  multipart,  // form-data parts
};

class LexoraService;

// What a task puts into the request: the parameters or the encodable value, or the form parts.
// No JSON for a parameters task means no query and no body.
struct TaskContent {
  std::optional<OrderedJson> json;
  std::vector<FormPart> parts;
};

// One row of the endpoint table: everything about an endpoint that is not its arguments.
struct EndpointRow {
  Endpoint endpoint;
  platform::HttpMethod method;
  // Begins "/api/v18/". "{n}" stands for payload value n: an integer in decimal, a string as
  // one percent-encoded path segment.
  std::string_view path;
  TaskKind task;
  // Whether a request of this endpoint that fails in transport is kept for offline replay.
  bool replaysOffline;
  // The parameters, separated by single spaces, each one of
  //   key         the next argument that is not in the path
  //   key=<JSON>  a constant
  //   -           skips the next argument (the content function reads it)
  // Values go out in their JSON form: a date as ISO 8601 text, an enumeration as its raw value,
  // a record as its JSON object; in a query, a list of strings is one value joined with ",".
  std::string_view parameters = {};
  // Builds the task's content where `parameters` cannot say it all; null for the others.
  TaskContent (*content)(const LexoraService& service) = nullptr;
  // An absent argument is left out, or sent as JSON null.
  AbsentFields absent = AbsentFields::leftOut;
};

// The table, one row per endpoint in declaration order.
std::span<const EndpointRow> endpointTable();
const EndpointRow& endpointRow(Endpoint endpoint);

// How many arguments a value of `endpoint` must carry: every one its path or its parameters read.
std::size_t endpointArgumentCount(Endpoint endpoint);

}  // namespace lexora
