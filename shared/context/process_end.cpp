#include "shared/context/process_end.h"

#include "shared/context/process_context.h"

namespace lexora {
namespace {

// Counts may fall on other threads, without a task for the loop: look again now and then.
void pumpUntil(platform::RunLoop& loop, const std::function<bool()>& done,
               std::chrono::steady_clock::duration patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    loop.runUntil(done, std::chrono::milliseconds(20));
  }
}

}  // namespace

void letProcessWorkEnd(ProcessContext& context) {
  auto& loop = context.mainLoop();
  // Completions may run on the main loop and send more (a refused login's revocation).
  auto* provider = context.providerIfMade();
  auto* http = context.httpIfMade();
  auto requestsDone = [provider, http] {
    return (provider == nullptr || provider->unfinishedRequests() == 0) &&
           (http == nullptr || http->unfinishedRequests() == 0);
  };
  pumpUntil(loop, requestsDone, kRequestPatience);
  if (auto* queue = context.offlineQueueIfMade()) {
    pumpUntil(loop, [queue] { return queue->isIdle(); }, kQueuePassPatience);
  }
  auto* logger = context.loggerIfMade();
  if (logger != nullptr && logger->uploadsEnabled()) {
    logger->flush();
    loop.runUntil([logger] { auto s = logger->uploadStats(); return s.pendingRecords == 0 && !s.uploading; },
                  kLogUploadPatience);
  }
}

}  // namespace lexora
