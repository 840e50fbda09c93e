/*
 * Turns an endpoint and its arguments into request parameters, a JSON body or form parts.
 * LexoraService::content() finds the endpoint's row in kRows and either calls that row's own
 * content function or lets keyedParameters pair the names in the row's parameter list with the
 * payload. The lists are short strings, parsed on first use into ParsedRow and kept for the life
 * of the process. Arguments are positional: those that stand in the path are passed over when
 * names are handed out. The enum value indexes rows, parsed rows and names alike, so all of them
 * must keep the enum's order.
 */
#include "shared/service/endpoints/endpoint_table.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/security/random.h"
#include "shared/service/core/endpoint.h"

namespace lexora {
namespace {

using platform::HttpMethod;
using E = Endpoint;

// ---------------------------------------------------------------------------------------------
// Arguments of the endpoints that have them.

OrderedJson object() { return OrderedJson::object(); }

// The JSON is present even when `parameters` is an empty object. That differs from returning an
// empty TaskContent, which means no query and no body.
TaskContent json(OrderedJson parameters) { return {std::move(parameters), {}}; }

// The parameters of a JSON array task: the list under "jsonArray".
TaskContent jsonArray(OrderedJson list) {
  // The array is wrapped in an object so that array tasks return the same shape as the other JSON
  // tasks; the list under this key is what becomes the body.
  auto p = object();
  p["jsonArray"] = std::move(list);
  return json(std::move(p));
}

// The test asks the optional, not the value inside it, so a present false or 0 is still written
// and only an absent one leaves the key out.
template <class T>
void putPresent(OrderedJson& o, const char* key, const std::optional<T>& value) {
  if (value) o[key] = *value;
}

// Only a RecordClass can write its records as JSON; a record of another object class gives an
// empty object.
OrderedJson recordJson(const Record& record) {
  const auto* recordClass = dynamic_cast<const RecordClass*>(&record.objectClass());
  return recordClass ? recordClass->toJson(record) : object();
}

std::string joined(const std::vector<std::string>& list, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += separator;
    out += list[i];
  }
  return out;
}

// The JSON form of one argument; none when it is absent, or when it has no parameter form.
std::optional<OrderedJson> jsonOf(const PayloadValue& value, TaskKind task) {
  return std::visit(
      [&](const auto& x) -> std::optional<OrderedJson> {
        using T = std::decay_t<decltype(x)>;
        // Bytes, save details and record pairs do not fit under a single key, so the content
        // functions below read them from the payload themselves. Naming one of them in a parameter
        // list has the same effect as an absent argument.
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, SharedBytes> ||
                      std::is_same_v<T, ContentSaveDetails> || std::is_same_v<T, RecordPairs>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, float>) {
          // Kept apart from the general case because OrderedJson(x) would widen the float to a
          // double, and 0.1f would then be written as 0.10000000149011612.
          return detail::floatJson(x);
        } else if constexpr (std::is_same_v<T, Date>) {
          return OrderedJson(iso8601DateConverter().string(x));
        } else if constexpr (std::is_same_v<T, SharedText>) {
          if (task == TaskKind::urlQuery) return OrderedJson(x.text());
          return OrderedJson(x.marker());  // the body takes the shared text in its place
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // In a query the list becomes one value: "a" and "b" give "a,b". Left as an array,
          // urlQuery would write it as repeated key[]=value pairs, which is what still happens to
          // lists of integers.
          if (task == TaskKind::urlQuery) return OrderedJson(joined(x, ","));
          return OrderedJson(x);
        } else if constexpr (std::is_same_v<T, std::vector<ContentImpression>>) {
          auto list = OrderedJson::array();
          for (const auto& e : x) list.push_back(toJson(e));
          return list;
        } else if constexpr (std::is_same_v<T, RecordRef>) {
          // A null record pointer counts as an absent argument, so the row's rule for absent
          // fields applies to it as well.
          if (!x) return std::nullopt;
          return recordJson(*x);
        } else {
          return OrderedJson(x);
        }
      },
      value);
}

