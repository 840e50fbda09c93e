// The shared provider: the one request executor of a process, with its plugins, its response
// handler, the token refresh and the two writers of the stored login.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/weak_ref.h"
#include "platform/fs/fs.h"
#include "platform/http/http.h"
#include "platform/notifications/notification_center.h"
#include "shared/service/core/data_service.h"
#include "shared/service/core/endpoint.h"
#include "shared/service/core/login.h"
#include "shared/service/provider/plugins.h"
#include "shared/service/logger/remote_logger.h"
#include "shared/service/core/service_error.h"

namespace lexora {

enum class TokenRefreshState { notStarted, inProgress, finished };

// The label of the queue on which requests are built and the plugins prepare them.
inline constexpr std::string_view kRequestPreparationQueueLabel = "lexora.requestPreparation";
// The domain of the failure that requests waiting for a failed token refresh get.
inline constexpr std::string_view kTokenRefreshFailedDomain = "Token refresh failed";
// How long a refresh waits for another process's refresh to end before it goes on without it.
inline constexpr std::chrono::seconds kRefreshLockPatience{75};
// The longest a refresh request may take: once the service has rotated the refresh token, the
// process must see the answer through to store the new one.
inline constexpr std::chrono::seconds kRefreshTimeout{30};

// What the provider works with. Everything must outlive the provider; `http` must deliver its
// completions on `main`.
struct ProviderCollaborators {
  platform::HttpClient& http;
  platform::RunLoop& main;
  ServiceQueues queues;
  LoginStore& logins;
  platform::NotificationCenter& notifications;  // delivers on `main`
  RemoteLogger& logger;
  OfflineCapture offline;               // where replayable requests are kept while they are sent
  const platform::Clock& clock;         // stamps requests
  std::string baseUrl;                  // the API root, scheme and host without a path
};

// LexoraApiProvider sends LexoraService requests through its three plugins (logger,
// authorisation, retry, in this order) and hands every result to exactly one completion, on
// the main queue.
//
// request() passes each result through handleResponse() first: a 403 logs out, a 401 starts or
// joins a token refresh and is answered by the resend, failures and 404 to 599 are logged.
// baseRequest() skips handleResponse(): what arrives goes straight to its completion. The
// answers to the refresh and to the revocation only ever reach their own completions (so a
// refused refresh is decided once, and a revocation never starts a refresh or a second logout).
//
// Token refresh. One refresh runs at a time; the requests that meet a 401 meanwhile wait in the
// retry queue. Processes share the stored login, so a refresh runs under a lock that every
// process takes (a sidecar of the shared defaults file): holding it, the provider reads the
// stored login again and, when another process (or the containing app) has stored other tokens
// for the same account meanwhile, adopts them instead of refreshing. A refresh answer with an
// access token stores the new tokens (a missing refresh token keeps the old one) and resends
// every waiting request once; the tokens are written into the stored login only while it still
// holds the refreshed account and the refresh token that the refresh used. An answer whose
// tokens hold a control character is a failed refresh.
//
// Only a definitive rejection logs out: a 401 or 403 to the refresh, a 403 to any request, or no
// stored refresh token. Before a refused refresh logs out, the stored login is read again under
// the defaults lock: when it holds another refresh token for the same account by then, those
// tokens are adopted and the waiting requests resent. A logout removes the stored login only
// while it still holds the login that was refused, and revokes the refused refresh token once
// (not when the same account's login has moved on to newer tokens meanwhile). Any other
// failure (transport, 5xx, an error body, an answer without an access token) fails every waiting
// request once, keeps the stored login and lets the next 401 try again. A failed request gets
// the refresh's own network failure when it has one (transport, status code, JSON mapping),
// else tokenRefreshFailure(). After a successful refresh a 401 is resent once at once, without a
// new refresh, until the application enters the background.
//
// A request belongs to the login it was made under: the account of the process's login when
// request() or baseRequest() is called, or none. It carries that account's bearer only (see
// AuthorizationPlugin), and its offline copy is an entry of that account. A 401 to a request
// made signed out is its answer: no refresh, no logout. A 401 to a request of an account is
// refreshed and resent only while that account is signed in (the stored login, read past the
// cache, holds it, and so does this process's); otherwise the request fails with
// tokenRefreshFailure() and its offline copy stays queued as an entry of its own account, unless
// this process itself logged that account out after a refusal (then it is refused as well).
//
// refreshForReplay() lets the offline queue renew a token that a resend met with 401.
//
// PUTs to one URL go out one at a time, in the order they were made: a PUT carries the whole
// state, so one made while another is on its way waits for that one's answer (its offline copy is
// kept meanwhile), and a later one takes the waiting one's place, whose caller then gets the later
// one's result.
//
// A request whose endpoint replays offline is kept by the offline queue before it leaves and
// settled when its caller has the result: it leaves the queue when the service answered it (an
// answer of any status, a 401 that led to a resend aside) or refused its login (a logout); it
// stays queued when no answer came (no connection, a time-out) or when a token refresh failed
// without refusing the login (the request never reached the service with a usable token).
//
// Threads: request() and baseRequest() are safe from any thread; requests are built and
// prepared on the serial queue "lexora.requestPreparation". Everything else, and every
// completion, runs on the main queue; the refresh state and the retry queue are confined to it.
// Destroy the provider on the main queue; completions still on their way are then dropped.
class LexoraApiProvider {
 public:
  using Completion = std::function<void(platform::HttpResult)>;

