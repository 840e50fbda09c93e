/*
 * Records which queues' tasks the calling thread is inside, as a thread-local stack linked through
 * the frames themselves.
 */
#include "platform/dispatch/queue_frame.h"

#include <string>

#include "platform/dispatch/executor.h"

namespace lexora::platform {
namespace detail {
namespace {
thread_local QueueFrame* tInnermost = nullptr;
}  // namespace

QueueFrame::QueueFrame(const void* owner, std::string_view label) noexcept
    : owner_(owner), label_(label), outer_(tInnermost) {
  tInnermost = this;
}

// Frames must end in reverse order of creation, on the thread that made them.
QueueFrame::~QueueFrame() { tInnermost = outer_; }

// With a frame of B inside one of A, both owners are active, while currentLabel() gives only B's
// label.
bool QueueFrame::isActive(const void* owner) noexcept {
  for (const QueueFrame* f = tInnermost; f != nullptr; f = f->outer_) {
    if (f->owner_ == owner) return true;
  }
  return false;
}

std::string_view QueueFrame::currentLabel() noexcept {
  return tInnermost != nullptr ? tInnermost->label_ : std::string_view();
}

}  // namespace detail

std::string currentQueueLabel() { return std::string(detail::QueueFrame::currentLabel()); }

}  // namespace lexora::platform
