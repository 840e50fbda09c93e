/*
 * Checks the text of the widget's date row and the locale it is written in. dateRowText takes a
 * date, a clock and a DateLocale, and gives relative words up to a year in either direction and a
 * long date beyond that; dates outside the range that can be shown are moved to its nearest end.
 * The locale tests feed a map of variables to DateLocale::fromEnvironment and check the
 * identifier, or the text it leads to.
 */
#include "widget/date_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "views_now.h"

namespace lexora::widget {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::year;

// A fixed zone as well as a fixed locale, so that the expected days do not depend on the machine.
const DateLocale kUS{"en_US", "UTC"};
// No leap day within the year before this.
const Date kNowNoLeap = sys_days{year{2023} / 6 / 1} + 12h;

struct DateCase {
  std::string name;
  Date now;
  std::optional<Date> date;
  std::string expected;
};

// The limit is 365 days of seconds, 31,536,000, and it is inclusive; one second more gives the
// long date. The relative words count calendar units instead, so the same span reads differently
// around a leap day: from 15 March 2024 it reaches back to 16 March 2023, short of a full year and
// hence "11 months ago", while from 1 June 2023 it reaches 1 June 2022, "1 year ago". Units are
// cut, not rounded: 2 hours 10 minutes is "2 hours ago".
TEST(DateRowTextTest, RelativeWithinAYearLongBeyond) {
  const std::vector<DateCase> cases = {
      {"no date", kNow, std::nullopt, ""},
      {"same moment", kNow, kNow, "in 0 seconds"},
      {"seconds ago", kNow, kNow - 42s, "42 seconds ago"},
      {"hours ago", kNow, kNow - 2h - 10min, "2 hours ago"},
      {"yesterday", kNow, kNow - 24h, "1 day ago"},
      {"two weeks", kNow, kNow - 14 * 24h - 3h, "2 weeks ago"},
      {"364 days", kNow, kNow - 364 * 24h, "11 months ago"},
      {"exactly one year of seconds", kNow, kNow - 31'536'000s, "11 months ago"},
      {"exactly one year, no leap day", kNowNoLeap, kNowNoLeap - 31'536'000s, "1 year ago"},
      {"one second more", kNow, kNow - 31'536'001s, "March 16, 2023"},
      {"366 days", kNow, kNow - 366 * 24h, "March 15, 2023"},
      {"future, days", kNow, kNow + 3 * 24h, "in 3 days"},
      {"future, exactly one year", kNowNoLeap, kNowNoLeap + 31'536'000s, "in 11 months"},
      {"future, beyond a year", kNow, kNow + 31'536'001s, "March 15, 2025"},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(dateRowText(c.date, c.now, kUS), c.expected) << c.name;
  }
}

TEST(DateRowTextTest, ADateBeyondWhatCanBeShownIsShownAsTheNearestThatCan) {
  using Limits = std::numeric_limits<std::int64_t>;
  // The extremes of a signed 64-bit count of microseconds, roughly 292,000 years on either side of
  // 1970. They are 2^64 - 1 microseconds apart, more than such a count can hold, so a plain
  // subtraction of one from the other would overflow.
  const Date minimum{std::chrono::microseconds(Limits::min())};
  const Date maximum{std::chrono::microseconds(Limits::max())};
  // The first shown date, 0001-01-01 in the proleptic Gregorian calendar, reads January 3 in the
  // Julian calendar that ICU's Gregorian calendar uses before 1582.
  const std::vector<DateCase> cases = {
      {"the smallest stored value", kNow, minimum, "January 3, 1"},
      {"one after it", kNow, minimum + 1us, "January 3, 1"},
      {"the first shown date", kNow, kEarliestShownDate, "January 3, 1"},
      {"the largest stored value", kNow, maximum, "December 31, 9999"},
      {"the last shown date", kNow, kLatestShownDate, "December 31, 9999"},
      {"the epoch", kNow, Date{}, "January 1, 1970"},
      {"a clock at the smallest value", minimum, kNow, "March 15, 2024"},
      {"a clock at the largest value, a date at the smallest", maximum, minimum, "January 3, 1"},
      {"both at the smallest value", minimum, minimum, "in 0 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dateRowText(c.date, c.now, kUS), c.expected);
  }
  // shownDate clamps to the two ends and returns a date between them unchanged.
  EXPECT_EQ(shownDate(minimum), kEarliestShownDate);
  EXPECT_EQ(shownDate(maximum), kLatestShownDate);
  EXPECT_EQ(shownDate(kNow), kNow);
}

TEST(DateRowTextTest, FollowsTheLocaleAndTheTimeZone) {
  // 400 days before 15 March 2024 is 9 February 2023, beyond the one-year limit, so the next two
  // lines show the long form with each locale's own order and punctuation.
  EXPECT_EQ(dateRowText(kNow - 2h, kNow, {"de_DE", "UTC"}), "vor 2 Stunden");
  EXPECT_EQ(dateRowText(kNow - 400 * 24h, kNow, {"de_DE", "UTC"}), "9. Februar 2023");
  EXPECT_EQ(dateRowText(kNow - 400 * 24h, kNow, {"fr_FR", "UTC"}), "9 février 2023");

  // 03:00 UTC on 1 January is 19:00 on 31 December in Los Angeles, eight hours behind, so the zone
  // changes the day, the month and the year.
  const Date earlyJanuaryUTC = sys_days{year{2022} / 1 / 1} + 3h;
  EXPECT_EQ(longDateText(earlyJanuaryUTC, kUS), "January 1, 2022");
  EXPECT_EQ(longDateText(earlyJanuaryUTC, {"en_US", "America/Los_Angeles"}), "December 31, 2021");
}

// The locale of a process with `environment`.
DateLocale localeFrom(const std::map<std::string, std::string>& environment) {
  // The lookup reads the map instead of the real environment, so the machine's own settings have
  // no influence. A variable that is not in the map gives nullopt, which differs from one that is
  // set but empty; the LC_ALL case below relies on that difference.
  return DateLocale::fromEnvironment([&](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

TEST(DateRowTextTest, AScriptModifierKeepsItsScriptAndAnUnusableLocaleReadsAsPosix) {
  // Keeps the locale taken from LANG and sets the zone to UTC, so the cases differ in language and
  // script alone.
  const auto fromLang = [](std::string lang) { return DateLocale{localeFrom({{"LANG", lang}}).locale, "UTC"}; };
  EXPECT_EQ(dateRowText(kNow - 2h, kNow, fromLang("sr_RS.UTF-8@latin")), "pre 2 sata");
  EXPECT_EQ(dateRowText(kNow - 2h, kNow, fromLang("sr_RS.UTF-8")), "пре 2 сата");
  for (const char* lang : {"xx_YY.UTF-8", "!!", "C"}) {
    EXPECT_EQ(dateRowText(kNow - 1min, kNow, fromLang(lang)), "1 minute ago") << lang;
  }
}

// LC_ALL wins over LC_TIME, and LC_TIME over LANG; an empty LC_ALL counts as unset, so LANG
// applies. The character set after the dot is dropped, and a script modifier moves between
// language and region: sr_RS.UTF-8@latin becomes sr_Latn_RS. A value without a usable language
// ends as en_US_POSIX.
TEST(DateLocaleTest, TakenFromTheEnvironmentLikeThePosixLocale) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "en_US_POSIX"},
      {{{"LANG", "de_DE.UTF-8"}}, "de_DE"},
      {{{"LANG", "fr_FR"}}, "fr_FR"},
      {{{"LANG", "C"}}, "en_US_POSIX"},
      {{{"LANG", "POSIX"}}, "en_US_POSIX"},
      {{{"LANG", "C.UTF-8"}}, "en_US_POSIX"},
      {{{"LANG", "de_DE.UTF-8@euro"}}, "de_DE"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}}, "en_GB"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}, {"LC_ALL", "sv_SE.UTF-8"}}, "sv_SE"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}}, "de_DE"},
      // A script modifier names the script; others are dropped.
      {{{"LANG", "sr_RS@latin"}}, "sr_Latn_RS"},
      {{{"LANG", "sr_RS.UTF-8@latin"}}, "sr_Latn_RS"},
      {{{"LANG", "uz_UZ.UTF-8@cyrillic"}}, "uz_Cyrl_UZ"},
      {{{"LANG", "sr_RS.UTF-8"}}, "sr_RS"},
      {{{"LANG", "de_DE@euro"}}, "de_DE"},
      // A language ICU has no data for is no better than none.
      {{{"LANG", "xx_YY.UTF-8"}}, "en_US_POSIX"},
      {{{"LANG", "!!"}}, "en_US_POSIX"},
      {{{"LANG", "_US"}}, "en_US_POSIX"},
      {{{"LANG", "@latin"}}, "en_US_POSIX"},
  };
  for (const Case& c : cases) {
    const DateLocale locale = localeFrom(c.environment);
    EXPECT_EQ(locale.locale, c.expected);
    EXPECT_EQ(locale.timeZone, "");
  }
}

}  // namespace
}  // namespace lexora::widget
