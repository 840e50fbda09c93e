/*
 * Checks two small helpers: reading the keyboard's end frame out of a notification, and trimming
 * the blanks around the text of a tag.
 */
#include "platform/ui/keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/tags.h"

namespace lexora::platform::ui {
namespace {

TEST(KeyboardFrameTest, OnlyAFrameOfFourNumbersIsUsable) {
  const Rect frame{{0, 544}, {390, 300}};
  EXPECT_EQ(keyboardEndFrame({std::string(kKeyboardWillShow), keyboardUserInfo(frame)}), frame);

  const std::string key(kKeyboardFrameEndUserInfoKey);
  // The frame must be an object under its key with four numeric members. The last two entries each
  // differ from a usable frame in one member: a height left out, and a height given as a string.
  const nlohmann::json unusable[] = {
      nullptr,
      nlohmann::json::array(),
      nlohmann::json::object(),
      {{"height", 300}},
      {{key, "0 544 390 300"}},
      {{key, nlohmann::json::array({0, 544, 390, 300})}},
      {{key, {{"x", 0}, {"y", 544}, {"width", 390}}}},
      {{key, {{"x", 0}, {"y", 544}, {"width", 390}, {"height", "300"}}}},
  };
  for (const auto& info : unusable) {
    EXPECT_EQ(keyboardEndFrame({std::string(kKeyboardWillShow), info}), std::nullopt) << info.dump();
  }
}

TEST(TagTextTest, TrimsBlanksAtTheEndsOnly) {
  EXPECT_EQ(trimmedTagText("  a b \t\r\n"), "a b");
  EXPECT_EQ(trimmedTagText(" \n "), "");
  EXPECT_EQ(trimmedTagText("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
}  // namespace lexora::platform::ui
