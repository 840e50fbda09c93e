// The system's link detector for plain text: finds what a reader would take for links, in the
// order they stand in the text.
//
// A match is one of:
// - a URL with a scheme and "//" ("https://example.com/a", "ftp://host/x", "lexora://content"),
//   or a "mailto:" address;
// - a web address without a scheme: "www." and a host, or a host whose last label is a top-level
//   domain (any two letters, or a common generic one such as com, org, net, io, app), optionally
//   followed by a port, a path, a query and a fragment ("example.com/a", "news.example.org:8080");
// - an e-mail address ("a@example.com").
// A match starts where a word starts (not right after a letter, digit, '.', '-', '_', '@', '/'
// or ':'), takes the ASCII characters a URL may hold and non-ASCII letters, marks and digits, and
// leaves out trailing punctuation (. , ; : ! ? ' ") and closing brackets that it did not open.
// Letters of scripts written without blanks between words (Han, kana, Thai, ...) neither start a
// match nor end a host's label, and they are left out where they follow an ASCII letter or digit
// ("詳しくはexample.com/aを見て" holds "example.com/a"; "https://example.org/wiki/東京" is whole).
// A top-level domain is ASCII.
//
// Each match gives its range in UTF-16 code units, its text as it stands and the URL the detector
// reads into it: the text itself for a match with a scheme, "http://" in front of a web address
// without one, "mailto:" in front of an e-mail address. Url::parse turns that text into a URL
// (IDNA host, percent-encoded path) or refuses it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/extension/utf16.h"

namespace lexora::platform::extension {

struct LinkMatch {
  enum class Kind { url, webAddress, email };

  Kind kind = Kind::url;
  Utf16Range range;
  std::string text;
  std::string url;

  bool operator==(const LinkMatch&) const = default;
};

// Every link in `text`, in order. Safe from any thread.
std::vector<LinkMatch> findLinks(std::string_view text);

}  // namespace lexora::platform::extension
