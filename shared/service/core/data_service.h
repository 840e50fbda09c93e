// The result paths of service calls: an answer's body mapped into records, with the error that
// the answer or the failure carries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dispatch/executor.h"
#include "platform/dispatch/work_count.h"
#include "platform/http/http.h"
#include "shared/records/content.h"
#include "shared/records/library.h"
#include "shared/records/record.h"
#include "shared/service/core/login.h"
#include "shared/service/core/parameters.h"
#include "shared/service/core/service_error.h"
#include "shared/service/core/shared_text.h"

namespace lexora {

class LexoraApiProvider;

// Where the result paths run their work: answers are mapped on `utility` and completions run
// on `main`; `work`, when given, counts each answer from its arrival until its completion has
// returned.
struct ServiceQueues {
  platform::Executor& main;
  platform::Executor& utility;
  platform::WorkCount* work = nullptr;
};

// A record mapped from an answer, or the JSON-mapping failure that carries the answer.
template <class T>
using Mapped = platform::Result<T, platform::NetError>;

// The object at `keyPath` of the body (the whole body for an empty path) as a T. Fails unless
// the body is a JSON object and the value there is an object.
template <RecordType T>
Mapped<T> mapObject(const platform::HttpResponse& response, std::string_view keyPath = {}) {
  auto body = parseBody(response);
  const Json* at = body && body->is_object() ? valueAtKeyPath(*body, keyPath) : nullptr;
  if (!at || !at->is_object()) return platform::NetError::jsonMapping(response);
  return fromJson<T>(*at);
}

// The array at `keyPath` of the body (the whole body for an empty path) as a list of T. Fails
// unless the value there is an array whose every element is an object; an empty array is an
// empty list.
template <RecordType T>
Mapped<List<T>> mapArray(const platform::HttpResponse& response, std::string_view keyPath = {}) {
  auto body = parseBody(response);
  const Json* at = nullptr;
  if (body) {
    if (keyPath.empty()) {
      at = &*body;
    } else if (body->is_object()) {
      at = valueAtKeyPath(*body, keyPath);
    }
  }
  bool usable = at && at->is_array();
  if (usable) {
    for (const auto& e : *at) usable = usable && e.is_object();
  }
  if (!usable) return platform::NetError::jsonMapping(response);
  return arrayFromJson<T>(*at);
}

template <class T>
using ResultCompletion = std::function<void(std::optional<T>, std::optional<DataServiceError>)>;

// DataService's result paths. Every path hands its completion the mapped record (or none) and
// the error (or none); both may come together, and callers decide by the error first:
//
//   failure                              -> none, DataServiceError::fromFailure
//   answer with an error (see fromResponse) -> the record when the body maps, that error
//   2xx answer without one, body maps    -> the record, none
//   2xx answer without one, body does not map (empty, not JSON, record missing)
//                                        -> none, a JSON-mapping failure with the status
//
// handleResult and its siblings complete a failure at once on the calling queue; an answer is
// mapped on queues.utility and completed on queues.main. handleLoginResult and handleEmptyResult
// do everything at once on the calling queue.
class DataService {
 public:
  // Requests. Each sends one endpoint value through `provider` (LexoraApiProvider::shared(), the
  // installed process context's, when none is given), whose response handler sees the answer
  // first, and completes exactly once, on the main queue, through the result path above.

  // POST "save": the whole answer as a UserSaveRequest.
  static void save(LexoraApiProvider& provider, std::string url, std::optional<SharedText> html,
                   std::optional<std::string> userAgent, std::optional<ContentSaveDetails> details,
                   ResultCompletion<UserSaveRequest> completion);
  static void save(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
                   std::optional<ContentSaveDetails> details, ResultCompletion<UserSaveRequest> completion);

  // PUT "save/<id>/": the edits of the saved item whose save answer had `id`.
  static void savePut(LexoraApiProvider& provider, std::int64_t id, ContentSaveDetails details,
                      ResultCompletion<UserSaveRequest> completion);
  static void savePut(std::int64_t id, ContentSaveDetails details, ResultCompletion<UserSaveRequest> completion);

  // POST "reader_view": the answer's "content" as a Content.
  static void readerView(LexoraApiProvider& provider, std::string url, std::optional<SharedText> html,
                         std::optional<std::string> userAgent, ResultCompletion<Content> completion);
  static void readerView(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
                         ResultCompletion<Content> completion);

  // The whole body as a T.
  template <RecordType T>
  static void handleResult(platform::HttpResult result, ResultCompletion<T> completion,
                           ServiceQueues queues) {
    handle<T>(std::move(result), [](const platform::HttpResponse& r) { return mapObject<T>(r); },
              std::move(completion), queues);
  }

  // The object at `keyPath` as a T.
  template <RecordType T>
  static void handleObjectResult(platform::HttpResult result, std::string keyPath, ResultCompletion<T> completion,
                                 ServiceQueues queues) {
    handle<T>(std::move(result), [keyPath](const platform::HttpResponse& r) { return mapObject<T>(r, keyPath); },
              std::move(completion), queues);
  }

  // The array at `keyPath` as a list of T.
  template <RecordType T>
  static void handleArrayResult(platform::HttpResult result, std::string keyPath, ResultCompletion<List<T>> completion,
                                ServiceQueues queues) {
    handle<List<T>>(std::move(result),
                    [keyPath](const platform::HttpResponse& r) { return mapArray<T>(r, keyPath); },
                    std::move(completion), queues);
  }

  // The array at "tags" as a list of Tag.
  static void handleTagsResult(platform::HttpResult result, ResultCompletion<List<Tag>> completion,
                               ServiceQueues queues);

  // The whole body as a Login, synchronously.
  static void handleLoginResult(platform::HttpResult result, const ResultCompletion<Login>& completion);

  // No record: only the error, synchronously. `completion` may be empty.
  static void handleEmptyResult(platform::HttpResult result,
                                const std::function<void(std::optional<DataServiceError>)>& completion = nullptr);

  // The error that goes with a mapped answer: fromResponse, else the mapping failure when
  // nothing was mapped.
  template <class T>
  static std::optional<DataServiceError> answerError(const platform::HttpResponse& response, const Mapped<T>& mapped) {
    auto error = DataServiceError::fromResponse(response);
    if (!error && !mapped.ok()) error = DataServiceError{std::nullopt, mapped.error(), response.statusCode};
    return error;
  }

  // Hands the mapped record (when there is one) and the answer's error to `completion`.
  template <class T>
  static void complete(const platform::HttpResponse& response, Mapped<T> mapped, const ResultCompletion<T>& completion) {
    auto error = answerError(response, mapped);
    completion(mapped.ok() ? std::optional<T>(std::move(mapped).value()) : std::nullopt, std::move(error));
  }

 private:
  template <class T>
  static void handle(platform::HttpResult result, std::function<Mapped<T>(const platform::HttpResponse&)> map,
                     ResultCompletion<T> completion, ServiceQueues queues) {
    if (!result.isSuccess()) {
      completion(std::nullopt, DataServiceError::fromFailure(result.error()));
      return;
    }
    platform::Executor& main = queues.main;
    platform::WorkCount::Token working = queues.work ? queues.work->begin() : nullptr;
    queues.utility.async([response = result.response(), map = std::move(map), completion = std::move(completion),
                          &main, working]() mutable {
      auto mapped = map(response);
      main.async([response = std::move(response), mapped = std::move(mapped), completion = std::move(completion),
                  working]() mutable {
        complete<T>(response, std::move(mapped), completion);
        working.reset();  // after the completion, and whatever it sent, has been counted
      });
    });
  }
};

}  // namespace lexora
