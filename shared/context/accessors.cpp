// The process-wide accessors that the service layer names: each is a thin view onto the
// installed process context (see process_context.h), made once there and thread-safe.
#include "shared/context/process_context.h"
#include "shared/service/provider/analytics.h"

namespace lexora {

// The caller gets its own share of the pointer, which is null when the suite cannot be opened.
std::shared_ptr<platform::UserDefaults> appGroupDefaults() {
  return ProcessContext::installed("appGroupDefaults()").device().appGroupDefaults();
}

LoginStore& processLoginStore() { return ProcessContext::installed("the login store").logins(); }

// Null when the store holds no login, so callers test it before use.
std::shared_ptr<const Login> currentLogin() { return ProcessContext::installed("currentLogin()").logins().current(); }

bool usesTestAPIRoot() { return ProcessContext::installed("usesTestAPIRoot()").apiRoot().usesTestRoot(); }

std::string_view testApiRoot() { return ProcessContext::installed("testApiRoot()").testApiRoot(); }

RemoteLogger& remoteLogger() { return ProcessContext::installed("remoteLogger()").logger(); }

// The first call can do much work: it makes the provider with the HTTP client, login store and
// logger under it, then loads the offline queue if its file exists.
LexoraApiProvider& LexoraApiProvider::shared() {
  return ProcessContext::installed("LexoraApiProvider::shared()").provider();
}

// Makes the queue even when no queue file is stored, unlike the provider's own start, which checks
// for the file first.
NetworkService& NetworkService::shared() { return ProcessContext::installed("NetworkService::shared()").offlineQueue(); }

std::optional<std::filesystem::path> DiskService::fileURL(std::string_view name) {
  return ProcessContext::installed("DiskService::fileURL()").device().documentsFile(name);
}

// Supplies the shared provider to the overload that takes one; savePut(), readerView() and
// trackEvent() below do the same. The arguments are moved on, not copied.
void DataService::save(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
                       std::optional<ContentSaveDetails> details, ResultCompletion<UserSaveRequest> completion) {
  save(LexoraApiProvider::shared(), std::move(url), std::move(html), std::move(userAgent), std::move(details),
       std::move(completion));
}

void DataService::savePut(std::int64_t id, ContentSaveDetails details, ResultCompletion<UserSaveRequest> completion) {
  savePut(LexoraApiProvider::shared(), id, std::move(details), std::move(completion));
}

void DataService::readerView(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
                             ResultCompletion<Content> completion) {
  readerView(LexoraApiProvider::shared(), std::move(url), std::move(html), std::move(userAgent),
             std::move(completion));
}

void trackEvent(TrackingEvent event, std::optional<TrackingParams> params) {
  trackEvent(LexoraApiProvider::shared(), event, std::move(params));
}

// Reads the device settings at each call, so a changed width shows at the next one.
double mainScreenWidth() { return ProcessContext::installed("mainScreenWidth()").device().settings().screenWidth; }

// The reference points into the installed context's device and must not be kept beyond that
// context.
const platform::Bundle& mainBundle() { return ProcessContext::installed("mainBundle()").device().bundle(); }

}  // namespace lexora