// Bit n is set when "{n}" stands in the path.
std::uint64_t pathArguments(std::string_view path) {
  // For "/api/v18/feedback/{0}/" the result is 1, with only bit 0 set. A path without braces gives
  // 0.
  std::uint64_t mask = 0;
  for (auto open = path.find('{'); open != std::string_view::npos; open = path.find('{', open + 1)) {
    std::size_t index = 0;
    // The parse stops at the first character that is not a digit, here the closing brace, so an
    // index may have several digits.
    std::from_chars(path.data() + open + 1, path.data() + path.size(), index);
    // Shifting a 64-bit value by 64 or more is undefined, so larger indices are left out of the
    // mask.
    if (index < 64) mask |= std::uint64_t{1} << index;
  }
  return mask;
}

// One entry of a row's parameter list, parsed.
struct ParameterEntry {
  // An argument entry is a bare name and takes the next free payload value. A constant is written
  // key=JSON and takes none. A skip is written "-": it uses up a payload value without sending it,
  // for a content function to handle.
  enum class Kind { argument, constant, skip };
  Kind kind;
  std::string key;
  OrderedJson constant;
};

// A row's parameter list and path, parsed once for the process: the entries, the payload
// indices they read, and how many arguments a value of the row must carry.
struct ParsedRow {
  std::vector<ParameterEntry> entries;
  std::vector<std::size_t> argumentIndex;  // per entry; meaningful for argument and skip
  std::size_t arguments = 0;
};

// Names take payload indices from left to right, leaving out those used in the path. For
// feedbackPut, with {0} in the path and the list "text screen_context", text reads argument 1,
// screen_context reads argument 2, and the argument count is 3.
ParsedRow parseRow(const EndpointRow& row) {
  ParsedRow parsed;
  const auto inPath = pathArguments(row.path);
  std::size_t next = 0;
  // Returns the lowest index not yet handed out and not used in the path. The bound of 64 is
  // tested first, so the mask is never shifted too far.
  auto nextArgument = [&] {
    while (next < 64 && (inPath >> next & 1)) ++next;
    return next++;
  };
  std::string_view rest = row.parameters;
  while (!rest.empty()) {
    auto space = rest.find(' ');
    // Without a further space the position is npos, and substr then takes all that is left as the
    // last entry. Because spaces separate entries, a constant's JSON must not contain one.
    std::string_view entry = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    // Two spaces in a row give an empty entry. It must not reach the branches below, where it
    // would use up an argument under an empty key.
    if (entry.empty()) continue;
    if (entry == "-") {
      parsed.entries.push_back({ParameterEntry::Kind::skip, {}, {}});
      // The skipped value still advances the count: in followsChange "-" takes argument 0, so
      // is_favorited reads argument 1.
      parsed.argumentIndex.push_back(nextArgument());
    } else if (auto equals = entry.find('='); equals != std::string_view::npos) {
      // The table's constants are JSON written by hand; one that is not parses as discarded.
      parsed.entries.push_back({ParameterEntry::Kind::constant, std::string(entry.substr(0, equals)),
                                OrderedJson::parse(entry.substr(equals + 1), nullptr, false)});
      // A filler that keeps argumentIndex in step with entries. Both readers check for a constant
      // before they use the index.
      parsed.argumentIndex.push_back(0);
    } else {
      parsed.entries.push_back({ParameterEntry::Kind::argument, std::string(entry), {}});
      parsed.argumentIndex.push_back(nextArgument());
    }
  }
  // The count is the highest index in use plus one, first over the path and then over the list.
  // Arguments that only a content function reads are not included: savePut has {0} and an empty
  // list and so counts 1, although saveContent also looks for details at the end of the payload.
  for (std::size_t i = 0; i < 64; ++i) {
    if (inPath >> i & 1) parsed.arguments = std::max(parsed.arguments, i + 1);
  }
  for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
    if (parsed.entries[i].kind != ParameterEntry::Kind::constant) {
      parsed.arguments = std::max(parsed.arguments, parsed.argumentIndex[i] + 1);
    }
  }
  return parsed;
}

