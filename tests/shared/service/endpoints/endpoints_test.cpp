// Every endpoint's request as the service catalogue describes it (sample arguments -> method,
// path, content type, query or body, replay), and the shape of the whole table.
#include "shared/service/core/endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>

namespace lexora {
namespace {

using S = LexoraService;
using Query = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// There is no slash at the end, because each catalogue path brings its own leading slash.
// BuildsTheRequest cuts exactly this many characters off the built URL before it compares the
// path.
constexpr std::string_view kBase = "https://api.example.test";
// Short names for the last argument of a case, the expected answer of replaysOffline(), so that
// the table below stays readable.
constexpr bool yes = true, no = false;

// Whether a case named `name` is one of `endpoint`'s: its name, or its name, "_" and what the
// case shows.
bool namesEndpoint(std::string_view name, Endpoint endpoint) {
  // The size test has to come before the index, since reading one past the end of a string_view is
  // undefined. The underscore keeps endpoints with a common prefix apart: "contents_x" belongs to
  // "contents", while "contentsFetch" does not, because an 'F' follows the prefix.
  const std::string_view endpointText = endpointName(endpoint);
  return name == endpointText || (name.starts_with(endpointText) && name.size() > endpointText.size() &&
                                  name[endpointText.size()] == '_');
}

// Sample arguments.
const Date kWhen = Date{std::chrono::sys_days{std::chrono::May / 1 / 2024}} + 10h + 20min + 30s + 250ms;
// kWhen as requests must write it: in UTC, with whole seconds. kWhen carries an extra 250 ms, so
// each case that expects this text also checks that the fraction is dropped.
constexpr const char* kWhenText = "2024-05-01T10:20:30Z";
// The expected bodies of the two contentsPrefetch cases spell this address out again, so a change
// here has to be made there too. Its '?' and '=' travel inside a JSON string and stay unescaped.
constexpr const char* kUrl = "https://news.example/a?b=1";

// Sets nothing but the id, the one field of the author that the expected followsChange bodies
// show, as "profile_id". Each call makes a new object, which lets the equality tests compare two
// authors that share an id but not an address.
std::shared_ptr<const Author> author(std::int64_t id) {
  auto a = std::make_shared<Author>();
  a->id = id;
  return a;
}

// Like author(), a new record with only its id set. In libraryChange the "content_id" sent comes
// from this record, as in the case with id 100, whose library entry is given no id of its own.
std::shared_ptr<const Content> content(std::int64_t id) {
  auto c = std::make_shared<Content>();
  c->id = id;
  return c;
}

// An empty `blob` is a case of its own: the expected body then leaves the "blob" key out and does
// not send null, as sharedContentSave_noBlob shows.
std::shared_ptr<const SharedHighlight> highlight(std::string identifier, std::optional<std::string> blob) {
  auto h = std::make_shared<SharedHighlight>();
  h->identifier = std::move(identifier);
  h->blob = std::move(blob);
  return h;
}

// One row of the catalogue: a service value and the request it must turn into. The helpers below
// fill it by position as an aggregate, so a field that is moved or added in the middle must be
// changed in get, send, bare and the hand-written uploadPhoto row as well.
struct Case {
  std::string name;
  LexoraService service;
  std::string method;
  std::string path;
  Query query;
  // nullopt means that the request must have an empty body, which is different from "{}", an empty
  // JSON object that is really sent.
  std::optional<std::string> body;  // JSON; for a multipart request, a pattern of the whole body
  bool replays;
  // Compared only as a prefix of the header, so that a multipart header may go on with its
  // boundary. It is checked on requests without a body too, which are expected to say
  // application/json like the others.
  std::string contentType = "application/json";
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Case. It makes a failure show the case's name; without it the parameter would be printed as raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A GET case. The query pairs are written decoded and in any order, and the missing body means
// that the built body must be empty.
Case get(std::string name, S service, std::string path, Query query, bool replays) {
  return {std::move(name), std::move(service), "GET", std::move(path), std::move(query), std::nullopt, replays};
}

// A case with a JSON body. Its query is left empty, which BuildsTheRequest takes as a demand that
// the URL has no '?' at all.
Case send(std::string name, S service, std::string method, std::string path, std::string body, bool replays) {
  return {std::move(name), std::move(service), std::move(method),
          std::move(path), {},     std::move(body),    replays};
}

// A case with neither query nor body. Besides plain actions it covers userPut_notADictionary,
// where the argument is a JSON array and the request must still be built, but with nothing in its
// body.
Case bare(std::string name, S service, std::string method, std::string path, bool replays) {
  return {std::move(name), std::move(service), std::move(method), std::move(path), {}, std::nullopt, replays};
}

// The pair that the content-returning feeds, searches and lookups are expected to carry. It is
// used alone where it is the whole query, and through withMd() where there are other pairs.
const Query md{{"markdown_format", "lexora_v1"}};

// Takes its argument by value, so the caller's list is left as it was. Putting the pair in front
// has no effect on the result, because both sides are sorted before they are compared.
Query withMd(Query q) {
  q.insert(q.begin(), md.begin(), md.end());
  return q;
}

// Builds all cases anew at each call. It is called twice: to instantiate the parameterized suite,
// and by HoldsEveryCaseOnceInDeclarationOrder, which counts the endpoints the cases reach. A new
// endpoint therefore needs a case here or that count comes out short. Case names become test
// names, so they must be unique and made of letters, digits and underscores.
std::vector<Case> catalogue() {
  // A feed is also an author by inheritance, so the followsChange_feed case checks that the body
  // names it by "rss_feed_id":9 and not by "profile_id".
  auto rss = std::make_shared<RSSFeedProfile>();
  rss->id = 9;

  // Three fields are set and exactly these three are expected next to the content id, with the
  // archived state sent as the number 2. The libraryChange_bare case is the opposite: an entry
  // with nothing set sends only its content id.
  auto archivedEntry = std::make_shared<LibraryEntry>();
  archivedEntry->library_state = LibraryState::archived;
  archivedEntry->is_favorited = true;
  archivedEntry->queue_order = 5;

  // Two of the five switches are turned on, and the expected body still lists the other three as
  // false: the record is sent whole. The keys lose the "notification_" prefix on the way, so
  // notification_new_like becomes "new_like".
  auto settings = std::make_shared<NotificationSettings>();
  settings->id = 3;
  settings->notification_roundup = true;
  settings->notification_new_like = true;

  // One impression without a section and one with "top". The missing section must appear as
  // "section":null, unlike most optional arguments in the catalogue, whose key is left out.
  const std::vector<ContentImpression> impressions{
      {12, "2024-05-01T10:00:00Z", ContentImpressionSource::inbox, std::nullopt},
      {13, "2024-05-01T10:01:00Z", ContentImpressionSource::home, "top"},
  };

  // Paths are written as they appear in the URL, still escaped, while query values are written
  // decoded: the hash "a/b c" is expected as a%2Fb%20c, but the search text stays "a b&c". Absent
  // optional arguments need care, as the endpoints differ: putTags and bugReport send null for
  // them, while speech, newAnnotation and moderationReports omit the key. An empty list is not an
  // absent one either: search with no sections given sends no "sections" pair, and with an empty
  // list sends it with an empty value.
  std::vector<Case> cases = {
      // Sources.
      get("sources_anyOnly", S::sources(std::nullopt, SourceFollowingQuery::any), "/api/v18/sources/",
          {{"is_subscribed", "any"}}, no),
      get("sources_all", S::sources("c1", SourceFollowingQuery::isFollowing, ProfileType::newsletter, "tech news"),
          "/api/v18/sources/", {{"cursor", "c1"}, {"is_subscribed", "true"}, {"profile_type", "2"}, {"q", "tech news"}},
          no),
      send("followsChange_profile", S::followsChange(author(7), true, false, std::nullopt, 3), "PUT",
           "/api/v18/sources/", R"({"is_favorited":true,"is_subscribed":false,"signal_boost_value":3,"profile_id":7})",
           yes),
      send("followsChange_feed", S::followsChange(rss, std::nullopt, true, true), "PUT", "/api/v18/sources/",
           R"({"is_subscribed":true,"wants_notifications":true,"rss_feed_id":9})", yes),
      send("followsChangeBatch_both",
           S::followsChangeBatch(std::vector<std::int64_t>{1, 2}, std::vector<std::int64_t>{3}), "PUT",
           "/api/v18/sources/",
           R"([{"profile_id":1,"is_subscribed":true},{"profile_id":2,"is_subscribed":true},
               {"profile_id":3,"is_subscribed":false}])",
           yes),
      send("followsChangeBatch_none", S::followsChangeBatch(std::nullopt, std::nullopt), "PUT", "/api/v18/sources/",
           "[]", yes),
      get("emailSenderSubscriptions", S::emailSenderSubscriptions(2), "/api/v18/email_sender_subscriptions/",
          {{"page", "2"}}, yes),
      send("emailSenderSubscriptionChange", S::emailSenderSubscriptionChange(5, false), "PUT",
           "/api/v18/email_sender_subscriptions/", R"({"email_sender_id":5,"is_subscribed":false})", yes),

