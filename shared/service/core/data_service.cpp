/*
 * Sends the extensions' requests and turns each HTTP result into a record, an error or both. The
 * request functions build an endpoint value, and sendThrough() passes the provider's answer to a
 * result path together with the provider's queues. Record answers then go through the templates in
 * the header, while login and empty results are finished here on the calling queue.
 */
#include "shared/service/core/data_service.h"

#include "shared/service/core/endpoint.h"
#include "shared/service/provider/provider.h"

namespace lexora {

void DataService::handleTagsResult(platform::HttpResult result, ResultCompletion<List<Tag>> completion,
                                   ServiceQueues queues) {
  handleArrayResult<Tag>(std::move(result), "tags", std::move(completion), queues);
}

void DataService::handleLoginResult(platform::HttpResult result, const ResultCompletion<Login>& completion) {
  if (!result.isSuccess()) {
    // A failure has no response to map, so it must leave before result.response() is read below.
    completion(std::nullopt, DataServiceError::fromFailure(result.error()));
    return;
  }
  // The mapping runs even when the answer carries an error, so a completion can get a Login and an
  // error together.
  complete<Login>(result.response(), mapObject<Login>(result.response()), completion);
}

void DataService::handleEmptyResult(platform::HttpResult result,
                                    const std::function<void(std::optional<DataServiceError>)>& completion) {
  // The body is never mapped, so a successful answer without a record is no failure here.
  std::optional<DataServiceError> error = result.isSuccess() ? DataServiceError::fromResponse(result.response())
                                                             : DataServiceError::fromFailure(result.error());
  if (completion) completion(std::move(error));
}

namespace {

// Sends `target` through `provider` and hands what its response handler passes on to `path`,
// with the provider's queues.
template <class Path>
void sendThrough(LexoraApiProvider& provider, LexoraService target, Path path) {
  // The queues are copied out now, so the handler doesn't hold the provider. ServiceQueues keeps
  // references, though, so both executors must outlive the answer. The paths below move their
  // completion out when they run, so the handler is good for one call only.
  provider.request(std::move(target), [queues = provider.queues(), path = std::move(path)](
                                          platform::HttpResult result) mutable { path(std::move(result), queues); });
}

}  // namespace

void DataService::save(LexoraApiProvider& provider, std::string url, std::optional<SharedText> html,
                       std::optional<std::string> userAgent, std::optional<ContentSaveDetails> details,
                       ResultCompletion<UserSaveRequest> completion) {
  sendThrough(provider,
              LexoraService::save(std::move(url), std::move(html), std::move(userAgent), std::move(details)),
              [completion = std::move(completion)](platform::HttpResult result, ServiceQueues queues) mutable {
                handleResult<UserSaveRequest>(std::move(result), std::move(completion), queues);
              });
}


void DataService::savePut(LexoraApiProvider& provider, std::int64_t id, ContentSaveDetails details,
                          ResultCompletion<UserSaveRequest> completion) {
  sendThrough(provider, LexoraService::savePut(id, std::move(details)),
              [completion = std::move(completion)](platform::HttpResult result, ServiceQueues queues) mutable {
                handleResult<UserSaveRequest>(std::move(result), std::move(completion), queues);
              });
}


void DataService::readerView(LexoraApiProvider& provider, std::string url, std::optional<SharedText> html,
                             std::optional<std::string> userAgent, ResultCompletion<Content> completion) {
  sendThrough(provider, LexoraService::readerView(std::move(url), std::move(html), std::move(userAgent)),
              [completion = std::move(completion)](platform::HttpResult result, ServiceQueues queues) mutable {
                // From {"content": {...}} only the inner object is mapped; an answer without that
                // key gives no Content.
                handleObjectResult<Content>(std::move(result), "content", std::move(completion), queues);
              });
}


}  // namespace lexora
