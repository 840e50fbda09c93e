// The extension's classes on a process context: its login store and the provider's save.
#include "intents-extension/intent_handler.h"
#include "shared/context/process_context.h"
#include "shared/service/core/data_service.h"

namespace lexora {

// The save lambda keeps a reference to the context, which must therefore outlive the handler and
// any copy of the lambda.
SaveToLexoraIntentHandler::SaveToLexoraIntentHandler(ProcessContext& context)
    : SaveToLexoraIntentHandler(context.logins(),
                                [&context](const std::string& url, SaveCompletion completion) {
                                  // The three empty optionals leave out page, user agent and
                                  // edits, so the request carries the URL alone.
                                  DataService::save(context.provider(), url, std::nullopt, std::nullopt, std::nullopt,
                                                    std::move(completion));
                                }) {}

SaveToLexoraIntentHandler::SaveToLexoraIntentHandler()
    : SaveToLexoraIntentHandler(ProcessContext::installed("SaveToLexoraIntentHandler")) {}

// The factory builds a new handler per call, all on the same context.
IntentHandler::IntentHandler(ProcessContext& context)
    : IntentHandler([&context] { return std::make_shared<SaveToLexoraIntentHandler>(context); }) {}

IntentHandler::IntentHandler() : IntentHandler(ProcessContext::installed("IntentHandler")) {}

}  // namespace lexora
