// JSON text read from files and answers: parsed with a bound on nesting, never by exceptions.
//
// Every reader of files, answers and tool input uses parseJson(): text nested deeper than
// kMaxJsonDepth is unreadable like any other malformed text, so no reader recurses without
// bound.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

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

}  // namespace lexora::platform
