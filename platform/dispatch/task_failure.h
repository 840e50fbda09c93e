// What happens when a task throws: one policy for every queue, run loop and timer of the process.
//
// The exception stops at the queue and the task-failure handler is told the queue's label and the
// exception's text. Then, by the process's TaskFailurePolicy:
//   - DropAndGoOn (release builds): the task is dropped (whatever it had not done stays undone)
//     and the queue goes on with its next task, so a throwing task never ends the process;
//   - Abort (debug builds): the process aborts with the text on standard error, so a task that
//     throws, and the completion it then never runs, cannot pass a test unnoticed.
// Nothing throws out of a worker thread or a pump. The same holds for a task that
// SerialQueue::sync() runs on the caller's thread.
//
// The handler is process-wide: by default it writes one line to standard error; the process
// context installs one that logs through the remote logger. A handler that throws is not asked
// again for that failure (the line goes to standard error instead).
#pragma once

#include <functional>
#include <string_view>

namespace lexora::platform {

using TaskFailureHandler = std::function<void(std::string_view queueLabel, std::string_view what)>;

// Installs `handler` for every thread of the process; an empty one brings the default back.
// Returns the handler it replaces.
TaskFailureHandler setTaskFailureHandler(TaskFailureHandler handler);

enum class TaskFailurePolicy { DropAndGoOn, Abort };

// The policy of a build: Abort without NDEBUG, DropAndGoOn with it.
TaskFailurePolicy defaultTaskFailurePolicy();

// Sets the policy for every thread of the process; returns the one it replaces. Tests of the
// release behaviour set DropAndGoOn for their duration.
TaskFailurePolicy setTaskFailurePolicy(TaskFailurePolicy policy);

namespace detail {

// Runs `task` by the policy above; `label` names the queue for the handler.
void runTask(const std::function<void()>& task, std::string_view label) noexcept;

}  // namespace detail
}  // namespace lexora::platform
