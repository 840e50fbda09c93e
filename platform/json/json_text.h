// JSON text read from files and answers, and written for files, uploads and requests, without
// exceptions either way.
//
// Every reader of files, answers and tool input uses parseJson(): text nested deeper than
// kMaxJsonDepth is unreadable like any other malformed text, so no reader recurses without
// bound. Every writer uses jsonText(): a string that is not valid UTF-8 is written with each bad
// byte replaced by U+FFFD, where the library would throw. A writer that must not change what it
// stores (the defaults, the offline queue) first asks holdsInvalidUtf8() and refuses the value.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::platform {

// The deepest nesting of arrays and objects that readers of files and answers accept.
inline constexpr int kMaxJsonDepth = 256;

// Whether `text` nests arrays and objects deeper than `maxDepth` (strings are skipped, so
// brackets inside them do not count). Linear, without recursion.
bool jsonNestsDeeperThan(std::string_view text, int maxDepth = kMaxJsonDepth);

// `text` parsed as JSON; a discarded value when it is not JSON or nests deeper than the limit.
template <class BasicJson = nlohmann::json>
BasicJson parseJson(std::string_view text) {
  if (jsonNestsDeeperThan(text)) return BasicJson(nlohmann::json::value_t::discarded);
  return BasicJson::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The text of `value` (indented by `indent` spaces, or on one line for -1); bytes of strings
// that are not valid UTF-8 are replaced by U+FFFD.
template <class BasicJson>
std::string jsonText(const BasicJson& value, int indent = -1) {
  return value.dump(indent, ' ', false, BasicJson::error_handler_t::replace);
}

// `text` as the inside of a JSON string (without its quotes), written as jsonText() writes a
// string, in pieces of about `pieceSize` bytes of `text` each (never within a character): a large
// text is escaped without a second whole copy on the way, and the pieces need not be joined.
std::vector<std::string> jsonStringPieces(std::string_view text, std::size_t pieceSize = std::size_t{1} << 20);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

// Whether a string anywhere in `value` (object keys included) is not valid UTF-8.
template <class BasicJson>
bool holdsInvalidUtf8(const BasicJson& value) {
  if (value.is_string()) return !isValidUtf8(value.template get_ref<const std::string&>());
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!isValidUtf8(it.key()) || holdsInvalidUtf8(it.value())) return true;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (holdsInvalidUtf8(element)) return true;
    }
  }
  return false;
}

}  // namespace lexora::platform
