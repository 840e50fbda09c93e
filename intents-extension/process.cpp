// The process-wide collaborators of the extension's classes: the app group's shared defaults
// and the shared provider's save.
#include "intents-extension/intent_handler.h"
#include "shared/service/data_service.h"
#include "shared/service/login.h"

namespace lexora {

SaveToLexoraIntentHandler::SaveToLexoraIntentHandler()
    : SaveToLexoraIntentHandler(appGroupDefaults(), [](const std::string& url, SaveCompletion completion) {
        DataService::save(url, std::nullopt, std::nullopt, std::nullopt, std::move(completion));
      }) {}

IntentHandler::IntentHandler() : IntentHandler([] { return std::make_shared<SaveToLexoraIntentHandler>(); }) {}

}  // namespace lexora
