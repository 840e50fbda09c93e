/*
 * Splits a URL into scheme, host and port in one normal form, so that two origins can be compared
 * member by member. parseUrlOrigin refuses what it cannot read with certainty, and isLoopbackUrl
 * builds on its result, so a refused URL is never loopback.
 */
#include "shared/service/offline/url_origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

#include "platform/extension/url.h"

namespace lexora {

namespace {

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::optional<UrlOrigin> parseUrlOrigin(std::string_view url) {
  for (unsigned char c : url) {
    // Checked over the whole URL, path and query included, before it is split. It also keeps a
    // zero byte from reaching strchr, which would match it against the terminator.
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    if (std::strchr("\"<>\\^`{|}", c) != nullptr) return std::nullopt;
  }
  const auto parts = platform::extension::splitUrl(url);
  if (!parts || !parts->hasAuthority || parts->userInfoLength > 0 || parts->host.empty()) return std::nullopt;
  UrlOrigin origin;
  origin.scheme = lowerAscii(parts->scheme);
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;

  const std::string_view host = parts->host;
  if (host.front() == '[') {
    const std::string literal(host.substr(1, host.size() - 2));
    in6_addr address{};
    if (::inet_pton(AF_INET6, literal.c_str(), &address) != 1) return std::nullopt;
  } else {
    for (unsigned char c : host) {
      if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return std::nullopt;
    }
  }
  origin.host = lowerAscii(host);

  origin.port = origin.scheme == "https" ? 443 : 80;
  // A colon with nothing after it keeps the scheme's default port.
  if (parts->port && !parts->port->empty()) {
    // At most five digits, 1 to 65535.
    const auto port = parts->port->size() <= 5 ? platform::extension::portNumber(*parts->port) : std::nullopt;
    if (!port || *port < 1) return std::nullopt;
    origin.port = *port;
  }
  return origin;
}

bool isLoopbackUrl(std::string_view url) {
  const auto origin = parseUrlOrigin(url);
  if (!origin) return false;
  if (origin->host == "localhost" || origin->host == "[::1]") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, origin->host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace lexora