  struct PendingRequest {
    LexoraService target;
    Completion completion;
    std::shared_ptr<OfflineEntry> offline;  // null when the endpoint does not replay offline
    std::optional<std::int64_t> account;     // the account it was made under; none: signed out
  };

  explicit LexoraApiProvider(ProviderCollaborators collaborators);
  ~LexoraApiProvider();
  LexoraApiProvider(const LexoraApiProvider&) = delete;
  LexoraApiProvider& operator=(const LexoraApiProvider&) = delete;

  // The process's provider: the installed process context's, made on first use.
  static LexoraApiProvider& shared();

  void request(LexoraService target, Completion completion);
  void baseRequest(LexoraService target, Completion completion);

  // Requests taken whose completion has not yet run or been dropped, refreshes and resends
  // included. Safe from any thread.
  std::size_t unfinishedRequests() const { return unfinished_->load(); }

  // True while a token refresh request is on its way: its answer may carry rotated tokens that
  // only this process can store. Safe from any thread.
  bool refreshInFlight() const { return refreshInFlight_->load(); }

  // Main queue only, from here on.
  // `account`: the one the request was made under (none: made signed out).
  void handleResponse(platform::HttpResult result, const LexoraService& target, Completion completion,
                      std::shared_ptr<OfflineEntry> offline = nullptr, std::optional<std::int64_t> account = std::nullopt);
  void refreshAndRetry(LexoraService target, Completion completion, std::shared_ptr<OfflineEntry> offline,
                       std::int64_t account);
  void completeTokenRefresh(std::optional<Login> login, std::optional<DataServiceError> error);
  // Back to notStarted after a finished refresh; never while one runs.
  void resetTokenRefreshState();

  // For a resend that met a 401 with `refusedAccessToken`: `done(true)` once a newer access
  // token is current (at once when one is already), `done(false)` when none can be had. Starts
  // or joins a refresh as a request's 401 would (a login without refresh token logs out).
  void refreshForReplay(std::string refusedAccessToken, std::function<void(bool renewed)> done);

  // A login: cached, and its two tokens written into the stored "CurrentLogin" while that holds
  // the same account (every other stored key stays). Null: the cache is emptied and the stored
  // login removed while it still holds the login that was cached (account and refresh token).
  void setCurrentLogin(std::shared_ptr<const Login> login);
  // Forgets the current login (as setCurrentLogin(nullptr)) and revokes its refresh token, without
  // waiting for the answer, unless the stored login of the same account has newer tokens.
  void logout();

  TokenRefreshState tokenRefreshState() const { return state_; }
  const std::vector<PendingRequest>& retryQueue() const { return retryQueue_; }

  ServiceQueues queues() const { return queues_; }
  platform::RunLoop& mainLoop() const { return main_; }
  LoginStore& logins() const { return logins_; }

  // The failure that a request gets when the token refresh it waited for failed without a
  // network failure of its own, or when no refresh token is stored: a transport failure of
  // domain "Token refresh failed", code 0, without an answer.
  static platform::NetError tokenRefreshFailure();

 private:
  // One send of one request, from the call until its completion.
  struct Outgoing {
    std::uint64_t id;  // the plugins' RequestContext id
    bool handled;      // through handleResponse()
    LexoraService target;
    Completion completion;
    std::shared_ptr<OfflineEntry> offline;
    std::optional<std::int64_t> account;  // the login it was made under
  };

  // What storeTokens() did with the stored login.
  enum class TokensStored { written, keptOther, writeFailed };

