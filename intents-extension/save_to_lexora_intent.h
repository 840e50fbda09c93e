// The save shortcut's intent, its response and response codes, and the handling protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/intents/intents.h"

namespace lexora {

// The intent: one optional string parameter, `articleURL`, kept in the intent's parameter store.
class SaveToLexoraIntent final : public platform::intents::Intent {
 public:
  SaveToLexoraIntent() : Intent("SaveToLexoraIntent") {}
  std::optional<std::string> articleURL() const { return parameter("articleURL"); }
  void setArticleURL(std::optional<std::string> url) { setParameter("articleURL", std::move(url)); }
};

// The standard codes of a custom intent's response.
enum class SaveToLexoraIntentResponseCode : std::int64_t {
  unspecified = 0,
  ready = 1,
  continueInApp = 2,
  inProgress = 3,
  success = 4,
  failure = 5,
  failureRequiringAppLaunch = 6,
};

// The code with this raw value; none outside 0 to 6.
std::optional<SaveToLexoraIntentResponseCode> saveToLexoraIntentResponseCode(std::int64_t raw);
std::string_view name(SaveToLexoraIntentResponseCode code);

class SaveToLexoraIntentResponse final : public platform::intents::IntentResponse {
 public:
  SaveToLexoraIntentResponse() = default;
  SaveToLexoraIntentResponse(SaveToLexoraIntentResponseCode responseCode,
                             std::shared_ptr<platform::intents::UserActivity> activity)
      : code(responseCode) {
    userActivity = std::move(activity);
  }
  SaveToLexoraIntentResponseCode code = SaveToLexoraIntentResponseCode::unspecified;
};

using SaveToLexoraIntentCompletion = std::function<void(SaveToLexoraIntentResponse)>;

// What a handler of the intent offers. Handling is required; a handler without a confirmation
// step of its own confirms with `ready`, as the runtime does for one that has none.
class SaveToLexoraIntentHandling : public platform::intents::IntentHandling {
 public:
  virtual void handleSaveToLexora(const SaveToLexoraIntent& intent, SaveToLexoraIntentCompletion completion) = 0;
  virtual void confirmSaveToLexora(const SaveToLexoraIntent& intent, SaveToLexoraIntentCompletion completion);
};

}  // namespace lexora
