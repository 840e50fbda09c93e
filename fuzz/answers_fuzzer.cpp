// Arbitrary service answers (status, header fields and body) through every result path: the
// save, reader-view, login, tags and empty results, the error model and its texts, as a success,
// a status-code failure and a transport failure that carries the answer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shared/service/core/data_service.h"
#include "shared/service/provider/plugins.h"
#include "shared/service/logger/remote_logger.h"

namespace {

using namespace lexora;

// Runs what it is given when drained, as a queue would, never inside async().
class Drained final : public platform::Executor {
 public:
  void async(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  void drain() {
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }

 private:
  std::deque<std::function<void()>> tasks_;
};


void checkError(const std::optional<DataServiceError>& error) {
  if (error) (void)scrubLogText(error->description());
}

void throughEveryPath(const platform::HttpResult& result) {
  Drained queue;
  ServiceQueues queues{queue, queue};
  int calls = 0;
  auto count = [&calls](auto, std::optional<DataServiceError> error) {
    ++calls;
    checkError(error);
  };
  DataService::handleResult<UserSaveRequest>(result, count, queues);
  DataService::handleObjectResult<Content>(result, "content", count, queues);
  DataService::handleTagsResult(result, count, queues);
  DataService::handleArrayResult<Tag>(result, "", count, queues);
  queue.drain();
  FUZZ_CHECK(calls == 4);
  DataService::handleLoginResult(result, count);
  DataService::handleEmptyResult(result, [&calls](std::optional<DataServiceError> error) {
    ++calls;
    checkError(error);
  });
  FUZZ_CHECK(calls == 6);
  if (const auto* answer = answerOf(result)) (void)requestLogAttribute(answer->request, answer->statusCode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  platform::HttpResponse response;
  response.statusCode = input.ConsumeBool() ? input.ConsumeIntegralInRange(100, 599) : input.ConsumeIntegral<int>();
  const int fields = input.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < fields; ++i) {
    std::string name = input.ConsumeRandomLengthString(32);
    response.headers.emplace_back(std::move(name), input.ConsumeRandomLengthString(64));
  }
  response.request.method = platform::HttpMethod::Post;
  response.request.url = "https://api.lexora.app/api/v18/" + input.ConsumeRandomLengthString(32);
  response.body = input.ConsumeRemainingBytesAsString();

  throughEveryPath(platform::HttpResult::success(response));
  throughEveryPath(platform::HttpResult::failure(platform::NetError::statusCode(response)));
  throughEveryPath(platform::HttpResult::failure(platform::NetError::transport(
      platform::TransportError::make(platform::TransportError::Code::DataLengthExceedsMaximum), response)));
  return 0;
}
