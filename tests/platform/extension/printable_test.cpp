#include "platform/extension/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace lexora::platform::extension {
namespace {

TEST(PrintableTest, BidirectionalControlsAreEscaped) {
  struct Case {
    const char* label;
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"LRE U+202A", "a\xE2\x80\xAA" "b", "\"a\\u202ab\""},
      {"RLE U+202B", "\xE2\x80\xAB", "\"\\u202b\""},
      {"PDF U+202C", "\xE2\x80\xAC", "\"\\u202c\""},
      {"LRO U+202D", "\xE2\x80\xAD", "\"\\u202d\""},
      {"RLO U+202E reverses the rest of a line", "title \xE2\x80\xAEtxt.exe\" url=x",
       "\"title \\u202etxt.exe\\\" url=x\""},
      {"LRI U+2066", "\xE2\x81\xA6", "\"\\u2066\""},
      {"RLI U+2067", "\xE2\x81\xA7", "\"\\u2067\""},
      {"FSI U+2068", "\xE2\x81\xA8", "\"\\u2068\""},
      {"PDI U+2069", "\xE2\x81\xA9", "\"\\u2069\""},
      // Neighbours stay as they are: marks that only steer neutral characters, and other text.
      {"U+202F narrow no-break space kept", "\xE2\x80\xAF", "\"\xE2\x80\xAF\""},
      {"U+2065 kept", "\xE2\x81\xA5", "\"\xE2\x81\xA5\""},
      {"U+206A kept", "\xE2\x81\xAA", "\"\xE2\x81\xAA\""},
      {"LRM U+200E kept", "\xE2\x80\x8E", "\"\xE2\x80\x8E\""},
      {"Hebrew and Arabic text kept", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
       "\"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\""},
      {"a control cut short is no UTF-8", "\xE2\x80", "\"\\xe2\\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(printableQuoted(c.text), c.quoted);
  }
  EXPECT_EQ(printable("\xE2\x80\xAE" "abc\xE2\x81\xA9"), "\\u202eabc\\u2069");
}

}  // namespace
}  // namespace lexora::platform::extension
