/*
 * Sends API requests through the plugins and turns 401 and 403 answers into token refreshes,
 * resends or logouts. A request is built and prepared on the preparation queue, handed to the HTTP
 * client, and answered through deliver(), which either completes it or lets handleResponse() judge
 * the status. Requests refused with 401 gather in one retry queue while a single refresh runs
 * under a file lock shared with other processes; finishRefresh() then resends or fails them
 * together. The login lives both in a cache and in the stored defaults, and before a stored login
 * is changed or removed its account is compared, and where a refresh token is given, that too.
 */
#include "shared/service/provider/provider.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "shared/service/offline/offline_queue.h"

namespace lexora {

using platform::HttpResult;
using platform::NetError;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

bool isEndpoint(const LexoraService& target, Endpoint endpoint) { return target.endpoint() == endpoint; }

// Used for log lines; a target without a path logs as an empty one.
std::string pathOf(const LexoraService& target) { return target.path().value_or(""); }

// Sets or, for an absent token, removes one token of a stored login dictionary.
void putToken(PlistDictionary& dictionary, const char* key, const std::optional<std::string>& token) {
  if (token) {
    dictionary.insert_or_assign(key, PlistValue(*token));
  } else {
    dictionary.erase(key);
  }
}

}  // namespace

// Plugins run in the order they are added here, at each of the four steps.
LexoraApiProvider::LexoraApiProvider(ProviderCollaborators c)
    : http_(c.http),
      main_(c.main),
      queues_(c.queues),
      logins_(c.logins),
      logger_(c.logger),
      baseUrl_(std::move(c.baseUrl)) {
  plugins_.push_back(std::make_unique<RequestLoggerPlugin>(c.logger));
  plugins_.push_back(std::make_unique<AuthorizationPlugin>(c.logins));
  auto retry = std::make_unique<RequestRetryPlugin>(c.clock, std::move(c.offline));
  // The plugin list owns the retry plugin; this plain pointer stays valid because moving the
  // unique_ptr does not move the object.
  retry_ = retry.get();
  plugins_.push_back(std::move(retry));
  backgroundObservation_ = c.notifications.addObserver(
      platform::kApplicationDidEnterBackground, [this](const platform::Notification&) { resetTokenRefreshState(); });
}

LexoraApiProvider::~LexoraApiProvider() = default;

// Stands for a refresh that failed without a network error of its own. As a transport failure it
// makes answerOf() return null, so a caller's completion does not take it for an answer from the
// service.
NetError LexoraApiProvider::tokenRefreshFailure() {
  platform::TransportError error;
  error.code = static_cast<platform::TransportError::Code>(0);
  error.domain = std::string(kTokenRefreshFailedDomain);
  error.description = "The operation couldn't be completed. (Token refresh failed error 0.)";
  return NetError::transport(std::move(error));
}

// ---- sending ------------------------------------------------------------------------------------

void LexoraApiProvider::request(LexoraService target, Completion completion) {
  // The account is read now, not when the request is prepared. If the login changes in between,
  // the authorization step sees the mismatch and leaves the bearer out.
  send(std::move(target), std::move(completion), true, nullptr, currentAccount());
}

void LexoraApiProvider::baseRequest(LexoraService target, Completion completion) {
  // Unhandled: the caller gets a 401 or 403 as it is, with no refresh and no logout.
  send(std::move(target), std::move(completion), false, nullptr, currentAccount());
}

std::optional<std::int64_t> LexoraApiProvider::currentAccount() {
  if (auto login = logins_.current()) return login->account_id;
  return std::nullopt;
}

bool LexoraApiProvider::isSignedIn(std::int64_t account) const {
  // Without defaults the cache is all there is. With them the stored login decides, because
  // another process may have signed out while this cache still holds the old login.
  if (!logins_.defaults()) {
    auto login = logins_.current();
    return login && login->account_id == account;
  }
  auto stored = readStoredLogin();
  return stored && stored->account_id == account;
}