      // Inbox, library and history feeds.
      get("feedInbox_defaults", S::feedInbox(), "/api/v18/feed/inbox/",
          withMd({{"excluded_library_states", "1,2,3"}, {"max_age_hours", "672"}}), no),
      get("feedInbox_all", S::feedInbox(2, "2,3", InboxContentSortOrder::magic), "/api/v18/feed/inbox/",
          withMd({{"excluded_library_states", "2,3"}, {"max_age_hours", "672"}, {"page", "2"}, {"sort", "magic"}}), no),
      get("librarySavedFeed_noPage", S::librarySavedFeed(), "/api/v18/library_entries/saved_feed/", {}, no),
      get("librarySavedFeed_page", S::librarySavedFeed(2), "/api/v18/library_entries/saved_feed/", {{"page", "2"}},
          no),
      get("libraryUpdatesFeed_none", S::libraryUpdatesFeed(), "/api/v18/library_items/updates_feed/", md, no),
      get("libraryUpdatesFeed_all", S::libraryUpdatesFeed(2, kWhen), "/api/v18/library_items/updates_feed/",
          withMd({{"page", "2"}, {"after_timestamp", kWhenText}}), no),
      get("libraryArchivedFeed", S::libraryArchivedFeed(2), "/api/v18/library_items/archive_feed/",
          withMd({{"page", "2"}}), no),
      get("libraryTagFeed", S::libraryTagFeed("to read"), "/api/v18/library_items/tags_feed/",
          withMd({{"tags", "to read"}}), no),
      get("libraryHistoryFeed_noPage", S::libraryHistoryFeed(), "/api/v18/history_entries/history_feed/", {}, no),
      get("libraryHistoryFeed_page", S::libraryHistoryFeed(2), "/api/v18/history_entries/history_feed/",
          {{"page", "2"}}, no),
      get("libraryHistoryUpdatesFeed", S::libraryHistoryUpdatesFeed(std::nullopt, kWhen),
          "/api/v18/history_entries/updates_feed/", withMd({{"after_timestamp", kWhenText}}), no),
      bare("inboxDismissAll", S::inboxDismissAll(), "POST", "/api/v18/feed/inbox/dismiss_all/", yes),

      // Library and reading-history changes.
      send("libraryChange_full", S::libraryChange({{content(100), archivedEntry}}), "PUT",
           "/api/v18/library_entries/", R"([{"content_id":100,"library_state":2,"is_favorited":true,"queue_order":5}])",
           yes),
      send("libraryChange_bare", S::libraryChange({{content(101), std::make_shared<LibraryEntry>()}}), "PUT",
           "/api/v18/library_entries/", R"([{"content_id":101}])", yes),
      send("libraryChange_none", S::libraryChange({}), "PUT", "/api/v18/library_entries/", "[]", yes),
      send("libraryHistoryPut_all", S::libraryHistoryPut(42, kWhen, 0.1f, 0.5f, 0.25f, 1.0f), "PUT",
           "/api/v18/history_entries/",
           R"({"content_id":42,"last_viewed_date":"2024-05-01T10:20:30Z","last_read_percentage":0.1,
               "max_read_percentage":0.5,"last_audio_percentage":0.25,"max_audio_percentage":1.0})",
           yes),
      send("libraryHistoryPut_dateOnly", S::libraryHistoryPut(42, kWhen), "PUT", "/api/v18/history_entries/",
           R"({"content_id":42,"last_viewed_date":"2024-05-01T10:20:30Z"})", yes),
      send("queueReorder", S::queueReorder(42, 7), "PUT", "/api/v18/library_entries/42/reorder/",
           R"({"before_id":7})", yes),
      send("rateHomeEntry", S::rateHomeEntry(42, HomeEntryRating::superlike), "PUT", "/api/v18/library_entries/",
           R"({"content_id":42,"rating":3})", yes),

