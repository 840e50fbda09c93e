/*
 * Carries out the provider's per-request steps: a debug log of what leaves and what answers, the
 * bearer of the account that made the request, a time stamp, and a copy for offline replay. Sends
 * of one request share an OfflineEntry: willSend stores the copy's uuid in it, and settle reads
 * that uuid back once to end the copy. Since the prepare steps all run before the first willSend,
 * the log and the copy see the finished headers.
 */
#include "shared/service/provider/plugins.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "shared/records/dates.h"

namespace lexora {

using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpResult;
using platform::NetError;

void RequestPlugin::prepare(HttpRequest&, const RequestContext&) {}
void RequestPlugin::willSend(const HttpRequest&, const RequestContext&) {}
void RequestPlugin::didReceive(const HttpResult&, const RequestContext&) {}
void RequestPlugin::process(HttpResult&, const RequestContext&) {}

// The pointer reaches into `result`, so it must not be used after that result is moved or
// destroyed.
const HttpResponse* answerOf(const HttpResult& result) {
  if (result.isSuccess()) return &result.response();
  const NetError& error = result.error();
  // A transport failure gives null even when it holds a response; callers that care must look at
  // the error themselves.
  if (error.kind() == NetError::Kind::StatusCode && error.response()) return &*error.response();
  return nullptr;
}

// ---- RequestLoggerPlugin ----------------------------------------------------------------------

void RequestLoggerPlugin::willSend(const HttpRequest& request, const RequestContext&) {
  if (request.url.empty()) return;
  logger_.debug(std::string("Net Request: ") + platform::toString(request.method) + " " + request.url,
                {{"request", requestLogAttribute(request)}});
}

void RequestLoggerPlugin::didReceive(const HttpResult& result, const RequestContext&) {
  const HttpResponse* answer = answerOf(result);
  if (!answer || answer->request.url.empty()) return;
  const HttpRequest& sent = answer->request;
  auto attribute = requestLogAttribute(sent);
  attribute["status_code"] = std::to_string(answer->statusCode);
  logger_.debug(std::string("Net Response: ") + platform::toString(sent.method) + " " + sent.url,
                {{"request", std::move(attribute)}});
}

// ---- AuthorizationPlugin ----------------------------------------------------------------------

void AuthorizationPlugin::prepare(HttpRequest& request, const RequestContext& context) {
  // A revocation authenticates by the refresh token in its body; by the time it is prepared the
  // login it revokes is forgotten, and another account's bearer must not go with it.
  if (context.target.endpoint() == Endpoint::revokeRefreshToken) return;
  // One snapshot serves both the checks and the token, so a login change in between cannot pair
  // one account's check with another's token.
  auto login = logins_.current();
  // A request made signed out has no account, which differs from any account_id, so it gets no
  // bearer even if a login exists by now.
  if (!login || !login->access_token || login->account_id != context.account) return;
  std::string bearer = "Bearer " + *login->access_token;
  // Added to a value that the field may already hold, as a list.
  if (auto existing = platform::headerValue(request.headers, "Authorization")) {
    // A field holding "Basic abc" becomes "Basic abc, Bearer t1".
    bearer = *existing + ", " + bearer;
  }
  platform::setHeader(request.headers, "Authorization", std::move(bearer));
}

// ---- RequestRetryPlugin -----------------------------------------------------------------------

std::optional<std::string> OfflineEntry::uuid() const {
  std::lock_guard lock(mutex_);
  return uuid_;
}

void OfflineEntry::setUuid(std::string uuid) {
  std::lock_guard lock(mutex_);
  uuid_ = std::move(uuid);
}

bool OfflineEntry::claimSettlement() {
  std::lock_guard lock(mutex_);
  // The exchange reads and sets the flag in one step under the lock, so of two racing callers just
  // one gets true.
  return !std::exchange(settled_, true);
}

RequestRetryPlugin::RequestRetryPlugin(const platform::Clock& clock, OfflineCapture capture)
    : clock_(clock), capture_(std::move(capture)) {}

void RequestRetryPlugin::prepare(HttpRequest& request, const RequestContext&) {
  auto now = std::chrono::time_point_cast<std::chrono::microseconds>(clock_.wallNow());
  platform::setHeader(request.headers, std::string(kRequestTriggeredHeader),
                      iso8601FractionalDateConverter().string(Date(now)));
}

// A resend finds the uuid of the first send in the shared entry and stores no second copy.
void RequestRetryPlugin::willSend(const HttpRequest& request, const RequestContext& context) {
  // Kept before it leaves, so a process that ends while it is in flight leaves it queued.
  if (!context.offline || context.offline->uuid() || !capture_.keep || request.url.empty()) return;
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) {
    if (platform::isHeaderNamed(name, "Authorization")) continue;  // the queue never keeps the bearer
    // Names that are spelled the same collapse into one entry, and the last value wins.
    headers.insert_or_assign(name, value);
  }
  std::optional<platform::HttpBody> body;  // shared with the request, not copied
  if (!request.body.empty()) body = request.body;
  NetworkRequest queued =
      NetworkRequest::make(platform::toString(request.method), request.url, std::move(headers), std::move(body));
  queued.accountId = context.account;
  // When nothing was stored the uuid stays unset, and a later send with this entry tries again.
  if (auto uuid = capture_.keep(std::move(queued))) context.offline->setUuid(std::move(*uuid));
}

void RequestRetryPlugin::settle(OfflineEntry& entry, bool delivered) {
  // The claim is used up even if no copy was stored, so the first caller's verdict is final.
  if (!entry.claimSettlement()) return;
  if (auto uuid = entry.uuid(); uuid && capture_.settle) capture_.settle(*uuid, delivered);
}

}  // namespace lexora
