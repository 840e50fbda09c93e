/*
 * Takes the current date from a replaceable process-wide clock, and converts ISO 8601 text through
 * two shared converters, with and without fractions.
 */
#include "shared/records/dates.h"

#include <atomic>
#include <chrono>

#include "platform/time/iso8601.h"

namespace lexora {
namespace {

using namespace std::chrono;

std::atomic<const platform::Clock*> recordClock{nullptr};

}  // namespace

Date currentDate() {
  const platform::Clock* clock = recordClock.load(std::memory_order_acquire);
  auto wall = clock ? clock->wallNow() : platform::SystemClock::shared().wallNow();
  // Floor rounds towards the past, before 1970 too, where a cast would round towards zero.
  return floor<microseconds>(wall);
}

const platform::Clock* setRecordClock(const platform::Clock* clock) {
  // The release half pairs with the acquire load in currentDate(), so a reader sees the new clock
  // fully built.
  return recordClock.exchange(clock, std::memory_order_acq_rel);
}

std::optional<Date> Iso8601DateConverter::date(std::string_view s) const {
  auto parsed = platform::iso8601::parse(s, {.zoneWithoutColon = true, .maxFractionDigits = 9});
  // The fraction must match the converter: "10:20:30.250Z" fails without fractional seconds,
  // "10:20:30Z" fails with them.
  if (!parsed || parsed->hasFraction != fractional_) return std::nullopt;
  return parsed->time;
}

std::string Iso8601DateConverter::string(Date date) const {
  return fractional_ ? platform::iso8601::formatMillis(date) : platform::iso8601::formatSeconds(date);
}

const Iso8601DateConverter& iso8601DateConverter() {
  static const Iso8601DateConverter converter(false);
  return converter;
}

const Iso8601DateConverter& iso8601FractionalDateConverter() {
  static const Iso8601DateConverter converter(true);
  return converter;
}

}  // namespace lexora
