/*
 * Describes the service's endpoints in one table and turns an endpoint value into an HTTP request.
 * A factory stores the endpoint and its arguments by position; buildRequest then fills the path
 * template from those positions, calls the row's content function for the arguments that travel in
 * the query or body, and encodes them as the row's task kind says. Factories, path placeholders
 * and content functions therefore have to agree on the positions. Endpoint values also compare and
 * hash by their payload, with special rules for floats and records.
 */
#include "shared/service/endpoint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>

#include "lexora/build_settings.h"
#include "platform/security/random.h"
#include "shared/service/hashing.h"
#include "shared/service/login.h"

namespace lexora {
namespace {

using platform::HttpMethod;
using platform::NetError;
using E = Endpoint;

// ---------------------------------------------------------------------------------------------
// Arguments of the endpoints that have them.

OrderedJson object() { return OrderedJson::object(); }

// A null pointer means that the argument is absent, and its key is then left out. An empty string
// is a present value and is sent as "".
void putOptional(OrderedJson& parameters, const char* key, const std::string* value) {
  if (value) parameters[key] = *value;
}

// Content with parameters and no form parts, for the tasks that send a query or JSON.
TaskContent json(OrderedJson parameters) { return {std::move(parameters), {}}; }

// Position 0 is the event name and must be a string, as it is read without a check. Position 1 is
// the optional map: when absent, "event_params" is left out, while an empty map is sent as an
// empty object.
TaskContent trackContent(const LexoraService& s) {
  auto p = object();
  p["event_name"] = *s.get<std::string>(0);
  if (const auto* params = s.get<std::map<std::string, std::string>>(1)) {
    auto o = object();
    for (const auto& [key, value] : *params) o[key] = value;
    p["event_params"] = std::move(o);
  }
  return json(std::move(p));
}

// "url", "html", "user_agent": the shared head of save and reader view.
OrderedJson pageParameters(const LexoraService& s) {
  auto p = object();
  // The URL is required and read without a check. The two others may be absent, and putOptional
  // then leaves out their keys.
  p["url"] = *s.get<std::string>(0);
  putOptional(p, "html", s.get<std::string>(1));
  putOptional(p, "user_agent", s.get<std::string>(2));
  return p;
}

// Takes the page arguments from positions 0 to 2 and the optional edits from position 3. An edit
// that is not set is left out of the body, so a save with only a URL sends just "url".
TaskContent saveContent(const LexoraService& s) {
  auto p = pageParameters(s);
  if (const auto* details = s.get<ContentSaveDetails>(3)) addSaveDetails(p, *details, AbsentFields::leftOut);
  return json(std::move(p));
}

// Position 0 is the id, which path() puts into the URL, so the details stand at position 1. Absent
// fields are sent as null here, since the body replaces the whole editable state: details with
// only a note still carry the four other keys.
TaskContent savePutContent(const LexoraService& s) {
  auto p = object();
  addSaveDetails(p, *s.get<ContentSaveDetails>(1), AbsentFields::sentAsNull);
  return json(std::move(p));
}

// Fills form parts instead of JSON. The file name travels twice: as the file name parameter of the
// "file" part and as the contents of a separate "file_name" part. The bytes are copied into the
// part, so the service value stays unchanged and can be built into a request again.
TaskContent savePDFFileContent(const LexoraService& s) {
  const auto& data = *s.get<platform::Bytes>(0);
  const auto& filename = *s.get<std::string>(1);
  TaskContent c;
  c.parts.push_back({"file", filename, "application/pdf", std::string(data.begin(), data.end())});
  c.parts.push_back({"file_name", std::nullopt, std::nullopt, filename});
  return c;
}

TaskContent readerViewContent(const LexoraService& s) { return json(pageParameters(s)); }

// Serves both the refresh and the revoke endpoint, whose factories put the token at position 0.
TaskContent refreshTokenContent(const LexoraService& s) {
  auto p = object();
  p["refresh_token"] = *s.get<std::string>(0);
  return json(std::move(p));
}

// ---------------------------------------------------------------------------------------------
// The table.

constexpr HttpMethod G = HttpMethod::Get, P = HttpMethod::Post, U = HttpMethod::Put, D = HttpMethod::Delete;
constexpr TaskKind kPlain = TaskKind::plain, kJson = TaskKind::jsonBody, kQuery = TaskKind::urlQuery,
                   kArray = TaskKind::jsonArray, kEncodable = TaskKind::encodable, kMultipart = TaskKind::multipart;
// Short names that keep the rows of the table on one line each.
constexpr bool yes = true, no = false;

// Rows are found by position, with the enum value as the index, so they must stand in the order of
// the Endpoint enum. A number in braces in a path is the payload position that path() inserts
// there. A row whose task is not plain needs a content function as its last member; without one
// buildRequest returns a mapping failure. A new row also needs a factory that lays out its payload
// in the positions that the path and the content function read.
const EndpointRow kRows[] = {
    {E::subscriptionPocket, G, "/api/v18/subscription_options/pocket/", kPlain, yes},
    {E::subscriptionInstapaper, G, "/api/v18/subscription_options/instapaper/", kPlain, yes},
    {E::sources, G, "/api/v18/sources/", kQuery, no},
    {E::followsChange, U, "/api/v18/sources/", kJson, yes},
    {E::followsChangeBatch, U, "/api/v18/sources/", kArray, yes},
    {E::feedInbox, G, "/api/v18/feed/inbox/", kQuery, no},
    {E::librarySavedFeed, G, "/api/v18/library_entries/saved_feed/", kQuery, no},
    {E::libraryUpdatesFeed, G, "/api/v18/library_items/updates_feed/", kQuery, no},
    {E::libraryArchivedFeed, G, "/api/v18/library_items/archive_feed/", kQuery, no},
    {E::libraryTagFeed, G, "/api/v18/library_items/tags_feed/", kQuery, no},
    {E::libraryChange, U, "/api/v18/library_entries/", kArray, yes},
    {E::libraryHistoryFeed, G, "/api/v18/history_entries/history_feed/", kQuery, no},
    {E::libraryHistoryUpdatesFeed, G, "/api/v18/history_entries/updates_feed/", kQuery, no},
    {E::libraryHistoryPut, U, "/api/v18/history_entries/", kJson, yes},
    {E::pushRegisterDevice, P, "/api/v18/device/apns/", kJson, yes},
    {E::track, P, "/api/v18/track/", kJson, yes, trackContent},
    {E::trackBatch, P, "/api/v18/track_batch/", kJson, yes},
    {E::suggestWriter, P, "/api/v18/writer_suggestions/", kJson, yes},
    {E::feedback, P, "/api/v18/feedback/", kJson, yes},
    {E::feedbackPut, U, "/api/v18/feedback/{0}/", kJson, yes},
    {E::appleSignIn, P, "/api/v18/apple_sign_in/", kJson, no},
    {E::googleSignIn, P, "/api/v18/google_sign_in/", kJson, no},
    {E::magicLoginTrigger, P, "/api/v18/magic_login/trigger/", kJson, no},
    {E::magicLoginExchangeToken, P, "/api/v18/magic_login/exchange/", kJson, no},
    {E::contents, G, "/api/v18/contents/{0}/", kQuery, no},
    {E::contentsFetch, P, "/api/v18/contents/{0}/fetch/", kPlain, no},
    {E::contentsGetBatch, P, "/api/v18/contents/get_batch/", kJson, no},
    {E::userPut, U, "/api/v18/profile/", kJson, yes},
    {E::uploadPhoto, U, "/api/v18/profile/photo/", kMultipart, yes},
    {E::currentProfile, G, "/api/v18/profile/", kPlain, no},
    {E::save, P, "/api/v18/save/", kJson, yes, saveContent},
    {E::savePut, U, "/api/v18/save/{0}/", kJson, yes, savePutContent},
    {E::savePDFFile, P, "/api/v18/save_file/", kMultipart, no, savePDFFileContent},
    {E::readerView, P, "/api/v18/reader_view/", kJson, yes, readerViewContent},
    {E::extensionQRSession, P, "/api/v18/qr_login/associate/", kJson, no},
    {E::authorFeed, G, "/api/v18/profile/{0}/author_feed/", kQuery, no},
    {E::bugReport, P, "/api/v18/bug_reports/", kJson, yes},
    {E::contentsPrefetch, P, "/api/v18/contents/prefetch/", kJson, no},
    {E::search, G, "/api/v18/search/", kQuery, no},
    {E::searchContent, G, "/api/v18/search_contents/", kQuery, no},
    {E::searchProfiles, G, "/api/v18/search_profiles/", kQuery, no},
    {E::exportData, P, "/api/v18/export_my_data/", kPlain, yes},
    {E::getNotificationSettings, G, "/api/v18/notification_settings/", kPlain, no},
    {E::putNotificationSettings, U, "/api/v18/notification_settings/", kJson, yes},
    {E::handleCheck, U, "/api/v18/handles/check_available/", kJson, no},
    {E::handleClaim, U, "/api/v18/handles/claim/", kJson, no},
    {E::speech, P, "/api/v18/speech/", kJson, no},
    {E::newAnnotation, P, "/api/v18/annotations/", kJson, yes},
    {E::deleteAnnotation, D, "/api/v18/annotations/{0}/", kPlain, yes},
    {E::changeAllAnnotationScope, U, "/api/v18/contents/{0}/my_annotations/", kJson, yes},
    {E::deleteAllAnnotations, D, "/api/v18/contents/{0}/my_annotations/", kPlain, yes},
    {E::integrationReadwiseAdd, P, "/api/v18/integrations/readwise_accounts/", kJson, yes},
    {E::integrationReadwiseDelete, D, "/api/v18/integrations/readwise_accounts/", kPlain, yes},
    {E::integrationNotionInit, P, "/api/v18/oauth_request/notion/", kJson, yes},
    {E::integrationNotionDelete, D, "/api/v18/integrations/notion_accounts/", kPlain, yes},
    {E::integrationGmailInit, P, "/api/v18/oauth_request/google/", kJson, yes},
    {E::integrationGmailDelete, D, "/api/v18/integrations/google_accounts/", kPlain, yes},
    {E::integrationPocketInit, P, "/api/v18/oauth_request/pocket/", kJson, yes},
    {E::integrationPocketDelete, D, "/api/v18/integrations/pocket_accounts/", kPlain, yes},
    {E::integrationInstapaperInit, P, "/api/v18/oauth_request/instapaper/", kJson, yes},
    {E::integrationInstapaperDelete, D, "/api/v18/integrations/instapaper_accounts/", kPlain, yes},
    {E::integrationKindleAdd, U, "/api/v18/integrations/kindle_accounts/", kJson, yes},
    {E::integrationKindleDelete, D, "/api/v18/integrations/kindle_accounts/", kPlain, yes},
    {E::discoverAnnotation, G, "/api/v18/feed/discover/annotations/", kQuery, yes},
    {E::queueReorder, U, "/api/v18/library_entries/{0}/reorder/", kJson, yes},
    {E::moderationReports, P, "/api/v18/moderation_reports/", kJson, yes},
    {E::clientConfig, G, "/api/v18/client_config/", kPlain, no},
    {E::block, U, "/api/v18/blocks/", kJson, yes},
    {E::blocks, G, "/api/v18/blocks/", kPlain, no},
    {E::emailSenderSubscriptions, G, "/api/v18/email_sender_subscriptions/", kQuery, yes},
    {E::emailSenderSubscriptionChange, U, "/api/v18/email_sender_subscriptions/", kJson, yes},
    {E::requestBugReportUpload, G, "/api/v18/bug_reports/request_upload/", kPlain, no},
    {E::getAllTags, G, "/api/v18/tags/", kPlain, no},
    {E::putTags, U, "/api/v18/contents/tags/", kJson, yes},
    {E::renameTag, U, "/api/v18/tags/rename/", kJson, yes},
    {E::deleteTags, D, "/api/v18/tags/", kJson, yes},
    {E::refreshAccessToken, P, "/api/v18/token/refresh/", kJson, no, refreshTokenContent},
    {E::revokeRefreshToken, P, "/api/v18/token/revoke/", kJson, no, refreshTokenContent},
    {E::exchangeLegacyToken, P, "/api/v18/token/exchange_legacy/", kPlain, no},
    {E::requestKindleUpload, G, "/api/v18/kindle_uploads/request_upload/", kPlain, no},
    {E::kindleUploads, P, "/api/v18/kindle_uploads/", kJson, no},
    {E::profileDelete, D, "/api/v18/profile/", kPlain, no},
    {E::findRSSProfile, P, "/api/v18/rss_feeds/", kJson, yes},
    {E::getRSSProfile, G, "/api/v18/rss_feeds/{0}/", kPlain, yes},
    {E::feedRSS, G, "/api/v18/rss_feeds/{0}/feed/", kQuery, yes},
    {E::addArticleNote, U, "/api/v18/notes/", kJson, yes},
    {E::deleteArticleNote, D, "/api/v18/notes/{0}/", kPlain, yes},
    {E::sharedContentSave, P, "/api/v18/share/{0}/save/", kJson, no},
    {E::sharedContentReaderView, G, "/api/v18/share/{0}/reader_view/", kPlain, no},
    {E::contentImpressions, P, "/api/v18/content_impressions/", kEncodable, no},
    {E::writerCollections, G, "/api/v18/writer_collections/", kQuery, no},
    {E::writersInCollection, G, "/api/v18/writer_collections/{0}/sources/", kQuery, no},
    {E::inboxDismissAll, P, "/api/v18/feed/inbox/dismiss_all/", kPlain, yes},
    {E::reportMissingWriting, P, "/api/v18/missing_writing_report/", kJson, yes},
    {E::generateShortAuthToken, P, "/api/v18/auth_short_token/generate/", kPlain, no},
    {E::syncTrackingUserProfile, U, "/api/v18/profile/{0}/sync_tracking_user_profile/", kJson, no},
    {E::requestTranscript, G, "/api/v18/contents/{0}/request_transcript/", kQuery, no},
    {E::loadTranscriptChunks, G, "/api/v18/contents/{0}/transcript/", kPlain, no},
    {E::requestSummary, G, "/api/v18/contents/{0}/request_summary/", kPlain, no},
    {E::loadSummary, G, "/api/v18/contents/{0}/summary/", kPlain, no},
    {E::yearWrappedStats, G, "/api/v18/year_wrapped/", kPlain, no},
    {E::homeSections, G, "/api/v18/home_sections/", kPlain, no},
    {E::rateHomeEntry, U, "/api/v18/library_entries/", kJson, yes},
    {E::rateHomeCollection, U, "/api/v18/content_collection_ratings/", kJson, yes},
    {E::onboardingConfig, G, "/api/v18/onboarding_configuration/", kPlain, no},
    {E::identifyNewUser, P, "/api/v18/identify/", kJson, no},
    {E::sendOnboardingResponses, U, "/api/v18/profile/{0}/", kJson, yes},
    {E::recordReadingSession, P, "/api/v18/reading_sessions/", kJson, yes},
    {E::dailyReadingStats, G, "/api/v18/reading_sessions/daily/", kQuery, no},
    {E::weeklyReadingStats, G, "/api/v18/reading_sessions/weekly/", kQuery, no},
    {E::recommendationsForContent, G, "/api/v18/contents/{0}/recommendations/", kPlain, no},
    {E::contentRecsCuration, G, "/api/v18/contents/{0}/curation_recommendations/", kQuery, no},
    {E::contentRecsQueue, G, "/api/v18/contents/{0}/queue_recommendations/", kQuery, no},
    {E::contentRecsFollow, G, "/api/v18/contents/{0}/follow_recommendations/", kQuery, no},
    {E::contentRecsUniversal, G, "/api/v18/contents/{0}/universal_recommendations/", kQuery, no},
};
// Catches a missing or surplus row, but not two rows in the wrong order.
static_assert(std::size(kRows) == kEndpointCount);

// Turns each entry of the endpoint list into its name as text, so the entry save gives "save".
// endpointName indexes the result by enum value, hence the list must run in enum order.
#define LEX_ENDPOINT_NAME(name) #name,
constexpr std::string_view kNames[] = {LEX_ENDPOINTS(LEX_ENDPOINT_NAME)};
#undef LEX_ENDPOINT_NAME
static_assert(std::size(kNames) == kEndpointCount);

// ---------------------------------------------------------------------------------------------
// Payload equality and hashing.

bool sameRecord(const RecordRef& a, const RecordRef& b) {
  // With a null on either side only null equals null; isEqual is called when both records exist.
  if (!a || !b) return a == b;
  return a->isEqual(b.get());
}

// Null hashes to 0, and two nulls are equal under sameRecord, so equality and hash agree.
std::size_t recordHash(const RecordRef& r) { return r ? r->hashValue() : 0; }

template <class F>
bool sameFloat(F a, F b) {
  // NaN counts as equal to NaN, unlike with plain ==. Otherwise a service value holding one would
  // not equal its own copy and could not be found again in a hashed container.
  return a == b || (std::isnan(a) && std::isnan(b));
}

template <class F>
std::size_t floatHash(F f) {
  // NaN values can differ in their bits while sameFloat treats them as equal, so they share one
  // fixed hash. For other values std::hash already gives equal results for equal numbers,
  // including 0.0 and -0.0.
  return std::isnan(f) ? 0x7ff8 : std::hash<F>{}(f);
}

// Order-independent: every pair of `a` has an equal pair in `b`, and the sizes agree.
bool samePairs(const RecordPairs& a, const RecordPairs& b) {
  if (a.size() != b.size()) return false;
  // Each pair of a is searched for in b from the start, so the cost grows with the product of the
  // two sizes.
  return std::all_of(a.begin(), a.end(), [&](const auto& x) {
    return std::any_of(b.begin(), b.end(),
                       [&](const auto& y) { return sameRecord(x.first, y.first) && sameRecord(x.second, y.second); });
  });
}

// ---------------------------------------------------------------------------------------------
// Request building.

bool isUnreserved(unsigned char c) {
  // The ranges are spelled out because std::isalnum depends on the current locale and could accept
  // other bytes.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works byte by byte, so a character outside ASCII becomes one escape for each of its UTF-8 bytes:
// "é" gives "%C3%A9", and a space gives "%20". Characters in alsoAllowed pass as they are. A
// percent sign is escaped too, so text that is already escaped must not be passed in.
std::string percentEscape(std::string_view text, std::string_view alsoAllowed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are read as unsigned: a negative char would give a negative index into kHex below.
  for (unsigned char c : text) {
    if (isUnreserved(c) || alsoAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

// A number as the query shows it: integers in decimal, other numbers in their shortest form
// with at least one decimal ("2.0", "0.25").
std::string numberText(const OrderedJson& v) {
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  double d = v.get<double>();
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, and
  // it ignores the locale.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, res.ptr);
  // The double 2.0 comes out as "2" and gets ".0" added. A text that already has a point or an
  // exponent stays as it is, and so do infinities and NaN.
  if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Flattens one parameter into key and value pairs, calling itself for nested values. Under the key
// "f", the object {"a": 1} gives "f[a]" with "1", and the array [true, "x"] gives "f[]" twice,
// with "1" and "x". An empty object or array adds no pair, so its key vanishes from the query.
// Nothing is escaped here; urlQuery does that, brackets included.
void queryPairs(const std::string& key, const OrderedJson& v, std::vector<std::pair<std::string, std::string>>& out) {
  if (v.is_object()) {
    for (const auto& [member, value] : v.items()) queryPairs(key + "[" + member + "]", value, out);
  } else if (v.is_array()) {
    for (const auto& e : v) queryPairs(key + "[]", e, out);
  } else if (v.is_boolean()) {
    out.emplace_back(key, v.get<bool>() ? "1" : "0");
  } else if (v.is_number()) {
    out.emplace_back(key, numberText(v));
  } else if (v.is_string()) {
    out.emplace_back(key, v.get<std::string>());
  } else {
    // Null keeps its key, with an empty value after the equals sign.
    out.emplace_back(key, "");
  }
}

// Whether `v` holds a number that JSON text cannot carry.
bool hasNonFiniteNumber(const OrderedJson& v) {
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  // Objects and arrays are searched to their full depth; iterating over an object visits its
  // values.
  if (v.is_structured()) {
    for (const auto& e : v) {
      if (hasNonFiniteNumber(e)) return true;
    }
  }
  return false;
}

// JSON text of a body; none when it holds a non-finite number. Text that is not valid UTF-8
// has its bad bytes replaced.
std::optional<std::string> serialise(const OrderedJson& v) {
  // The check comes first because dump would write null for such a number, which would change the
  // arguments without a word.
  if (hasNonFiniteNumber(v)) return std::nullopt;
  // An indent of -1 gives compact text, and false leaves characters outside ASCII unescaped. The
  // replace handler matters because the default one throws on bytes that are not valid UTF-8.
  return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// A header parameter value of a form-data part: quotes and line breaks escaped, so a name can
// never end its quoted string or start another header line.
std::string formParameter(std::string_view value) {
  // A file name a"b.pdf becomes a%22b.pdf, while a percent sign stays as it is.
  std::string out;
  for (char c : value) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Makes a boundary that occurs in none of the parts' contents, since a receiver would take such an
// occurrence for the end of a part. Gives none when no random bytes can be had or when four draws
// in a row clash.
std::optional<std::string> newBoundary(const std::vector<FormPart>& parts) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto bytes = platform::secureRandomBytes(12);
    if (!bytes) return std::nullopt;
    std::string boundary = "lexora.boundary.";
    static constexpr char kHex[] = "0123456789abcdef";
    for (auto b : *bytes) {
      // Each byte becomes two digits, the high half first: 0xa7 gives "a7". The result has 16
      // prefix characters and 24 digits, 40 in all, within the limit of 70 that multipart sets.
      boundary.push_back(kHex[b >> 4]);
      boundary.push_back(kHex[b & 0xf]);
    }
    bool clash = std::any_of(parts.begin(), parts.end(),
                             [&](const FormPart& p) { return p.contents.find(boundary) != std::string::npos; });
    if (!clash) return boundary;
  }
  return std::nullopt;
}

// Joins the parts into one string. Each part is a boundary line, its header lines, an empty line,
// the contents and a line break. That last break belongs to the following boundary and not to the
// contents, so the bytes arrive without an extra line ending. The boundary has to come from
// newBoundary for these same parts.
std::string multipartBody(const std::vector<FormPart>& parts, const std::string& boundary) {
  std::string body;
  for (const auto& part : parts) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + formParameter(part.name) + "\"";
    if (part.fileName) body += "; filename=\"" + formParameter(*part.fileName) + "\"";
    body += "\r\n";
    if (part.mimeType) body += "Content-Type: " + formParameter(*part.mimeType) + "\r\n";
    body += "\r\n";
    body += part.contents;
    body += "\r\n";
  }
  // The two dashes after the boundary mark the end of the form. With no parts, this line is the
  // whole body.
  body += "--" + boundary + "--\r\n";
  return body;
}

// A result with an error holds no request; the successful returns of buildRequest hold a request
// and no error.
BuiltRequest failed(NetError error) { return {std::nullopt, std::move(error)}; }

}  // namespace

// The view refers to a string literal and stays valid for the whole run.
std::string_view endpointName(Endpoint endpoint) { return kNames[static_cast<std::size_t>(endpoint)]; }

std::span<const EndpointRow> endpointTable() { return kRows; }

// Indexes without a search, which is why the row order of kRows has to match the enum.
const EndpointRow& endpointRow(Endpoint endpoint) { return kRows[static_cast<std::size_t>(endpoint)]; }

LexoraService LexoraService::track(std::string eventName, std::optional<std::map<std::string, std::string>> eventParams) {
  PayloadValue params;
  // Only a given map is stored, which keeps an absent map apart from an empty one for
  // trackContent.
  if (eventParams) params = std::move(*eventParams);
  return {E::track, {std::move(eventName), std::move(params)}};
}

namespace {
// Gives an absent argument the monostate alternative, so it still takes up its position and the
// arguments after it keep theirs. Reading that position as T then finds nothing.
template <class T>
PayloadValue optionalValue(std::optional<T> v) {
  if (!v) return std::monostate{};
  return std::move(*v);
}
}  // namespace

// The order of the values is what pageParameters and saveContent read: url, html, user agent,
// details. A save without html still has four positions.
LexoraService LexoraService::save(std::string url, std::optional<std::string> html,
                                  std::optional<std::string> userAgent, std::optional<ContentSaveDetails> details) {
  return {E::save,
          {std::move(url), optionalValue(std::move(html)), optionalValue(std::move(userAgent)),
           optionalValue(std::move(details))}};
}

LexoraService LexoraService::savePut(std::int64_t id, ContentSaveDetails details) {
  // The id comes first because the path template refers to position 0; savePutContent reads the
  // details from position 1.
  return {E::savePut, {id, std::move(details)}};
}

LexoraService LexoraService::savePDFFile(platform::Bytes fileData, std::string filename) {
  // Position 0 has to be platform::Bytes and position 1 a string, the exact types that
  // savePDFFileContent asks for.
  return {E::savePDFFile, {std::move(fileData), std::move(filename)}};
}

LexoraService LexoraService::readerView(std::string url, std::optional<std::string> html,
                                        std::optional<std::string> userAgent) {
  // Uses the same first three positions as save, so pageParameters can serve both.
  return {E::readerView, {std::move(url), optionalValue(std::move(html)), optionalValue(std::move(userAgent))}};
}

LexoraService LexoraService::refreshAccessToken(std::string refreshToken) {
  return {E::refreshAccessToken, {std::move(refreshToken)}};
}

LexoraService LexoraService::revokeRefreshToken(std::string refreshToken) {
  return {E::revokeRefreshToken, {std::move(refreshToken)}};
}

LexoraService LexoraService::getAllTags() { return {E::getAllTags, {}}; }

LexoraService LexoraService::sharedContentReaderView(std::string hash) {
  // The hash fills the path placeholder and is escaped there, so "a/b" becomes "a%2Fb" and remains
  // one segment.
  return {E::sharedContentReaderView, {std::move(hash)}};
}

// Copies the row's template and replaces each placeholder with the payload value at that position.
// For savePut with id 42, "/api/v18/save/{0}/" becomes "/api/v18/save/42/". Gives none when a text
// value cannot be a segment or when the position holds neither an integer nor a string, so
// buildRequest reports an error instead of requesting a different path.
std::optional<std::string> LexoraService::path() const {
  std::string_view tmpl = row().path;
  std::string out;
  out.reserve(tmpl.size() + 16);
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] != '{') {
      out.push_back(tmpl[i++]);
      continue;
    }
    auto close = tmpl.find('}', i);
    std::size_t index = 0;
    // Reads the digits between the braces. Each opening brace in a template needs a closing one
    // after it, as the end of this range is taken from there.
    std::from_chars(tmpl.data() + i + 1, tmpl.data() + close, index);
    // Integers need no escaping, whereas text has to go through pathSegment.
    if (const auto* id = get<std::int64_t>(index)) {
      out += std::to_string(*id);
    } else if (const auto* text = get<std::string>(index)) {
      auto segment = pathSegment(*text);
      if (!segment) return std::nullopt;
      out += *segment;
    } else {
      return std::nullopt;
    }
    // Continues after the closing brace, so inserted text is never scanned for placeholders
    // itself.
    i = close + 1;
  }
  return out;
}

bool samePayloadValue(const PayloadValue& a, const PayloadValue& b) {
  // Must come first: std::get below throws when b holds another alternative. It also makes the
  // integer 5 and the double 5.0 unequal, and an absent string unequal to an empty one.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const auto& y = std::get<T>(b);
        // Floats and records need their own comparison, as == would make NaN differ from itself
        // and would compare record references instead of the records.
        if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return sameFloat(x, y);
        } else if constexpr (std::is_same_v<T, RecordRef>) {
          return sameRecord(x, y);
        } else if constexpr (std::is_same_v<T, RecordPairs>) {
          return samePairs(x, y);
        } else {
          return x == y;
        }
      },
      a);
}

