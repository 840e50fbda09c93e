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

TEST(LinkDetectorTest, RangesAreInUtf16CodeUnits) {
  // An emoji (two units) and an accented letter (one unit) before the link.
  const auto matches = findLinks("\xF0\x9F\x98\x80 caf\xC3\xA9 https://a.com");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].range, (Utf16Range{8, 13}));
  EXPECT_EQ(substring("\xF0\x9F\x98\x80 caf\xC3\xA9 https://a.com", matches[0].range), "https://a.com");
}

}  // namespace
}  // namespace lexora::platform::extension