      // Content, transcripts, summaries, recommendations and impressions.
      get("contents", S::contents(42), "/api/v18/contents/42/", md, no),
      bare("contentsFetch", S::contentsFetch(42), "POST", "/api/v18/contents/42/fetch/", no),
      send("contentsGetBatch", S::contentsGetBatch({1, 2, 3}), "POST", "/api/v18/contents/get_batch/",
           R"({"content_ids":[1,2,3]})", no),
      send("contentsPrefetch_all", S::contentsPrefetch(kUrl, "", "UA/1"), "POST", "/api/v18/contents/prefetch/",
           R"({"url":"https://news.example/a?b=1","html":"","user_agent":"UA/1"})", no),
      send("contentsPrefetch_urlOnly", S::contentsPrefetch(kUrl), "POST", "/api/v18/contents/prefetch/",
           R"({"url":"https://news.example/a?b=1"})", no),
      send("contentImpressions", S::contentImpressions(impressions), "POST", "/api/v18/content_impressions/",
           R"([{"content_id":12,"impression_date":"2024-05-01T10:00:00Z","source":"inbox","section":null},
               {"content_id":13,"impression_date":"2024-05-01T10:01:00Z","source":"home","section":"top"}])",
           no),
      get("requestTranscript_user", S::requestTranscript(42, true), "/api/v18/contents/42/request_transcript/",
          {{"user_verified", "1"}}, no),
      get("requestTranscript_auto", S::requestTranscript(42, false), "/api/v18/contents/42/request_transcript/",
          {{"user_verified", "0"}}, no),
      get("loadTranscriptChunks", S::loadTranscriptChunks(42), "/api/v18/contents/42/transcript/", {}, no),
      get("requestSummary", S::requestSummary(42), "/api/v18/contents/42/request_summary/", {}, no),
      get("loadSummary", S::loadSummary(42), "/api/v18/contents/42/summary/", {}, no),
      send("rateHomeCollection", S::rateHomeCollection(8, HomeEntryRating::dislike), "PUT",
           "/api/v18/content_collection_ratings/", R"({"collection_id":8,"rating":1})", yes),
      get("recommendationsForContent", S::recommendationsForContent(42), "/api/v18/contents/42/recommendations/",
          {}, no),
      get("contentRecsCuration", S::contentRecsCuration(42, 10, 0.25, 0.75),
          "/api/v18/contents/42/curation_recommendations/",
          {{"count", "10"}, {"min_similarity", "0.25"}, {"max_similarity", "0.75"}}, no),
      get("contentRecsQueue", S::contentRecsQueue(42, 10, 0.25, 0.75),
          "/api/v18/contents/42/queue_recommendations/",
          {{"count", "10"}, {"min_similarity", "0.25"}, {"max_similarity", "0.75"}}, no),
      get("contentRecsFollow", S::contentRecsFollow(42, 10, 0.25, 0.75),
          "/api/v18/contents/42/follow_recommendations/",
          {{"count", "10"}, {"min_similarity", "0.25"}, {"max_similarity", "0.75"}}, no),
      get("contentRecsUniversal", S::contentRecsUniversal(42, 10, 0.25, 0.75),
          "/api/v18/contents/42/universal_recommendations/",
          {{"count", "10"}, {"min_similarity", "0.25"}, {"max_similarity", "0.75"}}, no),
      get("homeSections", S::homeSections(), "/api/v18/home_sections/", {}, no),

      // Search.
      get("search_sections", S::search("a b&c", std::vector<std::string>{"content", "profiles"}),
          "/api/v18/search/", withMd({{"query", "a b&c"}, {"sections", "content,profiles"}}), no),
      get("search_emptySections", S::search("x", std::vector<std::string>{}), "/api/v18/search/",
          withMd({{"query", "x"}, {"sections", ""}}), no),
      get("search_noSections", S::search("x"), "/api/v18/search/", withMd({{"query", "x"}}), no),
      get("searchContent", S::searchContent("x", std::vector<std::string>{"content"}, 2),
          "/api/v18/search_contents/", withMd({{"query", "x"}, {"page", "2"}, {"sections", "content"}}), no),
      get("searchProfiles", S::searchProfiles("x", 2), "/api/v18/search_profiles/",
          withMd({{"query", "x"}, {"page", "2"}}), no),