// Each send, first or repeated, passes through here and gets a new id. Resends pass the entry and
// account of the first send, so the copy is not stored twice and the request stays bound to the
// account that made it.
void LexoraApiProvider::send(LexoraService target, Completion completion, bool handled,
                             std::shared_ptr<OfflineEntry> offline, std::optional<std::int64_t> account) {
  // Counted until the completion has run or been dropped, whichever path it takes.
  struct Mark {
    // The counter is shared rather than reached through the provider, so a completion dropped
    // after the provider is gone can still count down.
    std::shared_ptr<std::atomic<std::size_t>> count;
    explicit Mark(std::shared_ptr<std::atomic<std::size_t>> c) : count(std::move(c)) { count->fetch_add(1); }
    ~Mark() { count->fetch_sub(1); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
  };
  // The mark sits in a shared_ptr because it cannot be copied itself, while the wrapper around it
  // can be. An empty completion is accepted and just skipped.
  completion = [mark = std::make_shared<Mark>(unfinished_), inner = std::move(completion)](platform::HttpResult result) {
    if (inner) inner(std::move(result));
  };
  // The first send of a replayable request: its offline copy is settled by what its caller gets
  // (a resend after a refresh carries the entry and this completion along).
  if (!offline && target.replaysOffline()) {
    offline = std::make_shared<OfflineEntry>();
    completion = [retry = retry_, offline, inner = std::move(completion)](platform::HttpResult result) {
      // Any answer counts as delivered, even a status such as 500, and so does a transport failure
      // that already holds a response. A failure with neither leaves the copy queued.
      const bool answered = answerOf(result) != nullptr ||
                            (result.error().kind() == NetError::Kind::Transport && result.error().response());
      // Settled before the caller runs. If refresh handling has already settled the entry, this
      // call does nothing and the earlier verdict stands.
      retry->settle(*offline, answered);
      inner(std::move(result));
    };
  }
  Outgoing outgoing{++nextRequestId_, handled, std::move(target), std::move(completion), std::move(offline), account};
  preparation_.async([this, outgoing = std::move(outgoing)]() mutable { prepareAndSend(std::move(outgoing)); });
}

void LexoraApiProvider::settleOffline(const std::shared_ptr<OfflineEntry>& offline, bool leaves) {
  if (offline) retry_->settle(*offline, leaves);
}

void LexoraApiProvider::prepareAndSend(Outgoing outgoing) {
  // Taken before the work is handed on, so that the tasks which later run on the main queue can
  // tell whether the provider still exists.
  const platform::WeakRef<LexoraApiProvider> alive(this, lifetime_);
  BuiltRequest built = buildRequest(outgoing.target, baseUrl_);
  if (!built.request) {
    // Never sent: no plugin step runs.
    main_.post([this, alive, outgoing = std::move(outgoing), failure = std::move(*built.error)]() mutable {
      if (alive) deliver(std::move(outgoing), HttpResult::failure(std::move(failure)));
    });
    return;
  }

  platform::HttpRequest& request = *built.request;
  // The refresh call gets its own time limit in place of the one the request was built with.
  if (isEndpoint(outgoing.target, Endpoint::refreshAccessToken)) {
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRefreshTimeout);
  }
  {
    RequestContext context{outgoing.id, outgoing.target, outgoing.offline.get(), outgoing.account};
    // Two separate loops, so that no plugin sees a request in willSend that another still has to
    // change. The context refers to the target inside `outgoing`, which is why it goes out of
    // scope before `outgoing` is moved.
    for (auto& plugin : plugins_) plugin->prepare(request, context);
    for (auto& plugin : plugins_) plugin->willSend(request, context);
  }
  // At most one PUT per URL is under way and at most one waits. With A in flight, B waits; when C
  // comes, it takes B's place and B is never sent. After A is answered C leaves, and its result
  // completes both B and C.
  if (request.method == platform::HttpMethod::Put) {
    std::lock_guard lock(lanesMutex_);
    auto [lane, first] = putLanes_.try_emplace(request.url);
    if (!first) {
      // Another PUT to this URL is on its way: this one waits, in place of any that waited.
      if (lane->second.waiting) {
        // The replaced request's completion is chained, not dropped, so its caller still gets a
        // result and its offline copy is settled by the result of the PUT that took its place.
        outgoing.completion = [replaced = std::move(lane->second.waiting->outgoing.completion),
                               completion = std::move(outgoing.completion)](HttpResult result) {
          // The first call gets a copy because the second one still needs the result.
          replaced(result);
          completion(std::move(result));
        };
      }
      lane->second.waiting = Waiting{std::move(outgoing), std::move(request)};
      return;
    }
  }
  // Reached with the lanes lock released, since answering a PUT takes the same lock.
  transmit(std::move(outgoing), std::move(request));
}

