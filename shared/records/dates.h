// Dates of records and the two process-wide ISO 8601 converters (internet date-time, UTC).
// Both are stateless after construction and safe to use from every thread at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/clock.h"
#include "platform/objectstore/object.h"

namespace lexora {

using Date = platform::store::Timestamp;

class Iso8601DateConverter {
 public:
  explicit Iso8601DateConverter(bool fractionalSeconds) : fractional_(fractionalSeconds) {}

  // "2024-05-01T10:20:30Z" or with a "+02:00" / "-0130" zone; with fractional seconds the
  // text must carry a fraction ("…30.250Z") and without them it must not.
  std::optional<Date> date(std::string_view text) const;
  // UTC with the designator Z; to the whole second, or to the millisecond when fractional.
  std::string string(Date date) const;

 private:
  bool fractional_;
};

// The current date as record defaults take it, to the microsecond: the system clock's calendar
// time, or that of the clock set below.
Date currentDate();
// Sets the clock behind currentDate() (nullptr: the system clock again) and returns the one it
// replaces. Meant for tests; the clock must outlive its use. Safe from any thread.
const platform::Clock* setRecordClock(const platform::Clock* clock);

// Without fractional seconds: reads first and writes every record date.
const Iso8601DateConverter& iso8601DateConverter();
// With fractional seconds: reads what the first cannot, and stamps requests.
const Iso8601DateConverter& iso8601FractionalDateConverter();

}  // namespace lexora
