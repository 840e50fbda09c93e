// Text made safe to print on one terminal line. Control characters (C0, DEL and C1) are written
// as escapes (\n, \r, \t, else \u001b) and bytes that are no UTF-8 as \xff, so nothing printed can
// drive the terminal or break the line; in quoted form '"' and '\' are escaped too and the quotes
// added. Everything else is written as it is.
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
