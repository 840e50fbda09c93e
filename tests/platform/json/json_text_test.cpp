// JSON text read with a bound on nesting.
#include "platform/json/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lexora::platform {
namespace {

// The limit is the deepest nesting still accepted: {"a": {"b": [1]}} reaches 3, so it passes a
// limit of 3 and fails 2.
TEST(JsonDepth, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    int limit;
    bool deeper;
  };
  // An escaped quote keeps its string open, so the brackets after it do not count; after an
  // escaped backslash the quote does close the string, and the following [1] reaches depth 2.
  // Leading closers must not wrap the count: "]]]]][[" still counts as within 2.
  const Case cases[] = {
      {"[]", 1, false},
      {"[[]]", 1, true},
      {R"({"a": {"b": [1]}})", 3, false},
      {R"({"a": {"b": [1]}})", 2, true},
      {R"(["[[[[", "{{{{"])", 1, false},
      {R"(["\"[[[", 1])", 1, false},
      {R"(["\\", [1]])", 1, true},
      {"]]]]][[", 2, false},
      {std::string(300, '[') + std::string(300, ']'), kMaxJsonDepth, true},
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), kMaxJsonDepth, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(jsonNestsDeeperThan(c.text, c.limit), c.deeper);
  }
}

TEST(JsonDepth, TooDeepTextDoesNotParse) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(parseJson(deep).is_discarded());
  EXPECT_TRUE(parseJson<nlohmann::ordered_json>("{\"a\": " + deep + "}").is_discarded());
  EXPECT_EQ(parseJson(R"({"a": [1, {"b": null}]})")["a"][0], 1);
  EXPECT_TRUE(parseJson("{").is_discarded());
}

TEST(JsonText, TextThatIsNotUtf8IsReplacedNeverThrown) {
  // By default nlohmann's dump throws on invalid UTF-8. Here \xff and \xfe each become one U+FFFD
  // (ef bf bd), while the valid c3 a9 stays as it is.
  const nlohmann::json value = {{"message", std::string("caf\xc3\xa9 \xff\xfe end")}, {"n", 1}};
  std::string text;
  EXPECT_NO_THROW(text = jsonText(value));
  EXPECT_EQ(text, "{\"message\":\"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd end\",\"n\":1}");
  // ordered_json keeps insertion order, so b stays ahead of a; plain json would sort the keys.
  EXPECT_EQ(jsonText(nlohmann::ordered_json{{"b", 1}, {"a", 2}}), R"({"b":1,"a":2})");
  EXPECT_EQ(jsonText(nlohmann::json{{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

TEST(JsonText, InvalidUtf8IsFoundInKeysValuesAndNestedStrings) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac \xf0\x9f\x93\x9a", true},
      {"\xff", false},
      {"\xc3", false},             // cut short
      {"\xc0\xaf", false},         // overlong
      {"\xed\xa0\x80", false},     // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x28\xa1", false},     // a bad continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
    EXPECT_EQ(holdsInvalidUtf8(nlohmann::json{{"k", {1, {{"deep", c.text}}}}}), !c.valid) << c.text;
    EXPECT_EQ(holdsInvalidUtf8(nlohmann::json{{c.text, 1}}), !c.valid) << c.text;
  }
}

TEST(JsonText, AStringsContentsAreWrittenAsJsonTextWritesThemPieceByPiece) {
  const std::string piece(std::size_t{1} << 20, 'a');
  // In the third text 1048575 letters put e6 on the last byte of the first MiB and 9d b1 in the
  // next; in the fourth, ff 80 lie before that border and the last 80 after it.
  const std::vector<std::string> texts = {
      "",
      "plain \"quoted\" \\ and \n\t\x01 controls",
      piece.substr(1) + "\xe6\x9d\xb1\xe4\xba\xac" + piece,  // a character across the piece border
      piece.substr(2) + "\xff\x80\x80" + piece,                  // bad bytes across it
      std::string(3 * (std::size_t{1} << 20), '"'),
  };
  for (const auto& text : texts) {
    const std::string whole = jsonText(nlohmann::json(text));
    std::string joined;
    for (const auto& part : jsonStringPieces(text)) joined += part;
    // The pieces carry no surrounding quotes, so the first and last characters of the whole are
    // cut off. Comparing inside EXPECT_TRUE keeps megabytes of text out of a failure message.
    EXPECT_TRUE(joined == whole.substr(1, whole.size() - 2)) << text.size();
  }
}

}  // namespace
}  // namespace lexora::platform
