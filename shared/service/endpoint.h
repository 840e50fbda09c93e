// The service's REST endpoints: one table row per endpoint, endpoint values (an endpoint and the
// arguments of one request) and the HTTP request built from a value.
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
#include "shared/records/record.h"
#include "shared/service/parameters.h"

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

// One part of a multipart form.
struct FormPart {
  std::string name;
  std::optional<std::string> fileName;
  std::optional<std::string> mimeType;
  std::string contents;
};

// A record that a payload holds by reference: compared by the record's object equality and
// hashed by its record hash.
using RecordRef = std::shared_ptr<const Record>;
// A dictionary from record to record, compared and hashed without regard to order.
using RecordPairs = std::vector<std::pair<RecordRef, RecordRef>>;

// One argument of a request. std::monostate is an optional argument that is absent; Json holds
// a caller's JSON-compatible value.
using PayloadValue =
    std::variant<std::monostate, bool, std::int64_t, float, double, std::string, Date, platform::Bytes,
                 std::vector<std::int64_t>, std::vector<std::string>, std::map<std::string, std::string>, Json,
                 ContentSaveDetails, std::vector<ContentImpression>, RecordRef, RecordPairs>;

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
  // The parameters, encodable value or parts; null for plain endpoints.
  TaskContent (*content)(const LexoraService& service) = nullptr;
};

// The table, one row per endpoint in declaration order.
std::span<const EndpointRow> endpointTable();
const EndpointRow& endpointRow(Endpoint endpoint);

// LexoraService is one request to the service: an endpoint and its arguments. Values are
// immutable and cheap to copy (records are shared, never copied). Two values are equal when
// their endpoints are the same and every argument is equal; the hash follows from the
// endpoint's position and the arguments in order, so equal values hash alike.
class LexoraService {
 public:
  // POST /api/v18/track/: "event_name", and "event_params" when given.
  static LexoraService track(std::string eventName,
                             std::optional<std::map<std::string, std::string>> eventParams = std::nullopt);
  // POST /api/v18/save/: "url", "html", "user_agent" and the details' keys; absent ones left out.
  static LexoraService save(std::string url, std::optional<std::string> html = std::nullopt,
                            std::optional<std::string> userAgent = std::nullopt,
                            std::optional<ContentSaveDetails> details = std::nullopt);
  // PUT /api/v18/save/<id>/: all five detail keys, null for absent ones.
  static LexoraService savePut(std::int64_t id, ContentSaveDetails details);
  // POST /api/v18/save_file/: multipart "file" (the PDF) and "file_name".
  static LexoraService savePDFFile(platform::Bytes fileData, std::string filename);
  // POST /api/v18/reader_view/: "url", "html", "user_agent"; absent ones left out.
  static LexoraService readerView(std::string url, std::optional<std::string> html = std::nullopt,
                                  std::optional<std::string> userAgent = std::nullopt);
  // POST /api/v18/token/refresh/ and /api/v18/token/revoke/: "refresh_token".
  static LexoraService refreshAccessToken(std::string refreshToken);
  static LexoraService revokeRefreshToken(std::string refreshToken);
  // GET /api/v18/tags/.
  static LexoraService getAllTags();
  // GET /api/v18/share/<hash>/reader_view/.
  static LexoraService sharedContentReaderView(std::string hash);

  Endpoint endpoint() const { return endpoint_; }
  const EndpointRow& row() const { return endpointRow(endpoint_); }
  platform::HttpMethod method() const { return row().method; }
  bool replaysOffline() const { return row().replaysOffline; }
  // The path with the arguments in place; none when an argument cannot be a path segment ("",
  // "." or "..").
  std::optional<std::string> path() const;

  const std::vector<PayloadValue>& payload() const { return payload_; }
  // Argument `index` when it holds a T; null when it is absent or of another kind.
  template <class T>
  const T* get(std::size_t index) const {
    return index < payload_.size() ? std::get_if<T>(&payload_[index]) : nullptr;
  }

  std::size_t hash() const;
  bool operator==(const LexoraService& other) const;

 private:
  LexoraService(Endpoint endpoint, std::vector<PayloadValue> payload)
      : endpoint_(endpoint), payload_(std::move(payload)) {}

  Endpoint endpoint_;
  std::vector<PayloadValue> payload_;
};

// Argument equality and hash as endpoint values use them.
bool samePayloadValue(const PayloadValue& a, const PayloadValue& b);
std::size_t hashPayloadValue(const PayloadValue& value);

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
// On the API root of this process (usesTestAPIRoot()).
BuiltRequest buildRequest(const LexoraService& service);
std::string_view serviceBaseUrl();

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