const ParsedRow& parsedRow(Endpoint endpoint) {
  // A function-local static is initialised once even when several threads arrive together, and it
  // is not changed afterwards, so the returned reference stays valid and can be read without a
  // lock.
  static const std::vector<ParsedRow> rows = [] {
    std::vector<ParsedRow> out;
    for (const auto& row : endpointTable()) out.push_back(parseRow(row));
    return out;
  }();
  // Rows are parsed in table order, so the enum value finds the right one only while the table
  // follows the enum.
  return rows[static_cast<std::size_t>(endpoint)];
}

// The parameters that the row's `parameters` names.
OrderedJson keyedParameters(const LexoraService& s) {
  const EndpointRow& row = s.row();
  const ParsedRow& parsed = parsedRow(row.endpoint);
  const auto& payload = s.payload();
  auto p = object();
  for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
    const ParameterEntry& entry = parsed.entries[i];
    if (entry.kind == ParameterEntry::Kind::skip) continue;
    if (entry.kind == ParameterEntry::Kind::constant) {
      // Constants are sent whatever the payload holds, such as max_age_hours=672 for feedInbox.
      p[entry.key] = entry.constant;
      continue;
    }
    const std::size_t index = parsed.argumentIndex[i];
    // A payload shorter than the list is allowed: an index past its end is treated like an absent
    // argument.
    auto value = index < payload.size() ? jsonOf(payload[index], row.task) : std::nullopt;
    if (value) {
      p[entry.key] = std::move(*value);
    } else if (row.absent == AbsentFields::sentAsNull) {
      // Of the rows with names in their list, bugReport and putTags ask for this. A bug report
      // with only a text carries null for content_id, profile_id and rss_feed_id, while rows
      // without kNull leave such keys out.
      p[entry.key] = nullptr;
    }
  }
  return p;
}

// save and savePut: the row's parameters, then the details (the last argument) with absent
// fields as the row sends them.
TaskContent saveContent(const LexoraService& s) {
  auto p = keyedParameters(s);
  // With an empty payload the subtraction wraps to the largest size_t, and get() answers null for
  // an index out of range. When the last argument is not a ContentSaveDetails, no detail keys are
  // added, not even as null.
  if (const auto* details = s.get<ContentSaveDetails>(s.payload().size() - 1)) {
    addSaveDetails(p, *details, s.row().absent);
  }
  return json(std::move(p));
}

TaskContent feedInboxContent(const LexoraService& s) {
  auto p = keyedParameters(s);
  // emplace does not overwrite, so this is a default: states given by the caller were already
  // written by keyedParameters and are kept.
  p.emplace("excluded_library_states", "1,2,3");
  return json(std::move(p));
}

TaskContent followsChangeContent(const LexoraService& s) {
  auto p = keyedParameters(s);
  // The row's "-" reserves argument 0 for this record, because its key depends on the author:
  // isRSS selects rss_feed_id, otherwise the id goes under profile_id. Without an Author there,
  // neither key is sent.
  if (const auto* profile = s.record<Author>(0)) p[profile->isRSS ? "rss_feed_id" : "profile_id"] = profile->id;
  return json(std::move(p));
}

// {"profile_id", "is_subscribed": true} for each followed id, then false for each unfollowed.
TaskContent followsChangeBatchContent(const LexoraService& s) {
  auto list = OrderedJson::array();
  // Argument 0 holds the followed ids and argument 1 the unfollowed ones. The lists {5, 7} and {9}
  // give three objects: 5 and 7 with true, then 9 with false. A missing list adds nothing.
  for (std::size_t i : {0, 1}) {
    if (const auto* ids = s.get<std::vector<std::int64_t>>(i)) {
      for (auto id : *ids) list.push_back({{"profile_id", id}, {"is_subscribed", i == 0}});
    }
  }
  return jsonArray(std::move(list));
}

