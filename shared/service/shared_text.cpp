/*
 * Keeps a text in shared state, escapes it for JSON once on demand, and derives from that state's
 * address the markers that stand for it.
 */
#include "shared/service/shared_text.h"

#include <cstdint>
#include <utility>

#include "platform/json/json_text.h"
#include "platform/security/random.h"

namespace lexora {
namespace {

const std::string& processNonce() {
  static const std::string nonce = platform::randomUuidString().value_or("lexora-shared-text");
  return nonce;
}

std::string markerName(const void* state) {
  return processNonce() + ":" + std::to_string(reinterpret_cast<std::uintptr_t>(state));
}

}  // namespace

SharedText::SharedText(std::string text) : state_(std::make_shared<State>()) { state_->text = std::move(text); }

// Concurrent first callers wait for one escaping; later calls hand out the same string.
platform::HttpBody::Part SharedText::jsonEscaped() const {
  std::call_once(state_->escapedOnce, [state = state_.get()] {
    state->escaped = std::make_shared<const std::string>(platform::jsonStringContents(state->text));
  });
  return state_->escaped;
}

std::string SharedText::marker() const { return "\x01" + markerName(state_.get()) + "\x01"; }

// Equals marker() after JSON escaping, since the nonce, colon and decimal address need none.
std::string SharedText::markerInJson() const { return "\\u0001" + markerName(state_.get()) + "\\u0001"; }

}  // namespace lexora
