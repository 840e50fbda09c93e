/*
 * Offers items under type identifiers and answers load requests through a queue. A request picks a
 * representation by walking the type hierarchy, then copies it into a delivery closure that needs
 * nothing more from the provider. The delivery kind decides whether the closure is queued now,
 * queued after a delay, kept until releaseHeld() or kept without being called. The mutex guards
 * the lists and the load counter, and is released before work is handed to the queue or timer
 * loop.
 */
#include "platform/extension/item_provider.h"

#include <cassert>
#include <utility>

namespace lexora::platform::extension {
namespace {

// The type each known type conforms to directly.
std::string_view directParent(std::string_view type) {
  if (type == types::kFileUrl) return types::kUrl;
  if (type == types::kUtf8PlainText) return types::kPlainText;
  if (type == types::kPlainText) return types::kText;
  if (type == types::kUrl || type == types::kText || type == types::kPdf || type == types::kPropertyList) {
    return types::kData;
  }
  // Ends the walk in conformsTo(). An unknown type therefore conforms to itself alone.
  return {};
}

}  // namespace

bool conformsTo(std::string_view type, std::string_view parent) {
  // Starts with the type itself. A file URL is compared as kFileUrl, then kUrl, then kData, so it
  // matches a request for any of the three; an empty type matches nothing.
  for (std::string_view t = type; !t.empty(); t = directParent(t)) {
    if (t == parent) return true;
  }
  return false;
}

PlistValue javaScriptPreprocessingItem(std::optional<std::string> url, std::optional<std::string> html,
                                       std::optional<std::string> userAgent) {
  PlistDictionary results;
  // A missing value leaves its key out, so a reader can tell it from an empty string.
  if (url) results["url"] = std::move(*url);
  if (html) results["html"] = std::move(*html);
  if (userAgent) results["userAgent"] = std::move(*userAgent);
  return PlistDictionary{{std::string(kJavaScriptPreprocessingResultsKey), std::move(results)}};
}

ItemProvider::ItemProvider(Executor& queue, RunLoop* timers) : queue_(queue), timers_(timers) {}

void ItemProvider::registerItem(std::string typeIdentifier, Item item, Delivery delivery) {
  add({std::move(typeIdentifier), std::move(item), std::nullopt, delivery});
}

void ItemProvider::registerItem(std::string typeIdentifier, std::function<Item()> load, Delivery delivery) {
  add({std::move(typeIdentifier), std::nullopt, std::nullopt, delivery, std::move(load)});
}

void ItemProvider::registerError(std::string typeIdentifier, ItemProviderError error, Delivery delivery) {
  add({std::move(typeIdentifier), std::nullopt, std::move(error), delivery});
}

void ItemProvider::add(Representation representation) {
  assert((representation.delivery.kind() != Delivery::Kind::after || timers_ != nullptr) &&
         "a delayed delivery needs a timer loop");
  std::lock_guard lock(mutex_);
  representations_.push_back(std::move(representation));
}

std::vector<std::string> ItemProvider::registeredTypeIdentifiers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> types;
  for (const auto& r : representations_) types.push_back(r.type);
  return types;
}

bool ItemProvider::hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : representations_) {
    if (conformsTo(r.type, typeIdentifier)) return true;
  }
  return false;
}

void ItemProvider::loadItem(std::string_view typeIdentifier, Completion completion) {
  std::optional<Item> item;
  std::optional<ItemProviderError> error;
  Delivery delivery = Delivery::immediately();
  std::function<Item()> load;
  std::function<void()> deliver;
  {
    std::lock_guard lock(mutex_);
    ++loads_;
    const Representation* found = nullptr;
    for (const auto& r : representations_) {
      if (conformsTo(r.type, typeIdentifier)) {
        // The first match in registration order wins, even over a closer one: with a URL
        // registered before plain text, a request for kData gets the URL.
        found = &r;
        break;
      }
    }
    if (found == nullptr) {
      // The delivery is still the immediate one set above, so this error also arrives through the
      // queue and not inside this call.
      error = ItemProviderError{"no item conforms to " + std::string(typeIdentifier)};
    } else {
      // Copied, not moved, so the same representation can be loaded again.
      item = found->item;
      error = found->error;
      delivery = found->delivery;
      load = found->load;
    }
    deliver = [completion = std::move(completion), item = std::move(item), error = std::move(error),
               load = std::move(load)]() mutable {
      // Runs at delivery, on the queue, so a held or delayed item is not produced until then.
      if (load) item = load();
      if (completion) completion(std::move(item), std::move(error));
    };
    switch (delivery.kind()) {
      case Delivery::Kind::held:
        held_.push_back(std::move(deliver));
        return;
      case Delivery::Kind::never:
        // Kept and not dropped, so what the completion captured stays alive.
        never_.push_back(std::move(deliver));
        return;
      case Delivery::Kind::immediately:
      case Delivery::Kind::after:
        break;
    }
  }
  if (delivery.kind() == Delivery::Kind::after && timers_ != nullptr) {
    // The timer loop does the waiting, and the completion still runs on the queue. The closure
    // holds the queue's address and not the provider, so the provider may go first but the queue
    // must outlive the delay.
    timers_->postAfter(delivery.delay(), [queue = &queue_, deliver = std::move(deliver)]() mutable {
      queue->async(std::move(deliver));
    });
    return;
  }
  queue_.async(std::move(deliver));
}

std::size_t ItemProvider::releaseHeld() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    // Takes the whole batch at once; a load held after this waits for the next release.
    held.swap(held_);
  }
  for (auto& deliver : held) queue_.async(std::move(deliver));
  // Moving the closures out leaves the vector's size as it was, so this is the number released.
  return held.size();
}

std::size_t ItemProvider::loadCount() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

}  // namespace lexora::platform::extension
