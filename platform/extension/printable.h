// Text made safe to print on one terminal line. Control characters (C0, DEL and C1) and the
// bidirectional controls (U+202A..U+202E, U+2066..U+2069) are written as escapes (\n, \r, \t,
// else \u001b, \u202e) and bytes that are no UTF-8 as \xff, so nothing printed can drive the
// terminal, break the line or reverse what follows on it; in quoted form '"' and '\' are escaped
// too and the quotes added. Everything else is written as it is.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace lexora::platform::extension {

// Writes `text` to `out` as it goes (a long text is not copied).
void writePrintable(std::ostream& out, std::string_view text, bool quoted);

std::string printable(std::string_view text);
std::string printableQuoted(std::string_view text);

}  // namespace lexora::platform::extension
