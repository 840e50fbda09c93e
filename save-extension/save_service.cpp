#include "save-extension/save_service.h"

#include <utility>

#include "shared/service/endpoint.h"
#include "shared/service/login.h"
#include "shared/service/provider.h"

namespace lexora {

bool isLoginStored(platform::UserDefaults* defaults) {
  if (defaults == nullptr) return false;
  auto stored = defaults->get(kCurrentLoginKey);
  return stored && loginFromStored(*stored).has_value();
}

ServiceStack::ServiceStack(std::function<LexoraApiProvider&()> provider, std::function<RemoteLogger&()> logger,
                           std::shared_ptr<platform::UserDefaults> defaults)
    : provider_(std::move(provider)), logger_(std::move(logger)), defaults_(std::move(defaults)) {}

void ServiceStack::save(std::string url, std::optional<std::string> html, std::optional<std::string> userAgent,
                        ResultCompletion<UserSaveRequest> completion) {
  DataService::save(provider_(), std::move(url), std::move(html), std::move(userAgent), std::nullopt,
                    std::move(completion));
}

void ServiceStack::saveUpdate(std::int64_t id, ContentSaveDetails details,
                              ResultCompletion<UserSaveRequest> completion) {
  DataService::savePut(provider_(), id, std::move(details), std::move(completion));
}

void ServiceStack::uploadPDF(platform::Bytes data, std::string fileName,
                             ResultCompletion<UserSaveRequest> completion) {
  auto queues = provider_().queues();
  provider_().request(LexoraService::savePDFFile(std::move(data), std::move(fileName)),
                    [completion = std::move(completion), queues](platform::HttpResult result) mutable {
                      DataService::handleResult<UserSaveRequest>(std::move(result), std::move(completion), queues);
                    });
}

void ServiceStack::readerView(std::string url, std::optional<std::string> html, std::optional<std::string> userAgent,
                              ResultCompletion<Content> completion) {
  DataService::readerView(provider_(), std::move(url), std::move(html), std::move(userAgent), std::move(completion));
}

void ServiceStack::allTags(ResultCompletion<List<Tag>> completion) {
  auto queues = provider_().queues();
  provider_().request(LexoraService::getAllTags(),
                    [completion = std::move(completion), queues](platform::HttpResult result) mutable {
                      DataService::handleTagsResult(std::move(result), std::move(completion), queues);
                    });
}

void ServiceStack::track(TrackingEvent event, std::optional<TrackingParams> params) {
  trackEvent(provider_(), event, std::move(params));
}

void ServiceStack::log(LogLevel level, std::string_view message) { logger_().log(level, message); }

bool ServiceStack::hasStoredLogin() { return isLoginStored(defaults_.get()); }

void ServiceStack::markUserSavedFromMobileExtension() {
  if (!defaults_) return;
  if (const auto status = defaults_->set(kUserSavedFromMobileExtensionKey, platform::PlistValue(true)); !status.ok()) {
    log(LogLevel::Warn, "Could not keep the saved-from-extension flag: " + status.message());
  }
}

}  // namespace lexora
