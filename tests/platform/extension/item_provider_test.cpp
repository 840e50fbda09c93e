/*
 * Tests an item provider that hands out registered items by type identifier, and an extension
 * context that takes a single completion. A load is answered on the provider's serial queue, so
 * Loads notes the queue label with each answer and lets the test wait for a number of them.
 * Deliveries can be held, delayed or withheld, with the delays driven by a run loop on a manual
 * clock. The context tests check that repeated and concurrent completions are counted but take
 * effect once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/patience.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/extension/extension_context.h"
#include "platform/extension/item_provider.h"

using namespace std::chrono_literals;

namespace lexora::platform::extension {
namespace {

using test::kPatience;

// Collects completions from the provider's queue.
struct Loads {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;  // "<what>@<queue label>"

  ItemProvider::Completion record(std::string what) {
    return [this, what](std::optional<Item> item, std::optional<ItemProviderError> error) {
      std::string text = what + ":";
      if (item && std::holds_alternative<Url>(*item)) text += std::get<Url>(*item).absoluteString();
      if (item && std::holds_alternative<PlistValue>(*item)) {
        // A property list that has no JSON form is shown as "?" and does not fail here.
        const auto json = toJson(std::get<PlistValue>(*item));
        text += json ? json->dump() : "?";
      }
      if (error) text += "error=" + error->description;
      std::lock_guard lock(mutex);
      // The label is read inside the completion, because it belongs to the thread and moment that
      // run it.
      seen.push_back(text + "@" + currentQueueLabel());
      changed.notify_all();
    };
  }

  // Waits for at least this many answers, and returns false if they do not come within kPatience.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return seen.size() >= count; });
  }

  // Returns a copy, so the test can compare it without the lock while more answers arrive.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

TEST(ItemProviderTest, AnswersConformanceByTypeHierarchy) {
  SerialQueue queue("lexora.test.provider");
  ItemProvider provider(queue);
  provider.registerItem(std::string(types::kFileUrl), *Url::fileUrl("/tmp/a.pdf"));
  provider.registerItem(std::string(types::kUtf8PlainText), PlistValue("see https://a.com"));

  // No plain URL is registered; the file URL answers for it, as the more special type conforms to
  // the more general. In the same way the UTF-8 text answers for plain text and for text.
  EXPECT_TRUE(provider.hasItemConformingToTypeIdentifier(types::kUrl));
  EXPECT_TRUE(provider.hasItemConformingToTypeIdentifier(types::kFileUrl));
  EXPECT_TRUE(provider.hasItemConformingToTypeIdentifier(types::kPlainText));
  EXPECT_TRUE(provider.hasItemConformingToTypeIdentifier(types::kText));
  EXPECT_FALSE(provider.hasItemConformingToTypeIdentifier(types::kPropertyList));
  // The file's name ends in .pdf, but only the registered identifiers count.
  EXPECT_FALSE(provider.hasItemConformingToTypeIdentifier(types::kPdf));
  EXPECT_FALSE(conformsTo(types::kUrl, types::kFileUrl));  // not the other way round
  EXPECT_TRUE(conformsTo("com.example.own", "com.example.own"));
  EXPECT_EQ(provider.registeredTypeIdentifiers(),
            (std::vector<std::string>{"public.file-url", "public.utf8-plain-text"}));
}

TEST(ItemProviderTest, CompletesOnItsOwnQueueNeverInline) {
  SerialQueue queue("lexora.test.provider");
  ItemProvider provider(queue);
  provider.registerItem(std::string(types::kUrl), *Url::parse("https://a.com/x"));
  // The nullopt adds no key: the JSON expected below holds just the html and the url.
  provider.registerItem(std::string(types::kPropertyList),
                        javaScriptPreprocessingItem("https://a.com/x", "<p>hi</p>", std::nullopt));
  Loads loads;

  // The queue is busy until the test lets it go, so a completion run inline would show up first.
  std::mutex gate;
  std::unique_lock hold(gate);
  queue.async([&] { std::lock_guard wait(gate); });
  provider.loadItem(types::kUrl, loads.record("url"));
  provider.loadItem(types::kPropertyList, loads.record("plist"));
  // Nothing registered conforms to this type. The error takes the same way through the queue as an
  // item does, so it is missing from the snapshot below too.
  provider.loadItem(types::kPdf, loads.record("pdf"));
  EXPECT_TRUE(loads.snapshot().empty());
  hold.unlock();

  ASSERT_TRUE(loads.waitFor(3));
  // The queue is serial, so the answers come in the order of the loads and can be compared without
  // sorting.
  EXPECT_EQ(loads.snapshot(),
            (std::vector<std::string>{
                "url:https://a.com/x@lexora.test.provider",
                R"(plist:{"NSExtensionJavaScriptPreprocessingResultsKey":{"html":"<p>hi</p>","url":"https://a.com/x"}}@lexora.test.provider)",
                "pdf:error=no item conforms to com.adobe.pdf@lexora.test.provider",
            }));
  // The load that ended in an error counts as well.
  EXPECT_EQ(provider.loadCount(), 3u);
}

// A representation with a load handler makes its item at each load, on the provider's queue.
TEST(ItemProviderTest, ALoadHandlerMakesTheItemAtEachLoadOnTheQueue) {
  SerialQueue queue("lexora.test.provider");
  ItemProvider provider(queue);
  std::atomic<int> made{0};
  provider.registerItem(std::string(types::kPropertyList), [&] {
    EXPECT_EQ(currentQueueLabel(), "lexora.test.provider");
    // The counter goes into the text, so the second load yields "<p>2</p>" only if the handler ran
    // again and no earlier item was reused.
    return Item(javaScriptPreprocessingItem("https://a.com/x", "<p>" + std::to_string(++made) + "</p>", std::nullopt));
  });
  EXPECT_EQ(made.load(), 0) << "nothing is made before a load";
  Loads loads;
  provider.loadItem(types::kPropertyList, loads.record("first"));
  provider.loadItem(types::kPropertyList, loads.record("second"));
  ASSERT_TRUE(loads.waitFor(2));
  EXPECT_EQ(loads.snapshot(),
            (std::vector<std::string>{
                R"(first:{"NSExtensionJavaScriptPreprocessingResultsKey":{"html":"<p>1</p>","url":"https://a.com/x"}}@lexora.test.provider)",
                R"(second:{"NSExtensionJavaScriptPreprocessingResultsKey":{"html":"<p>2</p>","url":"https://a.com/x"}}@lexora.test.provider)",
            }));
}

TEST(ItemProviderTest, ScriptedDeliveriesHeldDelayedNeverAndErrors) {
  SerialQueue queue("lexora.test.provider");
  ManualClock clock;
  RunLoop timers(clock);
  // The second argument is the loop that times delayed deliveries; with its manual clock the six
  // seconds pass only through runFor.
  ItemProvider provider(queue, &timers);
  provider.registerItem(std::string(types::kPlainText), PlistValue("held text"), Delivery::held());
  provider.registerItem(std::string(types::kUrl), *Url::parse("https://late.com"), Delivery::after(6s));
  provider.registerItem(std::string(types::kPropertyList), PlistValue(PlistDictionary{}), Delivery::never());
  provider.registerError(std::string(types::kPdf), {"the file is gone"});
  Loads loads;

  provider.loadItem(types::kPlainText, loads.record("text"));
  provider.loadItem(types::kUrl, loads.record("url"));
  provider.loadItem(types::kPropertyList, loads.record("plist"));
  provider.loadItem(types::kPdf, loads.record("pdf"));
  // Only the error is free to arrive now: the text is held, the URL is due at 6s and the property
  // list is withheld.
  ASSERT_TRUE(loads.waitFor(1));
  EXPECT_EQ(loads.snapshot(), (std::vector<std::string>{"pdf:error=the file is gone@lexora.test.provider"}));

  timers.runFor(5s);  // not yet
  // Counts just the held text. The delayed and the withheld loads are not released by this.
  EXPECT_EQ(provider.releaseHeld(), 1u);
  ASSERT_TRUE(loads.waitFor(2));
  EXPECT_EQ(loads.snapshot().back(), R"(text:"held text"@lexora.test.provider)");

  // 5s and 1s make exactly the 6s at which the URL is due.
  timers.runFor(1s);
  ASSERT_TRUE(loads.waitFor(3));
  EXPECT_EQ(loads.snapshot().back(), "url:https://late.com@lexora.test.provider");
  // The text has already been released, and a load that is never delivered does not count as held.
  EXPECT_EQ(provider.releaseHeld(), 0u);

  // The never-delivered load stays undelivered: no timer brings it, and once the queue has run
  // everything posted before this point, nothing of it is waiting there either.
  timers.runFor(24h);
  // Works as a barrier: a sync runs after the tasks queued before it, so a stray completion would
  // be in the list by the next line.
  EXPECT_EQ(queue.sync([] {}), SyncStatus::Ran);
  EXPECT_EQ(loads.snapshot().size(), 3u);
}

TEST(ExtensionContextTest, RecordsTheFirstCompletionOnlyAndTellsTheObserverOnce) {
  SerialQueue queue("lexora.test.provider");
  auto provider = std::make_shared<ItemProvider>(queue);
  ExtensionContext context({ExtensionItem{{provider}}, InputItem::otherKind()});
  ASSERT_EQ(context.inputItems().size(), 2u);
  ASSERT_NE(context.inputItems()[0].extensionItem(), nullptr);
  EXPECT_EQ(context.inputItems()[0].extensionItem()->attachments[0], provider);
  // An input of another kind yields null, so callers have to check before they use the
  // attachments.
  EXPECT_EQ(context.inputItems()[1].extensionItem(), nullptr);

  int observed = 0;
  context.setOnCompleted([&] { ++observed; });
  EXPECT_FALSE(context.isCompleted());
  // Before completion there is no list at all, which is different from the empty list that the
  // first call returns below.
  EXPECT_FALSE(context.returnedItems());

  std::vector<bool> handlerCalls;
  context.completeRequest({}, [&](bool expired) { handlerCalls.push_back(expired); });
  // Passes an item where the first call passed none, so the checks can tell whose items were kept.
  // This call is counted, but its items are dropped and its handler is not called.
  context.completeRequest({ExtensionItem{{provider}}}, [&](bool expired) { handlerCalls.push_back(expired); });
  EXPECT_TRUE(context.isCompleted());
  EXPECT_EQ(context.completeRequestCalls(), 2u);
  EXPECT_EQ(observed, 1);
  // A single entry, from the first call's handler, which was told that the request had not
  // expired.
  EXPECT_EQ(handlerCalls, std::vector<bool>{false});
  ASSERT_TRUE(context.returnedItems());
  EXPECT_TRUE(context.returnedItems()->empty());  // the first call's items

  int late = 0;
  // Replaces no missed news: the first observer stays at one call, and this one is called from
  // within setOnCompleted.
  context.setOnCompleted([&] { ++late; });  // completed already: told at once
  EXPECT_EQ(late, 1);
}

TEST(ExtensionContextTest, ConcurrentCompletionsCompleteOnce) {
  ExtensionContext context;
  std::atomic<int> observed = 0;
  context.setOnCompleted([&] { ++observed; });
  std::vector<std::thread> threads;
  // Eight threads compete to be first. One of them brings about the completion, and the observer
  // may run on whichever it is, hence the atomic count.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { context.completeRequest(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(observed.load(), 1);
  // The calls that came too late are still counted, so this is 8 while the observer saw 1.
  EXPECT_EQ(context.completeRequestCalls(), 8u);
}

}  // namespace
}  // namespace lexora::platform::extension
