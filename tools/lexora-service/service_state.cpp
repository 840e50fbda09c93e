/*
 * Holds the accounts, sessions, tokens, saves, tags, events and log records of the service in
 * memory and turns request bodies into replies. Sign-in goes from triggerMagicLogin, which stores
 * a one-time token, to exchangeMagicLogin, which finds or creates the account and opens a session.
 * Access and refresh tokens point to that session, so revoking it ends them together. authenticate
 * turns an access token into the account id that the save, reader, tag and event requests take.
 * Bodies are checked before the shared mutex is taken, and helpers with "Locked" in their name
 * rely on the caller holding it.
 */
#include "tools/lexora-service/service_state.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/security/codec.h"
#include "platform/security/random.h"
#include "shared/records/content.h"
#include "shared/records/dates.h"
#include "shared/records/library.h"
#include "shared/records/profiles.h"

namespace lexora::tools {
namespace {

// reset() returns the counters to these values, so a test sees the same ids on each run: the first
// account is 101, the next 102.
constexpr std::int64_t kFirstAccountId = 101;
constexpr std::int64_t kFirstProfileId = 501;
constexpr std::int64_t kFirstSessionId = 1;
constexpr std::int64_t kFirstSaveId = 7001;       // save ids and content ids come from distinct
constexpr std::int64_t kFirstContentId = 90001;   // ranges, so a swapped pair is easy to see

constexpr std::string_view kTokenNotValid = "token_not_valid";
// Counted in bytes, so text outside ASCII gets fewer than 200 characters.
constexpr std::size_t kExcerptLength = 200;

// Cuts to whole microseconds; the cast is explicit because a system clock may count finer and
// would lose digits.
Date toDate(std::chrono::system_clock::time_point t) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(t);
}

std::string dateText(std::chrono::system_clock::time_point t) { return iso8601DateConverter().string(toDate(t)); }

Reply invalid(std::string_view message) { return errorReply(400, message, "invalid"); }

Reply required(std::string_view key) {
  return errorReply(400, std::string(key) + ": This field is required.", "required");
}

// A string member of a JSON object, or none when it is missing or not a string.
std::optional<std::string> stringMember(const Json& body, std::string_view key) {
  // find gives end() on a body that is not an object, so an array or a number reads as a missing
  // member.
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Null counts as absent: {"note": null} leaves a stored note alone, while {"note": ""} empties it.
bool hasNonNull(const Json& body, std::string_view key) {
  auto it = body.find(key);
  return it != body.end() && !it->is_null();
}

// Changes char for char, so the length stays the same; htmlTitle and htmlText use positions found
// in the folded copy to cut the original. The cast to unsigned char is needed because tolower is
// undefined for negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A run of spaces is only remembered and written before the next visible character, so none is
// left at either end: "  a \n b " gives "a b".
std::string collapseSpaces(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The text of the page's <title>, or none.
std::optional<std::string> htmlTitle(std::string_view html) {
  std::string folded = lower(html);
  auto open = folded.find("<title");
  if (open == std::string::npos) return std::nullopt;
  // Looking for '>' separately lets the tag carry attributes: <title lang="en"> My  Page </title>
  // gives "My Page". Entities are not decoded.
  auto start = folded.find('>', open);
  if (start == std::string::npos) return std::nullopt;
  auto end = folded.find("</title>", start);
  if (end == std::string::npos) return std::nullopt;
  auto title = collapseSpaces(html.substr(start + 1, end - start - 1));
  // A blank title counts as none, so readerView falls back to the URL.
  if (title.empty()) return std::nullopt;
  return title;
}

// The page's visible text, roughly: tags dropped, script and style contents skipped.
std::string htmlText(std::string_view html) {
  std::string folded = lower(html);
  std::string text;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      text += html[i++];
      continue;
    }
    for (std::string_view skipped : {"script", "style", "title"}) {
      // i + 1 is at most the length, which compare accepts, so a '<' as the very last character
      // does not throw.
      if (folded.compare(i + 1, skipped.size(), skipped) == 0) {
        auto close = folded.find("</" + std::string(skipped), i);
        // Jumps to the closing tag, which the code below then drops like any other. Without a
        // closing tag only the opening one is dropped and the contents stay as text.
        if (close != std::string::npos) i = close;
        break;
      }
    }
    auto end = html.find('>', i);
    // A '<' with no '>' after it ends the text: "a <b" gives "a".
    if (end == std::string_view::npos) break;
    // The space keeps words of neighbouring elements apart: "<p>One</p><p>Two</p>" gives "One Two"
    // once collapseSpaces has run.
    text += ' ';
    i = end + 1;
  }
  return collapseSpaces(text);
}

// Returns at most the given number of bytes without splitting a character. For "aé" (3 bytes) and
// a limit of 2, the byte at index 2 continues the "é", so the cut moves back to 1 and "a" is
// returned.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // Back up to the start of a UTF-8 sequence.
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

}  // namespace