// Hashes a value so that equal values under samePayloadValue get equal hashes. A type with its own
// equality rule there needs a matching branch here, as floats, records and record pairs have.
std::size_t hashPayloadValue(const PayloadValue& value) {
  Hasher h;
  // The alternative's index goes in first, so values of different types with the same content tend
  // to differ. For monostate it is the only input.
  h.add(value.index());
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          h.add(floatHash(x));
        } else if constexpr (std::is_same_v<T, Date>) {
          // Hashes the tick count since the epoch, which is what decides whether two dates are
          // equal.
          h.addValue(x.time_since_epoch().count());
        } else if constexpr (std::is_same_v<T, platform::Bytes>) {
          h.addValue(std::string_view(reinterpret_cast<const char*>(x.data()), x.size()));
        } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>> || std::is_same_v<T, std::vector<std::string>> ||
                             std::is_same_v<T, std::vector<ContentImpression>>) {
          h.addList(x);
        } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
          // Pair hashes are summed; within a pair, key and value go through a Hasher of their own,
          // which ties them to each other.
          std::size_t sum = 0;
          for (const auto& [k, v] : x) {
            Hasher pair;
            pair.addValue(k);
            pair.addValue(v);
            sum += pair.value();
          }
          h.add(sum);
        } else if constexpr (std::is_same_v<T, RecordRef>) {
          h.add(recordHash(x));
        } else if constexpr (std::is_same_v<T, RecordPairs>) {
          // A sum does not depend on order, and samePairs ignores order as well: the pairs (a, b),
          // (c, d) and (c, d), (a, b) must hash alike.
          std::size_t sum = 0;
          for (const auto& [k, v] : x) {
            Hasher pair;
            pair.add(recordHash(k));
            pair.add(recordHash(v));
            sum += pair.value();
          }
          h.add(sum);
        } else {
          h.addValue(x);
        }
      },
      value);
  return h.value();
}

