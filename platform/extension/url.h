// Url: a URL value as the phone's URL type parses it from a string.
//
// parse() accepts an absolute URL ("https://example.com/a?b#c", "mailto:a@b.c", "file:///tmp/x")
// or a relative reference without a scheme ("example.com/a"), as long as every character is one
// a URL may hold: ASCII letters, digits and -._~:/?#[]@!$&'()*+,;=, and % followed by two hex
// digits; at most one '#'. Anything else (an empty string, a blank, a control character,
// <>"{}|\^`) does not parse. An ASCII string is kept as it was given: absoluteString() returns it
// unchanged.
//
// Non-ASCII text (valid UTF-8 without blanks or control characters) is encoded first: a host that
// holds it is converted to its IDNA ASCII form ("bücher.example" becomes
// "xn--bcher-kva.example"), and every other component is percent-encoded as UTF-8
// ("/café" becomes "/caf%C3%A9"); absoluteString() returns the encoded form. A host that IDNA
// refuses does not parse.
//
// An http or https URL needs "//" and a host: "https://", "https:///a" and "https:example.org"
// do not parse. A port is at most 65535.
//
// Components follow RFC 3986: scheme (lowercase for comparisons; empty for a relative reference),
// then, after "//", the authority (user info, host, port), the path, the query after '?', the
// fragment after '#'. A relative reference has no authority: "example.com/a" is all path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lexora::platform::extension {

class Url {
 public:
  static std::optional<Url> parse(std::string_view text);
  // "file://" followed by the absolute path, percent-encoding what a path may not hold. A
  // relative path does not make a file URL.
  static std::optional<Url> fileUrl(std::string_view absolutePath);

  const std::string& absoluteString() const { return text_; }
  // Lowercase; empty for a relative reference.
  const std::string& scheme() const { return scheme_; }
  bool isFileUrl() const { return scheme_ == "file"; }
  // Whether the scheme is http or https.
  bool isWebUrl() const { return scheme_ == "http" || scheme_ == "https"; }

  bool hasAuthority() const { return hasAuthority_; }
  const std::string& host() const { return host_; }        // empty without authority
  const std::string& path() const { return path_; }        // still percent-encoded
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The path with percent escapes decoded (a file URL's file path).
  std::string decodedPath() const;
  // The path's last non-empty segment, decoded; "/" for the root; empty for an empty path.
  std::string lastPathComponent() const;
  // The URL without its query and fragment.
  std::string withoutQueryAndFragment() const;
  // The same URL without its user information ("user:password@"), for logs and analytics.
  Url withoutUserInfo() const;
  bool hasUserInfo() const { return userInfoLength_ > 0; }

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  Url() = default;
  static std::optional<Url> parseAscii(std::string_view text);

  std::string text_;
  std::string scheme_;
  bool hasAuthority_ = false;
  std::string host_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::size_t queryStart_ = std::string::npos;  // where '?' or '#' begins, for the stripped form
  std::size_t userInfoStart_ = 0;                // the user information and its '@' in text_
  std::size_t userInfoLength_ = 0;
};

// A URL's text split into its parts as RFC 3986 reads them, without checking their characters:
// every URL reader here starts from it and adds its own rules. None when an IP literal's
// brackets are not closed or something other than a port follows them.
struct UrlParts {
  std::string_view scheme;  // as written; empty for a relative reference
  bool hasAuthority = false;
  std::size_t userInfoStart = 0;   // in the text
  std::size_t userInfoLength = 0;  // with its '@'; 0 without user information
  std::string_view host;           // an IP literal keeps its brackets
  std::optional<std::string_view> port;  // what follows the host's ':' (may be empty)
  std::string_view path;
  std::size_t queryStart = 0;  // where '?' or '#' begins, else the text's end
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};
std::optional<UrlParts> splitUrl(std::string_view text);

// The value of a port's digits (leading zeros allowed), 0 to 65535; none for an empty port,
// anything but digits or a larger number.
std::optional<int> portNumber(std::string_view digits);

// Percent-decodes `text`; a '%' without two hex digits stays as it is.
std::string percentDecode(std::string_view text);

}  // namespace lexora::platform::extension
