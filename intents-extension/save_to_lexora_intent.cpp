/*
 * Converts response codes from raw numbers and to names, and supplies the confirmation that a
 * handler inherits unless it overrides it.
 */
#include "intents-extension/save_to_lexora_intent.h"

namespace lexora {

std::optional<SaveToLexoraIntentResponseCode> saveToLexoraIntentResponseCode(std::int64_t raw) {
  // The cast is valid because the enumerators run from 0 to 6 without a gap: 4 gives success, 7
  // gives none. A new code needs this bound raised.
  if (raw < 0 || raw > 6) return std::nullopt;
  return static_cast<SaveToLexoraIntentResponseCode>(raw);
}

std::string_view name(SaveToLexoraIntentResponseCode code) {
  switch (code) {
    case SaveToLexoraIntentResponseCode::unspecified: return "unspecified";
    case SaveToLexoraIntentResponseCode::ready: return "ready";
    case SaveToLexoraIntentResponseCode::continueInApp: return "continueInApp";
    case SaveToLexoraIntentResponseCode::inProgress: return "inProgress";
    case SaveToLexoraIntentResponseCode::success: return "success";
    case SaveToLexoraIntentResponseCode::failure: return "failure";
    case SaveToLexoraIntentResponseCode::failureRequiringAppLaunch: return "failureRequiringAppLaunch";
  }
  // Reached only by a value that was cast from outside the enumerators.
  return "unspecified";
}

void SaveToLexoraIntentHandling::confirmSaveToLexora(const SaveToLexoraIntent&,
                                                     SaveToLexoraIntentCompletion completion) {
  completion(SaveToLexoraIntentResponse(SaveToLexoraIntentResponseCode::ready, nullptr));
}

}  // namespace lexora