void LexoraApiProvider::transmit(Outgoing outgoing, platform::HttpRequest request) {
  const platform::WeakRef<LexoraApiProvider> alive(this, lifetime_);
  const bool refresh = isEndpoint(outgoing.target, Endpoint::refreshAccessToken);
  // The URL is copied out before the request is moved into the client; the answer needs it to find
  // its lane.
  const std::optional<std::string> putUrl =
      request.method == platform::HttpMethod::Put ? std::optional(request.url) : std::nullopt;
  // Cleared when the completion below is gone: after it has stored what the refresh brought, or
  // when it is dropped.
  std::shared_ptr<void> refreshing;
  if (refresh) {
    refreshInFlight_->store(true);
    // A shared_ptr made from null with a deleter still runs the deleter when its last copy goes.
    // The completion holds such a copy, so the flag is cleared whether the completion runs or is
    // discarded.
    refreshing = std::shared_ptr<void>(nullptr, [flag = refreshInFlight_](void*) { flag->store(false); });
  }
  http_.send(std::move(request), [this, alive, refreshing, putUrl,
                                  outgoing = std::move(outgoing)](HttpResult result) mutable {
    (void)refreshing;
    // Must come before any use of a member. If the provider is gone, the caller's completion is
    // dropped without a call.
    if (!alive) return;
    // The lane moves on first, so the next PUT can leave before the plugins and the caller deal
    // with this answer.
    if (putUrl) putAnswered(*putUrl);
    // Rebuilt from the same values, so the plugins see the id and account they saw before the
    // send.
    RequestContext context{outgoing.id, outgoing.target, outgoing.offline.get(), outgoing.account};
    for (auto& plugin : plugins_) plugin->didReceive(result, context);
    for (auto& plugin : plugins_) plugin->process(result, context);
    deliver(std::move(outgoing), std::move(result));
  });
}

// Called once for each answered PUT: it sends the waiting one or frees the lane. If it were
// skipped, later PUTs to that URL would wait forever.
void LexoraApiProvider::putAnswered(const std::string& url) {
  std::optional<Waiting> next;
  {
    std::lock_guard lock(lanesMutex_);
    auto lane = putLanes_.find(url);
    if (lane == putLanes_.end()) return;
    if (lane->second.waiting) {
      next = std::move(lane->second.waiting);
      // Moving out of an optional leaves it engaged, so without the reset the next answer would
      // send an emptied request.
      lane->second.waiting.reset();
    } else {
      // With no lane left, the next PUT to this URL goes straight out.
      putLanes_.erase(lane);
    }
  }
  if (next) transmit(std::move(next->outgoing), std::move(next->request));  // the lane stays taken
}

void LexoraApiProvider::deliver(Outgoing outgoing, HttpResult result) {
  if (outgoing.handled) {
    handleResponse(std::move(result), outgoing.target, std::move(outgoing.completion), std::move(outgoing.offline),
                   outgoing.account);
  } else {
    outgoing.completion(std::move(result));
  }
}

// ---- the response handler -----------------------------------------------------------------------

void LexoraApiProvider::handleResponse(HttpResult result, const LexoraService& target, Completion completion,
                                       std::shared_ptr<OfflineEntry> offline, std::optional<std::int64_t> account) {
  // Points into `result`, so the status is copied out below before the result is moved on.
  const platform::HttpResponse* answer = answerOf(result);
  if (!answer) {
    logger_.warn("Network request " + pathOf(target) + " failed with error: " + result.error().description());
    completion(std::move(result));
    return;
  }
  const int status = answer->statusCode;
  // The refresh's own completion decides on a refused refresh, once; a revocation's answer is
  // ignored and never starts a refresh or a logout of its own.
  const bool tokenRequest =
      isEndpoint(target, Endpoint::refreshAccessToken) || isEndpoint(target, Endpoint::revokeRefreshToken);
  // Passing these through keeps the refresh from waiting on itself: a 401 to the refresh call
  // would otherwise join the queue that only that refresh can empty.
  if ((status == 401 || status == 403) && tokenRequest) {
    completion(std::move(result));
  } else if (status == 403) {
    logger_.warn("Logging out because response has status code 403");
    // Only the login is dropped; the caller still receives the 403 itself.
    logout();
    completion(std::move(result));
  } else if (status == 401 && !account) {
    // Made signed out: the 401 is its answer, and no login is refreshed or resent for it.
    completion(std::move(result));
  } else if (status == 401) {
    refreshAndRetry(target, std::move(completion), std::move(offline), *account);
  } else {
    // Statuses outside this range, such as 200 or 400, pass to the caller without a warning.
    if (status >= 404 && status <= 599) {
      logger_.warn("Received status code " + std::to_string(status) + " for request to " + pathOf(target));
    }
    completion(std::move(result));
  }
}

