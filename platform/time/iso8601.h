// ISO 8601 internet date-times (UTC), read and written in one place.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lexora::platform::iso8601 {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

struct ReadRules {
  // A zone may be written "+0130" as well as "+01:30".
  bool zoneWithoutColon = false;
  // The longest fraction of a second read; 0: any length (digits past the microsecond are dropped).
  std::size_t maxFractionDigits = 0;
};

struct Parsed {
  Micros time;
  bool hasFraction = false;
};

// "2024-05-01T10:20:30Z", "…30.250Z", "…30+02:00": four-digit year, a real calendar day, hours
// below 24, then a zone "Z" or "±HH:MM". Anything else, or anything after it, reads as nothing.
std::optional<Parsed> parse(std::string_view text, ReadRules rules = {});

// UTC calendar parts of a time, to the millisecond (the fraction rounds down).
struct UtcFields {
  int year = 0;
  unsigned month = 0, day = 0;
  int hours = 0, minutes = 0, seconds = 0, millis = 0;
};
UtcFields utcFields(Micros time);

// "2024-05-01T10:20:30Z".
std::string formatSeconds(Micros time);
// "2024-05-01T10:20:30.250Z".
std::string formatMillis(Micros time);
// The basic form "20240501T102030Z".
std::string formatBasic(Micros time);

}  // namespace lexora::platform::iso8601
