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
#include <optional>
#include <string>

#include "platform/dispatch/clock.h"
#include "platform/http/http.h"
#include "shared/service/core/endpoint.h"
#include "shared/service/core/login.h"
#include "shared/service/offline/offline_queue.h"
#include "shared/service/logger/remote_logger.h"

namespace lexora {

// The header that stamps each request with the time it was prepared.
inline constexpr std::string_view kRequestTriggeredHeader = "Lexora-Request-Triggered";

// The offline copy of one replayable request, from its first send until its caller has its
// result: a resend after a token refresh shares it. Thread-safe.
class OfflineEntry {
 public:
  // The queued copy's uuid, once it is stored.
  std::optional<std::string> uuid() const;
  void setUuid(std::string uuid);
  // True the first time only: the entry is settled once.
  bool claimSettlement();

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> uuid_;
  bool settled_ = false;
};

struct RequestContext {
  std::uint64_t id = 0;  // one per send: a resend after a token refresh gets a new one
  const LexoraService& target;
  OfflineEntry* offline = nullptr;  // set for requests whose endpoint replays offline
  // The account whose login the request was made under; none: it was made signed out.
  std::optional<std::int64_t> account = std::nullopt;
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

// Adds "Authorization: Bearer <access token>" of the process's login, when it is the login of the
// account the request was made under and has an access token; otherwise the request passes
// unchanged (a request never carries another account's bearer). A revocation carries no bearer.
class AuthorizationPlugin final : public RequestPlugin {
 public:
  // `logins` must outlive the plugin.
  explicit AuthorizationPlugin(LoginStore& logins) : logins_(logins) {}

  void prepare(platform::HttpRequest& request, const RequestContext& context) override;

 private:
  LoginStore& logins_;
};

// Where the offline copies of replayable requests are kept (the offline queue).
struct OfflineCapture {
  // Stores a request that is about to leave; its uuid, or nothing when it was not stored.
  std::function<std::optional<std::string>(NetworkRequest)> keep;
  // The request's caller has its result: delivered (the service answered it) or not.
  std::function<void(const std::string& uuid, bool delivered)> settle;
};

// Stamps each request with "Lexora-Request-Triggered" (the wall time of `clock`, ISO 8601 in UTC
// with milliseconds) and keeps a copy of each request whose endpoint replays offline before it
// leaves (once, at its first send): method, URL, the header fields it is sent with except
// "Authorization" (in any case, with or without blanks around the name), its body (none when
// empty) and the account it was made under. settle() ends that copy when the caller has the
// result: delivered (settled so) when the service answered the request itself, otherwise it stays
// queued for a resend. Thread-safe.
class RequestRetryPlugin final : public RequestPlugin {
 public:
  // `clock` must outlive the plugin. `capture`'s functions may be empty (nothing is kept).
  RequestRetryPlugin(const platform::Clock& clock, OfflineCapture capture);

  void prepare(platform::HttpRequest& request, const RequestContext& context) override;
  void willSend(const platform::HttpRequest& request, const RequestContext& context) override;

  // Once per entry; later calls do nothing.
  void settle(OfflineEntry& entry, bool delivered);

 private:
  const platform::Clock& clock_;
  const OfflineCapture capture_;
};

// The answer that `result` carries: a success's, or a status-code failure's; null otherwise.
const platform::HttpResponse* answerOf(const platform::HttpResult& result);

}  // namespace lexora