// The answer has the form {"errors": [{"message": ..., "code": ...}]}, with one entry in the list.
Reply errorReply(int status, std::string_view message, std::string_view code) {
  Reply r;
  r.status = status;
  r.body = OrderedJson{{"errors", OrderedJson::array({OrderedJson{{"message", message}, {"code", code}}})}};
  return r;
}

// The first 4 bytes of the SHA-256 as 8 hex digits: equal secrets give equal fingerprints, so
// requests can be matched without showing the secret. A failed hash gives a placeholder of the
// same length.
std::string tokenFingerprint(std::string_view secret) {
  auto digest = platform::sha256(secret);
  if (!digest) return "????????";
  return platform::hexString(*digest).substr(0, 8);
}

ServiceState::ServiceState(ServiceStateOptions options) : options_(std::move(options)) {
  // Filled in once here, so now() can call the clock without testing it.
  if (!options_.clock) options_.clock = [] { return std::chrono::system_clock::now(); };
  reset();
}

// Often runs while the mutex is held, so a clock passed in by a test should not call back into
// this object.
ServiceState::Time ServiceState::now() const { return options_.clock(); }

// 16 random bytes become 32 hex digits, so an access token is "lxa_" and 32 digits, 36 characters
// in all. The prefix shows the kind: lxa_ access, lxr_ refresh, lxm_ magic login, lxk_ API key.
std::string ServiceState::newToken(std::string_view prefix) const {
  auto bytes = platform::secureRandomBytes(16);
  // Without the generator no token can be made safely: stop rather than hand out a weak one.
  if (!bytes) std::abort();
  return std::string(prefix) + platform::hexString(*bytes);
}

// Clears everything under one lock, so other threads see either the old state or the empty one.
// Tokens and sessions must go together, because lookups by token expect the session to exist. The
// options stay.
void ServiceState::reset() {
  std::lock_guard lock(mutex_);
  nextAccountId_ = kFirstAccountId;
  nextProfileId_ = kFirstProfileId;
  nextSessionId_ = kFirstSessionId;
  nextSaveId_ = kFirstSaveId;
  nextContentId_ = kFirstContentId;
  accounts_.clear();
  magicTokens_.clear();
  sessions_.clear();
  accessTokens_.clear();
  refreshTokens_.clear();
  contentIds_.clear();
  saves_.clear();
  tags_.clear();
  events_.clear();
  logRecords_.clear();
}

