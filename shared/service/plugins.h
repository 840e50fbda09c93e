// The request plugins of the shared provider and the four steps at which the provider calls them.
//
// For every request the provider calls each installed plugin, in installation order, at four
// steps:
//   prepare     on the provider's request-preparation queue, before the request leaves; may
//               change the request;
//   willSend    on the same queue, right after every prepare step, with the prepared request;
//   didReceive  on the main queue, when the answer or the failure has arrived, before the
//               caller's completion;
//   process     on the main queue, after every didReceive step; may change the result.
// A request that cannot be built at all reaches its caller without any step. Every step of one
// request sees the same RequestContext, whose id is unique among the provider's requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/dispatch/clock.h"
#include "platform/http/http.h"
#include "shared/service/endpoint.h"
#include "shared/service/login.h"
#include "shared/service/offline_queue.h"
#include "shared/service/remote_logger.h"

namespace lexora {

// The header that stamps each request with the time it was prepared.
inline constexpr std::string_view kRequestTriggeredHeader = "Lexora-Request-Triggered";

struct RequestContext {
  std::uint64_t id = 0;  // one per send: a resend after a token refresh gets a new one
  const LexoraService& target;
};

// A plugin overrides the steps it needs; the others do nothing.
class RequestPlugin {
 public:
  virtual ~RequestPlugin() = default;
  virtual void prepare(platform::HttpRequest& request, const RequestContext& context);
  virtual void willSend(const platform::HttpRequest& request, const RequestContext& context);
  virtual void didReceive(const platform::HttpResult& result, const RequestContext& context);
  virtual void process(platform::HttpResult& result, const RequestContext& context);
};

// Logs each request when it leaves ("Net Request: METHOD URL") and each answer that arrives
// ("Net Response: METHOD URL", with its status code), at debug level, with the `request`
// attribute of requestLogAttribute(). A failure without an answer logs nothing here. Never logs
// a header value or a body.
class RequestLoggerPlugin final : public RequestPlugin {
 public:
  // `logger` must outlive the plugin.
  explicit RequestLoggerPlugin(RemoteLogger& logger) : logger_(logger) {}

  void willSend(const platform::HttpRequest& request, const RequestContext& context) override;
  void didReceive(const platform::HttpResult& result, const RequestContext& context) override;

 private:
  RemoteLogger& logger_;
};

// Adds "Authorization: Bearer <access token>" of the stored login, when there is a login with an
// access token; otherwise the request passes unchanged. A revocation carries no bearer.
class AuthorizationPlugin final : public RequestPlugin {
 public:
  // `logins` must outlive the plugin.
  explicit AuthorizationPlugin(LoginStore& logins) : logins_(logins) {}

  void prepare(platform::HttpRequest& request, const RequestContext& context) override;

 private:
  LoginStore& logins_;
};

// Stamps each request with "Lexora-Request-Triggered" (the wall time of `clock`, ISO 8601 in UTC
// with milliseconds), remembers every request in flight under its own id, and hands a request
// that failed in transport to `enqueue` when its endpoint replays offline: method, URL, the
// header fields it was sent with except "Authorization" (in any case, with or without blanks
// around the name), and its body (none when empty). An answer of any status (a transport failure
// that carries one included), and every other kind of failure, is never handed on. The
// remembered request is dropped when its result arrives. Thread-safe.
class RequestRetryPlugin final : public RequestPlugin {
 public:
  using Enqueue = std::function<void(NetworkRequest)>;

  // `clock` must outlive the plugin. `enqueue` runs on the main queue.
  RequestRetryPlugin(const platform::Clock& clock, Enqueue enqueue);

  void prepare(platform::HttpRequest& request, const RequestContext& context) override;
  void willSend(const platform::HttpRequest& request, const RequestContext& context) override;
  void didReceive(const platform::HttpResult& result, const RequestContext& context) override;

  // Requests remembered now (sent, result not yet arrived).
  std::size_t inFlightCount() const;

 private:
  const platform::Clock& clock_;
  const Enqueue enqueue_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, platform::HttpRequest> inFlight_;  // guarded by mutex_
};

// The answer that `result` carries: a success's, or a status-code failure's; null otherwise.
const platform::HttpResponse* answerOf(const platform::HttpResult& result);

}  // namespace lexora
