/*
 * Carries out the save sheet's service calls through the provider, login store, logger and shared
 * defaults of one process context. Answers to a save or a PDF upload first have their id checked
 * and are then mapped by DataService; the other requests go to DataService directly or through its
 * tag handler. Results reach the caller through the completion it passed in, not as return values.
 */
#include "save-extension/save_service.h"

#include <cmath>
#include <utility>

#include "platform/json/json_text.h"
#include "shared/context/process_context.h"
#include "shared/service/core/endpoint.h"
#include "shared/service/core/login.h"
#include "shared/service/provider/provider.h"

namespace lexora {

// A stored value that cannot be read as a login counts as none, and so do missing defaults.
bool isLoginStored(platform::UserDefaults* defaults) {
  if (defaults == nullptr) return false;
  auto stored = defaults->get(kCurrentLoginKey);
  return stored && loginFromStored(*stored).has_value();
}

namespace {

// Whether a save answer's "id", when it is a number, is a whole one. The record rule cuts a
// fraction off ("id": 7001.9 reads as 7001), which would name another item.
bool idIsWhole(const platform::HttpResult& result) {
  // True here means "leave the answer alone": a failed request, a body that is no object and a
  // missing id all go on to the normal mapping, which deals with them.
  if (!result.ok()) return true;
  const nlohmann::json body = platform::parseJson(result.response().body);
  if (!body.is_object()) return true;
  const auto id = body.find("id");
  // Integers and ids of other types pass unchecked. Of the floats, 7001.0 passes and 7001.5 does
  // not.
  if (id == body.end() || !id->is_number_float()) return true;
  const double value = id->get<double>();
  // The bound lies just under 2^63, about 9.22e18, so a value that passes also fits a signed
  // 64-bit id.
  return std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.2e18;
}

// Maps a save answer; one whose id is no whole number is taken as one without an id (0), which
// the save screen takes as no saved item.
void handleSaveAnswer(platform::HttpResult result, ResultCompletion<UserSaveRequest> completion,
                      ServiceQueues queues) {
  // Must be read before the result is moved into handleResult below.
  const bool whole = idIsWhole(result);
  DataService::handleResult<UserSaveRequest>(
      std::move(result),
      [whole, completion = std::move(completion)](std::optional<UserSaveRequest> answer,
                                                  std::optional<DataServiceError> error) mutable {
        // Only the id is cleared; the rest of the answer and any error reach the caller unchanged.
        if (answer && !whole) answer->id = 0;
        completion(std::move(answer), std::move(error));
      },
      queues);
}

}  // namespace

ServiceStack::ServiceStack(ProcessContext& context) : context_(context) {}

// Sends the request itself so that handleSaveAnswer can see the raw answer before it is mapped.
// The callback owns the completion and its own copy of the queues, so it needs nothing from this
// call's stack when the answer arrives.
void ServiceStack::save(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
                        ResultCompletion<UserSaveRequest> completion) {
  auto& provider = context_.provider();
  auto queues = provider.queues();
  provider.request(LexoraService::save(std::move(url), std::move(html), std::move(userAgent), std::nullopt),
                   [completion = std::move(completion), queues](platform::HttpResult result) mutable {
                     handleSaveAnswer(std::move(result), std::move(completion), queues);
                   });
}

void ServiceStack::saveUpdate(std::int64_t id, ContentSaveDetails details,
                              ResultCompletion<UserSaveRequest> completion) {
  // The caller already names the item by its id, so this answer does not pass through
  // handleSaveAnswer.
  DataService::savePut(context_.provider(), id, std::move(details), std::move(completion));
}

// Takes the same path as save(), so an upload answered with a fractional id also ends with id 0.
void ServiceStack::uploadPDF(SharedBytes data, std::string fileName,
                             ResultCompletion<UserSaveRequest> completion) {
  auto& provider = context_.provider();
  auto queues = provider.queues();
  provider.request(LexoraService::savePDFFile(std::move(data), std::move(fileName)),
                   [completion = std::move(completion), queues](platform::HttpResult result) mutable {
                     handleSaveAnswer(std::move(result), std::move(completion), queues);
                   });
}

void ServiceStack::readerView(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
                              ResultCompletion<Content> completion) {
  DataService::readerView(context_.provider(), std::move(url), std::move(html), std::move(userAgent),
                          std::move(completion));
}

void ServiceStack::allTags(ResultCompletion<List<Tag>> completion) {
  auto& provider = context_.provider();
  auto queues = provider.queues();
  provider.request(LexoraService::getAllTags(),
                   [completion = std::move(completion), queues](platform::HttpResult result) mutable {
                     DataService::handleTagsResult(std::move(result), std::move(completion), queues);
                   });
}

// Takes no completion, so the caller does not learn how the event fared.
void ServiceStack::track(TrackingEvent event, std::optional<TrackingParams> params) {
  trackEvent(context_.provider(), event, std::move(params));
}

void ServiceStack::log(LogLevel level, std::string_view message) { context_.logger().log(level, message); }

// Through the process's login store, so the sheet shows the login its requests go out under.
bool ServiceStack::hasStoredLogin() { return context_.logins().current() != nullptr; }

void ServiceStack::markUserSavedFromMobileExtension() {
  const auto& defaults = context_.device().appGroupDefaults();
  // Without shared defaults there is nowhere to keep the flag, and the call does nothing.
  if (!defaults) return;
  const platform::Status status = defaults->set(kUserSavedFromMobileExtensionKey, platform::PlistValue(true));
  // A failed write is only logged, so it cannot turn a finished save into an error.
  if (!status.ok()) context_.logger().warn("The shared defaults did not keep the save flag: " + status.toString());
}

}  // namespace lexora
