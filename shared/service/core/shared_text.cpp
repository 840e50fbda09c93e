/*
 * Makes the escaped form of a shared text and the markers that stand for it in a JSON body. Both
 * hang on the state that copies share, so copies have the same marker and the escaping runs once
 * for them together.
 */
#include "shared/service/core/shared_text.h"

#include <cstdint>
#include <utility>

#include "platform/json/json_text.h"
#include "platform/security/random.h"

namespace lexora {
namespace {

const std::string& processNonce() {
  // Made on first use and then kept, so markers stay stable while the process runs. The fixed text
  // serves when no UUID can be had.
  static const std::string nonce = platform::randomUuidString().value_or("lexora-shared-text");
  return nonce;
}

std::string markerName(const void* state) {
  std::string name = processNonce();
  name += ':';
  // The state's address tells live texts apart; the name identifies this text only while some copy
  // keeps the state alive.
  name += std::to_string(reinterpret_cast<std::uintptr_t>(state));
  return name;
}

}  // namespace

SharedText::SharedText(std::string text) : state_(std::make_shared<State>()) { state_->text = std::move(text); }

const std::vector<platform::HttpBody::Part>& SharedText::jsonEscaped() const {
  // Concurrent first callers wait here until the pieces are complete, so the returned list is no
  // longer being filled.
  std::call_once(state_->escapedOnce, [state = state_.get()] {
    for (auto& piece : platform::jsonStringPieces(state->text)) {
      state->escaped.push_back(std::make_shared<const std::string>(std::move(piece)));
    }
  });
  return state_->escaped;
}

// Appended piece by piece: GCC 12 sees a false overlap in "\x01" + name (-Wrestrict).
std::string SharedText::marker() const {
  std::string text(1, '\x01');
  text += markerName(state_.get());
  text += '\x01';
  return text;
}

std::string SharedText::markerInJson() const {
  // Must stay the JSON escape of what marker() returns: the same name between the same control
  // characters.
  std::string text = "\\u0001";
  text += markerName(state_.get());
  text += "\\u0001";
  return text;
}

}  // namespace lexora
