// The timeline provider over a real store service on a real device folder (its path holds a
// space), with an injected clock, random source and calendar: which entry each situation gives,
// when it reloads, what is logged and sent, and in which order.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/objectstore/raw_connection.h"
#include "provider_fixture.h"
#include "widget/lexora_widget.h"

namespace lexora::widget::testing {
namespace {

TEST_F(ProviderTest, MessageCasesReloadAfterFifteenMinutesAndWarnBeforeTheCompletion) {
  enum class Setup { signedOut, noFile, fileDoesNotOpen, emptyStore, orphanDrawn };
  struct Case {
    const char* name;
    Setup setup;
    WidgetMessage message;
    std::vector<std::string> steps;
  };
  const std::string notFound = "Rediscover widget error: Didn't find a random annotation or the matching content";
  const std::vector<Case> cases = {
      {"signed out", Setup::signedOut, WidgetMessage::notSignedIn,
       {"warn: Rediscover widget error: user not logged in", "completion"}},
      {"no store file", Setup::noFile, WidgetMessage::noStoreFile,
       {"warn: Rediscover widget error: realm file not found at app group path", "completion"}},
      {"a file that does not open", Setup::fileDoesNotOpen, WidgetMessage::storeFailedToOpen,
       {"warn: " + std::string(messageWarning(WidgetMessage::storeFailedToOpen)), "completion"}},
      {"no highlights", Setup::emptyStore, WidgetMessage::nothingToShow, {"warn: " + notFound, "completion"}},
      // Other highlights have their articles; there is no second draw.
      {"a highlight without its article", Setup::orphanDrawn, WidgetMessage::nothingToShow,
       {"draw below 3", "warn: " + notFound, "completion"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    provider_.reset();
    signedIn_ = c.setup != Setup::signedOut;
    switch (c.setup) {
      case Setup::signedOut: makeStore(keyBytes(1), 158, kArticles); storeKey(keyBytes(1)); break;
      case Setup::noFile: break;
      case Setup::fileDoesNotOpen: makeStore(keyBytes(2), 158, kArticles); storeKey(keyBytes(1)); break;
      case Setup::emptyStore: makeStore(keyBytes(1), 158); storeKey(keyBytes(1)); break;
      case Setup::orphanDrawn: makeStore(keyBytes(1), 158, kArticles); storeKey(keyBytes(1)); pick_ = 0; break;
    }
    const auto keychainBefore = keyItems();

    auto answer = timeline();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->entries.size(), 1u);
    const HighlightEntry& entry = answer->entries[0];
    EXPECT_EQ(entry.date, kNow);
    EXPECT_EQ(entry.annotation.text, std::string(messageText(c.message)));
    EXPECT_EQ(entry.annotation.id, -1);
    EXPECT_EQ(entry.content.id, -1);
    EXPECT_FALSE(entry.content.title);
    EXPECT_EQ(answer->policy, wh::ReloadPolicy::after(kNow + minutes(15) + seconds(1)));
    EXPECT_EQ(steps_, c.steps);
    // Before the store check nothing is opened: no key is looked up, let alone made.
    if (c.setup == Setup::signedOut || c.setup == Setup::noFile) {
      EXPECT_EQ(keyItems(), keychainBefore);
      EXPECT_TRUE(logs_.empty());
    }

    // The snapshot of the same situation: the placeholder, nothing logged or sent.
    steps_.clear();
    auto shot = snapshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->content.title, "Growth without Goals");
    EXPECT_EQ(shot->annotation.text, std::string(kSampleHighlightText));
    EXPECT_EQ(shot->date, kNow);
    std::vector<std::string> quiet = {"completion"};
    if (c.setup == Setup::orphanDrawn) quiet.insert(quiet.begin(), "draw below 3");
    EXPECT_EQ(steps_, quiet);
  }
}

TEST_F(ProviderTest, ARealHighlightReloadsAfterAnHourThenSendsTheEvent) {
  makeStore(keyBytes(1), 158, kArticles);
  storeKey(keyBytes(1));
  for (auto family : {wh::WidgetFamily::systemMedium, wh::WidgetFamily::systemLarge}) {
    SCOPED_TRACE(std::string(wh::familyName(family)));
    steps_.clear();
    pick_ = 1;
    auto answer = timeline(family);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->entries.size(), 1u);
    const HighlightEntry& entry = answer->entries[0];
    EXPECT_EQ(entry.date, kNow);
    EXPECT_EQ(entry.content.id, 1);
    EXPECT_EQ(entry.content.title, "First article");
    EXPECT_EQ(entry.annotation.id, 11);
    EXPECT_EQ(entry.annotation.content_id, 1);
    EXPECT_EQ(entry.annotation.text, "one");
    EXPECT_TRUE(entry.annotation.created_date);
    EXPECT_EQ(answer->policy, wh::ReloadPolicy::after(kNow + hours(1) + seconds(1)));
    EXPECT_EQ(steps_, (std::vector<std::string>{"draw below 3", "completion", refreshEvent(wh::familyName(family))}));
  }
  // The event names the widget by its display name, not its kind.
  EXPECT_NE(refreshEvent("x").find(kLexoraWidgetDisplayName), std::string::npos);