      // Speech, highlights and notes.
      send("speech_all", S::speech("Hello", 42, 3, 10, 1500, true, TTSVoice::shuffle), "POST", "/api/v18/speech/",
           R"({"text":"Hello","article_id":42,"word_pos_offset":3,"char_pos_offset":10,"time_offset_ms":1500,
               "include_speech_marks":true,"voice":9})",
           no),
      send("speech_bare", S::speech("Hello", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false), "POST",
           "/api/v18/speech/", R"({"text":"Hello","include_speech_marks":false})", no),
      send("newAnnotation_all",
           S::newAnnotation(42, 10, 20, "passage", "before", "after", AnnotationScope::private_, "my note"), "POST",
           "/api/v18/annotations/",
           R"({"content_id":42,"char_start":10,"char_end":20,"text":"passage","before_text":"before",
               "after_text":"after","scope":2,"note":"my note"})",
           yes),
      send("newAnnotation_bare", S::newAnnotation(42, 10, 20, "passage"), "POST", "/api/v18/annotations/",
           R"({"content_id":42,"char_start":10,"char_end":20,"text":"passage"})", yes),
      bare("deleteAnnotation", S::deleteAnnotation(7), "DELETE", "/api/v18/annotations/7/", yes),
      send("changeAllAnnotationScope", S::changeAllAnnotationScope(42, AnnotationScope::open), "PUT",
           "/api/v18/contents/42/my_annotations/", R"({"scope":1})", yes),
      bare("deleteAllAnnotations", S::deleteAllAnnotations(42), "DELETE", "/api/v18/contents/42/my_annotations/",
           yes),
      send("addArticleNote", S::addArticleNote(42, "my note"), "PUT", "/api/v18/notes/",
           R"({"content_id":42,"note":"my note"})", yes),
      bare("deleteArticleNote", S::deleteArticleNote(9), "DELETE", "/api/v18/notes/9/", yes),
      get("discoverAnnotation", S::discoverAnnotation(), "/api/v18/feed/discover/annotations/", md, yes),

      // Tags.
      send("putTags_idsOnly", S::putTags({1, 2}), "PUT", "/api/v18/contents/tags/",
           R"({"content_ids":[1,2],"add_tags":null,"remove_tags":null})", yes),
      send("putTags_all", S::putTags({1}, std::vector<std::string>{"a"}, std::vector<std::string>{}), "PUT",
           "/api/v18/contents/tags/", R"({"content_ids":[1],"add_tags":["a"],"remove_tags":[]})", yes),
      send("renameTag", S::renameTag("old", "new"), "PUT", "/api/v18/tags/rename/",
           R"({"old_name":"old","new_name":"new"})", yes),
      send("deleteTags", S::deleteTags({"a", "b"}), "DELETE", "/api/v18/tags/", R"({"tags":["a","b"]})", yes),

      // RSS feeds, author feeds and writer collections.
      get("authorFeed", S::authorFeed(7, 2), "/api/v18/profile/7/author_feed/", withMd({{"page", "2"}}), no),
      send("findRSSProfile", S::findRSSProfile("https://blog.example/feed"), "POST", "/api/v18/rss_feeds/",
           R"({"url":"https://blog.example/feed"})", yes),
      get("getRSSProfile", S::getRSSProfile(9), "/api/v18/rss_feeds/9/", {}, yes),
      get("feedRSS", S::feedRSS(9, 2), "/api/v18/rss_feeds/9/feed/", {{"page", "2"}}, yes),
      get("writerCollections", S::writerCollections(2), "/api/v18/writer_collections/", {{"page", "2"}}, no),
      get("writersInCollection", S::writersInCollection(4, 2), "/api/v18/writer_collections/4/sources/",
          {{"page", "2"}}, no),

      // Shared content; the hash is one path segment.
      send("sharedContentSave_highlight", S::sharedContentSave("abc123", highlight("h1", "b")), "POST",
           "/api/v18/share/abc123/save/", R"({"identifier":"h1","blob":"b"})", no),
      send("sharedContentSave_noBlob", S::sharedContentSave("abc123", highlight("h2", std::nullopt)), "POST",
           "/api/v18/share/abc123/save/", R"({"identifier":"h2"})", no),
      send("sharedContentSave_none", S::sharedContentSave("abc123"), "POST", "/api/v18/share/abc123/save/", "{}",
           no),
      send("sharedContentSave_hashWithSlash", S::sharedContentSave("a/b c"), "POST",
           "/api/v18/share/a%2Fb%20c/save/", "{}", no),
      get("sharedContentReaderView", S::sharedContentReaderView("abc123"), "/api/v18/share/abc123/reader_view/", {},
          no),
      get("sharedContentReaderView_hashWithQuery", S::sharedContentReaderView("x?y#z"),
          "/api/v18/share/x%3Fy%23z/reader_view/", {}, no),

      // Sign-in and sign-in tokens.
      send("appleSignIn_noNames", S::appleSignIn("code", std::nullopt, std::nullopt, true), "POST",
           "/api/v18/apple_sign_in/", R"({"authorization_code":"code","is_login_flow":true})", no),
      send("appleSignIn_names", S::appleSignIn("code", "Ada", "Byron", false), "POST", "/api/v18/apple_sign_in/",
           R"({"authorization_code":"code","first_name":"Ada","last_name":"Byron","is_login_flow":false})", no),
      send("googleSignIn", S::googleSignIn("tok", true), "POST", "/api/v18/google_sign_in/",
           R"({"idToken":"tok","is_login_flow":true})", no),
      send("magicLoginTrigger", S::magicLoginTrigger("a@b.example", false), "POST", "/api/v18/magic_login/trigger/",
           R"({"email":"a@b.example","redirect":false,"is_login_flow":false})", no),
      send("magicLoginExchangeToken", S::magicLoginExchangeToken("m1"), "POST", "/api/v18/magic_login/exchange/",
           R"({"magic_login_token":"m1"})", no),
      send("extensionQRSession", S::extensionQRSession("s1"), "POST", "/api/v18/qr_login/associate/",
           R"({"session_token":"s1"})", no),
      bare("exchangeLegacyToken", S::exchangeLegacyToken(), "POST", "/api/v18/token/exchange_legacy/", no),
      bare("generateShortAuthToken", S::generateShortAuthToken(), "POST", "/api/v18/auth_short_token/generate/",
           no),

      // Profile, device and settings.
      get("currentProfile", S::currentProfile(), "/api/v18/profile/", {}, no),
      send("userPut", S::userPut(Json{{"first_name", "Ada"}, {"settings", {{"dark", true}}}}), "PUT",
           "/api/v18/profile/", R"({"first_name":"Ada","settings":{"dark":true}})", yes),
      send("userPut_empty", S::userPut(Json::object()), "PUT", "/api/v18/profile/", "{}", yes),
      bare("userPut_notADictionary", S::userPut(Json::array({1, 2})), "PUT", "/api/v18/profile/", yes),
      {"uploadPhoto",
       S::uploadPhoto(platform::bytesOf("jpeg-bytes")),
       "PUT",
       "/api/v18/profile/photo/",
       {},
       "--(\\S+)\r\nContent-Disposition: form-data; name=\"avatar_photo\"; "
       "filename=\"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.jpg\"\r\n"
       "Content-Type: image/jpeg\r\n\r\njpeg-bytes\r\n--\\1--\r\n",
       yes,
       "multipart/form-data"},
      bare("profileDelete", S::profileDelete(), "DELETE", "/api/v18/profile/", no),
      send("handleCheck", S::handleCheck("ada"), "PUT", "/api/v18/handles/check_available/", R"({"handle":"ada"})",
           no),
      send("handleClaim", S::handleClaim("ada"), "PUT", "/api/v18/handles/claim/", R"({"handle":"ada"})", no),
      send("identifyNewUser", S::identifyNewUser("u-1"), "POST", "/api/v18/identify/", R"({"uuid":"u-1"})", no),
      send("identifyNewUser_referral", S::identifyNewUser("u-1", "ref"), "POST", "/api/v18/identify/",
           R"({"uuid":"u-1","referral_token":"ref"})", no),
      send("syncTrackingUserProfile", S::syncTrackingUserProfile(7, {{"plan", "free"}, {"n", 3}}), "PUT",
           "/api/v18/profile/7/sync_tracking_user_profile/", R"({"plan":"free","n":3})", no),
      send("sendOnboardingResponses", S::sendOnboardingResponses(7, {{"topics", {"a", "b"}}}), "PUT",
           "/api/v18/profile/7/", R"({"topics":["a","b"]})", yes),
      get("onboardingConfig", S::onboardingConfig(), "/api/v18/onboarding_configuration/", {}, no),
      get("clientConfig", S::clientConfig(), "/api/v18/client_config/", {}, no),
      send("pushRegisterDevice", S::pushRegisterDevice("dev"), "POST", "/api/v18/device/apns/",
           R"({"registration_id":"dev"})", yes),
      send("putNotificationSettings", S::putNotificationSettings(settings), "PUT",
           "/api/v18/notification_settings/",
           R"({"id":3,"roundup":true,"your_writers":false,"new_follower":false,"new_reply":false,"new_like":true})",
           yes),
      get("getNotificationSettings", S::getNotificationSettings(), "/api/v18/notification_settings/", {}, no),
      bare("exportData", S::exportData(), "POST", "/api/v18/export_my_data/", yes),

      // Blocks, reports and feedback.
      send("block", S::block(7, true), "PUT", "/api/v18/blocks/", R"({"profile_id":7,"is_blocked":true})", yes),
      get("blocks", S::blocks(), "/api/v18/blocks/", {}, no),
      send("moderationReports", S::moderationReports("spam", std::nullopt, 5), "POST",
           "/api/v18/moderation_reports/", R"({"text":"spam","message_id":5})", yes),
      send("suggestWriter", S::suggestWriter("Ada"), "POST", "/api/v18/writer_suggestions/",
           R"({"writer_name":"Ada"})", yes),
      send("reportMissingWriting", S::reportMissingWriting(7, "gone"), "POST", "/api/v18/missing_writing_report/",
           R"({"writer_profile_id":7,"text":"gone"})", yes),
      send("feedback", S::feedback("+1", "nice", "home"), "POST", "/api/v18/feedback/",
           R"({"emojis":"+1","text":"nice","screen_context":"home"})", yes),
      send("feedbackPut_noContext", S::feedbackPut(5, "better"), "PUT", "/api/v18/feedback/5/",
           R"({"text":"better"})", yes),
      send("bugReport_textOnly", S::bugReport("crash"), "POST", "/api/v18/bug_reports/",
           R"({"text":"crash","content_id":null,"profile_id":null,"rss_feed_id":null})", yes),
      send("bugReport_all", S::bugReport("crash", 1, 2, 3), "POST", "/api/v18/bug_reports/",
           R"({"text":"crash","content_id":1,"profile_id":2,"rss_feed_id":3})", yes),
      get("requestBugReportUpload", S::requestBugReportUpload(), "/api/v18/bug_reports/request_upload/", {}, no),
      send("trackBatch", S::trackBatch({{{"event", "a"}, {"n", 1}}, {}}), "POST", "/api/v18/track_batch/",
           R"({"events":[{"event":"a","n":1},{}]})", yes),

      // Integrations and Kindle uploads. The two that carry a third-party secret are not replayed.
      send("integrationReadwiseAdd", S::integrationReadwiseAdd("rw-token"), "POST",
           "/api/v18/integrations/readwise_accounts/", R"({"access_token":"rw-token"})", no),
      bare("integrationReadwiseDelete", S::integrationReadwiseDelete(), "DELETE",
           "/api/v18/integrations/readwise_accounts/", yes),
      send("integrationPocketInit", S::integrationPocketInit(2), "POST", "/api/v18/oauth_request/pocket/",
           R"({"use_deep_link":true,"pocket_app_oauth_available":false,"import_type":2})", yes),
      bare("integrationPocketDelete", S::integrationPocketDelete(), "DELETE",
           "/api/v18/integrations/pocket_accounts/", yes),
      get("subscriptionPocket", S::subscriptionPocket(), "/api/v18/subscription_options/pocket/", {}, yes),
      send("integrationInstapaperInit", S::integrationInstapaperInit("ada", "pw", 1), "POST",
           "/api/v18/oauth_request/instapaper/",
           R"({"use_deep_link":true,"username":"ada","password":"pw","import_type":1})", no),
      bare("integrationInstapaperDelete", S::integrationInstapaperDelete(), "DELETE",
           "/api/v18/integrations/instapaper_accounts/", yes),
      get("subscriptionInstapaper", S::subscriptionInstapaper(), "/api/v18/subscription_options/instapaper/", {},
          yes),
      send("integrationNotionInit", S::integrationNotionInit(), "POST", "/api/v18/oauth_request/notion/",
           R"({"use_deep_link":true})", yes),
      bare("integrationNotionDelete", S::integrationNotionDelete(), "DELETE",
           "/api/v18/integrations/notion_accounts/", yes),
      send("integrationGmailInit", S::integrationGmailInit(), "POST", "/api/v18/oauth_request/google/",
           R"({"use_deep_link":true})", yes),
      bare("integrationGmailDelete", S::integrationGmailDelete(), "DELETE",
           "/api/v18/integrations/google_accounts/", yes),
      send("integrationKindleAdd", S::integrationKindleAdd("k@kindle.example"), "PUT",
           "/api/v18/integrations/kindle_accounts/", R"({"kindle_email":"k@kindle.example","from_address_version":3})",
           yes),
      bare("integrationKindleDelete", S::integrationKindleDelete(), "DELETE",
           "/api/v18/integrations/kindle_accounts/", yes),
      send("kindleUploads", S::kindleUploads({1, 2}), "POST", "/api/v18/kindle_uploads/",
           R"({"content_ids":[1,2]})", no),
      get("requestKindleUpload", S::requestKindleUpload(), "/api/v18/kindle_uploads/request_upload/", {}, no),

      // Reading statistics.
      send("recordReadingSession",
           S::recordReadingSession("2024-05-01", 300, "2024-05-01T00:00", "2024-05-01T23:59"), "POST",
           "/api/v18/reading_sessions/",
           R"({"session_date":"2024-05-01","seconds_read":300,"day_start":"2024-05-01T00:00",
               "day_end":"2024-05-01T23:59"})",
           yes),
      get("dailyReadingStats", S::dailyReadingStats("2024-05-01", "2024-05-07"), "/api/v18/reading_sessions/daily/",
          {{"day_start", "2024-05-01"}, {"day_end", "2024-05-07"}}, no),
      get("weeklyReadingStats", S::weeklyReadingStats("2024-04-29", "2024-05-05", "d0", "d1"),
          "/api/v18/reading_sessions/weekly/",
          {{"week_start", "2024-04-29"}, {"week_end", "2024-05-05"}, {"day_start", "d0"}, {"day_end", "d1"}}, no),
      get("yearWrappedStats", S::yearWrappedStats(), "/api/v18/year_wrapped/", {}, no),
  };
  return cases;
}

