/*
 * Turns HTTP answers and network failures into one error value and gives it a readable text. An
 * answer's body is parsed first and searched for the service's own errors; the status decides only
 * when the body names none. The key path lookup used for that search returns pointers into the
 * parsed JSON, so that JSON has to outlive them.
 */
#include "shared/service/core/service_error.h"

#include <utility>

#include "platform/json/json_text.h"

namespace lexora {

LEX_REGISTER(APIError)
LEX_REGISTER(APIErrors)

std::optional<Json> parseBody(const platform::HttpResponse& response) {
  if (response.body.empty()) return std::nullopt;
  Json json = platform::parseJson(response.body);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

const Json* valueAtKeyPath(const Json& json, std::string_view keyPath) {
  const Json* at = &json;
  // For "a.b" the first round steps into member "a" and leaves "b"; the second steps into "b" and
  // leaves nothing, which ends the loop. A member whose own name holds a dot cannot be reached.
  while (!keyPath.empty()) {
    auto dot = keyPath.find('.');
    auto key = keyPath.substr(0, dot);
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
    keyPath = dot == std::string_view::npos ? std::string_view{} : keyPath.substr(dot + 1);
  }
  return at;
}

std::optional<DataServiceError> DataServiceError::fromResponse(const platform::HttpResponse& response) {
  const std::int64_t status = response.statusCode;
  auto body = parseBody(response);
  if (body && body->is_object()) {
    // The body is examined before the status, so a 200 answer with an "errors" array is still an
    // error.
    if (const Json* errors = valueAtKeyPath(*body, "errors"); errors && errors->is_array()) {
      bool allObjects = true;
      // One element that is not an object rejects the whole list, and "error_code" is tried next.
      // An empty list passes.
      for (const auto& e : *errors) allObjects = allObjects && e.is_object();
      if (allObjects) return DataServiceError{arrayFromJson<APIError>(*errors), std::nullopt, status};
    }
    if (const Json* code = valueAtKeyPath(*body, "error_code"); code && code->is_string()) {
      APIError error;
      error.code = code->get<std::string>();
      return DataServiceError{std::vector<APIError>{std::move(error)}, std::nullopt, status};
    }
  }
  if (status >= 200 && status <= 299) return std::nullopt;
  return DataServiceError{std::nullopt, platform::NetError::statusCode(response), status};
}

DataServiceError DataServiceError::fromFailure(platform::NetError failure) {
  // The status is read before the failure is moved into the result.
  std::int64_t status = 0;
  if (failure.kind() == platform::NetError::Kind::StatusCode && failure.response()) {
    status = failure.response()->statusCode;
  }
  return DataServiceError{std::nullopt, std::move(failure), status};
}

std::string DataServiceError::description() const {
  // An empty error list falls through to the generic text. A message "Bad" with code "x", followed
  // by an error with neither, reads "Bad (x); unknown error".
  if (errors && !errors->empty()) {
    std::string text;
    for (const auto& e : *errors) {
      if (!text.empty()) text += "; ";
      if (e.message) {
        text += *e.message;
        if (e.code) text += " (" + *e.code + ")";
      } else {
        text += e.code.value_or("unknown error");
      }
    }
    return text;
  }
  if (networkError) return networkError->description();
  return "The service reported an error (status " + std::to_string(statusCode) + ").";
}

}  // namespace lexora
