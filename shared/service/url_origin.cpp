/*
 * Splits an http or https URL into lower-case scheme, host and port, and answers none as soon as a
 * part breaks the rules. The loopback test builds on that parse, so a URL that does not parse is
 * not loopback.
 */
#include "shared/service/url_origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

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
    // This also rejects a zero byte, which strchr below would otherwise find as the list's
    // terminator.
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    if (std::strchr("\"<>\\^`{|}", c) != nullptr) return std::nullopt;
  }
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  UrlOrigin origin;
  origin.scheme = lowerAscii(url.substr(0, separator));
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::string_view afterHost;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string literal(authority.substr(1, close - 1));
    in6_addr address{};
    if (::inet_pton(AF_INET6, literal.c_str(), &address) != 1) return std::nullopt;
    // The brackets stay in the host, which is why isLoopbackUrl() compares with "[::1]".
    host = authority.substr(0, close + 1);
    afterHost = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (host.empty()) return std::nullopt;
    for (unsigned char c : host) {
      if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return std::nullopt;
    }
  }
  origin.host = lowerAscii(host);

  origin.port = origin.scheme == "https" ? 443 : 80;
  if (!afterHost.empty()) {
    if (afterHost.front() != ':') return std::nullopt;
    const std::string_view digits = afterHost.substr(1);
    if (!digits.empty()) {
      // Five digits reach at most 99999, so the sum fits an int before the range check.
      if (digits.size() > 5) return std::nullopt;
      int port = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (port < 1 || port > 65535) return std::nullopt;
      origin.port = port;
    }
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