// Gives 0 to 15 for a hexadecimal digit of either case, and -1 for other characters, which
// percentDecoded uses to recognise a broken escape. 'C' gives 'C' - 'A' + 10 = 12.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns "a%20b%26c" into "a b&c". A '+' is kept as a plus and not read as a space, so a query that
// wrote its spaces as '+' would not match the catalogue.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' counts as an escape only when two characters follow it and both are hex digits; the
    // bound is tested first so that the two reads stay inside the text. Anything else, such as
    // "%2" at the end or "%zz", is copied as it stands and so shows up as a mismatch.
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      // For "%2C" this is 2 * 16 + 12 = 44, the comma that joins the values of a list such as
      // "content,profiles".
      out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
      // Skips the two digits, and the loop's own step skips the '%'. The decoded character is not
      // looked at again, so "%2541" gives "%41" and not "A": each escape is undone once.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The decoded key=value pairs of a query, sorted.
Query queryPairs(std::string_view query) {
  // The text is split at '&' and '=' before it is decoded. In the other order the escaped '&' in
  // the value "a b&c" would be taken for a separator and break the pair in two.
  Query out;
  while (!query.empty()) {
    auto amp = query.find('&');
    // For the last pair `amp` is npos, and substr then takes all that is left.
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    // Only the first '=' separates, so a later one stays in the value. A key with no '=' gets an
    // empty value, the same pair that "sections=" gives.
    out.emplace_back(percentDecoded(pair.substr(0, eq)),
                     eq == std::string_view::npos ? "" : percentDecoded(pair.substr(eq + 1)));
    // The npos test ends the loop. Without it npos + 1 would wrap to 0, substr(0) would return the
    // same text again and the loop would never finish.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  // Sorts by key and then by value, so the order of parameters is not part of the check. Repeated
  // pairs are kept, which means that a parameter sent twice does not match one that is expected
  // once.
  std::sort(out.begin(), out.end());
  return out;
}

// Has no state of its own; it only ties the Case parameter to the test below.
class Catalogue : public testing::TestWithParam<Case> {};

// Builds the request for one case and takes it apart again: method, path, query, headers and body
// in turn, then the replay flag. The ASSERT lines guard values that the following lines
// dereference or cut, and the EXPECT lines let one run report several differences.
TEST_P(Catalogue, BuildsTheRequest) {
  const Case& c = GetParam();
  // Catches a row that was copied and given a new name but still calls the old factory; its other
  // expectations could agree with each other and hide the slip.
  EXPECT_TRUE(namesEndpoint(c.name, c.service.endpoint())) << "the case builds " << endpointName(c.service.endpoint());

  auto built = buildRequest(c.service, kBase);
  // The result holds either a request or an error. GoogleTest evaluates the streamed message only
  // when the assertion fails, so the error is read only when there is no request.
  ASSERT_TRUE(built.request) << built.error->description();
  const auto& r = *built.request;
  EXPECT_EQ(platform::toString(r.method), c.method);

  // rfind with position 0 can match only at the start, so this asks whether the URL begins with
  // the base. It has to stop the test, because the next line removes that many characters without
  // looking at them.
  ASSERT_EQ(r.url.rfind(kBase, 0), 0u);
  std::string_view rest = std::string_view(r.url).substr(kBase.size());
  auto question = rest.find('?');
  EXPECT_EQ(rest.substr(0, question), c.path);
  // A copy, since the parameter is const. It is sorted the same way as the result of queryPairs,
  // which makes the two lists comparable element by element.
  Query expected = c.query;
  std::sort(expected.begin(), expected.end());
  // Tells "no query" from "an empty query". A URL that ends in a bare '?' goes to the other branch
  // and fails there, even for a case that expects no pairs.
  if (question == std::string_view::npos) {
    EXPECT_TRUE(expected.empty()) << "no query was sent";
  } else {
    EXPECT_FALSE(expected.empty()) << "a query was sent: " << rest.substr(question);
    EXPECT_EQ(queryPairs(rest.substr(question + 1)), expected);
  }

  // buildRequest sets the content type and nothing else, so a header added at this stage, for
  // sign-in for example, would fail every case here.
  EXPECT_EQ(r.headers.size(), 1u);
  auto contentType = platform::headerValue(r.headers, "content-type");
  ASSERT_TRUE(contentType);
  // A JSON header may be followed by parameters, and the multipart header must be followed by its
  // boundary, so only the leading part is compared.
  EXPECT_EQ(contentType->substr(0, c.contentType.size()), c.contentType);
  if (!c.body) {
    EXPECT_EQ(r.body, "");
  } else if (c.contentType == "multipart/form-data") {
    const std::string body = r.body.str();
    // regex_match must cover the whole body, with nothing before or after it. The pattern's \1
    // repeats what its first group captured, so the closing line must carry the same boundary as
    // the opening one, and the file name must be an uppercase UUID with .jpg.
    EXPECT_TRUE(std::regex_match(body, std::regex(*c.body))) << body;
    // The body opens with "--", the boundary and a line break. For "--XYZ\r\n" find gives 5, so 5
    // - 2 = 3 characters from position 2 yield "XYZ". The header must name that same boundary, or
    // a server could not split the body.
    EXPECT_NE(contentType->find(body.substr(2, body.find("\r\n") - 2)), std::string::npos) << "the boundary";
  } else {
    // Both sides are parsed, so the line breaks and indents in the expected texts do not count,
    // while values do. The 0.1f of libraryHistoryPut_all must therefore arrive as 0.1; the float
    // widened to a double would read about 0.10000000149 and fail.
    EXPECT_EQ(Json::parse(r.body.str()), Json::parse(*c.body)) << r.body;
  }

  // Asks the service value itself; ReplaysTheListedCasesButNoThirdPartySecret checks the same flag
  // on the table rows, so a change to it has to be made in both expectations.
  EXPECT_EQ(c.service.replaysOffline(), c.replays);
}

// The lambda uses the case name in place of a running number, so a failure or a test filter names
// the case directly. GoogleTest refuses names that repeat or hold characters other than letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Endpoints, Catalogue, testing::ValuesIn(catalogue()),
                         [](const testing::TestParamInfo<Case>& test) { return test.param.name; });

