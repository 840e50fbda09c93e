/*
 * Walks UTF-8 text one character at a time to translate between byte offsets and UTF-16 offsets,
 * to repair broken bytes and to join text that arrives in pieces. decodeUtf8() is the shared step:
 * the offset functions and validUtf8() advance by what it returns, so they agree on where
 * characters begin and on an invalid byte being one byte and one unit. The offset functions start
 * from the first byte on each call, so their cost grows with the offset. Only the search for a
 * grapheme's start relies on ICU.
 */
#include "platform/extension/utf16.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

namespace lexora::platform::extension {
namespace {

unsigned char byteAt(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::size_t unitsOf(char32_t codePoint) { return codePoint > 0xFFFF ? 2 : 1; }

}  // namespace

DecodedChar decodeUtf8(std::string_view text, std::size_t at) {
  // Taking a single byte lets a walk move on and resume at the next one: E2 82 41 gives U+FFFD
  // twice, then 'A'.
  constexpr DecodedChar kInvalid{U'\uFFFD', 1};
  const unsigned char lead = byteAt(text, at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest code point that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
  // refused as overlong.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return kInvalid;
  }
  // Must come before the loop, which would otherwise read past the end of a cut-off character.
  if (at + length > text.size()) return kInvalid;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byteAt(text, at + i);
    if (!isContinuation(next)) return kInvalid;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kInvalid;
  return {value, length};
}

std::string encodeUtf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t clean = 0;  // start of the run of valid bytes not yet copied
  for (std::size_t at = 0; at < text.size();) {
    if (byteAt(text, at) < 0x80) {
      ++at;
      continue;
    }
    const DecodedChar c = decodeUtf8(text, at);
    // A genuine U+FFFD in the text takes three bytes, so the byte count tells it from a failed
    // decode.
    if (c.codePoint == U'\uFFFD' && c.bytes == 1) {
      out.append(text.substr(clean, at - clean));
      out += "\xEF\xBF\xBD";
      clean = at + 1;
    }
    at += c.bytes;
  }
  out.append(text.substr(clean));
  return out;
}

namespace {

// How many bytes the character led by `lead` takes; 0 for a byte that cannot lead one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string Utf8Joiner::feed(std::string_view bytes) {
  std::string text = std::exchange(held_, std::string());
  text.append(bytes);
  // Hold back a lead byte near the end whose continuation bytes have not all arrived yet.
  std::size_t keep = text.size();
  // Three bytes back are enough: a character has at most four, so an unfinished one shows at most
  // three.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const unsigned char byte = byteAt(text, text.size() - back);
    if (isContinuation(byte)) continue;
    // For 61 E2 82 the lead E2 is found at back 2 but needs 3 bytes, so keep becomes 1 and E2 82
    // is held. A complete character, or a byte that cannot lead one, leaves nothing held.
    if (sequenceLength(byte) > back) keep = text.size() - back;
    break;
  }
  held_ = text.substr(keep);
  text.resize(keep);
  return validUtf8(text);
}

// The held bytes are repaired one by one, so a held E2 82 comes out as two U+FFFD.
std::string Utf8Joiner::finish() { return validUtf8(std::exchange(held_, std::string())); }

std::size_t utf16Length(std::string_view text) { return utf16Offset(text, text.size()); }

std::optional<std::size_t> utf8Offset(std::string_view text, std::size_t offset) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (units < offset && at < text.size()) {
    const DecodedChar c = decodeUtf8(text, at);
    units += unitsOf(c.codePoint);
    at += c.bytes;
  }
  // With an emoji first, offset 1 stops the walk at 2 units and gives none, while offset 2 gives
  // byte 4.
  if (units != offset) return std::nullopt;  // past the end, or inside a pair
  return at;
}

std::size_t utf16Offset(std::string_view text, std::size_t byteOffset) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const DecodedChar c = decodeUtf8(text, at);
    // A character counts only once all its bytes lie before byteOffset.
    if (at + c.bytes > byteOffset) break;
    units += unitsOf(c.codePoint);
    at += c.bytes;
  }
  return units;
}

std::optional<std::string> substring(std::string_view text, Utf16Range range) {
  const auto begin = utf8Offset(text, range.location);
  const auto end = utf8Offset(text, range.end());
  if (!begin || !end) return std::nullopt;
  return std::string(text.substr(*begin, *end - *begin));
}

std::size_t previousGraphemeStart(std::string_view text, std::size_t end) {
  end = std::min(end, text.size());
  std::size_t codePointStart = end;  // the fallback: the last code point
  while (codePointStart > 0 && isContinuation(byteAt(text, --codePointStart))) {
  }
  // ICU's break iterator takes 32-bit positions, so a longer prefix gets the code point fallback.
  if (end == 0 || end > static_cast<std::size_t>(INT32_MAX)) return codePointStart;
  UErrorCode status = U_ZERO_ERROR;
  // Only the first `end` bytes are opened, so later text cannot influence the break. Native
  // positions of a UTF-8 UText are byte offsets, so the result needs no conversion.
  UText* utf8 = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(end), &status);
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::size_t start = codePointStart;
  if (U_SUCCESS(status)) {
    characters->setText(utf8, status);
    const int32_t before = U_SUCCESS(status) ? characters->preceding(static_cast<int32_t>(end)) : -1;
    if (before >= 0 && static_cast<std::size_t>(before) < end) start = static_cast<std::size_t>(before);
  }
  utext_close(utf8);
  return start;
}

}  // namespace lexora::platform::extension
