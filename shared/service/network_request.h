// A request kept by the offline queue: what was first sent, without its bearer.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace lexora {


// One queued request, as it was first sent (without its "Authorization" field).
struct NetworkRequest {
  std::string uuid;  // upper-case 8-4-4-4-12 text, drawn when the request is made
  std::string method;
  std::string url;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;  // raw bytes
  int failedPasses = 0;             // passes that ended at this request with a 5xx answer

  // A request with a new random uuid (empty in the unheard-of case that the generator fails).
  static NetworkRequest make(std::string method, std::string url,
                             std::optional<std::map<std::string, std::string>> headers,
                             std::optional<std::string> body);

  friend bool operator==(const NetworkRequest&, const NetworkRequest&) = default;
};

// Removes every header named "Authorization", whatever the case of its name and whatever blanks
// surround it.
void removeAuthorization(NetworkRequest& request);

}  // namespace lexora
