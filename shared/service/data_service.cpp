/*
 * Turns finished HTTP results into the completions of service calls. A result without an answer
 * becomes a DataServiceError made from the failure; an answer is mapped to records or checked for
 * an error. Tag lists go on to the shared array handler together with the queues, while the login
 * and empty handlers call their completion directly, on the calling thread.
 */
#include "shared/service/data_service.h"

#include "platform/dispatch/global_queue.h"
#include "platform/dispatch/run_loop.h"

namespace lexora {

ServiceQueues ServiceQueues::process() {
  return {platform::RunLoop::main(), platform::GlobalQueue::get(platform::QoS::Utility)};
}

void DataService::handleTagsResult(platform::HttpResult result, ResultCompletion<List<Tag>> completion,
                                   ServiceQueues queues) {
  handleArrayResult<Tag>(std::move(result), "tags", std::move(completion), queues);
}

void DataService::handleLoginResult(platform::HttpResult result, const ResultCompletion<Login>& completion) {
  if (!result.isSuccess()) {
    completion(std::nullopt, DataServiceError::fromFailure(result.error()));
    return;
  }
  auto mapped = mapObject<Login>(result.response());
  // The error is worked out from the mapped result before its value is moved away. The completion
  // receives both, so it must look at the error as well as the login.
  auto error = answerError(result.response(), mapped);
  completion(std::move(mapped.value), std::move(error));
}

void DataService::handleEmptyResult(platform::HttpResult result,
                                    const std::function<void(std::optional<DataServiceError>)>& completion) {
  std::optional<DataServiceError> error = result.isSuccess() ? DataServiceError::fromResponse(result.response())
                                                             : DataServiceError::fromFailure(result.error());
  // The completion may be empty; the outcome is then dropped.
  if (completion) completion(std::move(error));
}

}  // namespace lexora
