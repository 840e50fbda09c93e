// The error model of every service call: the service's own error records and DataServiceError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http.h"
#include "shared/records/record.h"

namespace lexora {

// One error that the service reported: from the body's "errors" list, or from its
// "error_code" (then only `code` is set).
class APIError final : public ObjectRecord {
  LEX_REGISTERED_RECORD(APIError)
  std::optional<std::string> message;
  std::optional<std::string> code;

  LEX_MAP(self, m) {
    m(LEX_P(message));
    m(LEX_P(code));
  }
};

// The body's "errors" list as one record. Part of the store schema; nothing here builds one.
class APIErrors final : public ObjectRecord {
  LEX_REGISTERED_RECORD(APIErrors)
  List<APIError> errors;

  LEX_MAP(self, m) { m(LEX_P(errors)); }
};

// DataServiceError is what a service call hands its caller besides (or instead of) a record:
// the errors that the service reported, the network layer's failure, and the HTTP status (0
// when no answer arrived).
struct DataServiceError {
  std::optional<std::vector<APIError>> errors;
  std::optional<platform::NetError> networkError;
  std::int64_t statusCode = 0;

  // The error that an answer carries, in this order:
  //   1. "errors" is an array of objects (empty included): those errors, with the status;
  //   2. "error_code" is a string: one error with that code, with the status;
  //   3. a 2xx status: none;
  //   4. otherwise: a status-code failure carrying the answer, with the status.
  static std::optional<DataServiceError> fromResponse(const platform::HttpResponse& response);

  // A failure that produced no usable answer: the status of a status-code failure's answer,
  // else 0.
  static DataServiceError fromFailure(platform::NetError failure);

  // The service's messages (or codes) when it reported errors, else the network failure's
  // description (a transport failure's own text), else a generic text with the status.
  std::string description() const;
};

// The answer's body as JSON (a fragment such as a number is JSON too); none when the body is
// empty or not JSON.
std::optional<Json> parseBody(const platform::HttpResponse& response);

// The value at a dotted key path inside `json`: every step must be a member of an object. An
// empty path is `json` itself.
const Json* valueAtKeyPath(const Json& json, std::string_view keyPath);

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(APIError)
LEX_EXTERN_RECORD(APIErrors)

}  // namespace lexora
