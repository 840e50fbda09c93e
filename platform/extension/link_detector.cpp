/*
 * Walks UTF-8 text from left to right and tries three forms at each word start: a URL with a
 * scheme, an e-mail address, then a bare web address. The first form that yields an end wins and
 * the scan resumes there, so matches never overlap. The matchers work in byte offsets; only the
 * finished match's range is converted to UTF-16. Hosts are measured by hostEnd(), while paths and
 * whatever follows a scheme go through extendAndTrim(), which takes greedily and then gives
 * trailing characters back.
 */
#include "platform/extension/link_detector.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace lexora::platform::extension {
namespace {

// The casts to unsigned char matter here and below: plain char may be signed, and the <cctype>
// functions are undefined for negative values other than EOF.
bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// ASCII characters a match may hold.
bool isUrlChar(char c) {
  static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=%";
  return isAlnum(c) || kOthers.find(c) != std::string_view::npos;
}

// A non-ASCII letter, mark or digit belongs to a link. Scripts written without blanks between
// words (Han, kana, Thai, ...) are told apart: their text may run on right after a link.
enum class Letter { none, spaced, unspaced };

Letter letterOf(char32_t c) {
  const auto codePoint = static_cast<UChar32>(c);
  if (c < 0x80 || (U_GET_GC_MASK(codePoint) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return Letter::none;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(codePoint, &status);
  // A failed script lookup counts as spaced, so the letter may still be part of a link.
  return U_SUCCESS(status) && uscript_breaksBetweenLetters(script) ? Letter::unspaced : Letter::spaced;
}

// The byte length of the character at `at`.
std::size_t charLength(std::string_view text, std::size_t at) {
  return isAscii(text[at]) ? 1 : decodeUtf8(text, at).bytes;
}

// The byte length of a non-ASCII letter of a spaced script at `at`; 0 for anything else.
std::size_t spacedLetterLength(std::string_view text, std::size_t at) {
  if (isAscii(text[at])) return 0;
  const DecodedChar c = decodeUtf8(text, at);
  return letterOf(c.codePoint) == Letter::spaced ? c.bytes : 0;
}

// The byte length of a host label's character at `at`; 0 when there is none.
std::size_t labelCharLength(std::string_view text, std::size_t at) {
  // The bounds check lets hostEnd() probe the position after a '.' that ends the text.
  if (at >= text.size()) return 0;
  if (isAscii(text[at])) return isAlnum(text[at]) || text[at] == '-' ? 1 : 0;
  return spacedLetterLength(text, at);
}

bool isWordStart(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  if (!isAscii(before)) {
    // Steps back over continuation bytes (10xxxxxx), at most four bytes in all, to the lead byte
    // of the character before `at`. That character blocks a word start only if it ends exactly at
    // `at` and is a letter of a spaced script: 'é' blocks, 'は' does not.
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return !(decodeUtf8(text, start).bytes == at - start && spacedLetterLength(text, start) > 0);
  }
  return !(isAlnum(before) || before == '.' || before == '-' || before == '_' || before == '@' || before == '/' ||
           before == ':');
}

bool isTopLevelDomain(std::string_view label) {
  static constexpr std::array<std::string_view, 28> kGeneric = {
      "com",  "org",  "net",  "edu",   "gov",  "mil",  "int",  "info", "biz",    "app",
      "dev",  "io",   "ai",   "xyz",   "site", "online", "tech", "news", "blog", "page",
      "link", "club", "shop", "store", "media", "email", "cloud", "web"};
  if (!std::all_of(label.begin(), label.end(), isAlpha)) return false;
  if (label.size() == 2) return true;
  std::string lower(label);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kGeneric.begin(), kGeneric.end(), lower) != kGeneric.end();
}

// The end of a host "label(.label)+" starting at `at` whose last label is a top-level domain.
std::optional<std::size_t> hostEnd(std::string_view text, std::size_t at, bool needsDomain) {
  std::size_t labels = 0;
  std::size_t end = at;
  std::size_t lastLabel = at;
  std::size_t i = at;
  for (;;) {
    const std::size_t start = i;
    while (const std::size_t length = labelCharLength(text, i)) i += length;
    if (i == start) break;
    ++labels;
    lastLabel = start;
    end = i;
    // The dot is taken only when another label follows, so in "See example.com." `end` stays
    // before the full stop, and "a..b" stops after one label.
    if (i < text.size() && text[i] == '.' && labelCharLength(text, i + 1) > 0) {
      ++i;
      continue;
    }
    break;
  }
  if (labels < 2) return std::nullopt;
  // In "example.com:80" the last label starts at 8 and `end` is 11, so "com" is what gets tested.
  if (needsDomain && !isTopLevelDomain(text.substr(lastLabel, end - lastLabel))) return std::nullopt;
  return end;
}

// Extends a match over URL characters and letters from `at`, then drops trailing punctuation and
// unopened closing brackets. Text of a script without blanks that follows an ASCII letter or digit
// is not taken ("example.org/aを見て" ends at "a").
std::size_t extendAndTrim(std::string_view text, std::size_t start, std::size_t at) {
  while (at < text.size()) {
    if (isAscii(text[at])) {
      if (!isUrlChar(text[at])) break;
      ++at;
      continue;
    }
    const DecodedChar c = decodeUtf8(text, at);
    const Letter letter = letterOf(c.codePoint);
    // The byte before decides for unspaced scripts: in "/東京" the first letter follows '/' and the
    // second follows a non-ASCII byte, so both are taken.
    if (letter == Letter::none || (letter == Letter::unspaced && at > start && isAlnum(text[at - 1]))) break;
    at += c.bytes;
  }
  // Works back byte by byte; the characters dropped are all ASCII, so a multi-byte character is
  // never cut. The result may lie before the `at` passed in, which callers must allow for.
  for (;;) {
    if (at <= start) return at;
    const char last = text[at - 1];
    static constexpr std::string_view kTrailing = ".,;:!?'\"";
    if (kTrailing.find(last) != std::string_view::npos) {
      --at;
      continue;
    }
    const char open = last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : '\0';
    if (open != '\0') {
      const std::string_view body = text.substr(start, at - start);
      // Brackets are counted over the whole match: "x_(y))." loses the '.', then one ')' because 1
      // < 2, and keeps the other because the counts are now equal.
      if (std::count(body.begin(), body.end(), open) < std::count(body.begin(), body.end(), last)) {
        --at;
        continue;
      }
    }
    return at;
  }
}

// A URL with "scheme://" or a "mailto:" address at `at`.
std::optional<std::pair<std::size_t, LinkMatch::Kind>> schemeMatch(std::string_view text, std::size_t at) {
  if (!isAlpha(text[at])) return std::nullopt;
  std::size_t i = at + 1;
  while (i < text.size() && (isAlnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  std::string scheme(text.substr(at, i - at));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t body = i + 1;
  if (scheme != "mailto") {
    // This sends "example.com:8080" on to the later matchers: "example.com" has the shape of a
    // scheme, but no "//" follows the colon.
    if (text.substr(body, 2) != "//") return std::nullopt;
    body += 2;
  }
  const std::size_t end = extendAndTrim(text, at, body);
  if (end <= body) return std::nullopt;
  return std::make_pair(end, LinkMatch::Kind::url);
}

std::optional<std::size_t> emailMatch(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size()) {
    if (isAscii(text[i])) {
      if (!isAlnum(text[i]) && std::string_view("._%+-").find(text[i]) == std::string_view::npos) break;
      ++i;
    } else if (const std::size_t length = spacedLetterLength(text, i)) {
      i += length;
    } else {
      break;
    }
  }
  if (i == at || i >= text.size() || text[i] != '@') return std::nullopt;
  // The host must end in a top-level domain, so "user@intranet" is refused.
  const auto end = hostEnd(text, i + 1, true);
  if (!end) return std::nullopt;
  return *end;
}

std::optional<std::size_t> webAddressMatch(std::string_view text, std::size_t at) {
  const bool www = text.size() - at > 4 && std::equal(text.begin() + static_cast<std::ptrdiff_t>(at),
                                                      text.begin() + static_cast<std::ptrdiff_t>(at + 4), "www.",
                                                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  const auto host = hostEnd(text, at, !www);
  if (!host) return std::nullopt;
  std::size_t end = *host;
  // For "john.co@intranet" the e-mail form has already failed, and without this test "john.co"
  // would be reported as a site.
  if (end < text.size() && text[end] == '@') return std::nullopt;  // the user part of something else
  if (end < text.size() && (text[end] == ':' || text[end] == '/' || text[end] == '?' || text[end] == '#')) {
    end = extendAndTrim(text, at, end);
  }
  return std::max(end, *host);
}

}  // namespace

std::vector<LinkMatch> findLinks(std::string_view text) {
  std::vector<LinkMatch> matches;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!(isAlnum(text[at]) || spacedLetterLength(text, at) > 0) || !isWordStart(text, at)) {
      at += charLength(text, at);
      continue;
    }
    std::optional<std::size_t> end;
    LinkMatch match;
    if (auto scheme = schemeMatch(text, at)) {
      end = scheme->first;
      match.kind = LinkMatch::Kind::url;
    } else if ((end = emailMatch(text, at))) {
      match.kind = LinkMatch::Kind::email;
    } else if ((end = webAddressMatch(text, at))) {
      match.kind = LinkMatch::Kind::webAddress;
    }
    if (!end) {
      // Skips the rest of the word. Each position passed over follows a letter, digit, '.' or '-',
      // so none could be a word start. The character at `at` always qualifies, so the scan moves
      // on.
      while (at < text.size()) {
        if (isAscii(text[at]) ? (isAlnum(text[at]) || text[at] == '.' || text[at] == '-') : spacedLetterLength(text, at) > 0) {
          at += charLength(text, at);
        } else {
          break;
        }
      }
      continue;
    }
    match.text = std::string(text.substr(at, *end - at));
    // Converts from bytes: in "é example.com" the match starts at byte 3 but at UTF-16 offset 2.
    match.range = {utf16Offset(text, at), utf16Length(match.text)};
    match.url = match.kind == LinkMatch::Kind::url     ? match.text
                : match.kind == LinkMatch::Kind::email ? "mailto:" + match.text
                                                       : "http://" + match.text;
    matches.push_back(std::move(match));
    // Every matcher returns an end beyond `at`, so the loop always advances.
    at = *end;
  }
  return matches;
}

}  // namespace lexora::platform::extension