// The pointer leads into accounts_, so use it only while the lock is held and before an account is
// added.
ServiceState::Account* ServiceState::accountLocked(std::int64_t id) {
  for (auto& a : accounts_) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

const ServiceState::Account* ServiceState::accountLocked(std::int64_t id) const {
  for (const auto& a : accounts_) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Tokens and sign-in.

std::variant<std::int64_t, Reply> ServiceState::authenticate(std::string_view authorization) const {
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization.empty()) {
    return errorReply(401, "Authentication credentials were not provided.", kTokenNotValid);
  }
  // substr shortens itself to what is there, so a header shorter than the prefix just compares
  // unequal. The match is case-sensitive.
  if (authorization.substr(0, kBearer.size()) != kBearer) {
    return errorReply(401, "Authorization header must contain a bearer token.", kTokenNotValid);
  }
  std::string_view token = authorization.substr(kBearer.size());
  std::lock_guard lock(mutex_);
  auto it = accessTokens_.find(token);
  if (it == accessTokens_.end()) return errorReply(401, "Given token not valid for any token type.", kTokenNotValid);
  // at() finds the session because sessions are removed only by reset(), which drops the tokens as
  // well.
  const Session& session = sessions_.at(it->second.session);
  if (session.revoked) return errorReply(401, "Token has been revoked.", kTokenNotValid);
  // A token is already expired at the exact moment of its expiry; expireAccessTokens depends on
  // this when it sets the expiry to now.
  if (now() >= it->second.expires) return errorReply(401, "Token is expired.", kTokenNotValid);
  return session.account;
}

// Adds a new pair of tokens to an open session. Access tokens issued earlier for it are not
// withdrawn: after a refresh the old one works until its own expiry.
OrderedJson ServiceState::issueLoginLocked(const Account& account, std::int64_t session, bool isNewAccount) {
  std::string access = newToken("lxa_");
  std::string refresh = newToken("lxr_");
  accessTokens_[access] = AccessToken{session, now() + options_.tokenLifetime};
  refreshTokens_[refresh] = RefreshToken{session, false};

  CurrentUser profile;
  profile.id = account.profileId;
  profile.account_id = account.id;
  profile.name = account.name;
  profile.first_name = account.name;
  profile.email = account.email;
  profile.uuid = account.uuid;
  profile.profile_type = ProfileType::user;
  profile.signup_complete = true;
  profile.signup_complete_date = toDate(account.created);
  profile.date_joined = toDate(account.created);
  profile.is_email_verified = true;
  profile.auth_provider = "magic_link";
  profile.timezone = "UTC";
  profile.locale = "en_US";
  profile.follow_count = 0;
  profile.follower_count = 0;

  OrderedJson login;
  login["account_id"] = account.id;
  login["api_key"] = account.apiKey;
  login["is_first_apple_sign_in"] = false;
  login["is_new_account"] = isNewAccount;
  login["current_profile"] = toJson(profile);
  login["access_token"] = access;
  login["refresh_token"] = refresh;
  return login;
}

Reply ServiceState::triggerMagicLogin(const Json& body) {
  auto email = stringMember(body, "email");
  if (!email) return required("email");
  auto at = email->find('@');
  // Only asks for something on both sides of the first '@': "a@b" passes, "@b" and "a@" do not.
  if (at == 0 || at == std::string::npos || at + 1 == email->size()) return invalid("Enter a valid email address.");
  auto loginFlow = body.find("is_login_flow");
  // Any value but JSON true counts as false; a wrong type is not refused.
  bool isLoginFlow = loginFlow != body.end() && loginFlow->is_boolean() && loginFlow->get<bool>();
  std::lock_guard lock(mutex_);
  magicTokens_.push_back(MagicToken{newToken("lxm_"), lower(*email), isLoginFlow, false, now()});
  return Reply{};
}

Reply ServiceState::exchangeMagicLogin(const Json& body) {
  auto token = stringMember(body, "magic_login_token");
  if (!token) return required("magic_login_token");
  std::lock_guard lock(mutex_);
  auto magic = std::find_if(magicTokens_.begin(), magicTokens_.end(),
                            [&](const MagicToken& m) { return m.token == *token; });
  if (magic == magicTokens_.end() || magic->used) {
    return errorReply(401, "The sign-in link is invalid or has been used.", "magic_login_invalid");
  }
  // Set under the same lock as the test above, so of two simultaneous requests with one token only
  // one signs in.
  magic->used = true;

  auto account = std::find_if(accounts_.begin(), accounts_.end(),
                              [&](const Account& a) { return a.email == magic->email; });
  // The account is created on the first exchange, not when the link is asked for, so an unused
  // link leaves no account behind.
  bool isNew = account == accounts_.end();
  if (isNew) {
    Account a;
    a.id = nextAccountId_++;
    a.profileId = nextProfileId_++;
    a.email = magic->email;
    a.name = a.email.substr(0, a.email.find('@'));
    auto uuid = platform::randomUuidString();
    if (!uuid) std::abort();
    a.uuid = *uuid;
    a.apiKey = newToken("lxk_");
    a.created = now();
    accounts_.push_back(std::move(a));
    // Taken anew, since adding an element may have made the old iterator invalid.
    account = accounts_.end() - 1;
  }
  // Each sign-in opens its own session, so revoking one leaves the account's others running.
  std::int64_t session = nextSessionId_++;
  sessions_[session] = Session{account->id, false};
  Reply r;
  r.body = issueLoginLocked(*account, session, isNew);
  return r;
}

Reply ServiceState::refreshToken(const Json& body) {
  auto token = stringMember(body, "refresh_token");
  if (!token) return required("refresh_token");
  std::lock_guard lock(mutex_);
  auto it = refreshTokens_.find(*token);
  if (it == refreshTokens_.end() || it->second.rotated || sessions_.at(it->second.session).revoked) {
    return errorReply(401, "Token is invalid or expired", kTokenNotValid);
  }
  // A refresh token works once: the reply brings its successor, and sending the old one again gets
  // a 401. The session itself goes on.
  it->second.rotated = true;
  std::int64_t session = it->second.session;
  // Not null here: accounts are removed only by reset(), which clears the refresh tokens too.
  const Account* account = accountLocked(sessions_.at(session).account);
  Reply r;
  r.body = issueLoginLocked(*account, session, false);
  return r;
}

Reply ServiceState::revokeToken(const Json& body) {
  auto token = stringMember(body, "refresh_token");
  if (!token) return required("refresh_token");
  std::lock_guard lock(mutex_);
  // Unknown and already rotated tokens are answered alike, so the answer tells nothing.
  auto it = refreshTokens_.find(*token);
  // Marking the session is enough to stop its access and refresh tokens, as authenticate and
  // refreshToken both look at it. A rotated token changes nothing.
  if (it != refreshTokens_.end() && !it->second.rotated) sessions_.at(it->second.session).revoked = true;
  return Reply{};
}

void ServiceState::expireAccessTokens() {
  std::lock_guard lock(mutex_);
  Time t = now();
  // The minimum keeps a token that expired earlier at its earlier time. Refresh tokens are left
  // alone, so a client can still get a new access token.
  for (auto& [token, access] : accessTokens_) access.expires = std::min(access.expires, t);
}

// ---------------------------------------------------------------------------------------------
// Saves.

std::int64_t ServiceState::contentIdForLocked(const std::string& url) {
  // The counter moves only when the URL is new: the first URL gets 90001 and keeps it when asked
  // again, the next new one gets 90002. Ids are shared by all accounts, and URLs are compared as
  // exact text.
  auto [it, inserted] = contentIds_.try_emplace(url, nextContentId_);
  if (inserted) ++nextContentId_;
  return it->second;
}

void ServiceState::useTagsLocked(std::int64_t account, const std::vector<std::string>& tags) {
  auto& known = tags_[account];
  Time t = now();
  for (const auto& name : tags) {
    // A known tag keeps its creation time and only its last use moves. Tags are not removed here
    // when a save drops them.
    auto [it, inserted] = known.try_emplace(name, TagUse{t, t});
    it->second.lastUsed = t;
  }
}

// Checks every editable member before any is applied, so a refused body changes nothing and
// applyEditsLocked can read the values without type errors. It reads no shared state and needs no
// lock.
std::optional<Reply> ServiceState::checkEdits(const Json& body) const {
  if (hasNonNull(body, "library_state")) {
    // Indexing a const Json needs the key to exist, which hasNonNull has just established.
    const Json& v = body["library_state"];
    if (!v.is_number_integer() || !enumFromRaw<LibraryState>(v.get<std::int64_t>())) {
      return invalid("library_state: must be one of 0, 1, 2, 3.");
    }
  }
  if (hasNonNull(body, "is_favorited") && !body["is_favorited"].is_boolean()) {
    return invalid("is_favorited: must be a boolean.");
  }
  if (hasNonNull(body, "tags")) {
    const Json& v = body["tags"];
    if (!v.is_array() || !std::all_of(v.begin(), v.end(), [](const Json& t) { return t.is_string(); })) {
      return invalid("tags: must be a list of strings.");
    }
  }
  if (hasNonNull(body, "note") && !body["note"].is_string()) return invalid("note: must be a string.");
  if (hasNonNull(body, "swhighlight") && !body["swhighlight"].is_object()) {
    return invalid("swhighlight: must be an object.");
  }
  return std::nullopt;
}

// Only members that are present and not null change the save. The body must have passed
// checkEdits.
void ServiceState::applyEditsLocked(Save& save, const Json& body) {
  if (hasNonNull(body, "library_state")) save.libraryState = body["library_state"].get<std::int64_t>();
  if (hasNonNull(body, "is_favorited")) save.isFavorited = body["is_favorited"].get<bool>();
  if (hasNonNull(body, "tags")) {
    // The list replaces the old one, so [] removes all tags. Repeats are dropped in order of first
    // appearance: ["b", "a", "b"] is stored as "b", "a".
    save.tags.clear();
    for (const auto& t : body["tags"]) {
      auto name = t.get<std::string>();
      if (std::find(save.tags.begin(), save.tags.end(), name) == save.tags.end()) save.tags.push_back(name);
    }
    useTagsLocked(save.account, save.tags);
  }
  if (hasNonNull(body, "note")) save.note = body["note"].get<std::string>();
  // Replaced as a whole, not merged with the object stored before.
  if (hasNonNull(body, "swhighlight")) save.swhighlight = body["swhighlight"];
  // Moves even when the body edits nothing; for a new save this is also what first sets it.
  save.modified = now();
}

namespace {

Reply saveAnswer(std::int64_t id, std::int64_t contentId) {
  Reply r;
  UserSaveRequest answer;
  answer.id = id;
  answer.content_id = contentId;
  r.body = toJson(answer);
  return r;
}

}  // namespace

Reply ServiceState::save(std::int64_t account, const Json& body) {
  auto url = stringMember(body, "url");
  if (!url) return required("url");
  if (url->empty()) return invalid("url: This field may not be blank.");
  for (std::string_view key : {"html", "user_agent"}) {
    if (hasNonNull(body, key) && !body[key].is_string()) return invalid(std::string(key) + ": must be a string.");
  }
  if (auto bad = checkEdits(body)) return *bad;

  std::lock_guard lock(mutex_);
  std::int64_t contentId = contentIdForLocked(*url);
  // Saving a URL again updates the account's existing save, which keeps its id and creation time,
  // instead of adding a second.
  auto existing = std::find_if(saves_.begin(), saves_.end(), [&](const Save& s) {
    return s.account == account && s.contentId == contentId && !s.fromPdf;
  });
  Save* item = nullptr;
  if (existing != saves_.end()) {
    item = &*existing;
  } else {
    Save s;
    s.id = nextSaveId_++;
    s.contentId = contentId;
    s.account = account;
    s.url = *url;
    s.created = now();
    saves_.push_back(std::move(s));
    item = &saves_.back();
  }
  // Only the size of the page is kept. A repeated save without "html" leaves the earlier size in
  // place.
  if (auto html = stringMember(body, "html")) item->htmlSize = html->size();
  if (auto agent = stringMember(body, "user_agent")) item->userAgent = *agent;
  applyEditsLocked(*item, body);
  return saveAnswer(item->id, item->contentId);
}

Reply ServiceState::updateSave(std::int64_t account, std::int64_t saveId, const Json& body) {
  if (auto bad = checkEdits(body)) return *bad;
  std::lock_guard lock(mutex_);
  // A save of another account gets the same 404 as one that does not exist. The body is checked
  // first, so a bad one gets a 400 even for an unknown id.
  auto item = std::find_if(saves_.begin(), saves_.end(),
                           [&](const Save& s) { return s.id == saveId && s.account == account; });
  if (item == saves_.end()) return errorReply(404, "Not found.", "not_found");
  applyEditsLocked(*item, body);
  return saveAnswer(item->id, item->contentId);
}

Reply ServiceState::savePdf(std::int64_t account, const PdfUpload& upload) {
  std::lock_guard lock(mutex_);
  Save s;
  s.id = nextSaveId_++;
  // The number bypasses contentIds_, so the same file name uploaded twice makes two saves, and no
  // URL is ever given this content id.
  s.contentId = nextContentId_++;  // every upload is a content of its own
  s.account = account;
  s.url = upload.fileName;
  s.fromPdf = true;
  s.fileSize = upload.size;
  s.created = s.modified = now();
  saves_.push_back(s);
  return saveAnswer(s.id, s.contentId);
}

Reply ServiceState::readerView(std::int64_t account, const Json& body) {
  auto url = stringMember(body, "url");
  if (!url) return required("url");
  if (url->empty()) return invalid("url: This field may not be blank.");
  for (std::string_view key : {"html", "user_agent"}) {
    if (hasNonNull(body, key) && !body[key].is_string()) return invalid(std::string(key) + ": must be a string.");
  }
  // The view is built from the HTML in the request; the URL is not fetched. Without HTML the title
  // is the URL, the word count is 0 and there is no excerpt.
  std::string html = stringMember(body, "html").value_or("");

  std::lock_guard lock(mutex_);
  Content content;
  // Reserves the content id even if the page is not saved, so a later save of the same URL answers
  // with the same content_id.
  content.id = contentIdForLocked(*url);
  content.content_type = ContentType::article;
  content.url = *url;
  content.title = htmlTitle(html).value_or(*url);
  std::string text = htmlText(html);
  if (!text.empty()) content.excerpt = utf8Prefix(text, kExcerptLength);

  Article& article = content.article.emplace();
  article.id = content.id;
  article.url = content.url;
  article.title = content.title;
  article.word_count = 0;
  bool inWord = false;
  for (char c : text) {
    bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    // Counts the starts of words, that is, each step from space to non-space: "One two" gives 2.
    if (!space && !inWord) ++article.word_count;
    inWord = !space;
  }

  // Library state and tags are filled in only if this account has saved the page; saves by others
  // do not show.
  auto saved = std::find_if(saves_.begin(), saves_.end(), [&](const Save& s) {
    return s.account == account && s.contentId == content.id;
  });
  if (saved != saves_.end()) {
    content.library_state = enumFromRaw<LibraryState>(saved->libraryState);
    content.library_modified_date = toDate(saved->modified);
    const auto& known = tags_[account];
    for (const auto& name : saved->tags) {
      Tag tag;
      tag.name = name;
      // The dates belong to the tag across the whole account, not to its use on this save.
      if (auto it = known.find(name); it != known.end()) {
        tag.created_date = toDate(it->second.created);
        tag.last_used_date = toDate(it->second.lastUsed);
      }
      content.tags.push_back(std::move(tag));
    }
  }
  Reply r;
  r.body = OrderedJson{{"content", toJson(content)}};
  return r;
}

Reply ServiceState::tags(std::int64_t account) const {
  std::lock_guard lock(mutex_);
  OrderedJson list = OrderedJson::array();
  // find is used because [] would add an entry, which a const method cannot do. An account without
  // tags gets an empty list.
  if (auto it = tags_.find(account); it != tags_.end()) {
    for (const auto& [name, use] : it->second) {
      Tag tag;
      tag.name = name;
      tag.created_date = toDate(use.created);
      tag.last_used_date = toDate(use.lastUsed);
      list.push_back(toJson(tag));
    }
  }
  Reply r;
  r.body = OrderedJson{{"tags", std::move(list)}};
  return r;
}

Reply ServiceState::track(std::int64_t account, const Json& body) {
  auto name = stringMember(body, "event_name");
  if (!name) return required("event_name");
  Json params = nullptr;
  if (auto it = body.find("event_params"); it != body.end()) {
    // Unlike the save fields, an explicit null is refused here; only leaving the member out is
    // allowed, and the event then keeps null parameters.
    if (!it->is_object() || !std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_string(); })) {
      return invalid("event_params: must be an object of strings.");
    }
    params = *it;
  }
  std::lock_guard lock(mutex_);
  events_.push_back(Event{account, *name, std::move(params), now()});
  return Reply{};
}