// ---------------------------------------------------------------------------------------------
// The whole table.

TEST(EndpointTable, HoldsEveryCaseOnceInDeclarationOrder) {
  auto table = endpointTable();
  // Stops here on a wrong size. Adding an endpoint means raising this number and the two like it
  // below.
  ASSERT_EQ(table.size(), 115u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // A row's position must equal the numeric value of its endpoint. A row put in the middle of
    // the table, without the same place in the enumeration, shifts the ones after it and fails
    // here.
    EXPECT_EQ(static_cast<std::size_t>(table[i].endpoint), i);
    names.insert(endpointName(table[i].endpoint));
  }
  // A set drops repeats, so two endpoints with one name would leave fewer than 115 entries.
  EXPECT_EQ(names.size(), 115u);

  // The catalogue above and the eight extension requests (tested with the core) cover every
  // endpoint.
  std::set<Endpoint> covered = {Endpoint::track,      Endpoint::save,        Endpoint::savePut,
                                Endpoint::savePDFFile, Endpoint::readerView, Endpoint::getAllTags,
                                Endpoint::refreshAccessToken, Endpoint::revokeRefreshToken};
  // Several cases of one endpoint count once. With eight endpoints put in by hand, the catalogue
  // has to supply the other 107; one endpoint without a case leaves the set at 114.
  for (const auto& c : catalogue()) covered.insert(c.service.endpoint());
  EXPECT_EQ(covered.size(), 115u);
}

