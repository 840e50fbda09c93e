/*
 * Records the first completion of a request under a mutex and calls the completion handler and
 * observer after releasing it, so both may call back into the context.
 */
#include "platform/extension/extension_context.h"

#include <utility>

namespace lexora::platform::extension {

ExtensionContext::ExtensionContext(std::vector<InputItem> inputItems) : inputItems_(std::move(inputItems)) {}

void ExtensionContext::completeRequest(std::vector<ExtensionItem> returningItems,
                                       std::function<void(bool expired)> completionHandler) {
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (returned_) return;
    // Having a value is what marks completion, so returning an empty list completes the request
    // too.
    returned_ = std::move(returningItems);
    observer = std::move(onCompleted_);
  }
  if (completionHandler) completionHandler(false);
  if (observer) observer();
}

bool ExtensionContext::isCompleted() const {
  std::lock_guard lock(mutex_);
  return returned_.has_value();
}

std::size_t ExtensionContext::completeRequestCalls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<std::vector<ExtensionItem>> ExtensionContext::returnedItems() const {
  std::lock_guard lock(mutex_);
  return returned_;
}

void ExtensionContext::setOnCompleted(std::function<void()> observer) {
  {
    std::lock_guard lock(mutex_);
    // Tested and stored under one lock, so a completion on another thread either finds the
    // observer or is seen here.
    if (!returned_) {
      onCompleted_ = std::move(observer);
      return;
    }
  }
  if (observer) observer();
}

}  // namespace lexora::platform::extension
