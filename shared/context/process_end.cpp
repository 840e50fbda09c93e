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

void letProcessWorkEnd(ProcessContext& context, const std::function<bool()>& ownWorkDone) {
  auto& loop = context.mainLoop();
  // Completions may run on the main loop and send more (a refused login's revocation).
  // Answers on their way to their completions count too (mapped on another queue).
  auto* provider = context.providerIfMade();
  auto* http = context.httpIfMade();
  auto& work = context.work();
  auto requestsDone = [provider, http, &work] {
    return (provider == nullptr || provider->unfinishedRequests() == 0) &&
           (http == nullptr || http->unfinishedRequests() == 0) && work.pending() == 0;
  };
  pumpUntil(loop, requestsDone, kRequestPatience);
  // A refresh that the service may have answered with rotated tokens is seen through, so they
  // are stored (its own timeout bounds it).
  if (provider != nullptr && provider->refreshInFlight()) {
    pumpUntil(loop, [provider] { return !provider->refreshInFlight(); }, kRefreshTimeout + std::chrono::seconds(1));
    pumpUntil(loop, requestsDone, kRequestPatience);
  }
  if (ownWorkDone) pumpUntil(loop, ownWorkDone, kRequestPatience);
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
