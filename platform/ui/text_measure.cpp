/*
 * Estimates text size from fixed character widths, without reading a real font. Text is cut into
 * paragraphs at line breaks, each paragraph is wrapped into lines, and the line count gives the
 * height. textWidth() uses the same character widths but never wraps.
 */
#include "platform/ui/text_measure.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/extension/utf16.h"

namespace lexora::platform::ui {
namespace {

using extension::decodeUtf8;

bool isCombining(char32_t c) { return (c >= 0x300 && c <= 0x36F) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F); }

bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x1F000;
}

// At size 12 a plain letter is 6 wide, a wide character 12 and a combining mark 0.
double advance(char32_t c, const Font& font) {
  if (c == U'\n' || isCombining(c)) return 0;
  return isWide(c) ? font.size : font.size / 2;
}

struct Glyph {
  char32_t c;
  double width;
};

// The widths of the lines one paragraph (no "\n") wraps into.
void wrapParagraph(const std::vector<Glyph>& glyphs, double width, std::vector<double>& lines) {
  std::size_t start = 0;
  while (start < glyphs.size()) {
    double used = 0;
    std::size_t end = start;
    std::size_t lastBlank = std::string_view::npos;
    // The first glyph is taken even when it is too wide; otherwise the line would stay empty and
    // the outer loop would never end.
    while (end < glyphs.size() && (width <= 0 || used + glyphs[end].width <= width || end == start)) {
      if (glyphs[end].c == U' ') lastBlank = end;
      used += glyphs[end].width;
      ++end;
    }
    // Breaks after the last blank that fitted, or inside the word if there was none. With glyphs 6
    // wide and width 24, "ab cd" first takes "ab c", then falls back to "ab ", leaving "cd" for
    // the next line.
    if (end < glyphs.size() && lastBlank != std::string_view::npos && lastBlank > start) end = lastBlank + 1;
    double lineWidth = 0;
    // Blanks at a wrap do not count towards the width, so that first line measures 12; blanks
    // ending the paragraph do count.
    std::size_t visibleEnd = end;
    while (visibleEnd > start && glyphs[visibleEnd - 1].c == U' ' && end < glyphs.size()) --visibleEnd;
    for (std::size_t i = start; i < visibleEnd; ++i) lineWidth += glyphs[i].width;
    lines.push_back(lineWidth);
    start = end;
  }
  // An empty paragraph still takes up a line.
  if (glyphs.empty()) lines.push_back(0);
}

}  // namespace

double textWidth(std::string_view text, const Font& font) {
  double width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decodeUtf8(text, at);
    width += advance(decoded.codePoint, font);
    at += decoded.bytes;
  }
  return width;
}

Size measureText(std::string_view text, const Font& font, double width) {
  std::vector<double> lines;
  std::vector<Glyph> paragraph;
  // The extra pass at the end of the text closes the last paragraph, so "" has one line and "a\n"
  // two.
  for (std::size_t at = 0; at <= text.size();) {
    if (at == text.size() || text[at] == '\n') {
      wrapParagraph(paragraph, width, lines);
      paragraph.clear();
      ++at;
      continue;
    }
    const auto decoded = decodeUtf8(text, at);
    paragraph.push_back({decoded.codePoint, advance(decoded.codePoint, font)});
    at += decoded.bytes;
  }
  const double widest = lines.empty() ? 0 : *std::max_element(lines.begin(), lines.end());
  // Rounded once over all lines: two at size 12 give 28.8, so 29. The tiny subtraction stops
  // floating-point noise just above a whole number from adding a point.
  const double height = std::ceil(static_cast<double>(lines.size()) * font.size * 1.2 - 1e-9);
  return {widest, height};
}

}  // namespace lexora::platform::ui
