/*
 * Sends the service's requests and answers for their login state. A request goes from send to the
 * preparation queue, where it is built and passed through the plugins, and its result returns on
 * the main queue through the plugins to deliver. A request sent with request() then passes
 * handleResponse, which logs out on a rejected login and turns a plain 401 into one shared token
 * refresh; baseRequest() skips that handler. While a refresh runs, requests that got a 401 wait in
 * retryQueue_, and state_ decides whether the next one starts a refresh, joins the queue or is
 * resent at once.
 */
#include "shared/service/provider.h"

#include <utility>

#include "platform/dispatch/lazy.h"
#include "shared/service/offline_queue.h"

namespace lexora {

using platform::HttpResult;
using platform::NetError;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

bool isEndpoint(const LexoraService& target, Endpoint endpoint) { return target.endpoint() == endpoint; }

// Used for log lines only; a target without a path gives an empty text instead of failing.
std::string pathOf(const LexoraService& target) { return target.path().value_or(""); }

// Sets or, for an absent token, removes one token of a stored login dictionary.
void putToken(PlistDictionary& dictionary, const char* key, const std::optional<std::string>& token) {
  // An absent token erases its key, so an older token cannot stay behind beside the new one.
  if (token) {
    dictionary.insert_or_assign(key, PlistValue(*token));
  } else {
    dictionary.erase(key);
  }
}

// The account of a stored login value, as the login mapping reads it; none for a value that is
// not a login.
std::optional<std::int64_t> storedAccount(const std::optional<PlistValue>& value) {
  // An absent value and one that loginFromStored cannot read both give none, which setCurrentLogin
  // then compares with the account it means to change.
  if (!value) return std::nullopt;
  auto login = loginFromStored(*value);
  if (!login) return std::nullopt;
  return login->account_id;
}

}  // namespace

LexoraApiProvider::LexoraApiProvider(ProviderCollaborators c)
    : http_(c.http),
      main_(c.main),
      queues_(c.queues),
      logins_(c.logins),
      logger_(c.logger),
      baseUrl_(std::move(c.baseUrl)) {
  // Each step walks plugins_ in this order. The logger and the retry plugin read the request in
  // willSend, after every prepare, so they see the header fields the other plugins added.
  plugins_.push_back(std::make_unique<RequestLoggerPlugin>(c.logger));
  plugins_.push_back(std::make_unique<AuthorizationPlugin>(c.logins));
  plugins_.push_back(std::make_unique<RequestRetryPlugin>(c.clock, std::move(c.enqueue)));
  // Entering the background ends the finished state, so the first 401 after that may refresh the
  // tokens again.
  backgroundObservation_ = c.notifications.addObserver(
      platform::kApplicationDidEnterBackground, [this](const platform::Notification&) { resetTokenRefreshState(); });
}

LexoraApiProvider::~LexoraApiProvider() = default;

LexoraApiProvider& LexoraApiProvider::shared() {
  static platform::Lazy<LexoraApiProvider> instance;
  // Built on the first call. The enqueue callback looks up NetworkService::shared() only when a
  // request is handed on, so building the provider does not itself touch the offline queue.
  return *instance.get([] {
    return std::make_unique<LexoraApiProvider>(ProviderCollaborators{
        .http = platform::HttpClient::shared(),
        .main = platform::RunLoop::main(),
        .queues = ServiceQueues::process(),
        .logins = processLoginStore(),
        .notifications = platform::NotificationCenter::defaultCenter(),
        .logger = remoteLogger(),
        .enqueue = [](NetworkRequest request) { NetworkService::shared().enqueue(std::move(request)); },
        .clock = platform::SystemClock::shared(),
        .baseUrl = std::string(serviceBaseUrl()),
    });
  });
}

// Shaped like a transport failure but told apart by its domain. It goes straight to the
// completions and passes no plugin step, so the retry plugin never queues it for offline replay.
NetError LexoraApiProvider::tokenRefreshFailure() {
  platform::TransportError error;
  error.code = static_cast<platform::TransportError::Code>(0);
  error.domain = std::string(kTokenRefreshFailedDomain);
  error.description = "The operation couldn't be completed. (Token refresh failed error 0.)";
  return NetError::transport(std::move(error));
}

// ---- sending ------------------------------------------------------------------------------------

void LexoraApiProvider::request(LexoraService target, Completion completion) {
  send(std::move(target), std::move(completion), true);
}

void LexoraApiProvider::baseRequest(LexoraService target, Completion completion) {
  send(std::move(target), std::move(completion), false);
}

void LexoraApiProvider::send(LexoraService target, Completion completion, bool handled) {
  // The id is drawn before the hop to the preparation queue and travels in Outgoing, so the steps
  // before sending and those after the answer share it.
  Outgoing outgoing{++nextRequestId_, handled, std::move(target), std::move(completion)};
  preparation_.async([this, outgoing = std::move(outgoing)]() mutable { prepareAndSend(std::move(outgoing)); });
}

