// A request kept by the offline queue: what was first sent, without its bearer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/http/http_body.h"

namespace lexora {


// One queued request, as it was first sent (without its "Authorization" field).
struct NetworkRequest {
  std::string uuid;  // upper-case 8-4-4-4-12 text, drawn when the request is made
  std::string method;
  std::string url;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<platform::HttpBody> body;  // raw bytes
  // A body kept in a file of its own beside the queue, by its SHA-256 in lower-case hex; the
  // body itself is then read only to send it.
  std::optional<std::string> bodyFile = std::nullopt;
  int failedPasses = 0;             // passes that ended at this request without delivering it
  // The account whose login it was sent under; absent: sent without a login.
  std::optional<std::int64_t> accountId = std::nullopt;
  // The live process sending it now, as platform::currentProcessTag() names it; absent: none.
  std::optional<std::string> sender = std::nullopt;

  // A request with a new random uuid (empty in the unheard-of case that the generator fails).
  static NetworkRequest make(std::string method, std::string url,
                             std::optional<std::map<std::string, std::string>> headers,
                             std::optional<platform::HttpBody> body);

  friend bool operator==(const NetworkRequest&, const NetworkRequest&) = default;
};

// The same request: what was sent, whatever its failure count and sender say.
bool isSameRequest(const NetworkRequest& a, const NetworkRequest& b);

// True when `newer` replaces the state that `older` sets: both PUT the same URL under the same
// account, and a PUT carries the whole state.
bool supersedes(const NetworkRequest& newer, const NetworkRequest& older);

// What a queued request is, by its method and path: the queue keeps saves and updates first.
enum class RequestKind { save, update, analytics, readerView, other };
RequestKind requestKindOf(const NetworkRequest& request);

// Removes every header named "Authorization", whatever the case of its name and whatever blanks
// surround it.
void removeAuthorization(NetworkRequest& request);

}  // namespace lexora
