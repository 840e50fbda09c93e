// What a short-lived extension process lets finish before it exits: the requests it sent (a
// revocation, an event), a resend pass of the offline queue that it started (a request cut off
// stays queued) and the upload of its log records.
#pragma once

#include <chrono>
#include <functional>

namespace lexora {

class ProcessContext;

// Longest the process waits for the requests in flight and what their completions send; a token
// refresh in flight then has until its own timeout to store what it brings.
inline constexpr auto kRequestPatience = std::chrono::seconds(5);
// Longest the process waits for its offline queue's pass.
inline constexpr auto kQueuePassPatience = std::chrono::seconds(10);
// Longest it waits for its log records to reach the intake.
inline constexpr auto kLogUploadPatience = std::chrono::seconds(5);

// Pumps the context's main run loop until each has ended or its patience ran out. Makes
// neither the HTTP client, the offline queue nor the logger when the process has not used them.
// `ownWorkDone`, when given, is work the executable started that the context does not know of:
// it is waited for after the requests, with the requests' patience.
void letProcessWorkEnd(ProcessContext& context, const std::function<bool()>& ownWorkDone = nullptr);

}  // namespace lexora