TaskContent libraryChangeContent(const LexoraService& s) {
  auto list = OrderedJson::array();
  if (const auto* changes = s.get<RecordPairs>(0)) {
    for (const auto& [key, value] : *changes) {
      const auto* content = dynamic_cast<const Content*>(key.get());
      const auto* entry = dynamic_cast<const LibraryEntry*>(value.get());
      // Both casts also give null for a null pointer, so a pair that is not a Content with a
      // LibraryEntry is dropped and the rest are still sent.
      if (!content || !entry) continue;
      auto o = object();
      o["content_id"] = content->id;
      // Only the fields set on the entry are sent next to content_id, so an entry with just
      // is_favorited set yields content_id and is_favorited.
      if (entry->library_state) o["library_state"] = rawValue(*entry->library_state);
      putPresent(o, "is_favorited", entry->is_favorited);
      putPresent(o, "queue_order", entry->queue_order);
      list.push_back(std::move(o));
    }
  }
  return jsonArray(std::move(list));
}

// The last argument's JSON form is the whole body: a record, the caller's dictionary, the list
// of impressions; {} when it is absent. A caller's value that is not a JSON object sends no body.
TaskContent argumentBody(const LexoraService& s) {
  // The last argument is taken because an earlier one may belong to the path, as in
  // sendOnboardingResponses. Returning an empty TaskContent means no body at all, unlike the empty
  // object sent for an absent argument.
  if (s.payload().empty()) return {};
  const PayloadValue& last = s.payload().back();
  if (const auto* j = std::get_if<Json>(&last); j && !j->is_object()) return {};
  return json(jsonOf(last, s.row().task).value_or(object()));
}

FormPart filePart(std::string name, std::string fileName, std::string mimeType, const SharedBytes& data) {
  return {std::move(name), std::move(fileName), std::move(mimeType), data.part()};
}

TaskContent savePDFFileContent(const LexoraService& s) {
  // Argument 0 must hold the bytes and argument 1 the name, as both pointers are dereferenced
  // without a test.
  const auto& filename = *s.get<std::string>(1);
  TaskContent c;
  c.parts.push_back(filePart("file", filename, "application/pdf", *s.get<SharedBytes>(0)));
  // With neither a file name nor a MIME type this part is an ordinary form field, which repeats
  // the name given to the file part.
  c.parts.push_back({"file_name", std::nullopt, std::nullopt, std::make_shared<const std::string>(filename)});
  return c;
}

// A new file name at every build; no parts (so no request) when no UUID can be made.
TaskContent uploadPhotoContent(const LexoraService& s) {
  auto uuid = platform::randomUuidString();
  if (!uuid) return {};
  TaskContent c;
  // Argument 0 must hold the photo's bytes; the pointer is dereferenced without a test.
  c.parts.push_back(filePart("avatar_photo", *uuid + ".jpg", "image/jpeg", *s.get<SharedBytes>(0)));
  return c;
}

// ---------------------------------------------------------------------------------------------
// The table.

constexpr HttpMethod G = HttpMethod::Get, P = HttpMethod::Post, U = HttpMethod::Put, D = HttpMethod::Delete;
constexpr TaskKind kPlain = TaskKind::plain, kJson = TaskKind::jsonBody, kQuery = TaskKind::urlQuery,
                   kArray = TaskKind::jsonArray, kEncodable = TaskKind::encodable, kMultipart = TaskKind::multipart;
// These fill the column that says whether a request that failed in transport is kept for offline
// replay.
constexpr bool yes = true, no = false;
constexpr AbsentFields kNull = AbsentFields::sentAsNull;
// The space at the end matters: the compiler joins this literal to the one that follows, and
// without it the constant and the next name would be read as one entry.
#define MARKDOWN R"(markdown_format="lexora_v1" )"

