// JSON text read with a bound on nesting.
#include "platform/json/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lexora::platform {
namespace {

TEST(JsonDepth, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    int limit;
    bool deeper;
  };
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

}  // namespace
}  // namespace lexora::platform
