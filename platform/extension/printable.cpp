/*
 * Copies text to a stream while replacing what could upset a terminal line with visible escapes.
 * writePrintable() alternates between writing a run of plain ASCII in one go and handling the
 * single character that stopped the run. The two string functions run it over a string stream,
 * without and with quotes.
 */
#include "platform/extension/printable.h"

#include <sstream>

#include "platform/extension/utf16.h"

namespace lexora::platform::extension {
namespace {

void writeEscape(std::ostream& out, const char* prefix, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Only the low eight bits are written, so 0x1B gives "1b" and larger code points need two calls.
  // The array has no terminating null, hence the write with a length.
  const char digits[] = {kHex[(value >> 4) & 0xF], kHex[value & 0xF]};
  out << prefix;
  out.write(digits, 2);
}

// Bidirectional embeddings, overrides and isolates: printed raw they can make a terminal show
// the rest of the line reversed.
bool bidiControl(char32_t codePoint) {
  return (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

bool plain(char c, bool quoted) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F && !(quoted && (c == '"' || c == '\\'));
}

}  // namespace

void writePrintable(std::ostream& out, std::string_view text, bool quoted) {
  if (quoted) out << '"';
  for (std::size_t at = 0; at < text.size();) {
    // Runs of printable ASCII go out as they are.
    std::size_t end = at;
    while (end < text.size() && plain(text[end], quoted)) ++end;
    // The run is empty when two special characters stand side by side; nothing is written then.
    out.write(text.data() + at, static_cast<std::streamsize>(end - at));
    at = end;
    if (at == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      ++at;
      // The quote and backslash cases are reached only in quoted form, since plain() otherwise
      // lets both through.
      switch (byte) {
        case '\n': out << "\\n"; break;
        case '\r': out << "\\r"; break;
        case '\t': out << "\\t"; break;
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        default: writeEscape(out, "\\u00", byte);
      }
      continue;
    }
    const auto decoded = decodeUtf8(text, at);
    // The length tells a bad byte from a genuine U+FFFD in the text, which takes three bytes in
    // UTF-8. Only the one byte is skipped, and decoding resumes at the next.
    if (decoded.codePoint == U'\uFFFD' && decoded.bytes == 1) {
      writeEscape(out, "\\x", byte);
    } else if (decoded.codePoint <= 0x9F) {  // C1 controls (U+0080..U+009F)
      writeEscape(out, "\\u00", static_cast<unsigned>(decoded.codePoint));
    } else if (bidiControl(decoded.codePoint)) {
      writeEscape(out, "\\u", static_cast<unsigned>(decoded.codePoint >> 8));
      writeEscape(out, "", static_cast<unsigned>(decoded.codePoint & 0xFF));
    } else {
      out.write(text.data() + at, static_cast<std::streamsize>(decoded.bytes));
    }
    at += decoded.bytes;
  }
  if (quoted) out << '"';
}

std::string printable(std::string_view text) {
  std::ostringstream out;
  writePrintable(out, text, false);
  return std::move(out).str();
}

std::string printableQuoted(std::string_view text) {
  std::ostringstream out;
  writePrintable(out, text, true);
  return std::move(out).str();
}

}  // namespace lexora::platform::extension