// The order of names in a list is the order of the payload, so moving a name changes which
// argument is sent under it. A new endpoint needs an entry in LEX_ENDPOINTS, a row at the same
// position here and a higher kEndpointCount. Array rows need a content function, since
// keyedParameters does not wrap its result under "jsonArray". Where a row needs kNull but no
// function, nullptr fills the column between.
const EndpointRow kRows[] = {
    {E::subscriptionPocket, G, "/api/v18/subscription_options/pocket/", kPlain, yes},
    {E::subscriptionInstapaper, G, "/api/v18/subscription_options/instapaper/", kPlain, yes},
    {E::sources, G, "/api/v18/sources/", kQuery, no, "cursor is_subscribed profile_type q"},
    {E::followsChange, U, "/api/v18/sources/", kJson, yes,
     "- is_favorited is_subscribed wants_notifications signal_boost_value", followsChangeContent},
    {E::followsChangeBatch, U, "/api/v18/sources/", kArray, yes, "", followsChangeBatchContent},
    {E::feedInbox, G, "/api/v18/feed/inbox/", kQuery, no,
     MARKDOWN "max_age_hours=672 page excluded_library_states sort", feedInboxContent},
    {E::librarySavedFeed, G, "/api/v18/library_entries/saved_feed/", kQuery, no, "page"},
    {E::libraryUpdatesFeed, G, "/api/v18/library_items/updates_feed/", kQuery, no, MARKDOWN "page after_timestamp"},
    {E::libraryArchivedFeed, G, "/api/v18/library_items/archive_feed/", kQuery, no, MARKDOWN "page"},
    {E::libraryTagFeed, G, "/api/v18/library_items/tags_feed/", kQuery, no, MARKDOWN "tags page"},
    {E::libraryChange, U, "/api/v18/library_entries/", kArray, yes, "", libraryChangeContent},
    {E::libraryHistoryFeed, G, "/api/v18/history_entries/history_feed/", kQuery, no, "page"},
    {E::libraryHistoryUpdatesFeed, G, "/api/v18/history_entries/updates_feed/", kQuery, no,
     MARKDOWN "page after_timestamp"},
    {E::libraryHistoryPut, U, "/api/v18/history_entries/", kJson, yes,
     "content_id last_viewed_date last_read_percentage max_read_percentage last_audio_percentage "
     "max_audio_percentage"},
    {E::pushRegisterDevice, P, "/api/v18/device/apns/", kJson, yes, "registration_id"},
    {E::track, P, "/api/v18/track/", kJson, yes, "event_name event_params"},
    {E::trackBatch, P, "/api/v18/track_batch/", kJson, yes, "events"},
    {E::suggestWriter, P, "/api/v18/writer_suggestions/", kJson, yes, "writer_name"},
    {E::feedback, P, "/api/v18/feedback/", kJson, yes, "emojis text screen_context"},
    {E::feedbackPut, U, "/api/v18/feedback/{0}/", kJson, yes, "text screen_context"},
    {E::appleSignIn, P, "/api/v18/apple_sign_in/", kJson, no, "authorization_code first_name last_name is_login_flow"},
    {E::googleSignIn, P, "/api/v18/google_sign_in/", kJson, no, "idToken is_login_flow"},
    {E::magicLoginTrigger, P, "/api/v18/magic_login/trigger/", kJson, no, "email redirect=false is_login_flow"},
    {E::magicLoginExchangeToken, P, "/api/v18/magic_login/exchange/", kJson, no, "magic_login_token"},
    {E::contents, G, "/api/v18/contents/{0}/", kQuery, no, MARKDOWN},
    {E::contentsFetch, P, "/api/v18/contents/{0}/fetch/", kPlain, no},
    {E::contentsGetBatch, P, "/api/v18/contents/get_batch/", kJson, no, "content_ids"},
    {E::userPut, U, "/api/v18/profile/", kJson, yes, "", argumentBody},
    {E::uploadPhoto, U, "/api/v18/profile/photo/", kMultipart, yes, "", uploadPhotoContent},
    {E::currentProfile, G, "/api/v18/profile/", kPlain, no},
    {E::save, P, "/api/v18/save/", kJson, yes, "url html user_agent", saveContent},
    {E::savePut, U, "/api/v18/save/{0}/", kJson, yes, "", saveContent, kNull},
    {E::savePDFFile, P, "/api/v18/save_file/", kMultipart, no, "", savePDFFileContent},
    {E::readerView, P, "/api/v18/reader_view/", kJson, yes, "url html user_agent"},
    {E::extensionQRSession, P, "/api/v18/qr_login/associate/", kJson, no, "session_token"},
    {E::authorFeed, G, "/api/v18/profile/{0}/author_feed/", kQuery, no, MARKDOWN "page"},
    {E::bugReport, P, "/api/v18/bug_reports/", kJson, yes, "text content_id profile_id rss_feed_id", nullptr, kNull},
    {E::contentsPrefetch, P, "/api/v18/contents/prefetch/", kJson, no, "url html user_agent"},
    {E::search, G, "/api/v18/search/", kQuery, no, MARKDOWN "query sections"},
    {E::searchContent, G, "/api/v18/search_contents/", kQuery, no, MARKDOWN "query sections page"},
    {E::searchProfiles, G, "/api/v18/search_profiles/", kQuery, no, MARKDOWN "query page"},
    {E::exportData, P, "/api/v18/export_my_data/", kPlain, yes},
    {E::getNotificationSettings, G, "/api/v18/notification_settings/", kPlain, no},
    {E::putNotificationSettings, U, "/api/v18/notification_settings/", kJson, yes, "", argumentBody},
    {E::handleCheck, U, "/api/v18/handles/check_available/", kJson, no, "handle"},
    {E::handleClaim, U, "/api/v18/handles/claim/", kJson, no, "handle"},
    {E::speech, P, "/api/v18/speech/", kJson, no,
     "text article_id word_pos_offset char_pos_offset time_offset_ms include_speech_marks voice"},
    {E::newAnnotation, P, "/api/v18/annotations/", kJson, yes,
     "content_id char_start char_end text before_text after_text scope note"},
    {E::deleteAnnotation, D, "/api/v18/annotations/{0}/", kPlain, yes},
    {E::changeAllAnnotationScope, U, "/api/v18/contents/{0}/my_annotations/", kJson, yes, "scope"},
    {E::deleteAllAnnotations, D, "/api/v18/contents/{0}/my_annotations/", kPlain, yes},
    // Never replayed: the offline queue file must not hold a third-party token.
    {E::integrationReadwiseAdd, P, "/api/v18/integrations/readwise_accounts/", kJson, no, "access_token"},
    {E::integrationReadwiseDelete, D, "/api/v18/integrations/readwise_accounts/", kPlain, yes},
    {E::integrationNotionInit, P, "/api/v18/oauth_request/notion/", kJson, yes, "use_deep_link=true"},
    {E::integrationNotionDelete, D, "/api/v18/integrations/notion_accounts/", kPlain, yes},
    {E::integrationGmailInit, P, "/api/v18/oauth_request/google/", kJson, yes, "use_deep_link=true"},
    {E::integrationGmailDelete, D, "/api/v18/integrations/google_accounts/", kPlain, yes},
    {E::integrationPocketInit, P, "/api/v18/oauth_request/pocket/", kJson, yes,
     "use_deep_link=true pocket_app_oauth_available=false import_type"},
    {E::integrationPocketDelete, D, "/api/v18/integrations/pocket_accounts/", kPlain, yes},
    // Never replayed: the offline queue file must not hold a third-party password.
    {E::integrationInstapaperInit, P, "/api/v18/oauth_request/instapaper/", kJson, no,
     "use_deep_link=true username password import_type"},
    {E::integrationInstapaperDelete, D, "/api/v18/integrations/instapaper_accounts/", kPlain, yes},
    {E::integrationKindleAdd, U, "/api/v18/integrations/kindle_accounts/", kJson, yes,
     "kindle_email from_address_version=3"},
    {E::integrationKindleDelete, D, "/api/v18/integrations/kindle_accounts/", kPlain, yes},
    {E::discoverAnnotation, G, "/api/v18/feed/discover/annotations/", kQuery, yes, MARKDOWN},
    {E::queueReorder, U, "/api/v18/library_entries/{0}/reorder/", kJson, yes, "before_id after_id"},
    {E::moderationReports, P, "/api/v18/moderation_reports/", kJson, yes,
     "text recommendation_id message_id annotation_id"},
    {E::clientConfig, G, "/api/v18/client_config/", kPlain, no},
    {E::block, U, "/api/v18/blocks/", kJson, yes, "profile_id is_blocked"},
    {E::blocks, G, "/api/v18/blocks/", kPlain, no},
    {E::emailSenderSubscriptions, G, "/api/v18/email_sender_subscriptions/", kQuery, yes, "page"},
    {E::emailSenderSubscriptionChange, U, "/api/v18/email_sender_subscriptions/", kJson, yes,
     "email_sender_id is_subscribed"},
    {E::requestBugReportUpload, G, "/api/v18/bug_reports/request_upload/", kPlain, no},
    {E::getAllTags, G, "/api/v18/tags/", kPlain, no},
    {E::putTags, U, "/api/v18/contents/tags/", kJson, yes, "content_ids add_tags remove_tags", nullptr, kNull},
    {E::renameTag, U, "/api/v18/tags/rename/", kJson, yes, "old_name new_name"},
    {E::deleteTags, D, "/api/v18/tags/", kJson, yes, "tags"},
    {E::refreshAccessToken, P, "/api/v18/token/refresh/", kJson, no, "refresh_token"},
    {E::revokeRefreshToken, P, "/api/v18/token/revoke/", kJson, no, "refresh_token"},
    {E::exchangeLegacyToken, P, "/api/v18/token/exchange_legacy/", kPlain, no},
    {E::requestKindleUpload, G, "/api/v18/kindle_uploads/request_upload/", kPlain, no},
    {E::kindleUploads, P, "/api/v18/kindle_uploads/", kJson, no, "content_ids"},
    {E::profileDelete, D, "/api/v18/profile/", kPlain, no},
    {E::findRSSProfile, P, "/api/v18/rss_feeds/", kJson, yes, "url"},
    {E::getRSSProfile, G, "/api/v18/rss_feeds/{0}/", kPlain, yes},
    {E::feedRSS, G, "/api/v18/rss_feeds/{0}/feed/", kQuery, yes, "page"},
    {E::addArticleNote, U, "/api/v18/notes/", kJson, yes, "content_id note"},
    {E::deleteArticleNote, D, "/api/v18/notes/{0}/", kPlain, yes},
    // The highlight's JSON form is its "identifier" and "blob".
    {E::sharedContentSave, P, "/api/v18/share/{0}/save/", kJson, no, "", argumentBody},
    {E::sharedContentReaderView, G, "/api/v18/share/{0}/reader_view/", kPlain, no},
    {E::contentImpressions, P, "/api/v18/content_impressions/", kEncodable, no, "", argumentBody},
    {E::writerCollections, G, "/api/v18/writer_collections/", kQuery, no, "page"},
    {E::writersInCollection, G, "/api/v18/writer_collections/{0}/sources/", kQuery, no, "page"},
    {E::inboxDismissAll, P, "/api/v18/feed/inbox/dismiss_all/", kPlain, yes},
    {E::reportMissingWriting, P, "/api/v18/missing_writing_report/", kJson, yes, "writer_profile_id text"},
    {E::generateShortAuthToken, P, "/api/v18/auth_short_token/generate/", kPlain, no},
    {E::syncTrackingUserProfile, U, "/api/v18/profile/{0}/sync_tracking_user_profile/", kJson, no, "", argumentBody},
    {E::requestTranscript, G, "/api/v18/contents/{0}/request_transcript/", kQuery, no, "user_verified"},
    {E::loadTranscriptChunks, G, "/api/v18/contents/{0}/transcript/", kPlain, no},
    {E::requestSummary, G, "/api/v18/contents/{0}/request_summary/", kPlain, no},
    {E::loadSummary, G, "/api/v18/contents/{0}/summary/", kPlain, no},
    {E::yearWrappedStats, G, "/api/v18/year_wrapped/", kPlain, no},
    {E::homeSections, G, "/api/v18/home_sections/", kPlain, no},
    {E::rateHomeEntry, U, "/api/v18/library_entries/", kJson, yes, "content_id rating"},
    {E::rateHomeCollection, U, "/api/v18/content_collection_ratings/", kJson, yes, "collection_id rating"},
    {E::onboardingConfig, G, "/api/v18/onboarding_configuration/", kPlain, no},
    {E::identifyNewUser, P, "/api/v18/identify/", kJson, no, "uuid referral_token"},
    {E::sendOnboardingResponses, U, "/api/v18/profile/{0}/", kJson, yes, "", argumentBody},
    {E::recordReadingSession, P, "/api/v18/reading_sessions/", kJson, yes,
     "session_date seconds_read day_start day_end"},
    {E::dailyReadingStats, G, "/api/v18/reading_sessions/daily/", kQuery, no, "day_start day_end"},
    {E::weeklyReadingStats, G, "/api/v18/reading_sessions/weekly/", kQuery, no,
     "week_start week_end day_start day_end"},
    {E::recommendationsForContent, G, "/api/v18/contents/{0}/recommendations/", kPlain, no},
    {E::contentRecsCuration, G, "/api/v18/contents/{0}/curation_recommendations/", kQuery, no,
     "count min_similarity max_similarity"},
    {E::contentRecsQueue, G, "/api/v18/contents/{0}/queue_recommendations/", kQuery, no,
     "count min_similarity max_similarity"},
    {E::contentRecsFollow, G, "/api/v18/contents/{0}/follow_recommendations/", kQuery, no,
     "count min_similarity max_similarity"},
    {E::contentRecsUniversal, G, "/api/v18/contents/{0}/universal_recommendations/", kQuery, no,
     "count min_similarity max_similarity"},
};
#undef MARKDOWN
// This compares the number of rows, not their order; a row in the wrong place still compiles and
// would be returned for another endpoint.
static_assert(std::size(kRows) == kEndpointCount);

