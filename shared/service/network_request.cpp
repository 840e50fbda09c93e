/*
 * Builds queued requests under a random uuid and strips their bearer; make() keeps the headers as
 * given, so a bearer stays until removeAuthorization() runs.
 */
#include "shared/service/network_request.h"

#include <utility>

#include "platform/http/http.h"
#include "platform/security/random.h"

namespace lexora {

NetworkRequest NetworkRequest::make(std::string method, std::string url,
                                    std::optional<std::map<std::string, std::string>> headers,
                                    std::optional<std::string> body) {
  // Positional: the values follow the order of the struct's fields, and failedPasses keeps its 0.
  return NetworkRequest{platform::randomUuidString().value_or(""), std::move(method), std::move(url),
                        std::move(headers), std::move(body)};
}

void removeAuthorization(NetworkRequest& request) {
  if (!request.headers) return;
  std::erase_if(*request.headers,
                [](const auto& field) { return platform::isHeaderNamed(field.first, "Authorization"); });
}

}  // namespace lexora
