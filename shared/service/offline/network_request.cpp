/*
 * Builds queued requests and answers what the offline queue asks about them. requestKindOf()
 * decides which go first and which may give way when the queue is full, supersedes() which older
 * PUTs a newer one replaces. These checks read the request's fields and change nothing.
 */
#include "shared/service/offline/network_request.h"

#include <utility>

#include "platform/http/http.h"
#include "platform/security/random.h"

namespace lexora {

NetworkRequest NetworkRequest::make(std::string method, std::string url,
                                    std::optional<std::map<std::string, std::string>> headers,
                                    std::optional<platform::HttpBody> body) {
  // bodyFile, accountId and sender stay absent, and failedPasses 0, until a caller sets them.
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

RequestKind requestKindOf(const NetworkRequest& request) {
  // The path of an absolute URL, without its query.
  std::string_view path = request.url;
  const auto scheme = path.find("://");
  if (scheme == std::string_view::npos) return RequestKind::other;
  path.remove_prefix(scheme + 3);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return RequestKind::other;
  path.remove_prefix(slash);
  path = path.substr(0, path.find_first_of("?#"));
  constexpr std::string_view kSave = "/api/v18/save/";
  if (request.method == "POST") {
    if (path == kSave) return RequestKind::save;
    if (path == "/api/v18/track/") return RequestKind::analytics;
    if (path == "/api/v18/reader_view/") return RequestKind::readerView;
  } else if (request.method == "PUT" && path.starts_with(kSave) && path.ends_with('/')) {
    // "/api/v18/save/-12/" gives "-12", then "12": an update. The bare save path passes the test
    // above too; its length wraps to npos, the id is empty and the kind is other.
    std::string_view id = path.substr(kSave.size(), path.size() - kSave.size() - 1);
    if (id.starts_with('-')) id.remove_prefix(1);
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos) return RequestKind::update;
  }
  return RequestKind::other;
}

bool isSameRequest(const NetworkRequest& a, const NetworkRequest& b) {
  // The body comes last, so it is compared only when all else matches.
  return a.uuid == b.uuid && a.method == b.method && a.url == b.url && a.headers == b.headers &&
         a.bodyFile == b.bodyFile && a.body == b.body;
}

bool supersedes(const NetworkRequest& newer, const NetworkRequest& older) {
  // Two absent accounts count as equal; the uuid test keeps a request from superseding itself.
  return newer.method == "PUT" && older.method == "PUT" && newer.url == older.url &&
         newer.accountId == older.accountId && newer.uuid != older.uuid;
}

}  // namespace lexora