// Each endpoint's method is checked in the catalogue; a query string only goes with a GET.
TEST(EndpointTable, UrlQueriesAreSentWithGet) {
  // The rule is checked in one direction only: a row whose task is urlQuery must be a GET, but a
  // GET row with another task is accepted.
  for (const auto& row : endpointTable()) {
    if (row.task == TaskKind::urlQuery) {
      EXPECT_EQ(row.method, platform::HttpMethod::Get) << endpointName(row.endpoint);
    }
  }
}

// Collects the endpoints whose row allows offline replay and compares them with a list written out
// by hand. The comparison works both ways: a flag that is newly set and a flag that is lost both
// fail.
TEST(EndpointTable, ReplaysTheListedCasesButNoThirdPartySecret) {
  using E = Endpoint;
  const std::set<Endpoint> listed = {
      E::subscriptionPocket, E::subscriptionInstapaper, E::followsChange, E::followsChangeBatch,
      E::libraryChange, E::libraryHistoryPut, E::pushRegisterDevice, E::track, E::trackBatch, E::suggestWriter,
      E::feedback, E::feedbackPut, E::userPut, E::uploadPhoto, E::save, E::savePut, E::readerView, E::bugReport,
      E::exportData, E::putNotificationSettings, E::newAnnotation, E::deleteAnnotation,
      E::changeAllAnnotationScope, E::deleteAllAnnotations, E::integrationReadwiseDelete,
      E::integrationNotionInit, E::integrationNotionDelete, E::integrationGmailInit, E::integrationGmailDelete,
      E::integrationPocketInit, E::integrationPocketDelete, E::integrationInstapaperDelete,
      E::integrationKindleAdd, E::integrationKindleDelete, E::discoverAnnotation, E::queueReorder,
      E::moderationReports, E::block, E::emailSenderSubscriptions, E::emailSenderSubscriptionChange, E::putTags,
      E::renameTag, E::deleteTags, E::findRSSProfile, E::getRSSProfile, E::feedRSS, E::addArticleNote,
      E::deleteArticleNote, E::inboxDismissAll, E::reportMissingWriting, E::rateHomeEntry,
      E::rateHomeCollection, E::sendOnboardingResponses, E::recordReadingSession,
  };
  // A set silently swallows an endpoint that is written twice, so the count shows whether a repeat
  // has crept into the list.
  ASSERT_EQ(listed.size(), 54u);

  std::set<Endpoint> replayed;
  for (const auto& row : endpointTable()) {
    if (row.replaysOffline) replayed.insert(row.endpoint);
  }
  EXPECT_EQ(replayed, listed);
  // The Readwise token and the Instapaper password must never reach the offline queue file.
  EXPECT_FALSE(endpointRow(Endpoint::integrationReadwiseAdd).replaysOffline);
  // The comparison above already excludes these two as long as they are missing from the list. The
  // separate checks still fail if someone sets the flag and extends the list in one change.
  EXPECT_FALSE(endpointRow(Endpoint::integrationInstapaperInit).replaysOffline);
}

// Looks at the path templates in the table, before their placeholders are filled, so it also
// covers the endpoints that have no case in the catalogue.
TEST(EndpointTable, EveryPathStartsAtTheApiRoot) {
  for (const auto& row : endpointTable()) {
    EXPECT_EQ(row.path.rfind("/api/v18/", 0), 0u) << endpointName(row.endpoint);
    EXPECT_EQ(row.path.back(), '/') << endpointName(row.endpoint);
  }
}