std::size_t LexoraService::hash() const {
  Hasher h;
  // Two endpoints can carry the same payload, such as refreshAccessToken and revokeRefreshToken
  // with one token, so the endpoint is part of the hash.
  h.add(static_cast<std::size_t>(endpoint_));
  for (const auto& v : payload_) h.add(hashPayloadValue(v));
  return h.value();
}

bool LexoraService::operator==(const LexoraService& other) const {
  // The size check also keeps the loop below within the other payload.
  if (endpoint_ != other.endpoint_ || payload_.size() != other.payload_.size()) return false;
  for (std::size_t i = 0; i < payload_.size(); ++i) {
    // Compares position by position, so the same values in another order make a different service
    // value.
    if (!samePayloadValue(payload_[i], other.payload_[i])) return false;
  }
  return true;
}

std::optional<std::string> pathSegment(std::string_view value) {
  // Dots are unreserved and would pass the escaping unchanged, but URL handling resolves "." and
  // ".." as steps within the path. An empty value would leave two slashes in a row and lose the
  // segment.
  if (value.empty() || value == "." || value == "..") return std::nullopt;
  return percentEscape(value, {});
}

// Builds the query text without the leading question mark. Top-level keys are sorted, so the same
// parameters give the same text whatever order they were added in; members of nested objects keep
// their own order. For {"b": [1, 2], "a": true} the result is a=1&b%5B%5D=1&b%5B%5D=2. The text is
// empty when there are no parameters or when they hold only empty lists and objects.
std::string urlQuery(const OrderedJson& parameters) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : parameters.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& key : keys) queryPairs(key, parameters[key], pairs);
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    // Question marks and slashes may stand in a query as they are; other reserved characters, such
    // as & and =, are escaped so they cannot split a pair.
    out += percentEscape(key, "?/");
    out.push_back('=');
    out += percentEscape(value, "?/");
  }
  return out;
}

