#include "intents-extension/intent_handler.h"

#include "shared/service/core/login.h"

namespace lexora {
namespace {

SaveToLexoraIntentResponse respond(SaveToLexoraIntentResponseCode code) {
  return SaveToLexoraIntentResponse(code, nullptr);
}

}  // namespace

SaveToLexoraIntentHandler::SaveToLexoraIntentHandler(std::shared_ptr<platform::UserDefaults> defaults,
                                                     SaveOperation save)
    : defaults_(std::move(defaults)), save_(std::move(save)) {}

void SaveToLexoraIntentHandler::confirmSaveToLexora(const SaveToLexoraIntent&,
                                                    SaveToLexoraIntentCompletion completion) {
  completion(respond(SaveToLexoraIntentResponseCode::ready));
}

void SaveToLexoraIntentHandler::handleSaveToLexora(const SaveToLexoraIntent& intent,
                                                   SaveToLexoraIntentCompletion completion) {
  using Code = SaveToLexoraIntentResponseCode;
  if (!defaults_) return completion(respond(Code::failure));
  auto stored = defaults_->get(std::string(kCurrentLoginKey));
  // Only a signed-in check: the request's bearer comes from the process's own cached login.
  if (!stored || !loginFromStored(*stored)) return completion(respond(Code::failure));
  auto url = intent.articleURL();
  if (!url) return completion(respond(Code::failure));
  save_(*url, [completion = std::move(completion)](std::optional<UserSaveRequest>,
                                                   std::optional<DataServiceError> error) {
    completion(respond(error ? Code::failure : Code::success));
  });
}

std::shared_ptr<platform::intents::IntentHandling> IntentHandler::handlerForIntent(
    const platform::intents::Intent&) {
  return factory_();
}

}  // namespace lexora