void LexoraApiProvider::prepareAndSend(Outgoing outgoing) {
  std::weak_ptr<int> alive = alive_;
  BuiltRequest built = buildRequest(outgoing.target, baseUrl_);
  // Without a request, built.error must be set, because it is read unchecked. The failure is
  // posted, so the completion runs on the main loop like that of a sent request.
  if (!built.request) {
    // Never sent: no plugin step runs.
    main_.post([this, alive, outgoing = std::move(outgoing), failure = std::move(*built.error)]() mutable {
      if (!alive.expired()) deliver(std::move(outgoing), HttpResult::failure(std::move(failure)));
    });
    return;
  }

  platform::HttpRequest& request = *built.request;
  {
    // The context refers to outgoing.target, so its scope closes before outgoing is moved into the
    // answer's callback, which makes a new context with the same id.
    RequestContext context{outgoing.id, outgoing.target};
    for (auto& plugin : plugins_) plugin->prepare(request, context);
    for (auto& plugin : plugins_) plugin->willSend(request, context);
  }
  http_.send(std::move(request), [this, alive, outgoing = std::move(outgoing)](HttpResult result) mutable {
    // Once the provider is gone its plugins are too, so the answer is dropped without a step or a
    // completion.
    if (alive.expired()) return;
    RequestContext context{outgoing.id, outgoing.target};
    // didReceive finishes for all plugins before process begins, so each one observes the result
    // before it is changed.
    for (auto& plugin : plugins_) plugin->didReceive(result, context);
    for (auto& plugin : plugins_) plugin->process(result, context);
    deliver(std::move(outgoing), std::move(result));
  });
}

void LexoraApiProvider::deliver(Outgoing outgoing, HttpResult result) {
  if (outgoing.handled) {
    // The target is passed by reference and stays valid because this call owns outgoing until the
    // handler returns.
    handleResponse(std::move(result), outgoing.target, std::move(outgoing.completion));
  } else {
    outgoing.completion(std::move(result));
  }
}

// ---- the response handler -----------------------------------------------------------------------

void LexoraApiProvider::handleResponse(HttpResult result, const LexoraService& target, Completion completion) {
  const platform::HttpResponse* answer = answerOf(result);
  if (!answer) {
    logger_.warn("Network request " + pathOf(target) + " failed with error: " + result.error().description());
    completion(std::move(result));
    return;
  }
  // Copied out because answer points into result, which the branches below move away.
  const int status = answer->statusCode;
  // The logout comes before the completion, so a caller that reads the login there finds it
  // already forgotten.
  if (status == 403) {
    logger_.warn("Logging out because response has status code 403");
    logout();
    completion(std::move(result));
  } else if (status == 401 && isEndpoint(target, Endpoint::refreshAccessToken)) {
    logger_.warn("Logging out because token refresh request failed with a 401");
    logout();
    completion(std::move(result));
  } else if (status == 401) {
    refreshAndRetry(target, std::move(completion));
  } else {
    // Only logs; the result passes on unchanged. A 404 or 500 is logged, while a 400 or 402
    // reaches the caller without a line.
    if (status >= 404 && status <= 599) {
      logger_.warn("Received status code " + std::to_string(status) + " for request to " + pathOf(target));
    }
    completion(std::move(result));
  }
}

// ---- token refresh ------------------------------------------------------------------------------

void LexoraApiProvider::refreshAndRetry(LexoraService target, Completion completion) {
  auto login = logins_.current();
  if (!login || !login->refresh_token) {
    logout();
    logger_.warn("Logging out because there is no saved refresh token found");
    completion(HttpResult::failure(tokenRefreshFailure()));
    return;
  }

  switch (state_) {
    case TokenRefreshState::notStarted: {
      retryQueue_.push_back({std::move(target), std::move(completion)});
      // Set before the refresh is sent, so a 401 arriving meanwhile joins the queue instead of
      // starting a second refresh.
      state_ = TokenRefreshState::inProgress;
      refreshingAccount_ = login->account_id;
      // Sent through request(), so a 401 or 403 to the refresh also meets the logout rules of
      // handleResponse.
      request(LexoraService::refreshAccessToken(*login->refresh_token), [this](HttpResult result) {
        DataService::handleLoginResult(std::move(result),
                                       [this](std::optional<Login> refreshed, std::optional<DataServiceError> error) {
                                         completeTokenRefresh(std::move(refreshed), std::move(error));
                                       });
      });
      break;
    }
    case TokenRefreshState::inProgress: retryQueue_.push_back({std::move(target), std::move(completion)}); break;
    // The request probably left with the old token, so it is resent and picks up the stored one.
    // With baseRequest a second 401 goes to the caller and cannot loop.
    case TokenRefreshState::finished: baseRequest(std::move(target), std::move(completion)); break;
  }
}

