/*
 * Turns dates into the widget's text with ICU. fromEnvironment maps a POSIX locale name to the
 * DateLocale that the other functions take; dateRowText brings both dates into the shown range and
 * then picks relativeDateText or longDateText. The text functions report an ICU failure as an
 * empty string and calendarAdd as no value. No state is kept between calls.
 */
#include "widget/date_text.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <memory>
#include <utility>

namespace lexora::widget {
namespace {

// ICU counts in milliseconds; anything finer is cut off towards the epoch.
UDate toUDate(Date date) {
  return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// The caller owns the zone. Callers release() it into ICU functions that adopt it, so it must not
// be deleted again.
std::unique_ptr<icu::TimeZone> timeZone(const DateLocale& locale) {
  if (locale.timeZone.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
  return std::unique_ptr<icu::TimeZone>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(locale.timeZone)));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

constexpr const char* kPosixLocale = "en_US_POSIX";

// Whether ICU has data for the language of `locale`; without it every text would come from the
// root locale ("-1 min").
bool icuKnowsLanguage(const icu::Locale& locale) {
  // An empty language would stand for the root locale, so it counts as unknown.
  if (locale.isBogus() || *locale.getLanguage() == '\0') return false;
  std::int32_t count = 0;
  const icu::Locale* available = icu::Locale::getAvailableLocales(count);
  for (std::int32_t i = 0; i < count; ++i) {
    // Only the language is compared, so a known language with an unusual territory still passes.
    if (std::strcmp(available[i].getLanguage(), locale.getLanguage()) == 0) return true;
  }
  return false;
}

// The ICU script of a POSIX script modifier ("sr_RS@latin"); none for other modifiers ("@euro").
std::string_view scriptOfModifier(std::string_view modifier) {
  if (modifier == "latin") return "Latn";
  if (modifier == "cyrillic") return "Cyrl";
  if (modifier == "devanagari") return "Deva";
  return {};
}

// ICU's locale identifier for a POSIX locale name "language[_TERRITORY][.codeset][@modifier]".
std::string icuLocaleName(std::string_view name) {
  const std::size_t at = name.find('@');
  const std::string_view modifier = at == std::string_view::npos ? std::string_view() : name.substr(at + 1);
  std::string base(name.substr(0, std::min(name.find_first_of(".@"), name.size())));
  if (base.empty() || base == "C" || base == "POSIX") return kPosixLocale;
  if (const std::string_view script = scriptOfModifier(modifier); !script.empty()) {
    const std::size_t underscore = base.find('_');
    // Built by appending: GCC 12 raises a false -Wrestrict on `"_" + string` in release builds.
    std::string part(1, '_');
    part.append(script);
    // Without a territory there is no underscore, and min() turns the failed search into the end
    // of the text: "sr@latin" becomes "sr_Latn".
    base.insert(std::min(underscore, base.size()), part);
  }
  if (!icuKnowsLanguage(icu::Locale(base.c_str()))) return kPosixLocale;
  return base;
}

// Ordered from largest to smallest, because relativeDateText stops at the first unit that differs.
constexpr std::array<std::pair<UCalendarDateFields, URelativeDateTimeUnit>, 7> kUnits{{
    {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
    {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
    {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
    {UCAL_DATE, UDAT_REL_UNIT_DAY},
    {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
    {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
    {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
}};

}  // namespace

Date shownDate(Date date) { return std::clamp(date, kEarliestShownDate, kLatestShownDate); }

// The first value that is not empty decides, even if it is unusable: LC_ALL=C gives the POSIX
// locale although LANG names German.
DateLocale DateLocale::fromEnvironment(const platform::EnvironmentLookup& lookup) {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    auto value = lookup(variable);
    if (value && !value->empty()) return {icuLocaleName(*value), ""};
  }
  return {icuLocaleName(""), ""};
}

std::optional<Date> calendarAdd(Date date, CalendarField field, int amount, const DateLocale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(timeZone(locale).release(), icu::Locale(locale.locale.c_str()), status));
  if (U_FAILURE(status) || !calendar) return std::nullopt;
  // Rounds down, also before 1970, to the whole millisecond that ICU can hold. The shift ICU
  // computes is then added to the original date, so finer digits survive: 12:00:00.123456 plus one
  // hour is 13:00:00.123456.
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(date);
  const auto start = static_cast<UDate>(millis.time_since_epoch().count());
  calendar->setTime(start, status);
  calendar->add(field == CalendarField::hour ? UCAL_HOUR_OF_DAY : UCAL_MINUTE, amount, status);
  const UDate end = calendar->getTime(status);
  // One check covers the calls above, since ICU functions do nothing once the status holds a
  // failure.
  if (U_FAILURE(status)) return std::nullopt;
  return date + std::chrono::milliseconds(static_cast<std::int64_t>(end - start));
}

std::string relativeDateText(Date date, Date now, const DateLocale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale where(locale.locale.c_str());
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(timeZone(locale).release(), where, status));
  if (U_FAILURE(status)) return "";
  calendar->setTime(toUDate(shownDate(now)), status);

  // fieldDifference moves the calendar on by what it counted, so the units are taken in turn.
  double count = 0;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  const UDate target = toUDate(shownDate(date));
  for (const auto& [field, relativeUnit] : kUnits) {
    // Counted from now to the date in full units, so the past is negative. From 10 March 2023 back
    // to 17 February at the same time, years and months give 0 and weeks give -3: "3 weeks ago".
    // If every unit gives 0, the text is for 0 seconds.
    const std::int32_t difference = calendar->fieldDifference(target, field, status);
    if (U_FAILURE(status)) return "";
    if (difference != 0) {
      count = difference;
      unit = relativeUnit;
      break;
    }
  }

  icu::RelativeDateTimeFormatter formatter(where, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
  icu::UnicodeString text;
  // formatNumeric keeps the number in the text, "1 day ago" where format() could say "yesterday".
  formatter.formatNumeric(count, unit, text, status);
  return U_FAILURE(status) ? "" : utf8(text);
}

std::string longDateText(Date date, const DateLocale& locale) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kLong, icu::Locale(locale.locale.c_str())));
  if (!format) return "";
  // The format would otherwise use the default zone, and a time near midnight could show the wrong
  // day. It takes ownership of the zone.
  format->adoptTimeZone(timeZone(locale).release());
  icu::UnicodeString text;
  format->format(toUDate(shownDate(date)), text);
  return utf8(text);
}

std::string dateRowText(std::optional<Date> date, Date now, const DateLocale& locale) {
  if (!date) return "";
  const Date shown = shownDate(*date);
  const Date seen = shownDate(now);
  const auto apart = shown > seen ? shown - seen : seen - shown;  // no overflow between shown dates
  // The limit is a fixed 365 days, while the units follow the calendar: from 1 March 2024 back to
  // 2 March 2023 is 365 days but no full year, so it reads "11 months ago".
  if (apart <= kRelativeDateLimit) return relativeDateText(shown, seen, locale);
  return longDateText(shown, locale);
}

}  // namespace lexora::widget