// ---- token refresh ------------------------------------------------------------------------------

void LexoraApiProvider::refreshAndRetry(LexoraService target, Completion completion,
                                        std::shared_ptr<OfflineEntry> offline, std::int64_t account) {
  // Sorts a 401 into three cases: the account is no longer signed in here, it is signed in but
  // cannot refresh, or a refresh can help. The cached and the stored login must both belong to the
  // request's account for it to count as signed in.
  auto login = logins_.current();
  const bool signedIn = login && login->account_id == account && isSignedIn(account);
  if (!signedIn && std::find(refusedAccounts_.begin(), refusedAccounts_.end(), account) == refusedAccounts_.end()) {
    // Signed out (or another account signed in) since it was made, not by a refusal seen here: it
    // waits for its own account.
    logger_.warn("Request to " + pathOf(target) +
                 " got 401 after its account was signed out; it stays queued for that account");
    // Settled as not delivered, so the copy stays for a replay under its own account. This has to
    // precede the completion, whose own settling then has no effect.
    settleOffline(offline, false);
    completion(HttpResult::failure(tokenRefreshFailure()));
    return;
  }
  // An account in the refused list reaches this point without being signed in, and possibly with
  // no login at all; testing signedIn first keeps the null login from being read.
  if (!signedIn || !login->refresh_token) {
    if (signedIn) logout();  // otherwise logged out here already
    logger_.warn("Logging out because there is no saved refresh token found");
    settleOffline(offline, true);  // the login was refused
    completion(HttpResult::failure(tokenRefreshFailure()));
    return;
  }

  switch (state_) {
    case TokenRefreshState::notStarted:
      // Queued before the refresh starts, so that finishRefresh() finds it.
      retryQueue_.push_back({std::move(target), std::move(completion), std::move(offline), account});
      startRefresh(*login);
      break;
    case TokenRefreshState::inProgress:
      // One refresh serves all that wait: five requests refused at once lead to a single refresh
      // call and five resends.
      retryQueue_.push_back({std::move(target), std::move(completion), std::move(offline), account});
      break;
    case TokenRefreshState::finished:
      // The tokens were renewed already, so the request is sent again at once. It goes unhandled,
      // so a second 401 reaches the caller instead of starting a loop.
      send(std::move(target), std::move(completion), false, std::move(offline), account);
      break;
  }
}

// Refreshes on behalf of a replayed request whose access token was refused. `done` gets true when
// trying again makes sense, and may be called before this returns.
void LexoraApiProvider::refreshForReplay(std::string refusedAccessToken, std::function<void(bool)> done) {
  auto login = logins_.current();
  if (!login) {
    done(false);
    return;
  }
  if (login->access_token != refusedAccessToken) {
    done(true);  // a newer token is current already
    return;
  }
  if (!isSignedIn(login->account_id)) {
    done(false);  // signed out meanwhile: its requests wait for it
    return;
  }
  if (!login->refresh_token) {
    logout();
    logger_.warn("Logging out because there is no saved refresh token found");
    done(false);
    return;
  }
  refreshWaiters_.push_back(std::move(done));
  // Unlike a refused request, this starts over even in the finished state, because the refused
  // token is the one currently held. A refresh under way is joined instead.
  if (state_ != TokenRefreshState::inProgress) startRefresh(*login);
}

