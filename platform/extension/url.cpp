/*
 * Turns text into a Url, or refuses it. Url::parse() first brings non-ASCII text into ASCII form,
 * then parseAscii() checks the characters, cuts the text with splitUrl() and copies the pieces
 * into the object. Besides the pieces, a Url keeps its whole text and byte offsets into it for the
 * user info and the end of the path; withoutQueryAndFragment() and withoutUserInfo() cut by these,
 * so text and offsets must change together.
 */
#include "platform/extension/url.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "platform/extension/utf16.h"

namespace lexora::platform::extension {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a character that isHex() accepts: 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool isUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isAllowed(char c) {
  // '%' is left out on purpose: isWellFormed() accepts it only as the start of a complete escape.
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
      // The length test guards the two reads after it and refuses a cut-off escape such as "a%2".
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
    // Any other character before the first ':' rules a scheme out, so "a/b:c" has none, while
    // "localhost:80" gives 9 because its start has the shape of a scheme.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Percent-encodes every byte of `text` that `keep` does not keep.
template <class Keep>
std::string percentEncode(std::string_view text, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (keep(c)) {
      out += c;
    } else {
      // Unsigned, so that the shift gives an index from 0 to 15: byte 0xC3 becomes "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string percentEncodeNonAscii(std::string_view text) {
  // '%' is ASCII and is kept, so escapes already in the text are not encoded a second time.
  return percentEncode(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What a host may hold once it is ASCII: a registered name's characters, no escapes.
bool isRegisteredName(std::string_view host) {
  static constexpr std::string_view kOthers = "-._~!$&'()*+,;=";
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || kOthers.find(c) != std::string_view::npos;
  });
}

const UIDNA* idna() {
  // Opened once, on first use, and kept for the life of the process; initialisation of a local
  // static is thread-safe. A failed opening is remembered too, and idnaHost() then refuses every
  // host.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps letters such as 'ß' as themselves instead of mapping them
    // to "ss".
    UIDNA* made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return instance;
}

// The IDNA ASCII form of a host; none when IDNA refuses it. Hyphen placement is not checked (as
// for ASCII hosts).
std::optional<std::string> idnaHost(std::string_view host) {
  const UIDNA* converter = idna();
  // ICU takes lengths as int32_t; this limit keeps both the host's size and the doubled buffer
  // size below within range.
  if (converter == nullptr || host.size() > INT32_MAX / 4) return std::nullopt;
  constexpr uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(host.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The status must be fresh for each attempt, because ICU functions return at once when handed
    // a failure.
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(converter, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the length it needs, so the second attempt has a buffer of the
      // right size.
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Faults in the name itself are reported in info.errors and not in the status, so both have to
    // be looked at.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    // IDNA mapping can produce ASCII delimiters, for example '/' from the fullwidth '／'. Without
    // this check such a character would move the end of the host when the result is split.
    if (!isAscii(out) || !isRegisteredName(out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// Non-ASCII text in its ASCII form: the host through IDNA, everything else percent-encoded as
// UTF-8. None for text that is not UTF-8 or holds a blank or a control character.
std::optional<std::string> encodeNonAscii(std::string_view text) {
  // Checks the whole text before any encoding: once percent-encoded, a stray byte or an
  // ideographic space would look like any other escape and pass isWellFormed().
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decodeUtf8(text, i);
    if (c.codePoint == U'\uFFFD' && c.bytes == 1) return std::nullopt;
    const auto codePoint = static_cast<UChar32>(c.codePoint);
    if (u_hasBinaryProperty(codePoint, UCHAR_WHITE_SPACE) || u_charType(codePoint) == U_CONTROL_CHAR) return std::nullopt;
    i += c.bytes;
  }
  std::string out;
  std::string_view rest = text;
  if (const std::size_t length = schemeLength(rest); length > 0) {
    out += rest.substr(0, length + 1);
    rest.remove_prefix(length + 1);
  }
  if (rest.starts_with("//")) {
    out += "//";
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last '@' ends the user info, as in splitUrl(); the two must agree on where the host
    // starts.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out += percentEncodeNonAscii(authority.substr(0, at + 1));
      authority.remove_prefix(at + 1);
    }
    // An IP literal in brackets is ASCII or nothing; a name runs to its port.
    const std::size_t hostEnd = authority.starts_with('[') ? authority.size() : std::min(authority.find(':'), authority.size());
    const std::string_view host = authority.substr(0, hostEnd);
    // An ASCII host skips IDNA and keeps its spelling, including upper case.
    if (isAscii(host)) {
      out += host;
    } else if (host.starts_with('[')) {
      return std::nullopt;
    } else if (auto ascii = idnaHost(host)) {
      out += *ascii;
    } else {
      return std::nullopt;
    }
    out += percentEncodeNonAscii(authority.substr(hostEnd));
  }
  // Path, query and fragment keep their delimiters, which are ASCII: "/東?q" becomes
  // "/%E6%9D%B1?q".
  out += percentEncodeNonAscii(rest);
  return out;
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it stays as it stands. Decoding is a single pass, so
    // "%2541" gives "%41". The result may hold any byte, including null, and need not be UTF-8.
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
  if (!isAscii(text)) {
    const auto encoded = encodeNonAscii(text);
    // The Url is built from the encoded text, so its text and offsets refer to the ASCII form and
    // not to what the caller passed.
    return encoded ? parseAscii(*encoded) : std::nullopt;
  }
  return parseAscii(text);
}

std::optional<UrlParts> splitUrl(std::string_view text) {
  UrlParts parts;
  std::string_view rest = text;
  if (const std::size_t length = schemeLength(rest); length > 0) {
    parts.scheme = rest.substr(0, length);
    rest.remove_prefix(length + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      // `rest` still begins at the authority here, so the difference in sizes is its offset in
      // `text`. The length includes the '@'.
      parts.userInfoStart = text.size() - rest.size();
      parts.userInfoLength = at + 1;
      authority.remove_prefix(at + 1);
    }
    rest.remove_prefix(end);
    std::string_view host = authority;
    if (host.starts_with('[')) {
      // An IP literal holds colons of its own, so its port is looked for only after the ']':
      // "[::1]:80" gives host "[::1]" and port "80". Anything but a ':' after the bracket is
      // refused.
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
    // "h:" gives a port that is present but empty, which differs from no port at all.
    if (authority.starts_with(':')) parts.port = authority.substr(1);
    parts.hasAuthority = true;
    parts.host = host;
  }
  const std::size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
  parts.path = rest.substr(0, pathEnd);
  // Marks the end of the path whether or not a query follows: it is the place of the '?', else of
  // the '#', else the length of the text.
  parts.queryStart = text.size() - rest.size() + pathEnd;
  rest.remove_prefix(pathEnd);
  if (rest.starts_with('?')) {
    const std::size_t end = std::min(rest.find('#'), rest.size());
    // A lone '?' gives an empty query, not an absent one.
    parts.query = rest.substr(1, end - 1);
    rest.remove_prefix(end);
  }
  if (rest.starts_with('#')) parts.fragment = rest.substr(1);
  return parts;
}

std::optional<int> portNumber(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // With leading zeros gone ("00080" is 80), more than five digits cannot be a port, and five
  // digits at most keep the sum below within an int.
  if (digits.size() > 5) return std::nullopt;
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  if (value > 65535) return std::nullopt;
  return value;
}

std::optional<Url> Url::parseAscii(std::string_view text) {
  if (!isWellFormed(text)) return std::nullopt;
  const auto parts = splitUrl(text);
  if (!parts) return std::nullopt;
  // An empty port counts as none given.
  if (parts->port && !parts->port->empty() && !portNumber(*parts->port)) return std::nullopt;
  Url url;
  url.text_ = std::string(text);
  url.scheme_ = std::string(parts->scheme);
  std::transform(url.scheme_.begin(), url.scheme_.end(), url.scheme_.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  url.hasAuthority_ = parts->hasAuthority;
  url.host_ = std::string(parts->host);
  url.userInfoStart_ = parts->userInfoStart;
  url.userInfoLength_ = parts->userInfoLength;
  // Asked only now because the scheme, in lower case, and the host have to be in place first.
  if (url.isWebUrl() && url.host_.empty()) return std::nullopt;
  url.path_ = std::string(parts->path);
  url.queryStart_ = parts->queryStart;
  if (parts->query) url.query_ = std::string(*parts->query);
  if (parts->fragment) url.fragment_ = std::string(*parts->fragment);
  return url;
}

std::optional<Url> Url::fileUrl(std::string_view absolutePath) {
  if (!absolutePath.starts_with('/')) return std::nullopt;
  static constexpr std::string_view kPathOthers = "/@!$&'()*+,;=:";
  const std::string text = "file://" + percentEncode(absolutePath, [](char c) {
    return isUnreserved(c) || kPathOthers.find(c) != std::string_view::npos;
  });
  return parse(text);
}

std::string Url::decodedPath() const { return percentDecode(path_); }

std::string Url::lastPathComponent() const {
  std::string_view path = path_;
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // A path of slashes alone shrinks to "/", while an empty path falls through and gives an empty
  // string.
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  // Splits before decoding, so an escaped slash does not separate: "/x/a%2Fb/" gives "a/b".
  return percentDecode(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Url::withoutQueryAndFragment() const { return text_.substr(0, queryStart_); }

Url Url::withoutUserInfo() const {
  Url url = *this;
  url.text_.erase(userInfoStart_, userInfoLength_);
  url.queryStart_ -= userInfoLength_;
  url.userInfoStart_ = 0;
  url.userInfoLength_ = 0;
  return url;
}

}  // namespace lexora::platform::extension
