/*
 * These plugins log requests and their answers, add the bearer of the current login, and hand
 * requests that failed in transport to an offline queue. `prepare` changes a request before it
 * goes out, `willSend` sees it as it goes, and `didReceive` sees the result. The retry plugin ties
 * the last two together: it files a copy of the request under the context's id, then takes that
 * copy back when the result arrives. Its map of copies is guarded by a mutex.
 */
#include "shared/service/plugins.h"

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

// Gives the response of a success or of a status-code failure, and null for other failures, even
// when their error carries a response. The pointer refers into `result`, so it must not outlive
// it.
const HttpResponse* answerOf(const HttpResult& result) {
  if (result.isSuccess()) return &result.response();
  const NetError& error = result.error();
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
  // The logged request is the one held by the answer, so a failure without an answer leaves no
  // response line.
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
  auto login = logins_.current();
  // Without a login or a token the request goes on unchanged, with no bearer added.
  if (!login || !login->access_token) return;
  std::string bearer = "Bearer " + *login->access_token;
  // Added to a value that the field may already hold, as a list.
  if (auto existing = platform::headerValue(request.headers, "Authorization")) {
    // A field holding "Basic abc" becomes "Basic abc, Bearer t" for the token "t".
    bearer = *existing + ", " + bearer;
  }
  platform::setHeader(request.headers, "Authorization", std::move(bearer));
}

// ---- RequestRetryPlugin -----------------------------------------------------------------------

RequestRetryPlugin::RequestRetryPlugin(const platform::Clock& clock, Enqueue enqueue)
    : clock_(clock), enqueue_(std::move(enqueue)) {}

// The time is set before `willSend` copies the request, so a queued request keeps the time of its
// first attempt when it is resent.
void RequestRetryPlugin::prepare(HttpRequest& request, const RequestContext&) {
  auto now = std::chrono::time_point_cast<std::chrono::microseconds>(clock_.wallNow());
  platform::setHeader(request.headers, std::string(kRequestTriggeredHeader),
                      iso8601FractionalDateConverter().string(Date(now)));
}

void RequestRetryPlugin::willSend(const HttpRequest& request, const RequestContext& context) {
  std::lock_guard lock(mutex_);
  inFlight_.insert_or_assign(context.id, request);
}

void RequestRetryPlugin::didReceive(const HttpResult& result, const RequestContext& context) {
  std::optional<HttpRequest> sent;
  {
    std::lock_guard lock(mutex_);
    // The copy is taken out before any of the returns below, so successes and failures that are
    // not queued leave no entry behind.
    auto node = inFlight_.extract(context.id);
    if (!node.empty()) sent = std::move(node.mapped());
  }
  if (result.isSuccess() || result.error().kind() != NetError::Kind::Transport) return;
  // An answer arrived (one too large to keep): the service has the request already.
  if (result.error().response()) return;
  if (!context.target.replaysOffline() || !sent || sent->url.empty() || !enqueue_) return;

  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : sent->headers) {
    if (platform::isHeaderNamed(name, "Authorization")) continue;  // the queue never keeps the bearer
    headers.insert_or_assign(name, value);
  }
  std::optional<std::string> body;
  // An empty body is passed as absent, so the queue file has no "body" member for it.
  if (!sent->body.empty()) body = std::move(sent->body);
  // The mutex is already released here, so a slow `enqueue_` does not hold up other requests.
  enqueue_(NetworkRequest::make(platform::toString(sent->method), std::move(sent->url), std::move(headers),
                                std::move(body)));
}

std::size_t RequestRetryPlugin::inFlightCount() const {
  std::lock_guard lock(mutex_);
  return inFlight_.size();
}

}  // namespace lexora
