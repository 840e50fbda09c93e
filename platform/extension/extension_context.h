// ExtensionContext: what the extension runtime gives an action or share extension for one request,
// and how the extension ends it.
//
// The input items are fixed when the context is made and may be read from any thread. An input
// item is an extension item (attachments: item providers, in order) or, for tests of what the
// runtime might also send, an item of another kind.
//
// completeRequest() ends the request. The first call is recorded (with the items it returns), calls
// its completion handler at once with `false` (the request did not expire) and then tells the
// observer set with setOnCompleted(); every later call is counted and otherwise ignored. Safe from
// any thread; the observer runs on the thread of the first call.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/extension/item_provider.h"

namespace lexora::platform::extension {

struct ExtensionItem {
  std::vector<std::shared_ptr<ItemProvider>> attachments;
};

class InputItem {
 public:
  InputItem(ExtensionItem item) : item_(std::move(item)) {}  // implicit: a list reads like the data
  // An item that is not an extension item.
  static InputItem otherKind() { return InputItem(); }

  // The extension item, or null for an item of another kind.
  const ExtensionItem* extensionItem() const { return item_ ? &*item_ : nullptr; }

 private:
  InputItem() = default;
  std::optional<ExtensionItem> item_;
};

class ExtensionContext {
 public:
  explicit ExtensionContext(std::vector<InputItem> inputItems = {});
  ExtensionContext(const ExtensionContext&) = delete;
  ExtensionContext& operator=(const ExtensionContext&) = delete;

  const std::vector<InputItem>& inputItems() const { return inputItems_; }

  void completeRequest(std::vector<ExtensionItem> returningItems = {},
                       std::function<void(bool expired)> completionHandler = {});

  bool isCompleted() const;
  // Every call of completeRequest(), the ignored ones included.
  std::size_t completeRequestCalls() const;
  // The items the first completion returned; none before it.
  std::optional<std::vector<ExtensionItem>> returnedItems() const;

  // Called once, when the request completes; a request completed already calls it at once.
  void setOnCompleted(std::function<void()> observer);

 private:
  const std::vector<InputItem> inputItems_;
  mutable std::mutex mutex_;
  std::size_t calls_ = 0;
  std::optional<std::vector<ExtensionItem>> returned_;
  std::function<void()> onCompleted_;
};

}  // namespace lexora::platform::extension