  // The snapshot gives the real entry without a warning or an event.
  steps_.clear();
  pick_ = 2;
  auto shot = snapshot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->annotation.id, 21);
  EXPECT_EQ(shot->content.title, "Second article");
  EXPECT_EQ(steps_, (std::vector<std::string>{"draw below 3", "completion"}));
}

TEST_F(ProviderTest, TheEntryHoldsOnlyWhatItShows) {
  // An article with a long body, other fields and another highlight; the drawn highlight has a
  // note and its surrounding text.
  const Json article = {
      {"Content",
       {{{"id", 5},
         {"title", "Long read"},
         {"url", "https://example.org/long"},
         {"excerpt", "An excerpt"},
         {"article", {{"title", "Long read"}, {"markdown", std::string(200'000, 'm')}}},
         {"my_annotations",
          {{{"id", 51}, {"content_id", 5}, {"text", "shown"}, {"created_date", "2024-01-02T03:04:05Z"},
            {"note", "a note"}, {"before_text", "before"}, {"after_text", "after"}, {"word_start", 3}},
           {{"id", 52}, {"content_id", 5}, {"text", "other"}}}}}}},
  };
  makeStore(keyBytes(1), 158, article);
  storeKey(keyBytes(1));
  pick_ = 0;
  auto answer = timeline();
  ASSERT_TRUE(answer);
  const HighlightEntry& entry = answer->entries.at(0);
  EXPECT_EQ(entry.content.id, 5);
  EXPECT_EQ(entry.content.title, "Long read");
  EXPECT_EQ(entry.annotation.id, 51);
  EXPECT_EQ(entry.annotation.content_id, 5);
  EXPECT_EQ(entry.annotation.text, "shown");
  EXPECT_TRUE(entry.annotation.created_date);
  // Nothing else was read: every other field is at its record default.
  const Content blankContent;
  const Annotation blankAnnotation;
  EXPECT_EQ(entry.content.url, blankContent.url);
  EXPECT_EQ(entry.content.excerpt, blankContent.excerpt);
  EXPECT_FALSE(entry.content.article);
  EXPECT_TRUE(entry.content.my_annotations.empty());
  EXPECT_EQ(entry.annotation.note, blankAnnotation.note);
  EXPECT_EQ(entry.annotation.before_text, blankAnnotation.before_text);
  EXPECT_EQ(entry.annotation.after_text, blankAnnotation.after_text);
  EXPECT_EQ(entry.annotation.word_start, blankAnnotation.word_start);
}

TEST_F(ProviderTest, ABusyStoreIsNotReportedUnusableAndIsOpenedAtTheNextRequest) {
  // A file that the widget must migrate, so opening it writes, while the containing app holds
  // the write lock.
  storeKey(keyBytes(1));
  makeStore(keyBytes(1), 150, kArticles);
  {
    platform::store::testing::RawConnection app(storePath_, keyBytes(1));
    ASSERT_TRUE(app.exec("BEGIN IMMEDIATE"));
    auto answer = timeline();
    ASSERT_TRUE(answer);
    const HighlightEntry& entry = answer->entries.at(0);
    EXPECT_EQ(entry.annotation.text, std::string(messageText(WidgetMessage::nothingToShow)));
    EXPECT_EQ(entry.content.id, -1);
    EXPECT_EQ(answer->policy, wh::ReloadPolicy::after(kNow + minutes(15) + seconds(1)));
    EXPECT_EQ(steps_, (std::vector<std::string>{
                          "warn: Rediscover widget error: realm file at app group path is busy; trying again later",
                          "completion"}));
    EXPECT_TRUE(logsAt(LogLevel::Error).empty());
    ASSERT_EQ(logsAt(LogLevel::Info).size(), 1u);
    EXPECT_NE(logsAt(LogLevel::Info)[0].message.find("busy"), std::string::npos);
    ASSERT_TRUE(app.exec("ROLLBACK"));
  }
  // Once the app is done, the same service opens (and migrates) it.
  steps_.clear();
  pick_ = 1;
  auto answer = timeline();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->entries.at(0).annotation.id, 11);
  EXPECT_EQ(answer->entries.at(0).content.title, "First article");
  std::uint64_t version = 0;
  ASSERT_TRUE(platform::store::Store::readVersion(storePath_, keyBytes(1), &version).ok());
  EXPECT_EQ(version, 158u);
}

TEST_F(ProviderTest, WithoutACalendarDateTheReloadFallsBackToFixedSeconds) {
  calendarWorks_ = false;
  pick_ = 1;
  makeStore(keyBytes(1), 158, kArticles);
  storeKey(keyBytes(1));
  EXPECT_EQ(timeline()->policy, wh::ReloadPolicy::after(kNow + seconds(3600)));
  signedIn_ = false;
  EXPECT_EQ(timeline()->policy, wh::ReloadPolicy::after(kNow + seconds(900)));
}

TEST_F(ProviderTest, ThePlaceholderReadsNothing) {
  signedIn_ = false;  // would show the sign-in message if it were read
  const auto entry = provider().placeholder({wh::WidgetFamily::systemLarge, {}});
  EXPECT_EQ(entry.date, kNow);
  EXPECT_EQ(entry.annotation.created_date, kNow - seconds(3'000'000));
  EXPECT_EQ(entry.content.title, "Growth without Goals");
  EXPECT_TRUE(steps_.empty());
  EXPECT_TRUE(logs_.empty());
}

TEST_F(ProviderTest, EntriesOutliveTheStoreService) {
  makeStore(keyBytes(1), 158, kArticles);
  storeKey(keyBytes(1));
  pick_ = 1;
  auto answer = timeline();
  provider_.reset();
  service_.reset();
  fs::remove(storePath_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->entries[0].annotation.text, "one");
  EXPECT_EQ(answer->entries[0].content.title, "First article");
}

TEST(CalendarTest, AddsHoursAndMinutesInTheLocalesCalendar) {
  for (const DateLocale& locale : {DateLocale{"en_US", "UTC"}, DateLocale{"de_DE", "Europe/Berlin"},
                                   DateLocale{"ja_JP@calendar=japanese", "Asia/Tokyo"}}) {
    SCOPED_TRACE(locale.locale);
    const auto add = calendarIn(locale);
    EXPECT_EQ(add(kNow, CalendarField::hour, 1), kNow + hours(1));
    EXPECT_EQ(add(kNow, CalendarField::minute, 15), kNow + minutes(15));
  }
}

TEST(SystemRandomIndexTest, DrawsEveryIndexBelowTheCountAndNoOther) {
  // 500 uniform draws miss one of 7 indexes with a chance below 1e-32.
  for (std::uint64_t count : {1u, 2u, 7u}) {
    SCOPED_TRACE(count);
    std::set<std::uint64_t> drawn;
    for (int i = 0; i < 500; ++i) {
      const std::uint64_t index = systemRandomIndex(count);
      ASSERT_LT(index, count);
      drawn.insert(index);
    }
    EXPECT_EQ(drawn.size(), count) << "an index below the count was never drawn";
  }
}

}  // namespace
}  // namespace lexora::widget::testing
