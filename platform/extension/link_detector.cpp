#include "platform/extension/link_detector.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace lexora::platform::extension {
namespace {

bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Characters a match may hold.
bool isUrlChar(char c) {
  static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=%";
  return isAlnum(c) || kOthers.find(c) != std::string_view::npos;
}

bool isLabelChar(char c) { return isAlnum(c) || c == '-'; }

bool isWordStart(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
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
    while (i < text.size() && isLabelChar(text[i])) ++i;
    if (i == start) break;
    ++labels;
    lastLabel = start;
    end = i;
    if (i + 1 < text.size() && text[i] == '.' && isLabelChar(text[i + 1])) {
      ++i;
      continue;
    }
    break;
  }
  if (labels < 2) return std::nullopt;
  if (needsDomain && !isTopLevelDomain(text.substr(lastLabel, end - lastLabel))) return std::nullopt;
  return end;
}

// Extends a match over URL characters from `at`, then drops trailing punctuation and unopened
// closing brackets.
std::size_t extendAndTrim(std::string_view text, std::size_t start, std::size_t at) {
  while (at < text.size() && isUrlChar(text[at])) ++at;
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
    if (text.substr(body, 2) != "//") return std::nullopt;
    body += 2;
  }
  const std::size_t end = extendAndTrim(text, at, body);
  if (end <= body) return std::nullopt;
  return std::make_pair(end, LinkMatch::Kind::url);
}

std::optional<std::size_t> emailMatch(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && (isAlnum(text[i]) || std::string_view("._%+-").find(text[i]) != std::string_view::npos)) ++i;
  if (i == at || i >= text.size() || text[i] != '@') return std::nullopt;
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
    if (!isAlnum(text[at]) || !isWordStart(text, at)) {
      ++at;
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
      while (at < text.size() && (isAlnum(text[at]) || text[at] == '.' || text[at] == '-')) ++at;
      continue;
    }
    match.text = std::string(text.substr(at, *end - at));
    match.range = {utf16Offset(text, at), utf16Length(match.text)};
    match.url = match.kind == LinkMatch::Kind::url     ? match.text
                : match.kind == LinkMatch::Kind::email ? "mailto:" + match.text
                                                       : "http://" + match.text;
    matches.push_back(std::move(match));
    at = *end;
  }
  return matches;
}

}  // namespace lexora::platform::extension
