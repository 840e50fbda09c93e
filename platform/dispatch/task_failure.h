// What happens when a task throws: one policy for every queue, run loop and timer of the process.
//
// The exception stops at the queue. The task is dropped (whatever it had not done stays undone),
// the task-failure handler is told the queue's label and the exception's text, and the queue goes
// on with its next task. Nothing throws out of a worker thread or a pump, so a throwing task never
// ends the process. The same holds for a task that SerialQueue::sync() runs on the caller's
// thread.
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

namespace detail {

// Runs `task` by the policy above; `label` names the queue for the handler.
void runTask(const std::function<void()>& task, std::string_view label) noexcept;

}  // namespace detail
}  // namespace lexora::platform
