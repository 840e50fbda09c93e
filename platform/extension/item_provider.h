// ItemProvider: one attachment of a shared item, holding representations by type identifier, as
// the extension runtime hands it to an action or share extension.
//
// A representation is an Item (a URL, or a property-list value: a dictionary, a string, data...)
// registered under a type identifier. hasItemConformingToTypeIdentifier() asks whether some
// representation's type conforms to the type asked for (a file URL conforms to the URL type, UTF-8
// text to plain text; see conformsTo()). loadItem() hands the first such representation, in the
// order registered, to the completion, which always runs on the provider's queue, never inline;
// a type that no representation conforms to completes at once with an error.
//
// Scripting for tests and the terminal host: each representation has a Delivery. immediately()
// queues the completion at once; after(d) queues it once `d` has passed on the timer loop's clock
// (the provider then needs a timer loop); held() keeps it until releaseHeld(); never() never calls
// it (the completion is kept, unreleased, until the provider is destroyed). registerError() makes
// a representation whose load gives no item and that error.
//
// Register every representation before handing the provider out; every operation is safe from any
// thread. The queue and the timer loop must outlive every delivery.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/defaults/plist.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/executor.h"
#include "platform/dispatch/run_loop.h"
#include "platform/extension/url.h"

namespace lexora::platform::extension {

// Uniform type identifiers of the kinds the runtime shares.
namespace types {
inline constexpr std::string_view kData = "public.data";
inline constexpr std::string_view kPropertyList = "com.apple.property-list";
inline constexpr std::string_view kUrl = "public.url";
inline constexpr std::string_view kFileUrl = "public.file-url";
inline constexpr std::string_view kText = "public.text";
inline constexpr std::string_view kPlainText = "public.plain-text";
inline constexpr std::string_view kUtf8PlainText = "public.utf8-plain-text";
inline constexpr std::string_view kPdf = "com.adobe.pdf";
}  // namespace types

// Whether `type` is `parent` or conforms to it: file URL → URL → data; UTF-8 plain text → plain
// text → text → data; PDF → data; property list → data. Unknown types conform only to themselves.
bool conformsTo(std::string_view type, std::string_view parent);

// The key under which a page's JavaScript preprocessing results stand in the property-list item.
inline constexpr std::string_view kJavaScriptPreprocessingResultsKey = "NSExtensionJavaScriptPreprocessingResultsKey";

// The property-list item of a web page shared with preprocessing: a dictionary holding, under
// kJavaScriptPreprocessingResultsKey, a dictionary with "url", "html" and "userAgent" (each left
// out when absent).
PlistValue javaScriptPreprocessingItem(std::optional<std::string> url, std::optional<std::string> html,
                                       std::optional<std::string> userAgent);

using Item = std::variant<Url, PlistValue>;

struct ItemProviderError {
  std::string description;
  bool operator==(const ItemProviderError&) const = default;
};

class Delivery {
 public:
  enum class Kind { immediately, after, held, never };

  static Delivery immediately() { return Delivery(Kind::immediately, {}); }
  static Delivery after(Clock::Duration delay) { return Delivery(Kind::after, delay); }
  static Delivery held() { return Delivery(Kind::held, {}); }
  static Delivery never() { return Delivery(Kind::never, {}); }

  Kind kind() const { return kind_; }
  Clock::Duration delay() const { return delay_; }

 private:
  Delivery(Kind kind, Clock::Duration delay) : kind_(kind), delay_(delay) {}
  Kind kind_;
  Clock::Duration delay_;
};

class ItemProvider {
 public:
  using Completion = std::function<void(std::optional<Item> item, std::optional<ItemProviderError> error)>;

  // `queue` runs the completions; `timers` is needed only for Delivery::after().
  explicit ItemProvider(Executor& queue, RunLoop* timers = nullptr);
  ItemProvider(const ItemProvider&) = delete;
  ItemProvider& operator=(const ItemProvider&) = delete;

  void registerItem(std::string typeIdentifier, Item item, Delivery delivery = Delivery::immediately());
  // A representation whose item `load` makes at each load, on the completion queue, and hands
  // over without a copy kept (a page read from its file when it is asked for).
  void registerItem(std::string typeIdentifier, std::function<Item()> load,
                    Delivery delivery = Delivery::immediately());
  void registerError(std::string typeIdentifier, ItemProviderError error, Delivery delivery = Delivery::immediately());

  std::vector<std::string> registeredTypeIdentifiers() const;
  bool hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const;
  void loadItem(std::string_view typeIdentifier, Completion completion);

  // Queues every held completion, in the order of their loads; returns how many.
  std::size_t releaseHeld();
  // How many loads were asked for.
  std::size_t loadCount() const;

 private:
  struct Representation {
    std::string type;
    std::optional<Item> item;
    std::optional<ItemProviderError> error;
    Delivery delivery;
    std::function<Item()> load = nullptr;  // makes the item instead
  };

  void add(Representation representation);

  Executor& queue_;
  RunLoop* timers_;
  mutable std::mutex mutex_;
  std::vector<Representation> representations_;
  std::vector<std::function<void()>> held_;
  std::vector<std::function<void()>> never_;
  std::size_t loads_ = 0;
};

}  // namespace lexora::platform::extension
