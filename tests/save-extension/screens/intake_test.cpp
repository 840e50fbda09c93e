// The intake: what the save screen finds among the shared items, and when it hands over.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "save_screen_world.h"

namespace lexora::save::testing {
namespace {

namespace types = ext::types;

// The result is dereferenced unchecked, so the path must be one that forms a URL.
ext::Item fileUrl(const std::string& path) { return *ext::Url::fileUrl(path); }
// Builds what a browser page's script hands over. A part left out is absent, which is not the same
// input as an empty string: the EmptyHtmlIsNone case passes "" on purpose.
ext::Item page(std::optional<std::string> u, std::optional<std::string> html = std::nullopt,
               std::optional<std::string> agent = std::nullopt) {
  return ext::javaScriptPreprocessingItem(std::move(u), std::move(html), std::move(agent));
}
// Turns fractional seconds into the clock's own ticks, so that a case can ask for a delivery after
// 4.5 s.
ext::Delivery after(double seconds) {
  return ext::Delivery::after(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
}

// One share and what must come of it. The outer list of attachments makes one provider per entry,
// the inner list the representations which that provider offers. An absent url means that none was
// found, and then no save may go out. Times count from the showing of the screen, and timedOut
// tells a hand-over forced by the 5 s limit from one that came because the loads were finished.
struct IntakeCase {
  const char* name;
  std::vector<std::vector<Representation>> attachments;
  std::optional<std::string> url;
  std::optional<std::string> html;
  std::optional<std::string> userAgent;
  double handOverAt;  // seconds
  bool timedOut = false;
};

// Without this, a failing case would be printed as raw bytes instead of its name.
void PrintTo(const IntakeCase& c, std::ostream* os) { *os << c.name; }

class IntakeTable : public SaveScreenTest, public ::testing::WithParamInterface<IntakeCase> {};

// Runs a share up to the hand-over, then compares three views of it: the screen's own values, the
// log with its times, and the save request the service received.
TEST_P(IntakeTable, FindsTheUrlAndHandsOver) {
  const auto& c = GetParam();
  for (const auto& a : c.attachments) attachment(a);
  showSaveScreen();
  // Step through 8 seconds; the hand-over time is when the save flow logged its first line.
  for (int step = 0; step < 32 && !screen->intakeHandedOver(); ++step) runFor(0.25);
  // The 32 steps of 0.25 s reach well past the 5 s limit, so a failure here means that the intake
  // never ended, not that it was slow.
  ASSERT_TRUE(screen->intakeHandedOver());
  // In LateLoadIsIgnoredAfterTheHandOver the hand-over comes at 5 s and the load at 6 s, so it
  // falls within these 3 s, before the values are read.
  runFor(3);  // late loads change nothing

  // The URLs are compared as text, which also pins down the encoding of hosts and paths that are
  // not ASCII.
  EXPECT_EQ(screen->urlToShare() ? std::optional(screen->urlToShare()->absoluteString()) : std::nullopt, c.url);
  const auto html = screen->htmlToShare();
  EXPECT_EQ(html ? std::optional(html->text()) : std::nullopt, c.html);
  EXPECT_EQ(screen->userAgent(), c.userAgent);
  // Which line opens the save flow depends on whether a URL was found; a missing line means that
  // the wrong branch was taken.
  const auto* first = c.url ? service.findLog("Attempting to save url: ") : service.findLog("Failed to find a URL");
  ASSERT_NE(first, nullptr);
  // The clock is moved 0.25 s at a time, so the tolerance is one step and a little more.
  EXPECT_NEAR(first->at, c.handOverAt, 0.26);
  // Checked in both directions: the timeout line must be there when expected and must be absent
  // otherwise.
  EXPECT_EQ(service.findLog("Save operation timed out in client-side parsing") != nullptr, c.timedOut);
  if (c.url && c.url->rfind("http", 0) == 0) {
    ASSERT_EQ(service.saves.size(), 1u);
    EXPECT_EQ(service.saves[0].url, *c.url);
    EXPECT_EQ(service.saves[0].html, c.html);
    EXPECT_EQ(service.saves[0].userAgent, c.userAgent);
  } else {
    EXPECT_TRUE(service.saves.empty());
  }
  // The flag is written exactly once per showing, whatever was found, even when nothing was
  // shared.
  EXPECT_EQ(service.savedFlagWrites, 1);
}

// The two addresses differ in host and path, so a case with both shows which of them won.
const std::string kPage = "https://example.com/article";
const std::string kOther = "https://example.org/other";

// The order of arrival decides, not the order of the attachments: in LastValidWriteWins kOther
// arrives at 0 s and kPage at 2 s, so kPage stays and the hand-over waits until 2 s. A write
// without a valid URL leaves the earlier URL in place, yet UnparsableResultsUrlKeepsAnEarlierUrl
// still takes the html that came with it. In text only the first match counts: a mail address in
// front hides the page link after it. A new case needs a unique name, as the name becomes the
// test's name.
INSTANTIATE_TEST_SUITE_P(
    Intake, IntakeTable,
    ::testing::Values(
        IntakeCase{"BrowserPage", {{{std::string(types::kPropertyList), page(kPage, "<p>x</p>", "UA/1")}}},
                   kPage, "<p>x</p>", "UA/1", 0},
        IntakeCase{"BrowserPageWithUrlItem",
                   {{{std::string(types::kPropertyList), page(kPage, "<p>x</p>", "UA/1")},
                     {std::string(types::kUrl), url(kPage)}}},
                   kPage, "<p>x</p>", "UA/1", 0},
        IntakeCase{"EmptyHtmlIsNone", {{{std::string(types::kPropertyList), page(kPage, "", "UA/1")}}},
                   kPage, std::nullopt, "UA/1", 0},
        IntakeCase{"ResultsWithoutUrlWriteNothing",
                   {{{std::string(types::kPropertyList), page(std::nullopt, "<p>x</p>", "UA/1")}}},
                   std::nullopt, std::nullopt, std::nullopt, 0},
        IntakeCase{"UnparsableResultsUrlKeepsAnEarlierUrl",
                   {{{std::string(types::kUrl), url(kOther)}},
                    {{std::string(types::kPropertyList), page("not a url", "<p>x</p>"), after(1)}}},
                   kOther, "<p>x</p>", std::nullopt, 1},
        IntakeCase{"TextTakesItsFirstLink", {{{std::string(types::kPlainText), text("see " + kPage + " and " + kOther)}}},
                   kPage, std::nullopt, std::nullopt, 0},
        IntakeCase{"SchemeLessLinkGetsHttps", {{{std::string(types::kPlainText), text("read example.com/a now")}}},
                   "https://example.com/a", std::nullopt, std::nullopt, 0},
        IntakeCase{"TextWithoutLinkKeepsAnEarlierUrl",
                   {{{std::string(types::kUrl), url(kOther)}}, {{std::string(types::kPlainText), text("no link"), after(1)}}},
                   kOther, std::nullopt, std::nullopt, 1},
        IntakeCase{"TextLinkWithNonAsciiHost",
                   {{{std::string(types::kPlainText), text("lies https://b\xC3\xBC" "cher.example/artikel.")}}},
                   "https://xn--bcher-kva.example/artikel", std::nullopt, std::nullopt, 0},
        IntakeCase{"TextLinkWithNonAsciiPath",
                   {{{std::string(types::kPlainText), text("https://example.org/caf\xC3\xA9-cr\xC3\xA8me")}}},
                   "https://example.org/caf%C3%A9-cr%C3%A8me", std::nullopt, std::nullopt, 0},
        IntakeCase{"TextLinkInJapanese",
                   {{{std::string(types::kPlainText),
                      text("\xE6\x9D\xB1\xE4\xBA\xAC\xEF\xBC\x9Ahttps://ja.example.org/wiki/\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x80\x82")}}},
                   "https://ja.example.org/wiki/%E6%9D%B1%E4%BA%AC", std::nullopt, std::nullopt, 0},
        IntakeCase{"SchemeLessNonAsciiHost", {{{std::string(types::kPlainText), text("b\xC3\xBC" "cher.de/a")}}},
                   "https://xn--bcher-kva.de/a", std::nullopt, std::nullopt, 0},
        IntakeCase{"WhatIsNoUrlSavesNothing",
                   {{{std::string(types::kPlainText), text("https:///path")}},
                    {{std::string(types::kPlainText), text("see https://example.org:65536/a")}},
                    {{std::string(types::kPlainText), text("example.org:99999/a")}},
                    {{std::string(types::kPropertyList), page("https://")}},
                    {{std::string(types::kPropertyList), page("https:example.org/a")}}},
                   std::nullopt, std::nullopt, std::nullopt, 0},
        IntakeCase{"MailAddressFirstIsNoUrl",
                   {{{std::string(types::kPlainText), text("mail a@example.com or see " + kPage)}}},
                   std::nullopt, std::nullopt, std::nullopt, 0},
        IntakeCase{"OtherSchemesAreNoUrl",
                   {{{std::string(types::kUrl), url("mailto:a@example.com")}},
                    {{std::string(types::kUrl), url("javascript:alert(1)")}},
                    {{std::string(types::kUrl), url("lexora://content?content_id=1")}},
                    {{std::string(types::kPlainText), text("ftp://example.com/x")}}},
                   std::nullopt, std::nullopt, std::nullopt, 0},
        IntakeCase{"FileUrlOnlyFromAFileAttachment",
                   {{{std::string(types::kUrl), url("file:///etc/passwd")}},
                    {{std::string(types::kPropertyList), page("file:///etc/passwd")}},
                    {{std::string(types::kPlainText), text("file:///etc/passwd")}}},
                   std::nullopt, std::nullopt, std::nullopt, 0},
        IntakeCase{"FileAttachment", {{{std::string(types::kFileUrl), fileUrl("/tmp/paper.pdf")}}},
                   "file:///tmp/paper.pdf", std::nullopt, std::nullopt, 0},
        IntakeCase{"LastValidWriteWins",
                   {{{std::string(types::kUrl), url(kPage), after(2)}}, {{std::string(types::kUrl), url(kOther)}}},
                   kPage, std::nullopt, std::nullopt, 2},
        IntakeCase{"ProviderErrorIsIgnored",
                   {{{std::string(types::kUrl), std::nullopt}}, {{std::string(types::kPlainText), std::nullopt}}},
                   std::nullopt, std::nullopt, std::nullopt, 0},
        IntakeCase{"NeverCompletingLoadWaitsFiveSeconds",
                   {{{std::string(types::kUrl), url(kPage)}}, {{std::string(types::kUrl), url(kOther), ext::Delivery::never()}}},
                   kPage, std::nullopt, std::nullopt, 5, true},
        IntakeCase{"LateLoadIsIgnoredAfterTheHandOver",
                   {{{std::string(types::kPropertyList), page(kPage, "<p>x</p>", "UA/1"), after(6)}}},
                   std::nullopt, std::nullopt, std::nullopt, 5, true},
        IntakeCase{"LoadJustInTime", {{{std::string(types::kUrl), url(kPage), after(4.5)}}},
                   kPage, std::nullopt, std::nullopt, 4.5},
        IntakeCase{"NothingShared", {}, std::nullopt, std::nullopt, std::nullopt, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// A single input item of another kind stops the whole scan, even though a usable item with a URL
// stands before it.
TEST_F(SaveScreenTest, InputItemOfAnotherKindScansNothing) {
  attachment({{std::string(types::kUrl), url(kPage)}});
  // The context is built by hand, because it needs a second input item next to the one that
  // carries the providers.
  ext::ExtensionItem item;
  item.attachments = providers;
  ctx = std::make_shared<ext::ExtensionContext>(std::vector<ext::InputItem>{item, ext::InputItem::otherKind()});
  makeEnvironment(std::string(platform::kShareBundleIdentifier));
  screen = std::make_shared<DoneViewController>(*env, services());
  screen->setExtensionContext(ctx);
  sheet->setRootViewController(screen);
  ASSERT_TRUE(waitForHandOver());
  EXPECT_FALSE(screen->urlToShare());
  // The URL is not merely dropped: the provider was never asked to load it.
  EXPECT_EQ(providers[0]->loadCount(), 0u);
  EXPECT_EQ(status(), "Failed to save article. Try opening this link in browser and save again.");
}

// Loads that complete on other threads, many at once: the last write wins and nothing tears.
TEST(IntakeThreads, LoadsOnOtherThreads) {
  // No fixture is used here: the test builds its own world, so that the item providers can run on
  // a queue of their own with real threads.
  platform::ManualClock clock;
  platform::RunLoop loop(clock);
  platform::NotificationCenter notifications(loop);
  ui::Resources resources;
  registerSaveExtensionResources(resources);
  ui::Environment env{loop, notifications, resources, std::string(platform::kShareBundleIdentifier)};
  ui::RecordingApplication application;
  ui::RecordingHaptics haptics;
  ScriptedService service(clock);
  // The screen's background work and the providers' loads get separate queues, so neither has to
  // wait for room on the other.
  platform::GlobalQueue background(platform::QoS::Default, 4);
  platform::GlobalQueue providerQueue(platform::QoS::Default, 8);
  ext::ExtensionItem item;
  // Every provider offers a page on example.com and a text link on example.org, both with its own
  // number, so that the loads compete for the same fields with values that can be told apart.
  for (int i = 0; i < 40; ++i) {
    auto provider = std::make_shared<ext::ItemProvider>(providerQueue);
    provider->registerItem(std::string(types::kPropertyList),
                           page("https://example.com/" + std::to_string(i), "<p>" + std::to_string(i) + "</p>", "UA"));
    provider->registerItem(std::string(types::kPlainText), text("see example.org/" + std::to_string(i)));
    item.attachments.push_back(provider);
  }
  auto ctx = std::make_shared<ext::ExtensionContext>(std::vector<ext::InputItem>{item});
  {
    ui::Sheet sheet(env, application);
    auto screen = std::make_shared<DoneViewController>(env, SaveScreenServices{service, haptics, background});
    screen->setExtensionContext(ctx);
    sheet.setRootViewController(screen);
    // Read while the loads write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!screen->intakeHandedOver()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the intake never handed over";
      // The URL is read once into a local. A second call could return another load's URL, so the
      // check and the value have to come from the same read.
      auto u = screen->urlToShare();
      if (u) {
        // A half-written value would probably fail to be a web URL, so this is the check for
        // tearing while the loads are still writing.
        EXPECT_TRUE(u->isWebUrl());
      }
      // The loop runs in short slices: work posted to it gets its turn, and the URL is read again
      // between slices.
      loop.runUntil([&] { return screen->intakeHandedOver(); }, std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(screen->urlToShare());
    // Thread timing decides which load comes last, so the test can't name a winner. The prefix
    // fits both hosts, including the text links, which have no scheme of their own and get https.
    EXPECT_TRUE(screen->urlToShare()->absoluteString().rfind("https://example.", 0) == 0);
    // The html must be there even when a text link wrote the URL last, since text brings no html
    // and must not clear what a page delivered.
    EXPECT_EQ(screen->htmlToShare().has_value(), true);
    // The hand-over has to come from the loads having finished, not from the time limit.
    EXPECT_FALSE(service.findLog("Save operation timed out"));
  }
}

}  // namespace
}  // namespace lexora::save::testing