// Chosen anew at each call, so a change in what usesTestAPIRoot returns applies to the next
// request built.
std::string_view serviceBaseUrl() { return usesTestAPIRoot() ? build::kTestApiRoot : build::kProductionApiRoot; }

BuiltRequest buildRequest(const LexoraService& service) { return buildRequest(service, serviceBaseUrl()); }

// Builds the request in steps: path, URL, default header, then query or body as the task kind
// says. The result is either a request or an error. Failures come from a path argument that does
// not fit, a row without a content function, a number that JSON cannot carry, or a boundary that
// could not be made; nothing is sent from here.
BuiltRequest buildRequest(const LexoraService& service, std::string_view baseUrl) {
  const EndpointRow& row = service.row();
  auto path = service.path();
  if (!path) {
    return failed(NetError::requestMapping("a path argument of " + std::string(endpointName(row.endpoint)) +
                                           " cannot be a path segment"));
  }
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.remove_suffix(1);

  platform::HttpRequest request;
  request.method = row.method;
  // The templates begin with a slash, so slashes at the end of the base are cut off above. A base
  // with or without one gives the same URL.
  request.url = std::string(baseUrl) + *path;
  // Set for requests without a body too; a plain task returns with just this header.
  request.headers = {{"Content-type", "application/json"}};
  if (row.task == TaskKind::plain) return {std::move(request), std::nullopt};

  // Checked before the call below, as calling a null content function would be undefined.
  if (!row.content) {
    return failed(NetError::requestMapping("no arguments are defined for " + std::string(endpointName(row.endpoint))));
  }
  TaskContent content = row.content(service);

  switch (row.task) {
    // Plain tasks have already returned above; the case is here so that the switch names each task
    // kind.
    case TaskKind::plain:
      break;
    case TaskKind::urlQuery:
      if (content.json && !content.json->empty()) {
        auto query = urlQuery(*content.json);
        // Parameters that hold only empty lists give an empty query, and then no question mark is
        // added.
        if (!query.empty()) request.url += "?" + query;
      }
      break;
    case TaskKind::jsonBody:
    case TaskKind::encodable:
    case TaskKind::jsonArray: {
      const OrderedJson* body = content.json ? &*content.json : nullptr;
      if (row.task == TaskKind::jsonArray) {
        // The array travels in the parameters under the key "jsonArray", and only its value
        // becomes the body: {"jsonArray": [1, 2]} is sent as [1,2]. The contains check has to come
        // first, because reading a missing key from const JSON is not allowed.
        body = body && body->is_object() && body->contains("jsonArray") ? &(*body)["jsonArray"] : nullptr;
      }
      // Without JSON content the request goes out with no body, which is not treated as an error.
      if (!body) break;
      auto text = serialise(*body);
      if (!text) {
        return failed(NetError::parameterEncoding("the arguments of " + std::string(endpointName(row.endpoint)) +
                                                  " hold a number that JSON cannot carry"));
      }
      // The text is moved into the request, as a page's HTML can make it large.
      request.body = std::move(*text);
      break;
    }
    case TaskKind::multipart: {
      // The same boundary has to appear in the header and in the body, so it is made once, before
      // either is written.
      auto boundary = newBoundary(content.parts);
      if (!boundary) return failed(NetError::requestMapping("no multipart boundary could be made"));
      // Names the form-data type and tells the receiver which boundary to split the body at.
      platform::setHeader(request.headers, "Content-Type", "multipart/form-data; boundary=" + *boundary);
      request.body = multipartBody(content.parts, *boundary);
      break;
    }
  }
  return {std::move(request), std::nullopt};
}

}  // namespace lexora
