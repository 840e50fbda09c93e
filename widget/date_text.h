// The date row of the widget: how long ago a highlight was made, in the user's language.
//
// Within 365 days (31,536,000 seconds, inclusive) either way of `now`, a relative text in full
// units ("3 weeks ago", "in 2 days"): the largest calendar unit in which the two dates differ
// (years, months, weeks, days, hours, minutes, seconds), counted in the locale's calendar and the
// time zone; equal dates read "in 0 seconds". Further away, the date alone in the locale's long
// style ("January 5, 2023"). No date gives the empty text. ICU does the formatting, with new
// formatting objects at every call. A date outside the years 1 to 9999 (UTC) is shown as the
// nearest one inside them, so any stored value is shown without overflow.
#pragma once

#include <optional>
#include <string>

#include "platform/containers/containers.h"
#include "shared/records/dates.h"

namespace lexora::widget {

// The locale and time zone that dates are written in.
struct DateLocale {
  std::string locale;    // an ICU locale identifier ("en_US", "de_DE")
  std::string timeZone;  // an Olson identifier ("Europe/Berlin"); empty: the machine's zone

  // From the environment `lookup` reads: the first of LC_ALL, LC_TIME and LANG that is set and
  // not empty, without its codeset ("de_DE.UTF-8" -> "de_DE"). A script modifier names the script ("sr_RS@latin" ->
  // "sr_Latn_RS"; also "@cyrillic", "@devanagari"); other modifiers are dropped ("@euro").
  // "C", "POSIX", none, or a language ICU has no data for give "en_US_POSIX".
  // The machine's time zone (TZ, else /etc/localtime).
  static DateLocale fromEnvironment(const platform::EnvironmentLookup& lookup);
};

inline constexpr auto kRelativeDateLimit = std::chrono::seconds(31'536'000);

// The dates that are shown as they are: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999Z.
inline constexpr Date kEarliestShownDate{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}.time_since_epoch()};
inline constexpr Date kLatestShownDate{
    std::chrono::sys_days{std::chrono::year{10000} / std::chrono::January / 1}.time_since_epoch() -
    std::chrono::microseconds(1)};

// `date`, or the nearest date that is shown as it is.
Date shownDate(Date date);

std::string dateRowText(std::optional<Date> date, Date now, const DateLocale& locale);

std::string relativeDateText(Date date, Date now, const DateLocale& locale);

enum class CalendarField { hour, minute };

// `date` plus `amount` of `field` in the locale's calendar and time zone; none when ICU gives
// none.
std::optional<Date> calendarAdd(Date date, CalendarField field, int amount, const DateLocale& locale);
std::string longDateText(Date date, const DateLocale& locale);

}  // namespace lexora::widget