Reply ServiceState::intakeLogs(const OrderedJson& body) {
  if (!body.is_array() && !body.is_object()) return invalid("Expected a JSON array of log records.");
  std::lock_guard lock(mutex_);
  // A lone object is stored as one record. Array elements are stored without a check of their
  // type, and an empty array is accepted too.
  if (body.is_object()) {
    logRecords_.push_back(body);
  } else {
    for (const auto& record : body) logRecords_.push_back(record);
  }
  Reply r;
  r.status = 202;
  return r;
}

// ---------------------------------------------------------------------------------------------
// Listings.

OrderedJson ServiceState::queueListing() const {
  std::lock_guard lock(mutex_);
  OrderedJson items = OrderedJson::array();
  for (const auto& s : saves_) {
    const Account* account = accountLocked(s.account);
    OrderedJson item;
    item["save_id"] = s.id;
    item["content_id"] = s.contentId;
    item["account_id"] = s.account;
    item["email"] = account ? OrderedJson(account->email) : OrderedJson(nullptr);
    item["url"] = s.url;
    item["library_state"] = s.libraryState;
    item["is_favorited"] = s.isFavorited;
    item["tags"] = s.tags;
    item["note"] = s.note ? OrderedJson(*s.note) : OrderedJson(nullptr);
    item["swhighlight"] = s.swhighlight;
    item["from_pdf"] = s.fromPdf;
    // Present only for PDF uploads, whereas the other optional values are always listed, as null
    // when unset.
    if (s.fromPdf) item["file_size"] = s.fileSize;
    item["html_size"] = s.htmlSize ? OrderedJson(*s.htmlSize) : OrderedJson(nullptr);
    item["user_agent"] = s.userAgent ? OrderedJson(*s.userAgent) : OrderedJson(nullptr);
    item["created_date"] = dateText(s.created);
    item["modified_date"] = dateText(s.modified);
    items.push_back(std::move(item));
  }
  return OrderedJson{{"items", std::move(items)}};
}

