#include "platform/extension/link_detector.h"

#include <gtest/gtest.h>

namespace lexora::platform::extension {
namespace {

using Kind = LinkMatch::Kind;

std::vector<std::string> texts(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& m : findLinks(text)) out.push_back(m.text);
  return out;
}

TEST(LinkDetectorTest, FindsLinksInOrderWithTheirKindAndUrl) {
  const auto matches = findLinks("Read https://a.com/x?y=1 and example.org/post, mail me@b.io, or www.c.net.");
  ASSERT_EQ(matches.size(), 4u);
  EXPECT_EQ(matches[0], (LinkMatch{Kind::url, {5, 19}, "https://a.com/x?y=1", "https://a.com/x?y=1"}));
  EXPECT_EQ(matches[1], (LinkMatch{Kind::webAddress, {29, 16}, "example.org/post", "http://example.org/post"}));
  EXPECT_EQ(matches[2], (LinkMatch{Kind::email, {52, 7}, "me@b.io", "mailto:me@b.io"}));
  EXPECT_EQ(matches[3], (LinkMatch{Kind::webAddress, {64, 9}, "www.c.net", "http://www.c.net"}));
}

TEST(LinkDetectorTest, DecidesWhatCountsAsALink) {
  struct Case {
    std::string_view text;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"no links here", {}},
      {"", {}},
      {"see (https://a.com/wiki/X_(y)) now", {"https://a.com/wiki/X_(y)"}},
      {"(https://a.com/x)", {"https://a.com/x"}},
      {"\"https://a.com\"!", {"https://a.com"}},
      {"lexora://content?content_id=5 x", {"lexora://content?content_id=5"}},
      {"mailto:a@b.com", {"mailto:a@b.com"}},
      {"file.txt and v1.2.3 and e.g. i.e.", {}},
      {"foo_bar.com", {}},
      {"a.b.c.de:8080/p#f.", {"a.b.c.de:8080/p#f"}},
      {"https:// nothing", {}},
      {"two https://one.com https://two.com", {"https://one.com", "https://two.com"}},
      {"x@y", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(c.text), c.links) << c.text;
}

// Non-ASCII letters belong to a link; punctuation of any script ends one.
TEST(LinkDetectorTest, TakesNonAsciiLetters) {
  struct Case {
    std::string_view text;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      // hosts
      {"https://b\xC3\xBC" "cher.example/artikel", {"https://b\xC3\xBC" "cher.example/artikel"}},
      {"see b\xC3\xBC" "cher.de/artikel.", {"b\xC3\xBC" "cher.de/artikel"}},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.com", {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.com"}},
      {"https://\xE4\xBE\x8B\xE3\x81\x88.jp/x", {"https://\xE4\xBE\x8B\xE3\x81\x88.jp/x"}},
      {"info@b\xC3\xBC" "cher.de", {"info@b\xC3\xBC" "cher.de"}},  // an e-mail address, not "cher.de"
      {"j\xC3\xB6rg@example.org", {"j\xC3\xB6rg@example.org"}},
      // paths, queries, fragments
      {"https://example.org/caf\xC3\xA9-cr\xC3\xA8me", {"https://example.org/caf\xC3\xA9-cr\xC3\xA8me"}},
      {"https://ja.example.org/wiki/\xE6\x9D\xB1\xE4\xBA\xAC", {"https://ja.example.org/wiki/\xE6\x9D\xB1\xE4\xBA\xAC"}},
      {"https://example.org/s?q=\xE6\x9D\xB1\xE4\xBA\xAC&x=\xC3\xA9#\xCE\xB1\xCE\xB2",
       {"https://example.org/s?q=\xE6\x9D\xB1\xE4\xBA\xAC&x=\xC3\xA9#\xCE\xB1\xCE\xB2"}},
      {"https://example.org/\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2", {"https://example.org/\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2"}},
      {"https://example.org/\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 x", {"https://example.org/\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"}},
      {"https://example.org/cafe\xCC\x81", {"https://example.org/cafe\xCC\x81"}},  // a combining accent
      {"example.org/caf\xC3\xA9", {"example.org/caf\xC3\xA9"}},
      // punctuation around a link
      {"(https://example.org/caf\xC3\xA9).", {"https://example.org/caf\xC3\xA9"}},
      {"https://example.org/caf\xC3\xA9, https://example.org/b", {"https://example.org/caf\xC3\xA9", "https://example.org/b"}},
      {"\xC2\xABhttps://example.org/caf\xC3\xA9\xC2\xBB", {"https://example.org/caf\xC3\xA9"}},
      {"\xE2\x80\x9Chttps://example.org/a\xE2\x80\x9D", {"https://example.org/a"}},
      {"https://example.org/a\xE2\x80\x94next", {"https://example.org/a"}},
      {"https://ja.example.org/wiki/\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x80\x82", {"https://ja.example.org/wiki/\xE6\x9D\xB1\xE4\xBA\xAC"}},
      {"https://example.org/\xF0\x9F\x98\x80", {"https://example.org/"}},  // an emoji is no letter
      // mixed scripts: text written without blanks right after an ASCII link
      {"\xE8\xA9\xB3\xE3\x81\x97\xE3\x81\x8F\xE3\x81\xAFhttps://example.com/a\xE3\x82\x92\xE8\xA6\x8B\xE3\x81\xA6",
       {"https://example.com/a"}},
      {"\xE8\xA9\xB3\xE3\x81\x97\xE3\x81\x8F\xE3\x81\xAF" "example.com\xE3\x82\x92\xE8\xA6\x8B\xE3\x81\xA6", {"example.com"}},
      {"https://example.com\xE3\x82\x92", {"https://example.com"}},
      {"\xE6\x9D\xB1\xE4\xBA\xAC.jp", {}},  // a scheme-less host in such a script is not told from its text
      {"caf\xC3\xA9https://example.org", {}},    // inside a word
      {"caf\xC3\xA9 https://example.org", {"https://example.org"}},
      {"\xC3\xA9xample.com", {"\xC3\xA9xample.com"}},  // a host of its own
      {"bad \xFF\xFEhttps://example.org/a\xFFz", {"https://example.org/a"}},  // bytes that are not UTF-8 end a link
  };
  for (const auto& c : cases) EXPECT_EQ(texts(c.text), c.links) << c.text;
}

