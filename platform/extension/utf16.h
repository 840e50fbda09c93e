// Text positions as the phone counts them: in UTF-16 code units over text that we keep as UTF-8.
//
// Every offset and range here is in UTF-16 code units. A character outside the Basic Multilingual
// Plane (most emoji) is two units; every other character is one. Bytes that are not valid UTF-8
// count as one unit each (as the replacement character would).
//
// An offset that falls inside a surrogate pair does not name a position of the UTF-8 text:
// utf8Offset() gives no offset for it, and substring() no text for a range that starts or ends
// there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lexora::platform::extension {

struct Utf16Range {
  std::size_t location = 0;
  std::size_t length = 0;

  std::size_t end() const { return location + length; }
  bool operator==(const Utf16Range&) const = default;
};

// The length of `text` in UTF-16 code units.
std::size_t utf16Length(std::string_view text);

// The byte offset in `text` of the UTF-16 offset `offset`; none past the end or inside a pair.
std::optional<std::size_t> utf8Offset(std::string_view text, std::size_t offset);

// The UTF-16 offset of the byte offset `byteOffset` (clamped to the text's end; a byte inside a
// character counts from that character's start).
std::size_t utf16Offset(std::string_view text, std::size_t byteOffset);

// The text of `range`; none when it reaches past the end or splits a surrogate pair.
std::optional<std::string> substring(std::string_view text, Utf16Range range);

// Decodes the character starting at byte `at`: its code point (U+FFFD for an invalid byte) and
// how many bytes it takes (at least one). `at` must be before the end.
struct DecodedChar {
  char32_t codePoint;
  std::size_t bytes;
};
DecodedChar decodeUtf8(std::string_view text, std::size_t at);

// Where the character a person sees (an extended grapheme cluster, such as a flag or a family
// emoji with its joiners) that ends at byte `end` of `text` starts, as a byte offset; 0 when
// `end` is 0. What Backspace removes.
std::size_t previousGraphemeStart(std::string_view text, std::size_t end);

// UTF-8 of one code point.
std::string encodeUtf8(char32_t codePoint);

// `text` with every byte that does not belong to a valid UTF-8 character replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// Joins UTF-8 that arrives in pieces (reads of a terminal, lines of a script): feed() returns the
// characters completed so far, as valid UTF-8, and keeps the start of a character cut off at the
// end of a piece until the next piece completes it. Bytes that cannot start or continue a
// character become U+FFFD. finish() gives what is still held (an unfinished character: U+FFFD)
// and starts afresh.
class Utf8Joiner {
 public:
  std::string feed(std::string_view bytes);
  std::string finish();
  bool holdsPart() const { return !held_.empty(); }

 private:
  std::string held_;
};

}  // namespace lexora::platform::extension