void LexoraApiProvider::completeTokenRefresh(std::optional<Login> login, std::optional<DataServiceError> error) {
  if (error || !login || !login->access_token) {
    // A 401 or 403 to the refresh is a rejection of the login; anything else may pass.
    const bool rejected = error && (error->statusCode == 401 || error->statusCode == 403);
    std::string why = error ? error->description() : std::string("the answer carries no access token");
    if (rejected) {
      logger_.warn("Logging out because token refresh request failed with error: " + why);
      logout();
    } else {
      logger_.warn("Token refresh failed, keeping the stored login: " + why);
    }
    finishRefreshWithFailure(error && error->networkError ? *error->networkError : tokenRefreshFailure());
    return;
  }

  // Only the account whose tokens were refreshed takes them; a missing refresh token keeps the
  // one it replaced.
  const auto account = refreshingAccount_;
  auto current = logins_.current();
  // If account 7 was refreshed but account 9 is current now, the tokens are dropped. The waiting
  // requests are still resent, with the login current by then.
  if (current && account && current->account_id == *account) {
    auto updated = logins_.changeCached([&](Login& l) {
      l.access_token = login->access_token;
      if (login->refresh_token) l.refresh_token = login->refresh_token;
    });
    setCurrentLogin(std::move(updated));
    logger_.info("Received and saved new tokens after getting 401");
  } else {
    logger_.warn("Token refresh answered after its login was replaced; the new tokens are dropped");
  }

  // The queue is taken first, so a completion that sends again cannot lose a waiting request.
  auto waiting = std::exchange(retryQueue_, {});
  state_ = TokenRefreshState::finished;
  refreshingAccount_.reset();
  // The new tokens are stored before this point because the bearer is added when each resend is
  // prepared.
  for (auto& pending : waiting) baseRequest(std::move(pending.target), std::move(pending.completion));
}

void LexoraApiProvider::finishRefreshWithFailure(NetError failure) {
  auto waiting = std::exchange(retryQueue_, {});
  // Reset before the completions run, so one that sends again and gets a 401 can start a new
  // refresh.
  state_ = TokenRefreshState::notStarted;
  refreshingAccount_.reset();
  for (auto& pending : waiting) pending.completion(HttpResult::failure(failure));
}

void LexoraApiProvider::resetTokenRefreshState() {
  // A refresh in progress is left alone; resetting it would let a second one start beside it.
  if (state_ == TokenRefreshState::finished) state_ = TokenRefreshState::notStarted;
}

// ---- the stored login ---------------------------------------------------------------------------

void LexoraApiProvider::setCurrentLogin(std::shared_ptr<const Login> login) {
  // Read before the cache is replaced, since afterwards the account being forgotten would be
  // unknown.
  const auto previous = login ? nullptr : logins_.current();
  logins_.replaceCached(login);
  if (login && login->refresh_token) logger_.didStoreLogin(true);

  const auto& defaults = logins_.defaults();
  if (!defaults) return;
  // The account whose stored login this changes: the new login's, or the one being forgotten.
  std::optional<std::int64_t> account;
  if (login) {
    account = login->account_id;
  } else if (previous) {
    account = previous->account_id;
  } else {
    return;
  }

  // Read, checked and changed under the defaults' file lock, so a login that the containing
  // app stores meanwhile is never overwritten or removed.
  auto status = defaults->update(kCurrentLoginKey, [&](std::optional<PlistValue>& value) {
    // Another account's login, or no login at all, is left as it is.
    if (storedAccount(value) != account) return false;
    if (!login) {
      value.reset();
      return true;
    }
    // Only the two token entries change; other keys of the stored dictionary stay.
    auto* dictionary = value->get<PlistDictionary>();
    putToken(*dictionary, "access_token", login->access_token);
    putToken(*dictionary, "refresh_token", login->refresh_token);
    return true;
  });
  // A failed write is only logged; the cached login has already changed.
  if (status != platform::DefaultsStatus::ok) {
    logger_.warn(login ? "Could not store the refreshed login" : "Could not remove the stored login");
  }
}

void LexoraApiProvider::logout() {
  // The refresh token is taken for the revocation before the login is cleared. Logging out does
  // not wait for the answer.
  if (auto login = logins_.current(); login && login->refresh_token) {
    request(LexoraService::revokeRefreshToken(*login->refresh_token),
            [](HttpResult result) { DataService::handleEmptyResult(std::move(result)); });
  }
  setCurrentLogin(nullptr);
}

}  // namespace lexora
