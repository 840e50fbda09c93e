#include "platform/extension/url.h"

#include <algorithm>
#include <cctype>

namespace lexora::platform::extension {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool isUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isAllowed(char c) {
  static constexpr std::string_view kReservedAndOthers = ":/?#[]@!$&'()*+,;=";
  return isUnreserved(c) || kReservedAndOthers.find(c) != std::string_view::npos;
}

// Characters and escapes only; at most one '#'.
bool isWellFormed(std::string_view text) {
  if (text.empty()) return false;
  if (std::count(text.begin(), text.end(), '#') > 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!isAllowed(c)) return false;
  }
  return true;
}

// The length of a scheme at the start of `text` (before its ':'), or 0 when there is none.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<Url> Url::parse(std::string_view text) {
  if (!isWellFormed(text)) return std::nullopt;
  Url url;
  url.text_ = std::string(text);
  std::string_view rest = text;
  if (const std::size_t length = schemeLength(rest); length > 0) {
    url.scheme_ = std::string(rest.substr(0, length));
    std::transform(url.scheme_.begin(), url.scheme_.end(), url.scheme_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    rest.remove_prefix(length + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
      const std::size_t close = host.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view after = host.substr(close + 1);
      if (!after.empty() && !after.starts_with(':')) return std::nullopt;
      host = host.substr(0, close + 1);
      authority = after;
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
      authority = host.substr(colon);
      host = host.substr(0, colon);
    } else {
      authority = {};
    }
    if (authority.starts_with(':')) {
      const std::string_view port = authority.substr(1);
      if (!std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        return std::nullopt;
      }
    }
    url.hasAuthority_ = true;
    url.host_ = std::string(host);
  }
  const std::size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
  url.path_ = std::string(rest.substr(0, pathEnd));
  url.queryStart_ = text.size() - rest.size() + pathEnd;
  rest.remove_prefix(pathEnd);
  if (rest.starts_with('?')) {
    const std::size_t end = std::min(rest.find('#'), rest.size());
    url.query_ = std::string(rest.substr(1, end - 1));
    rest.remove_prefix(end);
  }
  if (rest.starts_with('#')) url.fragment_ = std::string(rest.substr(1));
  return url;
}

std::optional<Url> Url::fileUrl(std::string_view absolutePath) {
  if (!absolutePath.starts_with('/')) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (const char c : absolutePath) {
    if (isUnreserved(c) || c == '/' || c == '@' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' ||
        c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':') {
      text += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    }
  }
  return parse(text);
}

std::string Url::decodedPath() const { return percentDecode(path_); }

std::string Url::lastPathComponent() const {
  std::string_view path = path_;
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return percentDecode(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Url::withoutQueryAndFragment() const { return text_.substr(0, queryStart_); }

}  // namespace lexora::platform::extension