TEST(LinkDetectorTest, NonAsciiLinksKeepTheirKindAndUtf16Range) {
  const std::string text = "\xE6\x9D\xB1\xE4\xBA\xAC: https://ja.example.org/wiki/\xE6\x9D\xB1\xE4\xBA\xAC "
                           "\xF0\x9F\x98\x80 b\xC3\xBC" "cher.de/a info@b\xC3\xBC" "cher.de";
  const auto matches = findLinks(text);
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0], (LinkMatch{Kind::url, {4, 30}, "https://ja.example.org/wiki/\xE6\x9D\xB1\xE4\xBA\xAC",
                                   "https://ja.example.org/wiki/\xE6\x9D\xB1\xE4\xBA\xAC"}));
  EXPECT_EQ(matches[1], (LinkMatch{Kind::webAddress, {38, 11}, "b\xC3\xBC" "cher.de/a", "http://b\xC3\xBC" "cher.de/a"}));
  EXPECT_EQ(matches[2].kind, Kind::email);
  for (const auto& m : matches) EXPECT_EQ(substring(text, m.range), m.text);
}

TEST(LinkDetectorTest, RangesAreInUtf16CodeUnits) {
  // An emoji (two units) and an accented letter (one unit) before the link.
  const auto matches = findLinks("\xF0\x9F\x98\x80 caf\xC3\xA9 https://a.com");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].range, (Utf16Range{8, 13}));
  EXPECT_EQ(substring("\xF0\x9F\x98\x80 caf\xC3\xA9 https://a.com", matches[0].range), "https://a.com");
}

}  // namespace
}  // namespace lexora::platform::extension