// Callers make sure that the login has a refresh token and that no refresh is in progress. The
// state is set before the wait for the lock, so a 401 that arrives meanwhile queues up.
void LexoraApiProvider::startRefresh(const Login& login) {
  state_ = TokenRefreshState::inProgress;
  refreshingAccount_ = login.account_id;
  // Remembered so that later steps can tell whether the stored login still holds the token this
  // refresh set out to replace.
  refreshingToken_ = login.refresh_token;
  const auto& defaults = logins_.defaults();
  if (!defaults) {
    refreshLockHeld();
    return;
  }
  // Waiting for another process's refresh must not hold up the main queue.
  std::filesystem::path lockFile = defaults->file();
  lockFile += ".refresh-lock";
  const platform::WeakRef<LexoraApiProvider> alive(this, lifetime_);
  // The main queue is captured by reference of its own, so the utility task need not reach through
  // `this`, which may be gone by then.
  queues_.utility.async([this, alive, &main = main_, lockFile] {
    auto lock = std::make_shared<platform::FileLock>(platform::FileLock::acquireWithin(lockFile, kRefreshLockPatience));
    main.async([this, alive, lock] {
      if (!alive) return;
      refreshLock_ = std::move(*lock);  // not locked when it could not be had: go on without it
      refreshLockHeld();
    });
  });
}

void LexoraApiProvider::refreshLockHeld() {
  // Read again now because the wait may have outlasted another process's refresh. If this one set
  // out with R1 and the store holds R2 for the same account, R2 is taken over and no request is
  // sent; sending R1 could be refused, as refresh tokens rotate.
  if (auto stored = readStoredLogin();
      stored && refreshingAccount_ && stored->account_id == *refreshingAccount_ &&
      stored->refresh_token != refreshingToken_) {
    // Another process (or the containing app) renewed this account's tokens meanwhile.
    adopt(*stored);
    logger_.info("Using the tokens stored meanwhile after getting 401");
    finishRefresh(true, tokenRefreshFailure());
    return;
  }
  // Goes through the normal path, so it gets the same plugins. The completion may use `this`,
  // since the provider checks that it is alive before it delivers.
  request(LexoraService::refreshAccessToken(*refreshingToken_), [this](HttpResult result) {
    DataService::handleLoginResult(std::move(result),
                                   [this](std::optional<Login> refreshed, std::optional<DataServiceError> error) {
                                     completeTokenRefresh(std::move(refreshed), std::move(error));
                                   });
  });
}

void LexoraApiProvider::completeTokenRefresh(std::optional<Login> login, std::optional<DataServiceError> error) {
  // Only these two statuses end the login. Anything else, such as a 500 or a lost connection,
  // keeps it, and a later 401 can try again.
  if (error && (error->statusCode == 401 || error->statusCode == 403)) {
    handleRefusedRefresh(*error);
    return;
  }
  std::optional<std::string> why;
  if (error) {
    why = error->description();
  } else if (!login || !login->access_token) {
    // An answer that parses but has no usable token must not overwrite a login that may still
    // work.
    why = "the answer carries no access token";
  } else if (!isUsableToken(*login->access_token) || (login->refresh_token && !isUsableToken(*login->refresh_token))) {
    why = "the answer carries a token that cannot be sent";
  }
  if (why) {
    logger_.warn("Token refresh failed, keeping the stored login: " + *why);
    // The waiting requests get the network error when there is one, since it says more than the
    // general failure.
    finishRefresh(false, error && error->networkError ? *error->networkError : tokenRefreshFailure());
    return;
  }

  // Only the account whose tokens were refreshed takes them; a missing refresh token keeps the
  // one it replaced.
  auto current = logins_.current();
  // The user may have signed out or changed accounts while the refresh was on its way.
  if (current && refreshingAccount_ && current->account_id == *refreshingAccount_) {
    auto updated = logins_.changeCached([&](Login& l) {
      l.access_token = login->access_token;
      if (login->refresh_token) l.refresh_token = login->refresh_token;
    });
    // The token that was exchanged is passed as a condition: the store is written only if it still
    // holds that one.
    switch (storeTokens(std::move(updated), refreshingToken_ ? &*refreshingToken_ : nullptr)) {
      case TokensStored::written: logger_.info("Received and saved new tokens after getting 401"); break;
      case TokensStored::keptOther:
        logger_.info("Received new tokens after getting 401; the stored login had changed and is kept");
        break;
      case TokensStored::writeFailed:
        logger_.warn("Received new tokens after getting 401 but could not store them; this process goes on with them");
        break;
    }
  } else {
    logger_.warn("Token refresh answered after its login was replaced; the new tokens are dropped");
  }
  // Also reached when the tokens were dropped or not stored. Each resend keeps its own account, so
  // it takes the bearer only if the current login matches.
  finishRefresh(true, tokenRefreshFailure());
}

