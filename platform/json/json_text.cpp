/*
 * Guards and prepares JSON text without recursion: one linear scan measures bracket nesting before
 * parsing, one checks UTF-8 sequences, and the last function escapes long text piece by piece
 * through jsonText().
 */
#include "platform/json/json_text.h"

#include <algorithm>
#include <cstdint>

namespace lexora::platform {

bool jsonNestsDeeperThan(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        // A stray closer must not push depth below zero, or ]][[[ would count as one level instead
        // of three.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t smallest = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      point = c & 0x1F;
      smallest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      point = c & 0x0F;
      smallest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      point = c & 0x07;
      smallest = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    // smallest catches overlong forms: C0 AF decodes to 0x2F, below 0x80, and is refused.
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::vector<std::string> jsonStringPieces(std::string_view text, std::size_t pieceSize) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    // A pieceSize of zero counts as one, so each round removes at least a byte and the loop ends.
    std::size_t n = std::min(std::max<std::size_t>(pieceSize, 1), text.size());
    // Never between a lead byte and its continuation bytes, so a piece holds whole sequences.
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    std::string piece = jsonText(nlohmann::json(std::string(text.substr(0, n))));
    // jsonText() wraps the piece in quotes; both are cut so that the pieces can follow each other
    // inside one string.
    piece.pop_back();
    piece.erase(0, 1);
    piece.shrink_to_fit();
    pieces.push_back(std::move(piece));
    text.remove_prefix(n);
  }
  return pieces;
}

}  // namespace lexora::platform
