#include "shared/context/process_end.h"

#include "shared/context/process_context.h"

namespace lexora {

void letProcessWorkEnd(ProcessContext& context) {
  auto& loop = context.mainLoop();
  // The queue's own thread ends the pass, without a task for this loop: look again now and then.
  if (auto* queue = context.offlineQueueIfMade()) {
    const auto deadline = std::chrono::steady_clock::now() + kQueuePassPatience;
    while (!queue->isIdle() && std::chrono::steady_clock::now() < deadline) {
      loop.runUntil([queue] { return queue->isIdle(); }, std::chrono::milliseconds(20));
    }
  }
  auto* logger = context.loggerIfMade();
  if (logger != nullptr && logger->uploadsEnabled()) {
    logger->flush();
    loop.runUntil([logger] { auto s = logger->uploadStats(); return s.pendingRecords == 0 && !s.uploading; },
                  kLogUploadPatience);
  }
}

}  // namespace lexora
