// What a short-lived extension process lets finish before it exits: a resend pass of the offline
// queue that it started (a request cut off stays queued) and the upload of its log records.
#pragma once

#include <chrono>

#include "platform/dispatch/run_loop.h"
#include "shared/service/offline_queue.h"
#include "shared/service/remote_logger.h"

namespace lexora {

// Longest the process waits for its offline queue's pass.
inline constexpr auto kQueuePassPatience = std::chrono::seconds(10);
// Longest it waits for its log records to reach the intake.
inline constexpr auto kLogUploadPatience = std::chrono::seconds(5);

// Pumps `loop` (the main run loop) until both have ended or their patience ran out. `queue` is the
// process's offline queue when it was made.
void letProcessWorkEnd(platform::RunLoop& loop, NetworkService* queue, RemoteLogger& logger);

}  // namespace lexora
