// The intents extension's own logic: the principal class, whose handler lookup answers every
// intent with a new save handler, and that handler, which saves the intent's article URL to the
// signed-in user's queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "intents-extension/save_to_lexora_intent.h"
#include "platform/defaults/user_defaults.h"
#include "shared/records/library.h"
#include "shared/service/core/login_store.h"
#include "shared/service/core/service_error.h"

namespace lexora {

class ProcessContext;

using SaveCompletion = std::function<void(std::optional<UserSaveRequest>, std::optional<DataServiceError>)>;
// Sends the save request for a URL alone (no page, user agent or edits); completes exactly once.
using SaveOperation = std::function<void(const std::string& url, SaveCompletion completion)>;

// Confirms at once with `ready`. Handles by checking, in order, that the app group's defaults
// open, that "CurrentLogin" holds a login dictionary and that the intent has an article URL
// (any failing check answers `failure` before returning), then saving the URL unchanged:
// `success` when the save completes without an error, `failure` otherwise. Every response is
// new and carries no user activity. Holds no state between intents.
//
// The signed-in check reads the login through the login store that the save goes out under, so
// the save is made under the login that the check found, whatever is stored meanwhile.
class SaveToLexoraIntentHandler final : public SaveToLexoraIntentHandling {
 public:
  // `logins` must outlive the handler.
  SaveToLexoraIntentHandler(LoginStore& logins, SaveOperation save);
  // A login store of its own over `defaults` (null: the shared defaults cannot be opened).
  SaveToLexoraIntentHandler(std::shared_ptr<platform::UserDefaults> defaults, SaveOperation save);
  // The context's login store and its provider's save.
  explicit SaveToLexoraIntentHandler(ProcessContext& context);
  // The same on the installed process context, as the runtime makes it.
  SaveToLexoraIntentHandler();

  void confirmSaveToLexora(const SaveToLexoraIntent& intent, SaveToLexoraIntentCompletion completion) override;
  void handleSaveToLexora(const SaveToLexoraIntent& intent, SaveToLexoraIntentCompletion completion) override;

 private:
  std::shared_ptr<LoginStore> ownLogins_;  // when made over shared defaults
  LoginStore& logins_;
  SaveOperation save_;
};

// The extension's principal class.
class IntentHandler final : public platform::intents::IntentsExtension {
 public:
  // Makes the handlers that handlerForIntent returns.
  using HandlerFactory = std::function<std::shared_ptr<SaveToLexoraIntentHandler>()>;
  explicit IntentHandler(HandlerFactory factory) : factory_(std::move(factory)) {}
  // Handlers on `context`, which must outlive the extension.
  explicit IntentHandler(ProcessContext& context);
  // Handlers on the installed process context, as the runtime makes it.
  IntentHandler();

  // A new save handler, whatever the intent.
  std::shared_ptr<platform::intents::IntentHandling> handlerForIntent(const platform::intents::Intent& intent) override;

 private:
  HandlerFactory factory_;
};

}  // namespace lexora
