// The origin of a URL (scheme, host, port): who receives a request sent to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lexora {

struct UrlOrigin {
  std::string scheme;
  std::string host;  // IPv6 literals keep their brackets
  int port = 0;
  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

// Absent for anything but an absolute http or https URL with a host: user info, spaces, control
// or non-ASCII characters and malformed ports are refused.
std::optional<UrlOrigin> parseUrlOrigin(std::string_view url);
// Whether the host of `url` is a loopback address ("localhost", 127.0.0.0/8, [::1]).
bool isLoopbackUrl(std::string_view url);

}  // namespace lexora
