/*
 * Runs tasks behind a catch-all and turns what they throw into a report. The report goes first to
 * the installed handler, or to standard error without one, and then the policy decides whether the
 * process aborts. The handler is shared under a mutex and the policy is atomic, so both can be
 * changed while other threads run tasks.
 */
#include "platform/dispatch/task_failure.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace lexora::platform {
namespace {

std::mutex gMutex;
TaskFailureHandler gHandler;  // guarded by gMutex
#ifdef NDEBUG
constexpr TaskFailurePolicy kBuildPolicy = TaskFailurePolicy::DropAndGoOn;
#else
constexpr TaskFailurePolicy kBuildPolicy = TaskFailurePolicy::Abort;
#endif
std::atomic<TaskFailurePolicy> gPolicy{kBuildPolicy};

void toStandardError(std::string_view label, std::string_view what) noexcept {
  // The views need not end in a null character, so the lengths are passed as precisions.
  std::fprintf(stderr, "A task on %.*s threw and was dropped: %.*s\n", static_cast<int>(label.size()), label.data(),
               static_cast<int>(what.size()), what.data());
}

void report(std::string_view label, std::string_view what) noexcept {
  TaskFailureHandler handler;
  {
    std::lock_guard lock(gMutex);
    // Copied so that it runs without the lock; a handler may then install another one without
    // deadlock.
    handler = gHandler;
  }
  if (!handler) {
    toStandardError(label, what);
  } else {
    try {
      handler(label, what);
    } catch (...) {
      toStandardError(label, what);
    }
  }
  if (gPolicy.load() == TaskFailurePolicy::Abort) {
    std::fprintf(stderr, "Aborting: a task on %.*s threw: %.*s\n", static_cast<int>(label.size()), label.data(),
                 static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

}  // namespace

TaskFailurePolicy defaultTaskFailurePolicy() { return kBuildPolicy; }

TaskFailurePolicy setTaskFailurePolicy(TaskFailurePolicy policy) { return gPolicy.exchange(policy); }

TaskFailureHandler setTaskFailureHandler(TaskFailureHandler handler) {
  std::lock_guard lock(gMutex);
  return std::exchange(gHandler, std::move(handler));
}

namespace detail {

void runTask(const std::function<void()>& task, std::string_view label) noexcept {
  // Calling an empty function would throw bad_function_call and be reported as a failure.
  if (!task) return;
  try {
    task();
  } catch (const std::exception& e) {
    // The text belongs to the exception, so it is valid for the handler just during this call.
    report(label, e.what());
  } catch (...) {
    report(label, "an exception of an unknown type");
  }
}

}  // namespace detail
}  // namespace lexora::platform