#define LEX_ENDPOINT_NAME(name) #name,
// Made from the same list as the enum, so the names follow its order without further care.
constexpr std::string_view kNames[] = {LEX_ENDPOINTS(LEX_ENDPOINT_NAME)};
#undef LEX_ENDPOINT_NAME
static_assert(std::size(kNames) == kEndpointCount);

}  // namespace

std::string_view endpointName(Endpoint endpoint) { return kNames[static_cast<std::size_t>(endpoint)]; }

std::span<const EndpointRow> endpointTable() { return kRows; }

const EndpointRow& endpointRow(Endpoint endpoint) { return kRows[static_cast<std::size_t>(endpoint)]; }

// A plain row yields nothing, even if it had a list or a function. Otherwise the row's function
// takes precedence over the list, and one that also wants the listed names calls keyedParameters
// itself, as saveContent does.
TaskContent LexoraService::content() const {
  const EndpointRow& r = row();
  if (r.task == TaskKind::plain) return {};
  if (r.content) return r.content(*this);
  return json(keyedParameters(*this));
}

// Counts path and list arguments together: getAllTags gives 0, contentsFetch gives 1 for its {0},
// and newAnnotation gives 8 for its eight names.
std::size_t endpointArgumentCount(Endpoint endpoint) { return parsedRow(endpoint).arguments; }

}  // namespace lexora
