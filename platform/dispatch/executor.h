// An Executor runs the tasks handed to it later, on a thread of its own choosing: the main run
// loop, a global queue or a serial queue. Code that completes asynchronously takes an Executor&
// to say where its completion runs.
//
// async() is safe from any thread and never runs the task before it returns.
#pragma once

#include <functional>
#include <string>

namespace lexora::platform {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void async(std::function<void()> task) = 0;
};

// The label of the queue or run loop whose task the calling thread is running (the innermost one
// while a sync task runs inside another task), or "" when it runs none. For tests and logs.
std::string currentQueueLabel();

}  // namespace lexora::platform
