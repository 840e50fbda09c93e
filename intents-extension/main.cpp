// LexoraIntents: plays the system's side of the intents runtime. It starts the extension as
// the system would (the principal class IntentHandler), asks it for the intent's handler, passes
// the intent to it and prints the response as one line "code=<n> <name>".
//
//   LexoraIntents confirm
//   LexoraIntents handle [--article-url URL]
//
// Exit status 0 for `ready` and `success`, 1 for anything else, 2 for a usage error.
//
// Once it has answered, the process lets a resend pass of the offline queue that it started end
// (at most lexora::kQueuePassPatience; a request cut off stays queued) and hands its log
// records to the intake, then exits.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "intents-extension/intent_handler.h"
#include "platform/containers/bundle.h"
#include "shared/context/process_context.h"
#include "shared/context/process_end.h"

namespace {

using lexora::SaveToLexoraIntentResponse;
using Code = lexora::SaveToLexoraIntentResponseCode;

// Longest the runtime waits for an answer: a save may wait for a token refresh and a resend.
constexpr auto kAnswerTimeout = std::chrono::seconds(150);

constexpr const char* kUsage =
    "usage: LexoraIntents confirm\n"
    "       LexoraIntents handle [--article-url URL]\n";

int usage(const std::string& problem) {
  std::cerr << "LexoraIntents: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("no request given");
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] != "confirm" && args[0] != "handle") return usage("unknown request '" + args[0] + "'");
  lexora::SaveToLexoraIntent intent;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[0] == "handle" && args[i] == "--article-url") {
      if (i + 1 >= args.size()) return usage("--article-url needs a value");
      intent.setArticleURL(args[++i]);
    } else {
      return usage("unknown option '" + args[i] + "' for " + args[0]);
    }
  }

  lexora::ProcessContext context(
      lexora::processOptionsFromEnvironment(std::string(lexora::platform::kIntentsBundleIdentifier)));
  context.install();

  // The runtime creates the principal class once and asks it for a handler per intent.
  lexora::IntentHandler extension(context);
  auto handler = std::dynamic_pointer_cast<lexora::SaveToLexoraIntentHandling>(extension.handlerForIntent(intent));
  if (!handler) return 1;

  auto& loop = context.mainLoop();
  std::optional<SaveToLexoraIntentResponse> response;
  auto completion = [&response](SaveToLexoraIntentResponse r) { response = std::move(r); };
  // Answers come back on this thread: at once, or from the save's completion on the main loop.
  if (args[0] == "confirm") {
    handler->confirmSaveToLexora(intent, completion);
  } else {
    handler->handleSaveToLexora(intent, completion);
  }
  loop.runUntil([&] { return response.has_value(); }, kAnswerTimeout);
  int status = 1;
  if (response) {
    auto code = response->code;
    std::cout << "code=" << static_cast<long long>(code) << ' ' << lexora::name(code) << std::endl;
    status = code == Code::ready || code == Code::success ? 0 : 1;
  } else {
    std::cout << "no response" << std::endl;
  }

  // Queued saves that this process is resending get their answers, and the log records reach
  // the intake, before it ends.
  lexora::letProcessWorkEnd(context);
  return status;
}
