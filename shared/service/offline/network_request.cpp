#include "shared/service/offline/network_request.h"

#include <utility>

#include "platform/http/http.h"
#include "platform/security/random.h"

namespace lexora {

NetworkRequest NetworkRequest::make(std::string method, std::string url,
                                    std::optional<std::map<std::string, std::string>> headers,
                                    std::optional<platform::HttpBody> body) {
  NetworkRequest request;
  request.uuid = platform::randomUuidString().value_or("");
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

void removeAuthorization(NetworkRequest& request) {
  if (!request.headers) return;
  std::erase_if(*request.headers,
                [](const auto& field) { return platform::isHeaderNamed(field.first, "Authorization"); });
}

bool isSameRequest(const NetworkRequest& a, const NetworkRequest& b) {
  return a.uuid == b.uuid && a.method == b.method && a.url == b.url && a.headers == b.headers &&
         a.bodyFile == b.bodyFile && a.body == b.body;
}

bool supersedes(const NetworkRequest& newer, const NetworkRequest& older) {
  return newer.method == "PUT" && older.method == "PUT" && newer.url == older.url &&
         newer.accountId == older.accountId && newer.uuid != older.uuid;
}

}  // namespace lexora
