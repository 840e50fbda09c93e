#include "platform/extension/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lexora::platform::extension {
namespace {

// "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes, a surrogate pair), "b".
constexpr std::string_view kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";

TEST(Utf16Test, CountsCodeUnitsAsThePhoneDoes) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length(kMixed), 6u);  // a é € (pair) b
  EXPECT_EQ(utf16Length("\xFF\xFE"), 2u);  // invalid bytes count one each
  EXPECT_EQ(utf16Length("\xE2\x82"), 2u);  // a cut-off character: its bytes count one each
}

TEST(Utf16Test, MapsOffsetsBothWaysAndRefusesTheMiddleOfAPair) {
  struct Case {
    std::size_t units;
    std::optional<std::size_t> bytes;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 6}, Case{4, std::nullopt}, Case{5, 10},
                       Case{6, 11}, Case{7, std::nullopt}}) {
    EXPECT_EQ(utf8Offset(kMixed, c.units), c.bytes) << c.units;
    if (c.bytes) {
      EXPECT_EQ(utf16Offset(kMixed, *c.bytes), c.units) << c.units;
    }
  }
  EXPECT_EQ(utf16Offset(kMixed, 2), 1u);    // inside "é": counts from its start
  EXPECT_EQ(utf16Offset(kMixed, 100), 6u);  // past the end: the end
}

TEST(Utf16Test, SubstringsByUtf16Range) {
  EXPECT_EQ(substring(kMixed, {1, 2}), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(substring(kMixed, {3, 2}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(substring(kMixed, {3, 1}), std::nullopt);  // half an emoji
  EXPECT_EQ(substring(kMixed, {5, 2}), std::nullopt);  // past the end
  EXPECT_EQ(substring(kMixed, {6, 0}), "");
}

TEST(Utf16Test, EncodesAndDecodesCodePoints) {
  for (const char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) {
    const std::string bytes = encodeUtf8(c);
    const auto decoded = decodeUtf8(bytes, 0);
    EXPECT_EQ(decoded.codePoint, c);
    EXPECT_EQ(decoded.bytes, bytes.size());
  }
  EXPECT_EQ(decodeUtf8("\xC0\xAF", 0).codePoint, U'\uFFFD');  // overlong
  EXPECT_EQ(decodeUtf8("\xED\xA0\x80", 0).codePoint, U'\uFFFD');  // a lone surrogate
}

TEST(Utf16Test, ValidUtf8ReplacesWhatIsNoCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(validUtf8(kMixed), kMixed);
  EXPECT_EQ(validUtf8(fffd), fffd);  // a replacement character stays one
  EXPECT_EQ(validUtf8("a\xFF" "b"), "a" + fffd + "b");
  EXPECT_EQ(validUtf8("\xE2\x82"), fffd + fffd);         // cut off: each byte
  EXPECT_EQ(validUtf8("\xC3x"), fffd + "x");              // a lead byte without its continuation
  EXPECT_EQ(validUtf8("\xC0\xAF"), fffd + fffd);         // overlong
  EXPECT_EQ(validUtf8("\xED\xA0\x80z"), fffd + fffd + fffd + "z");  // a lone surrogate
}

// A character split between pieces is joined; one never completed becomes U+FFFD.
TEST(Utf16Test, JoinerJoinsCharactersSplitBetweenPieces) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* label;
    std::vector<std::string> pieces;
    std::vector<std::string> fed;  // what each piece gives
    std::string finished;
  };
  const Case cases[] = {
      {"whole characters pass", {"\xC3\xA9xy"}, {"\xC3\xA9xy"}, ""},
      {"two bytes split", {"\xC3", "\xA9xy"}, {"", "\xC3\xA9xy"}, ""},
      {"three bytes in three pieces", {"\xE6", "\x9D", "\xB1\xE4\xBA", "\xACx"},
       {"", "", "\xE6\x9D\xB1", "\xE4\xBA\xACx"}, ""},
      {"four bytes after text", {"a\xF0\x9F\x98", "\x80"}, {"a", "\xF0\x9F\x98\x80"}, ""},
      {"never completed", {"a\xE2\x82"}, {"a"}, fffd + fffd},
      {"cut off by another character", {"\xC3", "x"}, {"", fffd + "x"}, ""},
      {"stray continuation bytes", {"\x80\x80"}, {fffd + fffd}, ""},
      {"invalid lead", {"\xFF", "a"}, {fffd, "a"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Utf8Joiner joiner;
    std::vector<std::string> fed;
    for (const auto& piece : c.pieces) fed.push_back(joiner.feed(piece));
    EXPECT_EQ(fed, c.fed);
    EXPECT_EQ(joiner.holdsPart(), !c.finished.empty());
    EXPECT_EQ(joiner.finish(), c.finished);
    EXPECT_FALSE(joiner.holdsPart());
  }
}

}  // namespace
}  // namespace lexora::platform::extension