void LexoraApiProvider::handleRefusedRefresh(const DataServiceError& error) {
  const std::int64_t account = refreshingAccount_.value_or(-1);
  std::optional<Login> stored;
  // The store is asked first, because a refusal may only mean that this process used an old
  // refresh token.
  const StoredLogin outcome = removeStoredLogin(account, refreshingToken_, &stored);
  const NetError failure = error.networkError ? *error.networkError : tokenRefreshFailure();
  if (outcome == StoredLogin::superseded) {
    // Another process refreshed first (refresh tokens rotate), or the app signed in again.
    adopt(*stored);
    logger_.info("Token refresh was refused; using the tokens stored meanwhile");
    finishRefresh(true, failure);
    return;
  }
  logger_.warn(error.statusCode == 401 ? "Logging out because token refresh request failed with a 401"
                                       : "Logging out because response has status code 403");
  logger_.warn("Logging out because token refresh request failed with error: " + error.description());
  // The cache may hold another account's login by now, which this refusal does not concern.
  if (auto held = logins_.current(); held && held->account_id == account) logins_.replaceCached(nullptr);
  // Noted before the waiting requests are failed, so a 401 that comes in later for this account is
  // treated as refused, not as an ordinary sign-out.
  rememberRefused(account);
  // Has to come before finishRefresh(), which clears the token.
  if (refreshingToken_) revoke(*refreshingToken_);
  finishRefresh(false, failure, /*loginRefused=*/true);
}

// The single exit of every refresh. It returns the shared state to rest and releases the file lock
// before any completion or waiter runs, so those may start a new refresh.
void LexoraApiProvider::finishRefresh(bool renewed, const NetError& failure, bool loginRefused) {
  // Taken first, so a completion that sends again cannot lose a waiting request.
  auto waiting = std::exchange(retryQueue_, {});
  auto waiters = std::exchange(refreshWaiters_, {});
  state_ = renewed ? TokenRefreshState::finished : TokenRefreshState::notStarted;
  refreshingAccount_.reset();
  refreshingToken_.reset();
  refreshLock_.release();
  for (auto& pending : waiting) {
    if (renewed) {
      // Unhandled, so each waiting request is resent once and whatever comes back goes to its
      // caller.
      send(std::move(pending.target), std::move(pending.completion), false, std::move(pending.offline),
           pending.account);
    } else {
      // A refused login ends the copy; any other failure leaves it queued. It is settled before
      // the completion because that would judge by the failure alone and keep the copy in both
      // cases.
      settleOffline(pending.offline, loginRefused);
      pending.completion(HttpResult::failure(failure));
    }
  }
  for (auto& waiter : waiters) waiter(renewed);
}

void LexoraApiProvider::resetTokenRefreshState() {
  // After the app has been in the background, the next 401 starts a new refresh instead of a plain
  // resend. A refresh in progress is left alone, since requests are waiting on it.
  if (state_ == TokenRefreshState::finished) state_ = TokenRefreshState::notStarted;
}

// ---- the stored login ---------------------------------------------------------------------------

std::optional<Login> LexoraApiProvider::readStoredLogin() const {
  const auto& defaults = logins_.defaults();
  if (!defaults) return std::nullopt;
  auto value = defaults->get(kCurrentLoginKey);
  if (!value) return std::nullopt;
  return loginFromStored(*value);
}

// Takes over a login that is already stored, so only the cache changes and nothing is written
// back.
void LexoraApiProvider::adopt(const Login& stored) {
  logins_.replaceCached(std::make_shared<const Login>(stored));
  if (stored.refresh_token) logger_.didStoreLogin(true);
}

// Removes the stored login only if both the account and the refresh token match. The result tells
// the caller why it stayed: nothing stored, a different or unreadable login, or the same account
// with another token.
LexoraApiProvider::StoredLogin LexoraApiProvider::removeStoredLogin(std::int64_t account,
                                                                  const std::optional<std::string>& refreshToken,
                                                                  std::optional<Login>* found) {
  const auto& defaults = logins_.defaults();
  // With no store there is nothing to compare, and callers go on as if it had been removed.
  if (!defaults) return StoredLogin::removed;
  StoredLogin outcome = StoredLogin::absent;
  // Read, checked and removed under the defaults' file lock, so a login that another process
  // or the containing app stores meanwhile is never removed.
  auto status = defaults->update(kCurrentLoginKey, [&](std::optional<PlistValue>& value) {
    if (!value) return false;
    auto login = loginFromStored(*value);
    if (!login || login->account_id != account) {
      outcome = StoredLogin::other;
      return false;
    }
    if (login->refresh_token != refreshToken) {
      outcome = StoredLogin::superseded;
      // Handed out from under the same lock, so the caller gets the very login that was compared.
      if (found) *found = std::move(login);
      return false;
    }
    outcome = StoredLogin::removed;
    value.reset();
    return true;
  });
  if (!status.ok()) logger_.warn("Could not remove the stored login: " + status.toString());
  return outcome;
}

