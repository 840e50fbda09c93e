// Every endpoint built from arbitrary arguments: the first byte picks the endpoint, the rest
// gives its arguments. The request is built (or refused before sending), and the value's path,
// content, hash and equality are taken.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/json/json_text.h"
#include "shared/service/core/endpoint.h"

namespace {

using namespace lexora;

// Arguments of every kind from the fuzzer's bytes.
class Arguments {
 public:
  // Keeps a reference to the caller's provider, so the bytes that picked the endpoint are already
  // used up and the arguments go on from there. FuzzedDataProvider takes numbers and flags from
  // the end of the input and strings and byte runs from its front.
  explicit Arguments(FuzzedDataProvider& input) : in_(input) {}

  // At most 64 bytes. A backslash followed by anything but another backslash ends the string
  // early, and a doubled backslash gives one. The bytes are otherwise unfiltered: NUL, line breaks
  // and invalid UTF-8 all occur.
  std::string text() { return in_.ConsumeRandomLengthString(64); }
  // The whole signed range, negative numbers included. Once the input is used up this gives the
  // smallest value, not 0.
  std::int64_t integer() { return in_.ConsumeIntegral<std::int64_t>(); }
  bool flag() { return in_.ConsumeBool(); }
  // The provider spreads its result between the lowest and the highest finite value, so no NaN
  // comes from here. A NaN would not equal itself, which matters to a check that compares a value
  // with its copy.
  float single() { return in_.ConsumeFloatingPoint<float>(); }
  double real() { return in_.ConsumeFloatingPoint<double>(); }
  // Any 64-bit count of microseconds is taken, so dates can lie far before the epoch or beyond
  // four-digit years.
  Date date() { return Date(std::chrono::microseconds(in_.ConsumeIntegral<std::int64_t>())); }
  platform::Bytes bytes() {
    // The length is drawn first, then that many bytes; if the input holds fewer, the result is
    // shorter than the length drawn.
    auto raw = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, 64));
    return platform::Bytes(raw.begin(), raw.end());
  }
  // Takes a member function without parameters and calls it only if a flag drawn first is true. An
  // absent value thus still uses up the flag's byte, and an exhausted input gives nullopt. With
  // flag as the member the result has three states: absent, false and true.
  template <class T>
  std::optional<T> maybe(T (Arguments::*make)()) {
    if (!in_.ConsumeBool()) return std::nullopt;
    return (this->*make)();
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out(in_.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (auto& t : out) t = text();
    return out;
  }
  std::vector<std::int64_t> integers() {
    // The parentheses matter: they make a vector of that many zeros to fill in, where braces would
    // make a vector holding the one number.
    std::vector<std::int64_t> out(in_.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (auto& i : out) i = integer();
    return out;
  }
  std::map<std::string, std::string> textMap() {
    std::map<std::string, std::string> out;
    // The right side of an assignment is evaluated first, so the value is read from the input
    // before its key. A key drawn twice overwrites the earlier entry, and the map can end up with
    // fewer than n entries.
    for (std::size_t n = in_.ConsumeIntegralInRange<std::size_t>(0, 4); n > 0; --n) out[text()] = text();
    return out;
  }
  // Gives whatever parseJson makes of the text, which need not be an object; callers that need one
  // check for it.
  Json json() { return platform::parseJson(in_.ConsumeRandomLengthString(256)); }
  JsonObject jsonObject() {
    Json value = json();
    // Anything but an object is replaced by an empty object, so malformed text still yields a
    // usable argument.
    return value.is_object() ? value.get<JsonObject>() : JsonObject{};
  }
  std::vector<JsonObject> jsonObjects() {
    std::vector<JsonObject> out(in_.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (auto& o : out) o = jsonObject();
    return out;
  }
  template <RecordEnum E>
  E choice(E fallback) {
    // Draws one of the 12 numbers from -1 to 10 by remainder: a byte of 25 gives 25 % 12 = 1,
    // hence -1 + 1 = 0. A number that enumFromRaw turns down becomes the caller's fallback.
    return enumFromRaw<E>(in_.ConsumeIntegralInRange<std::int64_t>(-1, 10)).value_or(fallback);
  }
  template <RecordType T>
  std::shared_ptr<const T> record() {
    // A null pointer is one of the intended results, so endpoints that take a record are also
    // built without one.
    if (!in_.ConsumeBool()) return nullptr;
    Json value = json();
    // Text that is not a JSON object is replaced by an empty one, so fromJson is handed an object
    // whatever the input holds.
    return std::make_shared<const T>(fromJson<T>(value.is_object() ? value : Json::object()));
  }
  ContentSaveDetails details() {
    ContentSaveDetails d;
    // Without the flag libraryState keeps the value it has in a fresh ContentSaveDetails.
    if (flag()) d.libraryState = choice(LibraryState::saved);
    d.isFavorited = maybe(&Arguments::flag);
    d.tags = maybe(&Arguments::texts);
    d.note = maybe(&Arguments::text);
    d.sharedHighlight = record<SharedHighlight>();
    return d;
  }
  std::vector<ContentImpression> impressions() {
    std::vector<ContentImpression> out(in_.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (auto& i : out) {
      i.contentID = integer();
      // Free text instead of a formatted date, so strings that are no date reach the request too.
      i.impressionDate = text();
      // The cast checks nothing, unlike choice, so the bounds 0 and 2 alone decide which values
      // come up. They have to follow the enum when its cases change.
      i.source = static_cast<ContentImpressionSource>(in_.ConsumeIntegralInRange(0, 2));
      i.homeSection = maybe(&Arguments::text);
    }
    return out;
  }
  LibraryChanges libraryChanges() {
    LibraryChanges out(in_.ConsumeIntegralInRange<std::size_t>(0, 3));
    // The binding is by reference, so the assignments fill the pairs in place. Either half of a
    // pair may be null, independently of the other.
    for (auto& [content, entry] : out) {
      content = record<Content>();
      entry = record<LibraryEntry>();
    }
    return out;
  }
  // An unchecked cast again: the range has to match the enum's values.
  SourceFollowingQuery following() { return static_cast<SourceFollowingQuery>(in_.ConsumeIntegralInRange(0, 2)); }
  InboxContentSortOrder sortOrder() { return in_.ConsumeBool() ? InboxContentSortOrder::magic : InboxContentSortOrder::reverse_chron; }

 private:
  FuzzedDataProvider& in_;
};

// Draws the arguments for the endpoint and calls the factory of the same name. Cases with several
// arguments store all but the last in locals, because C++ leaves the order in which function
// arguments are evaluated open. Two draws inside one call could be swapped by another compiler,
// and a saved input would then build a different request. Keep to one draw per call when adding a
// case.
LexoraService build(Endpoint endpoint, Arguments& a) {
  using E = Endpoint;
  using S = LexoraService;
  // There is no default, so a compiler that checks switches over enums can warn when an endpoint
  // has no case.
  switch (endpoint) {
// The list macro applies this one to its names, giving a case for each. An endpoint added to that
// list needs no code here, and one that also had a case below would not compile, as the label
// would be there twice.
#define LEX_WITHOUT_ARGUMENTS(name) \
  case E::name: return S::name();
    LEX_ENDPOINTS_WITHOUT_ARGUMENTS(LEX_WITHOUT_ARGUMENTS)
#undef LEX_WITHOUT_ARGUMENTS
    case E::sources: {
      auto cursor = a.maybe(&Arguments::text);
      auto following = a.following();
      std::optional<ProfileType> type;
      // choice needs a fallback, so it does not fit maybe, which takes members without parameters;
      // the flag is drawn by hand instead.
      if (a.flag()) type = a.choice(ProfileType::user);
      return S::sources(cursor, following, type, a.maybe(&Arguments::text));
    }
    case E::followsChange: {
      auto profile = a.record<Author>();
      auto favorited = a.maybe(&Arguments::flag);
      auto subscribed = a.maybe(&Arguments::flag);
      auto notifications = a.maybe(&Arguments::flag);
      return S::followsChange(profile, favorited, subscribed, notifications, a.maybe(&Arguments::integer));
    }
    case E::followsChangeBatch: {
      auto follow = a.maybe(&Arguments::integers);
      return S::followsChangeBatch(follow, a.maybe(&Arguments::integers));
    }
    case E::emailSenderSubscriptions: return S::emailSenderSubscriptions(a.maybe(&Arguments::integer));
    case E::emailSenderSubscriptionChange: {
      auto id = a.integer();
      return S::emailSenderSubscriptionChange(id, a.flag());
    }
    case E::feedInbox: {
      auto page = a.maybe(&Arguments::integer);
      auto excluded = a.maybe(&Arguments::text);
      std::optional<InboxContentSortOrder> order;
      if (a.flag()) order = a.sortOrder();
      return S::feedInbox(page, excluded, order);
    }
    case E::librarySavedFeed: return S::librarySavedFeed(a.maybe(&Arguments::integer));
    case E::libraryUpdatesFeed: {
      auto page = a.maybe(&Arguments::integer);
      return S::libraryUpdatesFeed(page, a.maybe(&Arguments::date));
    }
    case E::libraryArchivedFeed: return S::libraryArchivedFeed(a.maybe(&Arguments::integer));
    case E::libraryTagFeed: {
      auto tag = a.text();
      return S::libraryTagFeed(tag, a.maybe(&Arguments::integer));
    }
    case E::libraryChange: return S::libraryChange(a.libraryChanges());
    case E::libraryHistoryFeed: return S::libraryHistoryFeed(a.maybe(&Arguments::integer));
    case E::libraryHistoryUpdatesFeed: {
      auto page = a.maybe(&Arguments::integer);
      return S::libraryHistoryUpdatesFeed(page, a.maybe(&Arguments::date));
    }
    case E::libraryHistoryPut: {
      auto id = a.integer();
      auto viewed = a.date();
      // The four optional numbers are drawn independently over the whole float range, so they may
      // be negative, huge or out of order with one another.
      auto lastRead = a.maybe(&Arguments::single);
      auto maxRead = a.maybe(&Arguments::single);
      auto lastAudio = a.maybe(&Arguments::single);
      return S::libraryHistoryPut(id, viewed, lastRead, maxRead, lastAudio, a.maybe(&Arguments::single));
    }
    case E::pushRegisterDevice: return S::pushRegisterDevice(a.text());
    case E::track: {
      auto name = a.text();
      // No map and an empty map are different arguments here, and both occur.
      return S::track(name, a.maybe(&Arguments::textMap));
    }
    case E::trackBatch: return S::trackBatch(a.jsonObjects());
    case E::suggestWriter: return S::suggestWriter(a.text());
    case E::feedback: {
      auto emojis = a.maybe(&Arguments::text);
      auto text = a.maybe(&Arguments::text);
      return S::feedback(emojis, text, a.maybe(&Arguments::text));
    }
    case E::feedbackPut: {
      auto id = a.integer();
      auto text = a.text();
      return S::feedbackPut(id, text, a.maybe(&Arguments::text));
    }
    case E::appleSignIn: {
      auto code = a.text();
      auto first = a.maybe(&Arguments::text);
      auto last = a.maybe(&Arguments::text);
      return S::appleSignIn(code, first, last, a.flag());
    }
    case E::googleSignIn: {
      auto token = a.text();
      return S::googleSignIn(token, a.flag());
    }
    case E::magicLoginTrigger: {
      auto email = a.text();
      return S::magicLoginTrigger(email, a.flag());
    }
    case E::magicLoginExchangeToken: return S::magicLoginExchangeToken(a.text());
    case E::contents: return S::contents(a.integer());
    case E::contentsFetch: return S::contentsFetch(a.integer());
    case E::contentsGetBatch: return S::contentsGetBatch(a.integers());
    // Passes any JSON value on, not only objects.
    case E::userPut: return S::userPut(a.json());
    case E::uploadPhoto: return S::uploadPhoto(a.bytes());
    case E::save: {
      auto url = a.text();
      auto html = a.maybe(&Arguments::text);
      auto agent = a.maybe(&Arguments::text);
      std::optional<ContentSaveDetails> details;
      // Leaving the details out differs from passing details whose fields are all unset; the flag
      // gives both.
      if (a.flag()) details = a.details();
      return S::save(url, html, agent, details);
    }
    case E::savePut: {
      auto id = a.integer();
      return S::savePut(id, a.details());
    }
    case E::savePDFFile: {
      auto file = a.bytes();
      return S::savePDFFile(file, a.text());
    }
    case E::readerView: {
      auto url = a.text();
      auto html = a.maybe(&Arguments::text);
      return S::readerView(url, html, a.maybe(&Arguments::text));
    }
    case E::extensionQRSession: return S::extensionQRSession(a.text());
    case E::authorFeed: {
      auto id = a.integer();
      return S::authorFeed(id, a.maybe(&Arguments::integer));
    }
    case E::bugReport: {
      auto text = a.text();
      auto content = a.maybe(&Arguments::integer);
      auto profile = a.maybe(&Arguments::integer);
      return S::bugReport(text, content, profile, a.maybe(&Arguments::integer));
    }
    case E::contentsPrefetch: {
      auto url = a.text();
      auto html = a.maybe(&Arguments::text);
      return S::contentsPrefetch(url, html, a.maybe(&Arguments::text));
    }
    case E::search: {
      auto term = a.text();
      return S::search(term, a.maybe(&Arguments::texts));
    }
    case E::searchContent: {
      auto term = a.text();
      auto sections = a.maybe(&Arguments::texts);
      return S::searchContent(term, sections, a.maybe(&Arguments::integer));
    }
    case E::searchProfiles: {
      auto term = a.text();
      return S::searchProfiles(term, a.maybe(&Arguments::integer));
    }
    case E::putNotificationSettings: return S::putNotificationSettings(a.record<NotificationSettings>());
    case E::handleCheck: return S::handleCheck(a.text());
    case E::handleClaim: return S::handleClaim(a.text());
    case E::speech: {
      auto text = a.text();
      auto article = a.maybe(&Arguments::integer);
      auto word = a.maybe(&Arguments::integer);
      auto character = a.maybe(&Arguments::integer);
      auto time = a.maybe(&Arguments::integer);
      auto marks = a.flag();
      std::optional<TTSVoice> voice;
      if (a.flag()) voice = a.choice(TTSVoice::luna);
      return S::speech(text, article, word, character, time, marks, voice);
    }
    case E::newAnnotation: {
      auto content = a.integer();
      // Nothing ties start to end: both may be negative, and end may come before start.
      auto start = a.integer();
      auto end = a.integer();
      auto text = a.text();
      auto before = a.maybe(&Arguments::text);
      auto after = a.maybe(&Arguments::text);
      std::optional<AnnotationScope> scope;
      if (a.flag()) scope = a.choice(AnnotationScope::open);
      return S::newAnnotation(content, start, end, text, before, after, scope, a.maybe(&Arguments::text));
    }
    case E::deleteAnnotation: return S::deleteAnnotation(a.integer());
    case E::changeAllAnnotationScope: {
      auto content = a.integer();
      return S::changeAllAnnotationScope(content, a.choice(AnnotationScope::open));
    }
    case E::deleteAllAnnotations: return S::deleteAllAnnotations(a.integer());
    case E::integrationReadwiseAdd: return S::integrationReadwiseAdd(a.text());
    case E::integrationPocketInit: return S::integrationPocketInit(a.integer());
    case E::integrationInstapaperInit: {
      auto user = a.text();
      auto password = a.text();
      return S::integrationInstapaperInit(user, password, a.integer());
    }
    case E::integrationKindleAdd: return S::integrationKindleAdd(a.text());
    case E::queueReorder: {
      auto id = a.integer();
      // The two optional integers are drawn separately, so both, one or neither can be given.
      auto before = a.maybe(&Arguments::integer);
      return S::queueReorder(id, before, a.maybe(&Arguments::integer));
    }
    case E::moderationReports: {
      auto text = a.text();
      auto recommendation = a.maybe(&Arguments::integer);
      auto message = a.maybe(&Arguments::integer);
      return S::moderationReports(text, recommendation, message, a.maybe(&Arguments::integer));
    }
    case E::block: {
      auto id = a.integer();
      return S::block(id, a.flag());
    }
    case E::putTags: {
      auto ids = a.integers();
      auto add = a.maybe(&Arguments::texts);
      return S::putTags(ids, add, a.maybe(&Arguments::texts));
    }
    case E::renameTag: {
      auto from = a.text();
      return S::renameTag(from, a.text());
    }
    case E::deleteTags: return S::deleteTags(a.texts());
    case E::refreshAccessToken: return S::refreshAccessToken(a.text());
    case E::revokeRefreshToken: return S::revokeRefreshToken(a.text());
    case E::kindleUploads: return S::kindleUploads(a.integers());
    case E::findRSSProfile: return S::findRSSProfile(a.text());
    case E::getRSSProfile: return S::getRSSProfile(a.integer());
    case E::feedRSS: {
      auto id = a.integer();
      return S::feedRSS(id, a.maybe(&Arguments::integer));
    }
    case E::addArticleNote: {
      auto id = a.integer();
      return S::addArticleNote(id, a.text());
    }
    case E::deleteArticleNote: return S::deleteArticleNote(a.integer());
    case E::sharedContentSave: {
      auto hash = a.text();
      return S::sharedContentSave(hash, a.record<SharedHighlight>());
    }
    case E::sharedContentReaderView: return S::sharedContentReaderView(a.text());
    case E::contentImpressions: return S::contentImpressions(a.impressions());
    case E::writerCollections: return S::writerCollections(a.maybe(&Arguments::integer));
    case E::writersInCollection: {
      auto id = a.integer();
      return S::writersInCollection(id, a.maybe(&Arguments::integer));
    }
    case E::reportMissingWriting: {
      auto id = a.integer();
      return S::reportMissingWriting(id, a.maybe(&Arguments::text));
    }
    case E::syncTrackingUserProfile: {
      auto id = a.integer();
      // Always an object, possibly empty, unlike the free JSON given to userPut.
      return S::syncTrackingUserProfile(id, a.jsonObject());
    }
    case E::requestTranscript: {
      auto id = a.integer();
      return S::requestTranscript(id, a.flag());
    }
    case E::loadTranscriptChunks: return S::loadTranscriptChunks(a.integer());
    case E::requestSummary: return S::requestSummary(a.integer());
    case E::loadSummary: return S::loadSummary(a.integer());
    case E::rateHomeEntry: {
      auto id = a.integer();
      return S::rateHomeEntry(id, a.choice(HomeEntryRating::like));
    }
    case E::rateHomeCollection: {
      auto id = a.integer();
      return S::rateHomeCollection(id, a.choice(HomeEntryRating::like));
    }
    case E::identifyNewUser: {
      auto uuid = a.text();
      return S::identifyNewUser(uuid, a.maybe(&Arguments::text));
    }
    case E::sendOnboardingResponses: {
      auto id = a.integer();
      return S::sendOnboardingResponses(id, a.jsonObject());
    }
    case E::recordReadingSession: {
      auto date = a.text();
      auto seconds = a.integer();
      auto start = a.text();
      return S::recordReadingSession(date, seconds, start, a.text());
    }
    case E::dailyReadingStats: {
      auto start = a.text();
      return S::dailyReadingStats(start, a.text());
    }
    case E::weeklyReadingStats: {
      auto weekStart = a.text();
      auto weekEnd = a.text();
      auto dayStart = a.text();
      return S::weeklyReadingStats(weekStart, weekEnd, dayStart, a.text());
    }
    case E::recommendationsForContent: return S::recommendationsForContent(a.integer());
// For endpoints whose factories share the parameters id, count and two reals. The name serves as
// both the enum case and the factory, so the two must be spelled alike. The second real may be
// smaller than the first.
#define LEX_RECOMMENDATIONS(name)                         \
  case E::name: {                                          \
    auto id = a.integer();                                 \
    auto count = a.integer();                              \
    auto low = a.real();                                   \
    return S::name(id, count, low, a.real());              \
  }
      LEX_RECOMMENDATIONS(contentRecsCuration)
      LEX_RECOMMENDATIONS(contentRecsQueue)
      LEX_RECOMMENDATIONS(contentRecsFollow)
      LEX_RECOMMENDATIONS(contentRecsUniversal)
#undef LEX_RECOMMENDATIONS
  }
  return S::getAllTags();  // not reached: every endpoint has its case
}

}  // namespace

// The fuzzing engine calls this many times in one process. The provider only points into data and
// does not copy it, so nothing built on it may be kept after the return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The cast relies on the endpoints being numbered from 0 to kEndpointCount - 1 without gaps. An
  // empty input picks number 0.
  const auto endpoint = static_cast<Endpoint>(input.ConsumeIntegralInRange<std::size_t>(0, kEndpointCount - 1));
  Arguments arguments(input);
  const LexoraService service = build(endpoint, arguments);
  // Catches a case that calls another endpoint's factory, and an endpoint without a case, which
  // would come back as getAllTags.
  FUZZ_CHECK(service.endpoint() == endpoint);

  const LexoraService copy = service;
  // Equal values must have equal hashes, or hashed containers would not find them again.
  FUZZ_CHECK(copy == service && copy.hash() == service.hash());
  (void)service.path();
  (void)service.content();
  const BuiltRequest built = buildRequest(service, "https://api.lexora.app");
  // Comparing the two flags with != demands exactly one of them: a request together with an error
  // fails, and so does neither.
  FUZZ_CHECK(built.request.has_value() != built.error.has_value());
  if (built.request) {
    const std::string& url = built.request->url;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // No argument may change the host or lead the URL out of the API's base path.
    FUZZ_CHECK(url.rfind("https://api.lexora.app/api/v18/", 0) == 0);
    // Text arguments can contain CR and LF. Left raw in the URL they could break up the request
    // line, so they must have been escaped or the request refused.
    FUZZ_CHECK(url.find_first_of("\r\n") == std::string::npos);
  }
  return 0;
}