OrderedJson ServiceState::accountsListing() const {
  std::lock_guard lock(mutex_);
  OrderedJson list = OrderedJson::array();
  for (const auto& a : accounts_) {
    // Counts sessions that are not revoked. One whose access token has expired still counts, since
    // its refresh token can continue it.
    std::size_t live = 0;
    for (const auto& [id, session] : sessions_) {
      if (session.account == a.id && !session.revoked) ++live;
    }
    list.push_back(OrderedJson{{"account_id", a.id},
                               {"profile_id", a.profileId},
                               {"email", a.email},
                               {"name", a.name},
                               {"uuid", a.uuid},
                               {"created_date", dateText(a.created)},
                               {"live_sessions", live}});
  }
  return OrderedJson{{"accounts", std::move(list)}};
}

OrderedJson ServiceState::magicTokensListing(const std::optional<std::string>& email) const {
  std::lock_guard lock(mutex_);
  OrderedJson list = OrderedJson::array();
  // Folded to match the lower-case addresses stored by triggerMagicLogin. Used tokens are listed
  // too, marked as such; without an address every token is returned.
  std::optional<std::string> wanted = email ? std::optional(lower(*email)) : std::nullopt;
  for (const auto& m : magicTokens_) {
    if (wanted && m.email != *wanted) continue;
    list.push_back(OrderedJson{{"email", m.email},
                               {"magic_login_token", m.token},
                               {"is_login_flow", m.isLoginFlow},
                               {"used", m.used},
                               {"created_date", dateText(m.created)}});
  }
  return OrderedJson{{"magic_login_tokens", std::move(list)}};
}

OrderedJson ServiceState::logsListing() const {
  std::lock_guard lock(mutex_);
  OrderedJson list = OrderedJson::array();
  for (const auto& r : logRecords_) list.push_back(r);
  return OrderedJson{{"records", std::move(list)}};
}

OrderedJson ServiceState::eventsListing() const {
  std::lock_guard lock(mutex_);
  OrderedJson list = OrderedJson::array();
  for (const auto& e : events_) {
    OrderedJson item;
    item["account_id"] = e.account;
    item["event_name"] = e.name;
    // Converted because the parameters are kept as Json while the listing is an OrderedJson; an
    // event sent without parameters shows null.
    item["event_params"] = OrderedJson(e.params);
    item["received_date"] = dateText(e.received);
    list.push_back(std::move(item));
  }
  return OrderedJson{{"events", std::move(list)}};
}

}  // namespace lexora::tools