LexoraApiProvider::TokensStored LexoraApiProvider::storeTokens(std::shared_ptr<const Login> login,
                                                               const std::string* requiredRefreshToken) {
  // The cache is set before the store is tried, so this process uses the new tokens even when
  // writing fails or is declined.
  logins_.replaceCached(login);
  if (login->refresh_token) logger_.didStoreLogin(true);
  const auto& defaults = logins_.defaults();
  if (!defaults) return TokensStored::written;
  bool written = false;
  // Read, checked and changed under the defaults' file lock; only the two tokens change, every
  // other stored key stays as the containing app wrote it.
  auto status = defaults->update(kCurrentLoginKey, [&](std::optional<PlistValue>& value) {
    auto stored = value ? loginFromStored(*value) : std::nullopt;
    // Tokens are only put into an existing login of the same account; no stored login is created
    // here.
    if (!stored || stored->account_id != login->account_id) return false;
    // If R1 was exchanged but the store holds R3 by now, a newer sign-in or refresh has won and
    // its tokens stay.
    if (requiredRefreshToken && stored->refresh_token != *requiredRefreshToken) return false;
    auto* dictionary = value->get<PlistDictionary>();
    putToken(*dictionary, "access_token", login->access_token);
    putToken(*dictionary, "refresh_token", login->refresh_token);
    written = true;
    return true;
  });
  if (!status.ok()) {
    logger_.warn("Could not store the refreshed login: " + status.toString());
    return TokensStored::writeFailed;
  }
  return written ? TokensStored::written : TokensStored::keptOther;
}

// Setting a login overrides the stored refresh token without a condition. Passing null clears both
// places but, unlike logout(), neither revokes the token nor marks the account as refused.
void LexoraApiProvider::setCurrentLogin(std::shared_ptr<const Login> login) {
  if (login) {
    (void)storeTokens(std::move(login), nullptr);
    return;
  }
  // A stored login that has moved on to another token survives this; the cache is cleared either
  // way.
  if (auto previous = logins_.current()) removeStoredLogin(previous->account_id, previous->refresh_token);
  logins_.replaceCached(nullptr);
}

void LexoraApiProvider::logout() {
  // This copy of the pointer keeps the login alive after the cache is cleared, because its account
  // and token are needed below.
  auto held = logins_.current();
  // Makes a repeated call harmless: when several requests are answered with 403, only the first
  // finds a login to end.
  if (!held) return;
  const StoredLogin outcome = removeStoredLogin(held->account_id, held->refresh_token);
  // Cleared before the revocation is sent, so that request is made with no account.
  logins_.replaceCached(nullptr);
  rememberRefused(held->account_id);
  // A refresh token that the same account's login has moved on from is left alone: revoking it
  // could end the session that replaced it.
  if (held->refresh_token && outcome != StoredLogin::superseded) revoke(*held->refresh_token);
}

// Keeps the latest refusals in a bounded list. An account already in it keeps its place, and once
// the limit is passed the oldest drops out; its later 401s then count as an ordinary sign-out.
void LexoraApiProvider::rememberRefused(std::int64_t account) {
  if (std::find(refusedAccounts_.begin(), refusedAccounts_.end(), account) != refusedAccounts_.end()) return;
  refusedAccounts_.push_back(account);
  if (refusedAccounts_.size() > kRememberedRefusals) refusedAccounts_.pop_front();
}

// Nothing waits for the outcome: the login is gone from this process whether or not the service
// accepts the revocation.
void LexoraApiProvider::revoke(const std::string& refreshToken) {
  request(LexoraService::revokeRefreshToken(refreshToken),
          [](HttpResult result) { DataService::handleEmptyResult(std::move(result)); });
}

}  // namespace lexora
