/*
 * Answers the save intent by passing its article URL to an injected save operation, and turns the
 * outcome into a response code. A request that fails a precondition is answered on the spot, while
 * one that passes them all is answered from the save's callback. The extension's principal class
 * only calls its factory for a handler.
 */
#include "intents-extension/intent_handler.h"

#include "shared/service/core/login.h"

namespace lexora {
namespace {

SaveToLexoraIntentResponse respond(SaveToLexoraIntentResponseCode code) {
  return SaveToLexoraIntentResponse(code, nullptr);
}

}  // namespace

SaveToLexoraIntentHandler::SaveToLexoraIntentHandler(LoginStore& logins, SaveOperation save)
    : logins_(logins), save_(std::move(save)) {}

// The order of the members matters here: ownLogins_ is declared before logins_, so the store
// exists when the reference binds to it.
SaveToLexoraIntentHandler::SaveToLexoraIntentHandler(std::shared_ptr<platform::UserDefaults> defaults,
                                                     SaveOperation save)
    : ownLogins_(std::make_shared<LoginStore>(std::move(defaults))), logins_(*ownLogins_), save_(std::move(save)) {}

void SaveToLexoraIntentHandler::confirmSaveToLexora(const SaveToLexoraIntent&,
                                                    SaveToLexoraIntentCompletion completion) {
  completion(respond(SaveToLexoraIntentResponseCode::ready));
}

void SaveToLexoraIntentHandler::handleSaveToLexora(const SaveToLexoraIntent& intent,
                                                   SaveToLexoraIntentCompletion completion) {
  using Code = SaveToLexoraIntentResponseCode;
  if (!logins_.defaults()) return completion(respond(Code::failure));
  // The signed-in check fills the login store's cache: the save then goes out under this login.
  if (!logins_.current()) return completion(respond(Code::failure));
  auto url = intent.articleURL();
  if (!url) return completion(respond(Code::failure));
  // The callback owns the completion and captures nothing of the handler, so answering does not
  // need the handler to be alive still.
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