  // What the stored login held when a logout came to remove it.
  enum class StoredLogin {
    removed,     // it held the refused login, and is gone now (or there are no shared defaults)
    absent,      // nothing was stored
    superseded,  // the same account with another refresh token: kept
    other,       // another account, or not a login: kept
  };

  // A prepared request that waits for the PUT to its URL on its way.
  struct Waiting {
    Outgoing outgoing;
    platform::HttpRequest request;
  };
  struct PutLane {
    std::optional<Waiting> waiting;
  };

  void send(LexoraService target, Completion completion, bool handled, std::shared_ptr<OfflineEntry> offline,
            std::optional<std::int64_t> account);
  // The account of the process's login now; none when signed out.
  std::optional<std::int64_t> currentAccount();
  // Whether `account` is signed in now: the stored login holds it (without shared defaults, this
  // process's login does).
  bool isSignedIn(std::int64_t account) const;
  // Hands the prepared request to the HTTP client.
  void transmit(Outgoing outgoing, platform::HttpRequest request);
  // The PUT on its way to `url` has its answer: the one waiting goes next.
  void putAnswered(const std::string& url);
  // Settles the request's offline copy before its caller gets a failure of the refresh's.
  void settleOffline(const std::shared_ptr<OfflineEntry>& offline, bool leaves);
  // On the preparation queue: builds the request, runs prepare and willSend, sends it.
  void prepareAndSend(Outgoing outgoing);
  // On the main queue: the result to handleResponse() or straight to the completion.
  void deliver(Outgoing outgoing, platform::HttpResult result);

  void startRefresh(const Login& login);
  // With the refresh lock held (or given up on): adopt what another process stored, or refresh.
  void refreshLockHeld();
  void handleRefusedRefresh(const DataServiceError& error);
  // Ends the refresh: resends (renewed) or fails (with `failure`) every waiting request; the
  // offline copies of failed ones stay queued when the login was not refused.
  void finishRefresh(bool renewed, const platform::NetError& failure, bool loginRefused = false);
  void adopt(const Login& stored);

  // Removes the stored login under the defaults lock while it holds `account` with
  // `refreshToken`; `found` gets what was stored when it is kept.
  StoredLogin removeStoredLogin(std::int64_t account, const std::optional<std::string>& refreshToken,
                                std::optional<Login>* found = nullptr);
  // Caches `login` and writes its tokens into the stored login while that holds its account
  // (and, with `requiredRefreshToken`, that refresh token).
  TokensStored storeTokens(std::shared_ptr<const Login> login, const std::string* requiredRefreshToken);
  void revoke(const std::string& refreshToken);
  // Notes that this process logged `account` out because the service refused its login.
  void rememberRefused(std::int64_t account);
  // The stored login as it is now, read past the cache.
  std::optional<Login> readStoredLogin() const;

  platform::HttpClient& http_;
  platform::RunLoop& main_;
  const ServiceQueues queues_;
  LoginStore& logins_;
  RemoteLogger& logger_;
  const std::string baseUrl_;
  std::vector<std::unique_ptr<RequestPlugin>> plugins_;
  RequestRetryPlugin* retry_ = nullptr;  // one of plugins_

  std::atomic<std::uint64_t> nextRequestId_{0};
  std::mutex lanesMutex_;
  std::map<std::string, PutLane> putLanes_;  // guarded by lanesMutex_; a lane while a PUT is on its way
  std::shared_ptr<std::atomic<std::size_t>> unfinished_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<bool>> refreshInFlight_ = std::make_shared<std::atomic<bool>>(false);

  // Main queue only.
  std::vector<PendingRequest> retryQueue_;
  std::vector<std::function<void(bool)>> refreshWaiters_;  // refreshForReplay() callers
  TokenRefreshState state_ = TokenRefreshState::notStarted;
  static constexpr std::size_t kRememberedRefusals = 16;
  std::deque<std::int64_t> refusedAccounts_;  // the accounts logged out here, the latest kRememberedRefusals
  std::optional<std::int64_t> refreshingAccount_;  // the account whose tokens the running refresh renews
  std::optional<std::string> refreshingToken_;     // the refresh token it uses
  platform::FileLock refreshLock_;                 // held from before the refresh until its end

  // Completions hold a weak reference: once the provider is gone they do nothing.
  platform::Lifetime lifetime_;
  platform::NotificationCenter::Observation backgroundObservation_;
  platform::SerialQueue preparation_{std::string(kRequestPreparationQueueLabel)};  // last: drains first
};

}  // namespace lexora
