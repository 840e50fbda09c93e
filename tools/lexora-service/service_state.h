// The in-memory state of the local Lexora service: accounts, one-time sign-in tokens, access and
// refresh tokens, each account's queue and tags, analytics events and received log records.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace lexora::tools {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// One answer: a status and a JSON body.
struct Reply {
  int status = 200;
  OrderedJson body = OrderedJson::object();
};

// {"errors": [{"message": ..., "code": ...}]} with `status`.
Reply errorReply(int status, std::string_view message, std::string_view code);

// A short, stable fingerprint of a secret (the first 8 hex digits of its SHA-256), so listings
// and logs can tell tokens apart without showing them.
std::string tokenFingerprint(std::string_view secret);

struct ServiceStateOptions {
  std::chrono::seconds tokenLifetime{3600};
  WallClock clock;  // null: the system clock
};

// The uploaded PDF as the upload handler read it from the form.
struct PdfUpload {
  std::string fileName;
  std::size_t size = 0;
};

// ServiceState answers the service's requests from memory. Every operation takes the body as
// parsed JSON (the caller answers unparsable bodies) and returns the reply to send; nothing
// throws. Request bodies are checked: a missing or mistyped key gives 400 with an "errors"
// body. One lock guards everything; thread-safe.
//
// Tokens: signing in (a one-time magic-login token, then its exchange) issues an access token
// and a refresh token that belong to one session. An access token is good until it expires
// (tokenLifetime on the clock) or its session is revoked; a refresh answer rotates the refresh
// token (the old one stops working) and issues a new access token; revoking a refresh token
// ends its session, its access tokens included. Every token is random (128 bits).
//
// Queue: a saved URL is one content (content ids are per URL, shared by all accounts) and one
// save per account and content; saving a URL again returns the same save.
class ServiceState {
 public:
  explicit ServiceState(ServiceStateOptions options = {});
  ServiceState(const ServiceState&) = delete;
  ServiceState& operator=(const ServiceState&) = delete;

  // The account of a valid bearer "Authorization" value, or the 401 to answer.
  std::variant<std::int64_t, Reply> authenticate(std::string_view authorization) const;

  Reply save(std::int64_t account, const Json& body);
  Reply updateSave(std::int64_t account, std::int64_t saveId, const Json& body);
  Reply savePdf(std::int64_t account, const PdfUpload& upload);
  Reply readerView(std::int64_t account, const Json& body);
  Reply tags(std::int64_t account) const;
  Reply track(std::int64_t account, const Json& body);

  Reply refreshToken(const Json& body);
  Reply revokeToken(const Json& body);
  Reply triggerMagicLogin(const Json& body);
  Reply exchangeMagicLogin(const Json& body);

  // A log upload: a JSON array of records (a single object counts as one record).
  Reply intakeLogs(const OrderedJson& body);

  // Control: every access token issued so far expires now.
  void expireAccessTokens();
  // Control: forgets everything (ids start again from their first values).
  void reset();

  // Listings for the control API.
  OrderedJson queueListing() const;
  OrderedJson accountsListing() const;
  // The one-time sign-in tokens (the stand-in for the mail that would carry them), oldest
  // first; only those of `email` when it is given.
  OrderedJson magicTokensListing(const std::optional<std::string>& email) const;
  OrderedJson logsListing() const;
  OrderedJson eventsListing() const;

 private:
  using Time = std::chrono::system_clock::time_point;

  struct Account {
    std::int64_t id = 0;
    std::int64_t profileId = 0;
    std::string email;
    std::string name;
    std::string uuid;
    std::string apiKey;
    Time created;
  };
  struct MagicToken {
    std::string token;
    std::string email;
    bool isLoginFlow = false;
    bool used = false;
    Time created;
  };
  struct Session {
    std::int64_t account = 0;
    bool revoked = false;
  };
  struct AccessToken {
    std::int64_t session = 0;
    Time expires;
  };
  struct RefreshToken {
    std::int64_t session = 0;
    bool rotated = false;
  };
  struct TagUse {
    Time created;
    Time lastUsed;
  };
  struct Save {
    std::int64_t id = 0;
    std::int64_t contentId = 0;
    std::int64_t account = 0;
    std::string url;
    std::int64_t libraryState = 1;  // saved
    bool isFavorited = false;
    std::vector<std::string> tags;
    std::optional<std::string> note;
    Json swhighlight;  // null when none
    bool fromPdf = false;
    std::size_t fileSize = 0;
    std::optional<std::size_t> htmlSize;
    std::optional<std::string> userAgent;
    Time created;
    Time modified;
  };
  struct Event {
    std::int64_t account = 0;
    std::string name;
    Json params;  // an object of strings, or null when none was sent
    Time received;
  };

  Time now() const;
  std::string newToken(std::string_view prefix) const;
  // Issues a new access and refresh token for `session`; returns the login answer.
  OrderedJson issueLoginLocked(const Account& account, std::int64_t session, bool isNewAccount);
  std::int64_t contentIdForLocked(const std::string& url);
  void useTagsLocked(std::int64_t account, const std::vector<std::string>& tags);
  // Applies the five edit keys of a save body; null or a missing key leaves a value as it is.
  // Returns a 400 reply when a key holds the wrong kind of value.
  std::optional<Reply> checkEdits(const Json& body) const;
  void applyEditsLocked(Save& save, const Json& body);
  Account* accountLocked(std::int64_t id);
  const Account* accountLocked(std::int64_t id) const;

  ServiceStateOptions options_;
  mutable std::mutex mutex_;
  std::int64_t nextAccountId_ = 0;
  std::int64_t nextProfileId_ = 0;
  std::int64_t nextSessionId_ = 0;
  std::int64_t nextSaveId_ = 0;
  std::int64_t nextContentId_ = 0;
  std::vector<Account> accounts_;
  std::vector<MagicToken> magicTokens_;
  std::map<std::int64_t, Session> sessions_;
  std::map<std::string, AccessToken, std::less<>> accessTokens_;
  std::map<std::string, RefreshToken, std::less<>> refreshTokens_;
  std::map<std::string, std::int64_t> contentIds_;  // by URL
  std::vector<Save> saves_;
  std::map<std::int64_t, std::map<std::string, TagUse>> tags_;  // by account, then name
  std::vector<Event> events_;
  std::vector<OrderedJson> logRecords_;  // as received
};

}  // namespace lexora::tools