// Reads the placeholders out of each path template, puts a refused text in their place and expects
// expandPath to give no path. As it works from the templates, a new endpoint with a path argument
// is covered without a change here.
TEST(EndpointTable, EveryPathArgumentRefusesDotDot) {
  // Counts the rows that were really tried, so that the test cannot pass by finding no
  // placeholders at all.
  int withArguments = 0;
  for (const auto& row : endpointTable()) {
    SCOPED_TRACE(endpointName(row.endpoint));
    std::vector<std::size_t> placeholders;
    // Each search starts one character after the last '{', so a path with several placeholders
    // gives all of them in order.
    for (auto open = row.path.find('{'); open != std::string_view::npos; open = row.path.find('{', open + 1)) {
      // Reads the one digit after the brace: "{0}" gives '0' - '0' = 0. Placeholder numbers must
      // therefore stay between 0 and 9.
      placeholders.push_back(static_cast<std::size_t>(row.path[open + 1] - '0'));
    }
    if (placeholders.empty()) continue;
    ++withArguments;
    // URL handling resolves dot segments, so ".." as the hash would turn /api/v18/share/../save/
    // into /api/v18/save/, another address. "." disappears in the same way, and an empty text
    // leaves a double slash.
    for (const char* refused : {"..", ".", ""}) {
      // The list must reach up to the highest placeholder number. With placeholders 0 and 2 it
      // gets 2 + 1 = 3 values, all 1 at first; the next line then replaces 0 and 2, and the unused
      // value 1 keeps its harmless number.
      std::vector<PayloadValue> arguments(*std::max_element(placeholders.begin(), placeholders.end()) + 1,
                                          PayloadValue(std::int64_t{1}));
      // Text is put even where the endpoint itself passes a number, such as a content id, so the
      // refusal is shown to depend on the path and not on the argument's usual type.
      for (auto p : placeholders) arguments[p] = std::string(refused);
      EXPECT_FALSE(expandPath(row.path, arguments)) << '"' << refused << '"';
    }
  }
  // Without this, a change in how placeholders are written would leave the loop with nothing to
  // test and the test would still pass.
  EXPECT_GT(withArguments, 0);

  // The two endpoints whose path argument is free text, the share hash, are also tried through
  // buildRequest. It must report the refusal as a RequestMapping error and return no request, so
  // that nothing can be sent.
  for (const auto& service : {S::sharedContentSave(".."), S::sharedContentReaderView("..")}) {
    auto built = buildRequest(service, kBase);
    EXPECT_FALSE(built.request);
    // Stops before the error is dereferenced on the next line.
    ASSERT_TRUE(built.error);
    EXPECT_EQ(built.error->kind(), platform::NetError::Kind::RequestMapping);
  }
}

// ---------------------------------------------------------------------------------------------
// Endpoint values with records, dictionaries and enumerations.

TEST(EndpointValues, EqualityFollowsTheArguments) {
  // The entries differ only in their content id. Each is paired below with the content of the same
  // id, so swapping the two changes gives another order and not other data.
  auto entryA = std::make_shared<LibraryEntry>();
  entryA->content_id = 1;
  auto entryB = std::make_shared<LibraryEntry>();
  entryB->content_id = 2;
  auto c1 = content(1), c2 = content(2);
  auto feed7 = std::make_shared<RSSFeedProfile>();
  feed7->id = 7;

  // Two services and whether they must be equal; `what` goes into the failure trace.
  struct Pair {
    const char* what;
    S a, b;
    bool equal;
  };
  // The author rows build a new object for each side, so they pass only if records are compared by
  // what they hold and not by address. Order is ignored for dictionary keys and for library
  // changes, and a null record counts as none. The endpoint is part of the value too:
  // contentRecsCuration and contentRecsQueue differ with the same four arguments.
  const Pair cases[] = {
      {"profiles with one id", S::followsChange(author(7), true), S::followsChange(author(7), true), true},
      {"profiles with other ids", S::followsChange(author(7)), S::followsChange(author(8)), false},
      {"a dictionary in another order", S::userPut(Json::parse(R"({"a":1,"b":2})")),
       S::userPut(Json::parse(R"({"b":2,"a":1})")), true},
      {"following and not following", S::sources(std::nullopt, SourceFollowingQuery::isFollowing),
       S::sources(std::nullopt, SourceFollowingQuery::notFollowing), false},
      {"changes in another order", S::libraryChange({{c1, entryA}, {c2, entryB}}),
       S::libraryChange({{c2, entryB}, {c1, entryA}}), true},
      {"one set of arguments, two endpoints", S::contentRecsCuration(1, 2, 0.1, 0.2),
       S::contentRecsQueue(1, 2, 0.1, 0.2), false},
      {"a null record and none", S::sharedContentSave("h", nullptr), S::sharedContentSave("h"), true},
      // The feed derives from the author class; the two build different bodies.
      {"an author and a feed with one id", S::followsChange(author(7), true), S::followsChange(feed7, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Asked from both sides because a feed is also an author: a comparison led by the left
    // operand's class could say yes one way and no the other.
    EXPECT_EQ(c.b == c.a, c.equal) << "both ways";
    // Equal values must have equal hashes, or hashed containers would miss them. Unequal values
    // may share a hash, so nothing is asked of them here.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }
  // Hashes may collide in general, but this pair is required to differ: both have id 7, so the
  // kind of record has to go into the hash along with the id.
  EXPECT_NE(S::followsChange(author(7)).hash(), S::followsChange(feed7).hash());
}

// The body holds one entry per content id with the last change winning, and pairs that lack either
// the content or the entry are left out.
TEST(EndpointValues, LibraryChangeSendsOneEntryPerContent) {
  auto first = std::make_shared<LibraryEntry>();
  first->is_favorited = true;
  auto later = std::make_shared<LibraryEntry>();
  later->is_favorited = false;
  // Four changes go in and one comes out. The first two use separate objects with id 5, so they
  // can be merged only by id, and `later` replaces `first`. The third has no content and the
  // fourth no entry, so both are dropped.
  auto service = S::libraryChange({{content(5), first}, {content(5), later}, {nullptr, first}, {content(6), nullptr}});
  auto built = buildRequest(service, kBase);
  ASSERT_TRUE(built.request);
  // The surviving value is false and must still be sent: a field set to false is not the same as a
  // field that is not set.
  EXPECT_EQ(Json::parse(built.request->body.str()), Json::parse(R"([{"content_id":5,"is_favorited":false}])"));
}

// Calls content() twice on one service value and expects two file names, so the name is made when
// the content is built and not when the service is created.
TEST(EndpointValues, PhotoUploadNamesItsFileAnewAtEveryBuild) {
  auto service = S::uploadPhoto(platform::bytesOf("jpeg"));
  // at(0) throws if the content has no parts, which fails the test in place of reading out of
  // range.
  auto first = service.content().parts.at(0).fileName;
  auto second = service.content().parts.at(0).fileName;
  // Both names are optional and are dereferenced on the next line, so the test has to stop here if
  // either is missing.
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Compares with a second service made from equal bytes. Equality therefore has to rest on the
  // photo and not on the built content, which differs at each call.
  EXPECT_EQ(service, S::uploadPhoto(platform::bytesOf("jpeg"))) << "the name is not part of the value";
}

}  // namespace
}  // namespace lexora
