#include "shared/service/process_end.h"

#include "platform/dispatch/run_loop.h"
#include "shared/service/offline_queue.h"
#include "shared/service/remote_logger.h"

namespace lexora {

void letProcessWorkEnd(platform::RunLoop& loop, NetworkService* queue, RemoteLogger& logger) {
  // The queue's own thread ends the pass, without a task for this loop: look again now and then.
  if (queue) {
    const auto deadline = std::chrono::steady_clock::now() + kQueuePassPatience;
    while (!queue->isIdle() && std::chrono::steady_clock::now() < deadline) {
      loop.runUntil([queue] { return queue->isIdle(); }, std::chrono::milliseconds(20));
    }
  }
  if (logger.uploadsEnabled()) {
    logger.flush();
    loop.runUntil([&] { auto s = logger.uploadStats(); return s.pendingRecords == 0 && !s.uploading; },
                  kLogUploadPatience);
  }
}

}  // namespace lexora
