// Internal to platform/dispatch. A QueueFrame marks, for the calling thread, that it runs a task
// of `owner` (a queue or a run loop) until the frame goes out of scope. Frames nest: a sync task
// runs inside the frame of the task that called sync. The label must outlive the frame.
#pragma once

#include <string_view>

namespace lexora::platform::detail {

class QueueFrame {
 public:
  QueueFrame(const void* owner, std::string_view label) noexcept;
  ~QueueFrame();
  QueueFrame(const QueueFrame&) = delete;
  QueueFrame& operator=(const QueueFrame&) = delete;

  // Whether the calling thread runs a task of `owner`, at any depth.
  static bool isActive(const void* owner) noexcept;
  // The innermost frame's label, or "" outside every frame.
  static std::string_view currentLabel() noexcept;

 private:
  const void* owner_;
  std::string_view label_;
  QueueFrame* outer_;
};

}  // namespace lexora::platform::detail
